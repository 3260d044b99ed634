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
  std::fprintf(stderr, "versioning_diff_bench: %s\n", what.c_str());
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

void make_tree(const fs::path& root, std::uint64_t files, std::uint64_t bytes_per_file, std::uint64_t seed) {
  Noise noise{seed};
  std::string content;
  for (std::uint64_t i = 0; i < files; ++i) {
    fs::path dir = root / ("d" + std::to_string(i % 100)) / ("e" + std::to_string((i / 100) % 10));
    if (i < 1000) fs::create_directories(dir);
    noise.fill(content, bytes_per_file);
    write_bytes(dir / ("f" + std::to_string(i) + ".bin"), content);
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
  std::printf("  goal ratio <= %.2f: %s\n", goal, ratio <= goal ? "met" : "MISSED");
  std::fflush(stdout);
}

// diff answers 1 when the trees differ, which they do; 2 is trouble.
std::size_t run_diff(const fs::path& a, const fs::path& b) {
  vb::CaptureOptions options;
  options.argv = {"diff", "-rq", a.string(), b.string()};
  options.env = vb::Env::current().entries();
  options.timeout = std::chrono::minutes(30);
  options.max_output_bytes = 256u << 20;
  auto done = vb::run_capture(options);
  if (!done) die("diff: " + done.error().message);
  if (!done->status.exited() || done->status.code > 1) die("diff failed: " + done->err);
  return static_cast<std::size_t>(std::count(done->out.begin(), done->out.end(), '\n'));
}

vv::CheckpointInput checkpoint_input(const fs::path& source, const std::string& id, std::uint64_t sequence) {
  vv::CheckpointInput in;
  in.checkpoint_id = vv::CheckpointId(id);
  in.oplog_id = vv::OplogId("op-" + id);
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

}  // namespace

int main() {
  const std::uint64_t files = env_number("VANDRELS_BENCH_TREE_FILES", 10000);
  const std::uint64_t mb = env_number("VANDRELS_BENCH_TREE_MB", 200);
  const std::uint64_t reps = env_number("VANDRELS_BENCH_REPS", 5);
  const char* base_dir = std::getenv("VANDRELS_BENCH_DIR");
  std::string pattern = ((base_dir && *base_dir) ? fs::path(base_dir) : fs::temp_directory_path()) /
                        "vandrels-diff-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp " + pattern);
  const fs::path root = pattern;
  const fs::path workspace = root / "workspace";
  const fs::path source = workspace / "source";
  const std::uint64_t bytes_per_file = mb * 1024 * 1024 / files;

  std::printf("generating %llu files of %llu MB in all under %s\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(mb), root.c_str());
  std::fflush(stdout);
  make_tree(source, files, bytes_per_file, 0x9e3779b97f4a7c15ULL);
  vv::VersioningStore store = must(vv::VersioningStore::initialize(workspace), "initialize");
  const auto first = must(store.create_checkpoint(checkpoint_input(source, "cp-1", 1)), "checkpoint").manifest;

  std::size_t expected = 0;
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path path = source / ("d" + std::to_string(i % 100)) / ("e" + std::to_string((i / 100) % 10)) /
                          ("f" + std::to_string(i) + ".bin");
    if (i % 1000 == 7) {
      fs::remove(path);
      write_bytes(path.parent_path() / ("added" + std::to_string(i)), "new file");
      expected += 2;
    } else if (i % 100 == 3) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      char byte = 'x';
      if (fd < 0 || ::pwrite(fd, &byte, 1, static_cast<off_t>(bytes_per_file / 2)) != 1) die("change " + path.string());
      ::close(fd);
      ++expected;
    }
  }
  const auto second = must(store.create_checkpoint(checkpoint_input(source, "cp-2", 2)), "checkpoint").manifest;
  const fs::path a = store.file_tree_snapshot(first.file_tree_ref);
  const fs::path b = store.file_tree_snapshot(second.file_tree_ref);

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    std::size_t listed = 0;
    ours.push_back(seconds([&] { listed = must(store.diff_checkpoints(first.id, second.id), "diff").files.size(); }));
    if (listed != expected) die("diff_checkpoints listed " + std::to_string(listed) + ", expected " + std::to_string(expected));
    std::size_t lines = 0;
    reference.push_back(seconds([&] { lines = run_diff(a, b); }));
    if (lines != expected) die("diff -rq listed " + std::to_string(lines) + ", expected " + std::to_string(expected));
  }
  report("diff_" + std::to_string(files / 1000) + "k", ours, reference, 1.0);
  must(vb::remove_tree(root), "remove");
  return 0;
}
