// Comparing two checkpoints against diff -rq on their two snapshot folders:
//   diff_<tree>  diff_checkpoints of two checkpoints of a tree in which one file in a hundred
//                changed by one byte (same size, so its content is compared), one in a thousand
//                was removed and as many added; every unchanged file is compared byte for byte
//   vs           diff -rq <snapshot 1> <snapshot 2>
// diff -rq only names the files; we also read a preview of each changed one.
//
// Sizes come from the environment so a small machine can run it:
//   VANDRELS_BENCH_TREE_FILES (10000)  VANDRELS_BENCH_TREE_MB (200)
//   VANDRELS_BENCH_REPS (5)  VANDRELS_BENCH_DIR (the temporary folder)
// Prints: RESULT <case> ours_s=<median> reference_s=<median> ratio=<ours/reference>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/versioning/store.hpp"

namespace fs = std::filesystem;
namespace vb = vandrels::base;
namespace vv = vandrels::versioning;

namespace {

// diff answers 1 when the trees differ, which they do; 2 is trouble.
std::size_t run_diff(const fs::path& a, const fs::path& b) {
  const vb::Captured done =
      bench::capture({"diff", "-rq", a.string(), b.string()}, vb::Env::current().entries(), 256u << 20);
  if (!done.status.exited() || done.status.code > 1) bench::die("diff failed: " + done.err);
  return static_cast<std::size_t>(std::count(done.out.begin(), done.out.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "Comparing two checkpoints against diff -rq on their snapshot folders.");
  const bench::TreeSizes sizes = bench::tree_sizes_from_env("vandrels-diff-bench");
  const std::uint64_t files = sizes.files;
  const std::uint64_t reps = sizes.reps;
  const fs::path& root = sizes.root;
  const std::uint64_t bytes_per_file = sizes.bytes_per_file();
  const fs::path workspace = root / "workspace";
  const fs::path source = workspace / "source";
  bench::make_announced_tree(sizes, source);
  vv::VersioningStore store = bench::must(vv::VersioningStore::initialize(workspace), "initialize");
  const auto first =
      bench::must(store.create_checkpoint(bench::checkpoint_input(source, "cp-1", 1)), "checkpoint").manifest;

  std::size_t expected = 0;
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path path = bench::tree_file(source, i);
    if (i % 1000 == 7) {
      fs::remove(path);
      bench::write_bytes(path.parent_path() / ("added" + std::to_string(i)), "new file");
      expected += 2;
    } else if (i % 100 == 3) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      char byte = 'x';
      if (fd < 0 || ::pwrite(fd, &byte, 1, static_cast<off_t>(bytes_per_file / 2)) != 1)
        bench::die("change " + path.string());
      ::close(fd);
      ++expected;
    }
  }
  const auto second =
      bench::must(store.create_checkpoint(bench::checkpoint_input(source, "cp-2", 2)), "checkpoint").manifest;
  const fs::path a = bench::must(store.file_tree_snapshot(first.file_tree_ref), "snapshot");
  const fs::path b = bench::must(store.file_tree_snapshot(second.file_tree_ref), "snapshot");

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    std::size_t listed = 0;
    ours.push_back(
        bench::seconds([&] { listed = bench::must(store.diff_checkpoints(first.id, second.id), "diff").files.size(); }));
    if (listed != expected)
      bench::die("diff_checkpoints listed " + std::to_string(listed) + ", expected " + std::to_string(expected));
    std::size_t lines = 0;
    reference.push_back(bench::seconds([&] { lines = run_diff(a, b); }));
    if (lines != expected)
      bench::die("diff -rq listed " + std::to_string(lines) + ", expected " + std::to_string(expected));
  }
  bench::report("diff_" + std::to_string(files / 1000) + "k", ours, reference, 1.0);
  bench::remove_all_of(root);
  return 0;
}
