#include "vandrels/base/large_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vandrels::base {
namespace {

// The room asked for is there and what the text held is kept, on either side of the huge page
// size and at its edges, and the room is writable to its end.
TEST(LargeText, ReservesAtLeastTheSizeAndKeepsTheText) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, 2 * kMiB - 65, 2 * kMiB - 64, 2 * kMiB, 2 * kMiB + 1,
                                 5 * kMiB + 3}) {
    std::string text = "kept";
    reserve_large_text(text, size);
    EXPECT_GE(text.capacity(), size) << size;
    EXPECT_EQ(text, "kept") << size;
    const auto* before = text.data();
    text.append(size > 4 ? size - 4 : 0, 'z');
    EXPECT_EQ(text.data(), before) << size << ": filling the room reallocated";
    EXPECT_EQ(text.size(), std::max<std::size_t>(size, 4)) << size;
    EXPECT_EQ(text.substr(0, 4), "kept") << size;
  }
}

}  // namespace
}  // namespace vandrels::base
