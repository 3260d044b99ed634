// A review packet's writeback against a shell loop that does the plain version of the same:
//   writeback_<n>  write_all_and_finish of n files (half replacing files that exist, half new
//                  ones in new folders), each staged beside its target and renamed over it
//   vs             bash: for each file, printf its content into a temporary file, then mv it
//                  over the target (mkdir -p first for the new ones)
// The writeback also checks every path, keeps the replaced contents for a rollback and records
// its token.
//
// Sizes come from the environment:
//   VANDRELS_BENCH_WRITEBACK_FILES (1000)  VANDRELS_BENCH_WRITEBACK_BYTES (4096)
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
#include "vandrels/writeback/writeback.hpp"

namespace fs = std::filesystem;
namespace vb = vandrels::base;
namespace wb = vandrels::writeback;

namespace {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(value, &end, 10);
  return (end && *end == '\0' && n > 0) ? n : fallback;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "writeback_bench: %s\n", what.c_str());
  std::exit(1);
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

// Half the files replace existing ones in "docs/dN", half are new in "new/dN".
std::string rel_path(std::uint64_t i) {
  return (i % 2 ? "new/d" : "docs/d") + std::to_string(i % 20) + "/file" + std::to_string(i) + ".md";
}

void reset_source(const fs::path& source, std::uint64_t files) {
  if (auto removed = vb::remove_tree(source); !removed) die(removed.error().message);
  for (std::uint64_t i = 0; i < files; i += 2) {
    const fs::path path = source / rel_path(i);
    fs::create_directories(path.parent_path());
    if (auto written = vb::atomic_write(path, "old content of " + rel_path(i) + "\n", {.sync = false}); !written)
      die(written.error().message);
  }
}

}  // namespace

int main() {
  const std::uint64_t files = env_number("VANDRELS_BENCH_WRITEBACK_FILES", 1000);
  const std::uint64_t bytes = env_number("VANDRELS_BENCH_WRITEBACK_BYTES", 4096);
  const std::uint64_t reps = env_number("VANDRELS_BENCH_REPS", 5);
  const char* base_dir = std::getenv("VANDRELS_BENCH_DIR");
  std::string pattern = ((base_dir && *base_dir) ? fs::path(base_dir) : fs::temp_directory_path()) /
                        "vandrels-writeback-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp " + pattern);
  const fs::path root = pattern;
  const fs::path source = root / "workspace" / "source";

  // Plain text without anything the shell would read specially inside single quotes.
  std::string content;
  while (content.size() < bytes) content += "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n";
  content.resize(bytes);

  std::vector<wb::CanonicalFileWrite> writes;
  std::string script = "set -e\ncd \"$1\"\nc='" + content + "'\n";
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::string rel = rel_path(i);
    writes.push_back({vandrels::contracts::WorkspaceRelPath(rel), content});
    const std::string dir = fs::path(rel).parent_path().string();
    if (i % 2) script += "mkdir -p " + dir + "\n";
    script += "printf '%s' \"$c\" > " + rel + ".tmp\nmv " + rel + ".tmp " + rel + "\n";
  }
  const fs::path script_path = root / "reference.sh";
  if (auto written = vb::atomic_write(script_path, script, {.sync = false}); !written) die(written.error().message);

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    reset_source(source, files);
    wb::ManagedWorkspaceWriteback writeback(source);
    const wb::ApplyToken token{"bench-packet", "cp-" + std::to_string(i), "apply-bench-packet-cp-" + std::to_string(i)};
    ours.push_back(seconds([&] {
      auto written = writeback.write_all_and_finish(token, writes);
      if (!written || written->size() != files) die("write_all_and_finish failed");
    }));

    reset_source(source, files);
    vb::CaptureOptions options;
    options.argv = {"bash", script_path.string(), source.string()};
    options.env = vb::Env::current().entries();
    options.timeout = std::chrono::minutes(30);
    reference.push_back(seconds([&] {
      auto done = vb::run_capture(options);
      if (!done) die("bash: " + done.error().message);
      if (!done->status.success()) die("reference script failed: " + done->err);
    }));
  }
  report("writeback_" + std::to_string(files), ours, reference, 1.5);
  if (auto removed = vb::remove_tree(root); !removed) die(removed.error().message);
  return 0;
}
