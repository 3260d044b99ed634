#include "vandrels/base/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vandrels::base {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// What the allocator keeps in front of a large block, and the string's terminator after it.
constexpr std::size_t kAllocatorSlack = 64;
// Turns the huge page range given into huge pages at once, pages already touched included
// (Linux 6.1 and later; older kernels refuse it, which is harmless).
constexpr int kCollapse = 25;

void advise(std::uintptr_t begin, std::uintptr_t end, int advice) {
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void reserve_large_text(std::string& text, std::size_t size) {
  if (size < kHugePage) {
    text.reserve(size);
    return;
  }
  // Whole huge pages less the slack: the allocation is then a mapping of whole huge pages, which
  // the kernel places on a huge page boundary.
  text.reserve((size + kAllocatorSlack + kHugePage - 1) / kHugePage * kHugePage - kAllocatorSlack);
  const auto first = reinterpret_cast<std::uintptr_t>(text.data());
  const auto last = first + text.capacity() + 1;
  // A huge page the text fills but for the slack at either end is included: the hint changes no
  // contents, only how the range is backed.
  auto begin = first & ~(kHugePage - 1);
  const bool head_touched = first - begin <= kAllocatorSlack;
  if (!head_touched) begin += kHugePage;
  auto end = (last + kHugePage - 1) & ~(kHugePage - 1);
  if (end - last > kAllocatorSlack) end -= kHugePage;
  advise(begin, end, MADV_HUGEPAGE);
  // The allocator wrote its header into the first huge page, so that one was faulted in as a
  // small page and the hint no longer reaches it; it is collapsed now instead of taking 511
  // more small faults.
  if (head_touched && end > begin) advise(begin, begin + kHugePage, kCollapse);
}

}  // namespace vandrels::base
