// The version store's tree work against the tools it stands beside, on generated trees:
//   hash_<tree>        hash_tree            vs  git add -A && git write-tree (fresh index)
//   checkpoint_<tree>  create_checkpoint of a tree whose snapshot exists  vs  the same git run
//   snapshot_<tree>    create_checkpoint of new content (hash, copy, verify)  vs  cp -a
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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vandrels/base/files.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace fs = std::filesystem;
namespace vb = vandrels::base;
namespace vv = vandrels::versioning;

namespace {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(value, &end, 10);
  return (end && *end == '\0' && n > 0) ? n : fallback;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "versioning_tree_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class R>
auto must(R result, const char* what) {
  if (!result) {
    if constexpr (requires { result.error().display(); }) die(std::string(what) + ": " + result.error().display());
    else die(std::string(what) + ": " + result.error().message);
  }
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// Deterministic bytes that do not compress, so git's work is not flattered by its zlib.
struct Noise {
  std::uint64_t state;
  void fill(std::string& out, std::size_t n) {
    out.resize(n);
    for (std::size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(state >> (8 * k));
    }
  }
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) die("write " + path.string());
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void make_tree(const fs::path& root, std::uint64_t files, std::uint64_t bytes_per_file, bool text) {
  Noise noise{0x9e3779b97f4a7c15ULL};
  std::string content;
  for (std::uint64_t i = 0; i < files; ++i) {
    fs::path dir = root / ("d" + std::to_string(i % 100)) / ("e" + std::to_string((i / 100) % 10));
    if (i < 1000) fs::create_directories(dir);
    if (text) {
      content = "line " + std::to_string(i) + " of a small note\n";
      while (content.size() < bytes_per_file) content += "Lorem ipsum dolor sit amet " + std::to_string(i * 7919 % 10007) + "\n";
    } else {
      noise.fill(content, bytes_per_file);
    }
    write_bytes(dir / ("f" + std::to_string(i) + (text ? ".txt" : ".bin")), content);
  }
}

double seconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const std::string& name, const std::vector<double>& ours, const std::vector<double>& reference,
            double goal) {
  double o = median(ours);
  double r = median(reference);
  double ratio = r > 0 ? o / r : 0;
  std::printf("RESULT %s ours_s=%.4f reference_s=%.4f ratio=%.3f\n", name.c_str(), o, r, ratio);
  if (goal > 0) std::printf("  goal ratio <= %.2f: %s\n", goal, ratio <= goal ? "met" : "MISSED");
  std::fflush(stdout);
}

std::vector<std::string> git_env(const fs::path& home, const fs::path& git_dir, const fs::path& work_tree) {
  vb::Env env = vb::Env::current().unset_prefix("GIT_");
  env.set("HOME", home.string());
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  env.set("GIT_CONFIG_GLOBAL", "/dev/null");
  env.set("GIT_DIR", git_dir.string());
  env.set("GIT_WORK_TREE", work_tree.string());
  return env.entries();
}

void run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  vb::CaptureOptions options;
  options.argv = argv;
  options.env = env;
  options.timeout = std::chrono::minutes(30);
  auto done = vb::run_capture(options);
  if (!done) die(argv[0] + ": " + done.error().message);
  if (!done->status.success()) die(argv[0] + " " + argv[1] + " failed: " + done->err);
}

struct GitReference {
  std::vector<std::string> env;
  fs::path index;
  GitReference(const fs::path& work, const fs::path& scratch)
      : env(git_env(scratch, scratch / "git", work)), index(scratch / "git" / "index") {
    fs::create_directories(scratch);
    run({"git", "init", "-q"}, env);
    run({"git", "add", "-A"}, env);  // fills the object store once
  }
  double time_once() const {
    std::error_code ec;
    fs::remove(index, ec);
    return seconds([&] {
      run({"git", "add", "-A"}, env);
      run({"git", "write-tree"}, env);
    });
  }
};

vv::CheckpointInput checkpoint_input(const fs::path& source, std::uint64_t sequence) {
  vv::CheckpointInput in;
  in.checkpoint_id = vv::CheckpointId("bench-" + std::to_string(sequence));
  in.oplog_id = vv::OplogId("bench-op-" + std::to_string(sequence));
  in.workspace_id = vv::WorkspaceId("bench");
  in.originating_device = vv::DeviceId("bench-device");
  in.audit_ref = vv::AuditEventId("bench-audit");
  in.source_root = source;
  in.structured_state_ref = "s";
  in.agent_memory_ref = "m";
  in.thread_context_ref = "t";
  in.audit_refs = {vv::AuditEventId("bench-audit")};
  in.device_sequence = sequence;
  in.schema_version = 4;
  in.kind = vv::OpKind::ManualEdit;
  return in;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void bench_tree(const std::string& label, const fs::path& work, const fs::path& scratch, std::uint64_t reps) {
  fs::create_directories(scratch);
  GitReference git(work, scratch / "git-ref");

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    ours.push_back(seconds([&] { must(vv::hash_tree(work), "hash_tree"); }));
    reference.push_back(git.time_once());
  }
  report("hash_" + label, ours, reference, 1.0);

  vv::VersioningStore store = must(vv::VersioningStore::initialize(scratch / "store"), "initialize");
  must(store.create_checkpoint(checkpoint_input(work, 1)), "first checkpoint");
  std::vector<double> checkpoint;
  for (std::uint64_t i = 0; i < reps; ++i)
    checkpoint.push_back(seconds([&] { must(store.create_checkpoint(checkpoint_input(work, i + 2)), "checkpoint"); }));
  report("checkpoint_" + label, checkpoint, reference, 0.5);

  std::vector<double> snapshot, copy;
  for (std::uint64_t i = 0; i < reps; ++i) {
    const fs::path fresh = scratch / ("fresh-" + std::to_string(i));
    vv::VersioningStore empty = must(vv::VersioningStore::initialize(fresh), "initialize");
    snapshot.push_back(seconds([&] { must(empty.create_checkpoint(checkpoint_input(work, 1)), "snapshot"); }));
    must(vb::remove_tree(fresh), "remove");
    const fs::path target = scratch / ("cp-" + std::to_string(i));
    copy.push_back(seconds([&] { run({"cp", "-a", work.string(), target.string()}, vb::Env::current().entries()); }));
    must(vb::remove_tree(target), "remove");
  }
  report("snapshot_" + label, snapshot, copy, 1.5);
}

}  // namespace

int main() {
  const std::uint64_t tree_files = env_number("VANDRELS_BENCH_TREE_FILES", 10000);
  const std::uint64_t tree_mb = env_number("VANDRELS_BENCH_TREE_MB", 200);
  const std::uint64_t small_files = env_number("VANDRELS_BENCH_SMALL_FILES", 100000);
  const std::uint64_t big_mb = env_number("VANDRELS_BENCH_BIG_FILE_MB", 1024);
  const std::uint64_t reps = env_number("VANDRELS_BENCH_REPS", 5);
  const char* base_dir = std::getenv("VANDRELS_BENCH_DIR");
  std::string pattern = ((base_dir && *base_dir) ? fs::path(base_dir) : fs::temp_directory_path()) /
                        "vandrels-versioning-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp " + pattern);
  const fs::path root = pattern;

  // First, while the process is still small: one large file, hashed and snapshotted, must not
  // raise the peak resident memory by anything like its size.
  {
    const fs::path work = root / "big/tree";
    fs::create_directories(work);
    {
      Noise noise{42};
      std::string chunk;
      noise.fill(chunk, 1 << 20);
      int fd = ::open((work / "large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      for (std::uint64_t i = 0; i < big_mb; ++i)
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) die("write large file");
      ::close(fd);
    }
    const long before = peak_rss_kib();
    std::vector<double> ours, reference;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(reps, 3); ++i) {
      ours.push_back(seconds([&] { must(vv::hash_tree(work), "hash_tree"); }));
      reference.push_back(seconds([&] {
        run({"git", "hash-object", (work / "large.bin").string()}, git_env(root, root / "big/none", work));
      }));
    }
    vv::VersioningStore store = must(vv::VersioningStore::initialize(root / "big/store"), "initialize");
    must(store.create_checkpoint(checkpoint_input(work, 1)), "large file checkpoint");
    const long growth = peak_rss_kib() - before;
    // One file is one sequential SHA-1 on either side; this line is about memory, not speed.
    report("hash_large_file_" + std::to_string(big_mb) + "mb", ours, reference, 0);
    std::printf("MEMORY large_file_mb=%llu peak_rss_growth_mb=%.1f\n", static_cast<unsigned long long>(big_mb),
                static_cast<double>(growth) / 1024.0);
    std::printf("  goal growth far below the file size: %s\n", growth < 64 * 1024 ? "met" : "MISSED");
    must(vb::remove_tree(root / "big"), "remove");
  }

  std::printf("generating %llu files of %llu MB in all, and %llu small files, under %s\n",
              static_cast<unsigned long long>(tree_files), static_cast<unsigned long long>(tree_mb),
              static_cast<unsigned long long>(small_files), root.c_str());
  std::fflush(stdout);
  make_tree(root / "mid/tree", tree_files, tree_mb * 1024 * 1024 / tree_files, false);
  bench_tree(std::to_string(tree_files / 1000) + "k", root / "mid/tree", root / "mid/scratch", reps);
  must(vb::remove_tree(root / "mid"), "remove");

  make_tree(root / "small/tree", small_files, 200, true);
  bench_tree(std::to_string(small_files / 1000) + "k_small", root / "small/tree", root / "small/scratch", reps);
  must(vb::remove_tree(root), "remove");
  return 0;
}
