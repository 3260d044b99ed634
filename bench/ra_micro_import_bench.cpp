// The RA-Micro import against the tools it stands beside, on generated exports of noise:
//   import_folder_<n>  import of a folder (walk, staging, workspace creation with its checkpoint)
//                      vs  cp -r of the folder, then git add -A && git write-tree on the copy
//   import_zip_<n>     import of one stored ZIP (reading, CRC checks, staging, workspace creation)
//                      vs  unzip -qq -d of the archive, then git add -A && git write-tree on it
//
// Each import of ours runs in a child process (this program again, told what to do by
// VANDRELS_BENCH_IMPORT_CHILD) so its peak resident memory is its own: the child opens a fresh
// store folder and calls the import as the command does; the time is taken around the import
// alone, the peak is the child's ru_maxrss. The goal for memory is 64 MiB plus the largest file
// or member; for time, at most 1.5 times the reference.
//
// Sizes come from the environment so a smoke run is cheap:
//   VANDRELS_BENCH_IMPORT_FILES (2000)  VANDRELS_BENCH_IMPORT_MB (500)
//   VANDRELS_BENCH_IMPORT_MEMBERS (2048)  VANDRELS_BENCH_IMPORT_ZIP_MIB (256)
//   VANDRELS_BENCH_REPS (3)  VANDRELS_BENCH_DIR (the temporary folder)
// Each case prints:
//   RESULT <case> ours_s=<median> reference_s=<median> ratio=<ours/reference>
//          peak_mib=<largest of ours> peak_goal_mib=<64 + largest member>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "ipc/import/ra_micro_import.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/import/zip.hpp"

namespace fs = std::filesystem;
namespace ipc = vandrels::desktop::ipc;

namespace {

constexpr double kGoalRatio = 1.5;
constexpr double kBaseMemoryMib = 64.0;
constexpr const char* kChildVariable = "VANDRELS_BENCH_IMPORT_CHILD";

std::string error_text(const ipc::IpcErrorDto& error) {
  return error.internal_message().empty() ? ipc::debug_form(error) : error.internal_message();
}

// The child's side: "<store>\n<folder|zip>\n<source>\n<staging parent>"; prints import_s=<seconds>.
int run_child(const std::string& spec) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = spec.find('\n', from)) != std::string::npos; from = at + 1) parts.push_back(spec.substr(from, at - from));
  parts.push_back(spec.substr(from));
  if (parts.size() != 4) bench::die("child: malformed " + std::string(kChildVariable));
  auto runtime = ipc::AppRuntime::initialize(parts[0]);
  if (!runtime) bench::die("runtime: " + error_text(runtime.error()));
  ipc::RaMicroImportReq req;
  req.workspace_id = "imported";
  req.display_name = "Imported";
  req.source_path = parts[2];
  req.source_kind = parts[1] == "zip" ? ipc::RaMicroImportSourceKindDto::Zip : ipc::RaMicroImportSourceKindDto::Folder;
  ipc::RaMicroImportSeams seams;
  seams.staging_parent = parts[3];
  std::uint32_t documents = 0;
  const double taken = bench::seconds([&] {
    auto imported = ipc::import_ra_micro_track_a(**runtime, req, nullptr, seams);
    if (!imported) bench::die("import: " + error_text(imported.error()));
    documents = imported->document_count;
  });
  std::printf("import_s=%.6f documents=%u\n", taken, documents);
  return 0;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

void append_to(std::FILE* file, const std::string& bytes, const fs::path& path) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) bench::die("write " + path.string());
}

// `files` files of `bytes` noise each, laid out as bench::make_tree does, named as documents the
// import takes (it skips what it does not recognise, such as ".bin").
void make_export_folder(const fs::path& root, std::uint64_t files, std::uint64_t bytes) {
  bench::Noise noise{bench::kTreeSeed};
  std::string content;
  for (std::uint64_t i = 0; i < files; ++i) {
    fs::path path = bench::tree_file(root, i);
    path.replace_extension(".pdf");
    if (i < 1000) fs::create_directories(path.parent_path());
    noise.fill(content, bytes);
    bench::write_bytes(path, content);
  }
}

// A stored ZIP of `members` members of `member_bytes` noise each, in sixteen folders, written a
// member at a time.
void make_stored_zip(const fs::path& path, std::uint64_t members, std::uint64_t member_bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) bench::die("create " + path.string());
  bench::Noise noise{bench::kTreeSeed ^ 0x5a5a5a5aULL};
  std::string data, header, central;
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < members; ++i) {
    const std::string name = "d" + std::to_string(i % 16) + "/m" + std::to_string(i) + ".pdf";
    noise.fill(data, member_bytes);
    const std::uint32_t crc =
        vandrels::import::crc32(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    const auto size = static_cast<std::uint32_t>(member_bytes);
    header.clear();
    put32(header, 0x04034b50);
    put16(header, 10);  // version needed
    put16(header, 0);   // flags
    put16(header, 0);   // stored
    put16(header, 0);   // time
    put16(header, 0x21);  // date: 1980-01-01
    put32(header, crc);
    put32(header, size);
    put32(header, size);
    put16(header, static_cast<std::uint32_t>(name.size()));
    put16(header, 0);
    header += name;
    append_to(file, header, path);
    append_to(file, data, path);

    put32(central, 0x02014b50);
    put16(central, 0x031e);  // made by: unix
    put16(central, 10);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0100644u << 16);
    put32(central, static_cast<std::uint32_t>(offset));
    central += name;
    offset += header.size() + data.size();
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint32_t>(members));
  put16(end, static_cast<std::uint32_t>(members));
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);
  append_to(file, central, path);
  append_to(file, end, path);
  if (std::fclose(file) != 0) bench::die("close " + path.string());
}

struct Ours {
  std::vector<double> seconds;
  double peak_mib = 0;
};

// One import in a child on a fresh store; the store and what the import left are removed after.
void time_import(Ours& ours, const fs::path& root, const std::string& kind, const fs::path& source, std::uint64_t rep,
                 std::uint64_t expected_documents) {
  const fs::path store = root / ("store-" + kind + "-" + std::to_string(rep));
  const fs::path staging = root / ("staging-" + kind + "-" + std::to_string(rep));
  fs::create_directories(staging);
  const std::string spec = store.string() + "\n" + kind + "\n" + source.string() + "\n" + staging.string();
  if (::setenv(kChildVariable, spec.c_str(), 1) != 0) bench::die("setenv");
  const bench::ChildRun run = bench::run_measured({"/proc/self/exe"}, "/dev/null", true);
  ::unsetenv(kChildVariable);
  double taken = 0;
  unsigned documents = 0;
  if (std::sscanf(run.out.c_str(), "import_s=%lf documents=%u", &taken, &documents) != 2)
    bench::die("the import child answered " + run.out);
  if (documents != expected_documents)
    bench::die("the import took " + std::to_string(documents) + " documents of " + std::to_string(expected_documents));
  ours.seconds.push_back(taken);
  ours.peak_mib = std::max(ours.peak_mib, run.peak_rss_mb);
  bench::remove_all_of(store);
  bench::remove_all_of(staging);
}

// The reference: `unpack` makes the tree at `copy`, then git hashes it into a fresh object store.
double time_reference(const fs::path& scratch, const std::vector<std::string>& env,
                      const std::vector<std::string>& unpack, const fs::path& copy) {
  const fs::path git_dir = scratch / "copy.git";
  std::vector<std::string> tree_env = env;
  tree_env.push_back("GIT_DIR=" + git_dir.string());
  tree_env.push_back("GIT_WORK_TREE=" + copy.string());
  const double taken = bench::seconds([&] {
    bench::run(unpack, env);
    bench::run({"git", "init", "-q"}, tree_env);
    bench::run({"git", "add", "-A"}, tree_env);
    bench::run({"git", "write-tree"}, tree_env);
  });
  bench::remove_all_of(copy);
  bench::remove_all_of(git_dir);
  return taken;
}

void report(const std::string& name, const Ours& ours, const std::vector<double>& reference, std::uint64_t largest) {
  const double o = bench::median(ours.seconds);
  const double r = bench::median(reference);
  const double ratio = r > 0 ? o / r : 0;
  const double goal_mib = kBaseMemoryMib + static_cast<double>(largest) / (1024.0 * 1024.0);
  std::printf("RESULT %s ours_s=%.4f reference_s=%.4f ratio=%.3f peak_mib=%.1f peak_goal_mib=%.1f\n", name.c_str(), o, r,
              ratio, ours.peak_mib, goal_mib);
  std::printf("  goal ratio <= %.2f: %s\n", kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
  std::printf("  goal peak < %.1f MiB: %s\n", goal_mib, ours.peak_mib < goal_mib ? "met" : "MISSED");
  std::fflush(stdout);
}

std::string label_of(std::uint64_t n) { return n >= 1000 && n % 1000 == 0 ? std::to_string(n / 1000) + "k" : std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
  if (const char* spec = std::getenv(kChildVariable); spec != nullptr && *spec != '\0') return run_child(spec);
  bench::start(argc, argv, "The RA-Micro import of a folder and of a stored ZIP against cp -r / unzip with git write-tree.");
  const std::uint64_t files = bench::env_number("VANDRELS_BENCH_IMPORT_FILES", 2000);
  const std::uint64_t megabytes = bench::env_number("VANDRELS_BENCH_IMPORT_MB", 500);
  const std::uint64_t members = std::min<std::uint64_t>(bench::env_number("VANDRELS_BENCH_IMPORT_MEMBERS", 2048), 2048);
  const std::uint64_t zip_mib = std::min<std::uint64_t>(bench::env_number("VANDRELS_BENCH_IMPORT_ZIP_MIB", 256), 256);
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 3);
  const fs::path root = bench::make_temp_root("vandrels-ra-micro-import-bench");
  const std::uint64_t file_bytes = megabytes * 1024 * 1024 / files;
  const std::uint64_t member_bytes = zip_mib * 1024 * 1024 / members;

  std::printf("generating a folder of %llu files and %llu MB, and a stored ZIP of %llu members and %llu MiB, under %s\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(megabytes),
              static_cast<unsigned long long>(members), static_cast<unsigned long long>(zip_mib), root.c_str());
  std::fflush(stdout);
  const fs::path folder = root / "export";
  make_export_folder(folder, files, file_bytes);
  const fs::path archive = root / "export.zip";
  make_stored_zip(archive, members, member_bytes);
  const auto env = bench::git_env(root).entries();
  const fs::path scratch = root / "scratch";
  fs::create_directories(scratch);
  const fs::path copy = scratch / "copy";

  Ours ours;
  std::vector<double> reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    time_import(ours, root, "folder", folder, i, static_cast<std::uint32_t>(files));
    reference.push_back(time_reference(scratch, env, {"cp", "-r", folder.string(), copy.string()}, copy));
  }
  report("import_folder_" + label_of(files), ours, reference, file_bytes);

  ours = {};
  reference.clear();
  for (std::uint64_t i = 0; i < reps; ++i) {
    time_import(ours, root, "zip", archive, i, static_cast<std::uint32_t>(members));
    reference.push_back(time_reference(scratch, env, {"unzip", "-qq", "-d", copy.string(), archive.string()}, copy));
  }
  report("import_zip_" + label_of(members), ours, reference, member_bytes);

  bench::remove_all_of(root);
  return 0;
}
