// Workspace creation against the tools it stands beside, on generated sources:
//   create_folder_<n>  workspace creation from a plain folder (copy, hash, snapshot, records)
//                      vs  cp -a of the folder, then git add -A && git write-tree on the copy
//   create_repo_<n>    workspace creation from a clean repository (inspection, clone, hash,
//                      snapshot, records)  vs  git clone --local, then git write-tree in the clone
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

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_git.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace fs = std::filesystem;
namespace ipc = vandrels::desktop::ipc;

namespace {

constexpr double kGoalRatio = 1.5;

std::string error_text(const ipc::IpcErrorDto& error) {
  return error.internal_message().empty() ? ipc::debug_form(error) : error.internal_message();
}

// One creation through the runtime, then the workspace is removed again so every run starts
// from the same store.
double time_create(ipc::AppRuntime& runtime, const fs::path& source, const std::string& id) {
  double taken = bench::seconds([&] {
    auto created = ipc::create_workspace_with_source_mode(runtime, id, id, source, ipc::WorkspaceSourceModeDto::CopyIn);
    if (!created) bench::die("create " + id + ": " + error_text(created.error()));
  });
  if (auto deleted = ipc::delete_workspace_row(runtime, id); !deleted)
    bench::die("delete row: " + error_text(deleted.error()));
  bench::remove_all_of(runtime.store_root() / "workspaces" / id);
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "Workspace creation against cp -a with git write-tree, and git clone --local.");
  const std::uint64_t files = bench::env_number("VANDRELS_BENCH_CREATE_FILES", 10000);
  const std::uint64_t megabytes = bench::env_number("VANDRELS_BENCH_CREATE_MB", 100);
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 5);
  const fs::path root = bench::make_temp_root("vandrels-workspace-create-bench");
  const std::string label = files >= 1000 ? std::to_string(files / 1000) + "k" : std::to_string(files);

  std::printf("generating a folder and a repository of %llu files and %llu MB each, under %s\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(megabytes), root.c_str());
  std::fflush(stdout);
  const fs::path folder = root / "folder";
  bench::make_tree(folder, files, megabytes * 1024 * 1024 / files);
  const fs::path repo = root / "repo";
  bench::make_tree(repo, files, megabytes * 1024 * 1024 / files);
  const auto env = bench::git_env(root).entries();
  bench::run({"git", "-C", repo.string(), "init", "-q", "-b", "main"}, env);
  bench::run({"git", "-C", repo.string(), "add", "-A"}, env);
  bench::run({"git", "-C", repo.string(), "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit",
              "-q", "-m", "all"},
             env);

  auto runtime = ipc::AppRuntime::initialize(root / "store");
  if (!runtime) bench::die("runtime: " + error_text(runtime.error()));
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
    reference.push_back(bench::seconds([&] {
      bench::run({"cp", "-a", folder.string(), copy.string()}, env);
      bench::run({"git", "init", "-q"}, tree_env);
      bench::run({"git", "add", "-A"}, tree_env);
      bench::run({"git", "write-tree"}, tree_env);
    }));
    bench::remove_all_of(copy);
    bench::remove_all_of(git_dir);
  }
  bench::report("create_folder_" + label, ours, reference, kGoalRatio);

  ours.clear();
  reference.clear();
  for (std::uint64_t i = 0; i < reps; ++i) {
    ours.push_back(time_create(**runtime, repo, "repo-" + std::to_string(i)));
    const fs::path clone = scratch / "clone";
    reference.push_back(
        bench::seconds([&] {
          bench::run({"git", "clone", "-q", "--local", repo.string(), clone.string()}, env);
          bench::run({"git", "-C", clone.string(), "write-tree"}, env);
        }));
    bench::remove_all_of(clone);
  }
  bench::report("create_repo_" + label, ours, reference, kGoalRatio);

  // Where the time of one creation from the repository goes, step by step as the creation runs.
  {
    const std::string id = "phases";
    const fs::path workspace_root = (*runtime)->store_root() / "workspaces" / id;
    const fs::path managed = workspace_root / "source";
    double inspect = bench::seconds([&] {
      if (auto state = ipc::observe_repo_state(repo); !state) bench::die("inspect: " + error_text(state.error()));
    });
    if (auto claimed = ipc::claim_workspace_root(**runtime, workspace_root, id); !claimed)
      bench::die("claim: " + error_text(claimed.error()));
    double clone = bench::seconds([&] {
      if (auto cloned = ipc::clone_git_source_safe_copy(repo, managed); !cloned)
        bench::die("clone: " + error_text(cloned.error()));
    });
    double registration = bench::seconds([&] {
      auto done = ipc::finalize_workspace_registration(**runtime, id, id, workspace_root, fs::canonical(managed),
                                                       ipc::WorkspaceSourceModeDto::CopyIn, repo);
      if (!done) bench::die("register: " + error_text(done.error()));
    });
    std::printf("PHASES create_repo_%s inspect_s=%.4f clone_s=%.4f checkpoint_and_records_s=%.4f\n", label.c_str(), inspect,
                clone, registration);
    std::fflush(stdout);
  }

  runtime->reset();
  bench::remove_all_of(root);
  return 0;
}
