// Workspace creation against the tools it stands beside, on generated sources:
//   create_folder_<n>  workspace creation from a plain folder (copy, hash, snapshot, records)
//                      vs  cp -a of the folder, then git add -A && git write-tree on the copy
//   create_repo_<n>    workspace creation from a clean repository (inspection, clone, hash,
//                      snapshot, records)  vs  git clone --local
//
// Each run of ours goes through the runtime as the command does, into a fresh workspace of a
// real store folder; each reference run starts from an empty object store.
//
// A phase line shows where one creation from the repository spends its time (inspection, clone,
// checkpoint and records), since the checkpoint of a clone also hashes and keeps its ".git".
//
// Sizes come from the environment so a small machine can run it:
//   VANDRELS_BENCH_CREATE_FILES (10000)  VANDRELS_BENCH_CREATE_MB (100)
//   VANDRELS_BENCH_REPS (5)  VANDRELS_BENCH_DIR (the temporary folder)
// Each case prints: RESULT <case> ours_s=<median> reference_s=<median> ratio=<ours/reference>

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
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/desktop/ipc/workspace.hpp"
#include "vandrels/desktop/ipc/workspace_create.hpp"
#include "vandrels/desktop/ipc/workspace_git.hpp"

namespace fs = std::filesystem;
namespace vb = vandrels::base;
namespace ipc = vandrels::desktop::ipc;

namespace {

constexpr double kGoalRatio = 1.5;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(value, &end, 10);
  return (end && *end == '\0' && n > 0) ? n : fallback;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "workspace_create_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string error_text(const ipc::IpcErrorDto& error) {
  return error.internal_message().empty() ? ipc::debug_form(error) : error.internal_message();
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

void make_tree(const fs::path& root, std::uint64_t files, std::uint64_t bytes_per_file) {
  Noise noise{0x9e3779b97f4a7c15ULL};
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

void report(const std::string& name, const std::vector<double>& ours, const std::vector<double>& reference) {
  double o = median(ours);
  double r = median(reference);
  double ratio = r > 0 ? o / r : 0;
  std::printf("RESULT %s ours_s=%.4f reference_s=%.4f ratio=%.3f\n", name.c_str(), o, r, ratio);
  std::printf("  goal ratio <= %.2f: %s\n", kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
  std::fflush(stdout);
}

std::vector<std::string> git_env(const fs::path& home) {
  vb::Env env = vb::Env::current().unset_prefix("GIT_");
  env.set("HOME", home.string());
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  env.set("GIT_CONFIG_GLOBAL", "/dev/null");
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

void remove_all_of(const fs::path& path) {
  if (auto removed = vb::remove_tree(path); !removed) die(removed.error().message);
}

// One creation through the runtime, then the workspace is removed again so every run starts
// from the same store.
double time_create(ipc::AppRuntime& runtime, const fs::path& source, const std::string& id) {
  double taken = seconds([&] {
    auto created = ipc::create_workspace_with_source_mode(runtime, id, id, source, ipc::WorkspaceSourceModeDto::CopyIn);
    if (!created) die("create " + id + ": " + error_text(created.error()));
  });
  if (auto deleted = ipc::delete_workspace_row(runtime, id); !deleted) die("delete row: " + error_text(deleted.error()));
  remove_all_of(runtime.store_root() / "workspaces" / id);
  return taken;
}

}  // namespace

int main() {
  const std::uint64_t files = env_number("VANDRELS_BENCH_CREATE_FILES", 10000);
  const std::uint64_t megabytes = env_number("VANDRELS_BENCH_CREATE_MB", 100);
  const std::uint64_t reps = env_number("VANDRELS_BENCH_REPS", 5);
  const char* base_dir = std::getenv("VANDRELS_BENCH_DIR");
  std::string pattern =
      ((base_dir && *base_dir) ? fs::path(base_dir) : fs::temp_directory_path()) / "vandrels-workspace-create-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp " + pattern);
  const fs::path root = pattern;
  const std::string label = files >= 1000 ? std::to_string(files / 1000) + "k" : std::to_string(files);

  std::printf("generating a folder and a repository of %llu files and %llu MB each, under %s\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(megabytes), root.c_str());
  std::fflush(stdout);
  const fs::path folder = root / "folder";
  make_tree(folder, files, megabytes * 1024 * 1024 / files);
  const fs::path repo = root / "repo";
  make_tree(repo, files, megabytes * 1024 * 1024 / files);
  const auto env = git_env(root);
  run({"git", "-C", repo.string(), "init", "-q", "-b", "main"}, env);
  run({"git", "-C", repo.string(), "add", "-A"}, env);
  run({"git", "-C", repo.string(), "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-q", "-m",
       "all"},
      env);

  auto runtime = ipc::AppRuntime::initialize(root / "store");
  if (!runtime) die("runtime: " + error_text(runtime.error()));
  const fs::path scratch = root / "scratch";
  fs::create_directories(scratch);

  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < reps; ++i) {
    ours.push_back(time_create(**runtime, folder, "folder-" + std::to_string(i)));
    const fs::path copy = scratch / "copy";
    const fs::path git_dir = scratch / "copy.git";
    std::vector<std::string> tree_env = env;
    tree_env.push_back("GIT_DIR=" + git_dir.string());
    tree_env.push_back("GIT_WORK_TREE=" + copy.string());
    reference.push_back(seconds([&] {
      run({"cp", "-a", folder.string(), copy.string()}, env);
      run({"git", "init", "-q"}, tree_env);
      run({"git", "add", "-A"}, tree_env);
      run({"git", "write-tree"}, tree_env);
    }));
    remove_all_of(copy);
    remove_all_of(git_dir);
  }
  report("create_folder_" + label, ours, reference);

  ours.clear();
  reference.clear();
  for (std::uint64_t i = 0; i < reps; ++i) {
    ours.push_back(time_create(**runtime, repo, "repo-" + std::to_string(i)));
    const fs::path clone = scratch / "clone";
    reference.push_back(seconds([&] { run({"git", "clone", "-q", "--local", repo.string(), clone.string()}, env); }));
    remove_all_of(clone);
  }
  report("create_repo_" + label, ours, reference);

  // Where the time of one creation from the repository goes, step by step as the creation runs.
  {
    const std::string id = "phases";
    const fs::path workspace_root = (*runtime)->store_root() / "workspaces" / id;
    const fs::path managed = workspace_root / "source";
    double inspect = seconds([&] {
      if (auto state = ipc::observe_repo_state(repo); !state) die("inspect: " + error_text(state.error()));
    });
    if (auto claimed = ipc::claim_workspace_root(**runtime, workspace_root, id); !claimed)
      die("claim: " + error_text(claimed.error()));
    double clone = seconds([&] {
      if (auto cloned = ipc::clone_git_source_safe_copy(repo, managed); !cloned) die("clone: " + error_text(cloned.error()));
    });
    double registration = seconds([&] {
      auto done = ipc::finalize_workspace_registration(**runtime, id, id, workspace_root, fs::canonical(managed),
                                                       ipc::WorkspaceSourceModeDto::CopyIn, repo);
      if (!done) die("register: " + error_text(done.error()));
    });
    std::printf("PHASES create_repo_%s inspect_s=%.4f clone_s=%.4f checkpoint_and_records_s=%.4f\n", label.c_str(), inspect,
                clone, registration);
    std::fflush(stdout);
  }

  runtime->reset();
  remove_all_of(root);
  return 0;
}
