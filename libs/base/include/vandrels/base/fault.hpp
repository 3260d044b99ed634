#pragma once
// A seam through which tests fail chosen file-system operations of the libraries that write
// trees (the version store, the managed writeback), the way a full disk or a dying disk would:
// "the 3rd rename fails with EXDEV", or end the process there, the way a crash or a power cut
// would: "the process is killed at the 3rd rename", or let something else happen to the files
// there, the way another program writing at that moment would: "a file changes just before
// the 4th write". The code under test calls `inject` just
// before each operation of a kind and treats a non-zero answer as that call's errno. With no
// plan armed this costs one relaxed atomic load.
//
// The kinds, as the libraries count them:
//   mkdir   creating one folder
//   write   creating a file or writing a file's content (one per file, not per chunk)
//   rename  one rename
//   remove  removing one entry (a file, a link or an emptied folder)
//   read    opening a file to read its content

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace vandrels::base::fault {

enum class Op : std::uint8_t { mkdir, write, rename, remove, read };
inline constexpr std::size_t kOpCount = 5;

struct Rule {
  Op op = Op::write;
  std::uint64_t nth = 1;  // counted from 1 per kind since the plan was armed
  int error = 0;          // the errno the operation fails with
  bool kill = false;      // instead, the process ends there with SIGKILL (run it in a child)
  std::function<void()> run = {};  // when set, run there first; the operation then fails with error (0: goes ahead)
};

// Arms a plan for its lifetime and counts every operation while it is armed, faults or not, so
// a test can first learn how many operations of a kind a clean run makes and then fail each of
// them in turn. One plan at a time per process; arming a second one aborts.
class ScopedPlan {
 public:
  ScopedPlan(std::initializer_list<Rule> rules = {});
  explicit ScopedPlan(std::vector<Rule> rules);
  ~ScopedPlan();
  ScopedPlan(const ScopedPlan&) = delete;
  ScopedPlan& operator=(const ScopedPlan&) = delete;

  std::uint64_t count(Op op) const;  // operations of that kind seen so far
  std::uint64_t injected() const;    // faults handed out so far
};

// 0: go ahead. Otherwise the errno the caller must fail with, exactly as if the system had.
int inject(Op op) noexcept;

const char* op_name(Op op);

}  // namespace vandrels::base::fault
