// Restoring a checkpoint against the shell's way of swapping a copy in:
//   restore_<tree>  restore_checkpoint into a folder holding other content (copy the snapshot to
//                   the stage, hash it, move the old tree aside, move the stage in, remove the
//                   old tree)
//   vs              cp -a <snapshot> <new> && mv <target> <old> && mv <new> <target> && rm -rf <old>
// The reference does the same copying, moving and removing, but checks nothing.
//
// Sizes come from the environment so a small machine can run it:
//   VANDRELS_BENCH_TREE_FILES (10000)  VANDRELS_BENCH_TREE_MB (200)
//   VANDRELS_BENCH_REPS (5)  VANDRELS_BENCH_DIR (the temporary folder)
// Prints: RESULT <case> ours_s=<median> reference_s=<median> ratio=<ours/reference>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/versioning/store.hpp"

namespace fs = std::filesystem;
namespace vv = vandrels::versioning;

int main(int argc, char** argv) {
  bench::start(argc, argv, "Restoring a checkpoint against cp -a and two renames.");
  const bench::TreeSizes sizes = bench::tree_sizes_from_env("vandrels-restore-bench");
  const std::uint64_t files = sizes.files;
  const std::uint64_t reps = sizes.reps;
  const fs::path& root = sizes.root;
  const std::uint64_t bytes_per_file = sizes.bytes_per_file();
  const fs::path workspace = root / "workspace";
  const fs::path target = workspace / "source";
  bench::make_announced_tree(sizes, target);
  vv::VersioningStore store = bench::must(vv::VersioningStore::initialize(workspace), "initialize");
  const vv::CheckpointId checkpoint =
      bench::must(store.create_checkpoint(bench::checkpoint_input(target, "cp-1", 1)), "checkpoint").manifest.id;
  const fs::path snapshot = bench::must(
      store.file_tree_snapshot(bench::must(store.read_checkpoint_manifest(checkpoint), "manifest").file_tree_ref), "snapshot");

  // Before every run the target holds a different tree of the same shape.
  auto replace_target = [&](std::uint64_t seed) {
    bench::remove_all_of(target);
    bench::make_tree(target, files, bytes_per_file, seed);
    ::sync();
  };

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    replace_target(i + 1);
    ours.push_back(bench::seconds([&] { bench::must(store.restore_checkpoint(checkpoint, target), "restore"); }));
    replace_target(i + 1);
    const fs::path fresh = workspace / "fresh";
    const fs::path old = workspace / "old";
    reference.push_back(bench::seconds([&] {
      bench::run({"cp", "-a", snapshot.string(), fresh.string()});
      bench::run({"mv", target.string(), old.string()});
      bench::run({"mv", fresh.string(), target.string()});
      bench::run({"rm", "-rf", old.string()});
    }));
  }
  bench::report("restore_" + std::to_string(files / 1000) + "k", ours, reference, 1.5);
  bench::remove_all_of(root);
  return 0;
}
