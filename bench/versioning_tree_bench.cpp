// The version store's tree work against the tools it stands beside, on generated trees:
//   hash_<tree>        hash_tree            vs  git add -A && git write-tree (fresh index)
//   checkpoint_<tree>  create_checkpoint of an unchanged tree (its file list exists, the stat
//                      cache is warm)  vs  the same git run; goal at most 0.1x
//   save_point_<tree>  a save point (checkpoint and record) after a one-file edit  vs
//                      git add -A && git write-tree with a warm index; goal at most 1.5x
//   snapshot_<tree>    create_checkpoint of new content (hash, store, file list)  vs  cp -a
//   disk_<tree>        du of the version store after ten checkpoints, one file changed before
//                      each, against du of the tree; goal at most 1.2x
// for a tree of many mid-sized files ("10k": 10,000 files, about 200 MB) and one of many small
// files ("100k": 100,000 files), and the hash of one large file against git hash-object, with
// the growth of the peak resident memory while it is hashed and copied.
//
// git keeps its object store between runs (only the index is fresh), so it pays for hashing
// and its index, not for writing objects: the harder comparison for us.
//
// Sizes come from the environment so a small machine can run it:
//   VANDRELS_BENCH_TREE_FILES (10000)  VANDRELS_BENCH_TREE_MB (200)
//   VANDRELS_BENCH_SMALL_FILES (100000)  VANDRELS_BENCH_BIG_FILE_MB (1024)
//   VANDRELS_BENCH_REPS (5)  VANDRELS_BENCH_DIR (the temporary folder)
// Each case prints: RESULT <case> ours_s=<median> reference_s=<median> ratio=<ours/reference>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/versioning/tree.hpp"

namespace fs = std::filesystem;
namespace vv = vandrels::versioning;

namespace {

std::vector<std::string> git_env(const fs::path& home, const fs::path& git_dir, const fs::path& work_tree) {
  return bench::git_env(home).set("GIT_DIR", git_dir.string()).set("GIT_WORK_TREE", work_tree.string()).entries();
}

vv::CheckpointInput checkpoint_input(const fs::path& source, std::uint64_t sequence) {
  return bench::checkpoint_input(source, "bench-" + std::to_string(sequence), sequence);
}

struct GitReference {
  std::vector<std::string> env;
  fs::path index;
  GitReference(const fs::path& work, const fs::path& scratch)
      : env(git_env(scratch, scratch / "git", work)), index(scratch / "git" / "index") {
    fs::create_directories(scratch);
    bench::run({"git", "init", "-q"}, env);
    bench::run({"git", "add", "-A"}, env);  // fills the object store once
  }
  double time_once() const {
    std::error_code ec;
    fs::remove(index, ec);
    return bench::seconds([&] {
      bench::run({"git", "add", "-A"}, env);
      bench::run({"git", "write-tree"}, env);
    });
  }
};

// What du says a folder takes on disk, every file counted once however many links it has.
double du_bytes(const fs::path& path) {
  const auto out = bench::capture({"du", "-s", "--block-size=1", path.string()}, vandrels::base::Env::current().entries());
  if (!out.status.success()) bench::die("du failed: " + out.err);
  return std::stod(out.out);
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void bench_tree(const std::string& label, const fs::path& work, const fs::path& scratch, std::uint64_t reps,
                bench::Content content) {
  fs::create_directories(scratch);
  GitReference git(work, scratch / "git-ref");

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    ours.push_back(bench::seconds([&] { bench::must(vv::hash_tree(work), "hash_tree"); }));
    reference.push_back(git.time_once());
  }
  bench::report("hash_" + label, ours, reference, 1.0);

  vv::VersioningStore store = bench::must(vv::VersioningStore::initialize(scratch / "store"), "initialize");
  bench::must(store.create_checkpoint(checkpoint_input(work, 1)), "first checkpoint");
  std::vector<double> checkpoint;
  for (std::uint64_t i = 0; i < reps; ++i)
    checkpoint.push_back(
        bench::seconds([&] { bench::must(store.create_checkpoint(checkpoint_input(work, i + 2)), "checkpoint"); }));
  bench::report("checkpoint_" + label, checkpoint, reference, 0.1);

  // One edit, then a save point; git sees the same edit with the index it already has.
  const fs::path edited = bench::tree_file(work, 0, content);
  const std::string original = bench::must(vandrels::base::read_file(edited, 1 << 30), "read");
  std::uint64_t sequence = reps + 2;
  std::vector<double> save_point, warm;
  {
    std::error_code ec;
    fs::remove(git.index, ec);
    bench::run({"git", "add", "-A"}, git.env);
  }
  for (std::uint64_t i = 0; i < reps; ++i) {
    bench::write_bytes(edited, "edit " + std::to_string(i) + "\n" + original);
    const std::uint64_t seq = sequence++;
    save_point.push_back(bench::seconds([&] {
      auto record = bench::must(store.create_checkpoint(checkpoint_input(work, seq)), "checkpoint");
      vv::SavePointRecord named{"save " + std::to_string(seq), record.manifest.id, record.oplog.workspace,
                                record.oplog.id,  record.oplog.kind,  1,
                                record.oplog.audit_ref};
      bench::must(store.record_save_point(named), "save point");
    }));
    warm.push_back(bench::seconds([&] {
      bench::run({"git", "add", "-A"}, git.env);
      bench::run({"git", "write-tree"}, git.env);
    }));
  }
  bench::report("save_point_" + label, save_point, warm, 1.5);

  // Room taken by ten checkpoints of one edit each, in a store of their own.
  {
    const fs::path own = scratch / "disk";
    vv::VersioningStore disk_store = bench::must(vv::VersioningStore::initialize(own), "initialize");
    for (std::uint64_t i = 0; i < 10; ++i) {
      bench::write_bytes(edited, "disk edit " + std::to_string(i) + "\n" + original);
      bench::must(disk_store.create_checkpoint(checkpoint_input(work, i + 1)), "checkpoint");
    }
    const double stored = du_bytes(own / ".vandrels");
    const double tree = du_bytes(work);
    std::printf("RESULT disk_%s store_bytes=%.0f tree_bytes=%.0f ratio=%.3f\n", label.c_str(), stored, tree, stored / tree);
    std::printf("  goal ratio <= 1.20: %s\n", stored / tree <= 1.2 ? "met" : "MISSED");
    std::fflush(stdout);
    bench::remove_all_of(own);
  }
  bench::write_bytes(edited, original);

  std::vector<double> snapshot, copy;
  for (std::uint64_t i = 0; i < reps; ++i) {
    const fs::path fresh = scratch / ("fresh-" + std::to_string(i));
    vv::VersioningStore empty = bench::must(vv::VersioningStore::initialize(fresh), "initialize");
    snapshot.push_back(
        bench::seconds([&] { bench::must(empty.create_checkpoint(checkpoint_input(work, 1)), "snapshot"); }));
    bench::remove_all_of(fresh);
    const fs::path target = scratch / ("cp-" + std::to_string(i));
    copy.push_back(bench::seconds([&] { bench::run({"cp", "-a", work.string(), target.string()}); }));
    bench::remove_all_of(target);
  }
  bench::report("snapshot_" + label, snapshot, copy, 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "Tree hashing, checkpoints and snapshots against git add/write-tree and cp -a.");
  const std::uint64_t tree_files = bench::env_number("VANDRELS_BENCH_TREE_FILES", 10000);
  const std::uint64_t tree_mb = bench::env_number("VANDRELS_BENCH_TREE_MB", 200);
  const std::uint64_t small_files = bench::env_number("VANDRELS_BENCH_SMALL_FILES", 100000);
  const std::uint64_t big_mb = bench::env_number("VANDRELS_BENCH_BIG_FILE_MB", 1024);
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 5);
  const fs::path root = bench::make_temp_root("vandrels-versioning-bench");

  // First, while the process is still small: one large file, hashed and snapshotted, must not
  // raise the peak resident memory by anything like its size.
  {
    const fs::path work = root / "big/tree";
    fs::create_directories(work);
    {
      bench::Noise noise{42};
      std::string chunk;
      noise.fill(chunk, 1 << 20);
      int fd = ::open((work / "large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      for (std::uint64_t i = 0; i < big_mb; ++i)
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) bench::die("write large file");
      ::close(fd);
    }
    const long before = peak_rss_kib();
    std::vector<double> ours, reference;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(reps, 3); ++i) {
      ours.push_back(bench::seconds([&] { bench::must(vv::hash_tree(work), "hash_tree"); }));
      reference.push_back(bench::seconds([&] {
        bench::run({"git", "hash-object", (work / "large.bin").string()}, git_env(root, root / "big/none", work));
      }));
    }
    vv::VersioningStore store = bench::must(vv::VersioningStore::initialize(root / "big/store"), "initialize");
    bench::must(store.create_checkpoint(checkpoint_input(work, 1)), "large file checkpoint");
    const long growth = peak_rss_kib() - before;
    // One file is one sequential SHA-1 on either side; this line is about memory, not speed.
    bench::report("hash_large_file_" + std::to_string(big_mb) + "mb", ours, reference, 0);
    std::printf("MEMORY large_file_mb=%llu peak_rss_growth_mb=%.1f\n", static_cast<unsigned long long>(big_mb),
                static_cast<double>(growth) / 1024.0);
    std::printf("  goal growth far below the file size: %s\n", growth < 64 * 1024 ? "met" : "MISSED");
    bench::remove_all_of(root / "big");
  }

  std::printf("generating %llu files of %llu MB in all, and %llu small files, under %s\n",
              static_cast<unsigned long long>(tree_files), static_cast<unsigned long long>(tree_mb),
              static_cast<unsigned long long>(small_files), root.c_str());
  std::fflush(stdout);
  bench::make_tree(root / "mid/tree", tree_files, tree_mb * 1024 * 1024 / tree_files);
  bench_tree(std::to_string(tree_files / 1000) + "k", root / "mid/tree", root / "mid/scratch", reps, bench::Content::Noise);
  bench::remove_all_of(root / "mid");

  bench::make_tree(root / "small/tree", small_files, 200, bench::kTreeSeed, bench::Content::Text);
  bench_tree(std::to_string(small_files / 1000) + "k_small", root / "small/tree", root / "small/scratch", reps,
             bench::Content::Text);
  bench::remove_all_of(root);
  return 0;
}
