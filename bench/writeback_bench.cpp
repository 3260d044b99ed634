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

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/writeback/writeback.hpp"

namespace fs = std::filesystem;
namespace vb = vandrels::base;
namespace wb = vandrels::writeback;

namespace {

// Half the files replace existing ones in "docs/dN", half are new in "new/dN".
std::string rel_path(std::uint64_t i) {
  return (i % 2 ? "new/d" : "docs/d") + std::to_string(i % 20) + "/file" + std::to_string(i) + ".md";
}

void reset_source(const fs::path& source, std::uint64_t files) {
  bench::remove_all_of(source);
  for (std::uint64_t i = 0; i < files; i += 2) {
    const fs::path path = source / rel_path(i);
    fs::create_directories(path.parent_path());
    bench::must(vb::atomic_write(path, "old content of " + rel_path(i) + "\n", {.sync = false}), "write");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "The managed writeback against a shell loop of temporary files and mv.");
  const std::uint64_t files = bench::env_number("VANDRELS_BENCH_WRITEBACK_FILES", 1000);
  const std::uint64_t bytes = bench::env_number("VANDRELS_BENCH_WRITEBACK_BYTES", 4096);
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 5);
  const fs::path root = bench::make_temp_root("vandrels-writeback-bench");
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
  bench::must(vb::atomic_write(script_path, script, {.sync = false}), "write");

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    reset_source(source, files);
    wb::ManagedWorkspaceWriteback writeback(source);
    const wb::ApplyToken token{"bench-packet", "cp-" + std::to_string(i), "apply-bench-packet-cp-" + std::to_string(i)};
    ours.push_back(bench::seconds([&] {
      auto written = writeback.write_all_and_finish(token, writes);
      if (!written || written->size() != files) bench::die("write_all_and_finish failed");
    }));

    reset_source(source, files);
    const std::vector<std::string> env = vb::Env::current().entries();
    reference.push_back(bench::seconds([&] { bench::run({"bash", script_path.string(), source.string()}, env); }));
  }
  bench::report("writeback_" + std::to_string(files), ours, reference, 1.5);
  bench::remove_all_of(root);
  return 0;
}
