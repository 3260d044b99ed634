#pragma once
// Run snapshots: one pretty-printed JSON roster row per run under "harness-runs/<workspace>/"
// of the store root, so the roster still shows the runs of earlier processes after a restart.
// Loading marks every run that was still unfinished (or flagged active) as interrupted and
// never rewrites a file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/adapters/worker_run.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::adapters {

inline constexpr std::string_view kHarnessRunsFolder = "harness-runs";
// A snapshot holds every event of a run; anything larger than this is not one of ours.
inline constexpr std::size_t kMaxRunSnapshotBytes = 16u << 20;

// ASCII letters, digits, "-", "." and "_" stay; every other character (a multi-byte one as a
// whole) becomes "_"; an empty result, ".", and ".." become "_".
std::string sanitize_component(std::string_view text);

// "<store root>/harness-runs/<workspace component>/<run component>.json", written atomically
// (a unique temporary file in the same folder, synced, renamed), mode 0600.
base::Result<void, base::IoError> save_run(const std::filesystem::path& store_root, const WorkerRunDto& row);

// Every readable snapshot, workspace folders and files in byte order of their names. Only
// regular files ending in ".json" and at most kMaxRunSnapshotBytes are read; a file that
// cannot be read or parsed is skipped with a line on standard error and never hides the others.
std::vector<WorkerRunDto> load_runs(const std::filesystem::path& store_root);

// Removes the snapshot folder of one workspace (a permanently deleted workspace).
base::Result<void, base::IoError> remove_workspace_runs(const std::filesystem::path& store_root, std::string_view workspace_id);

}  // namespace vandrels::adapters
