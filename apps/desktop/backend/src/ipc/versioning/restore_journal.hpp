#pragma once
// The note a restore leaves in its workspace root while the tree may differ from what the row
// says: written (durably) before the checkpoint's copy is staged, removed once the row names the
// restored checkpoint. A process killed in between leaves it, and with it perhaps a stage or a
// backup in the version store. Settling, on the next claim of the workspace and at start-up,
// first puts those leftovers straight (a backup without its target goes back, so the
// workspace's folder is there again), then hashes the live tree and sets the row's current
// checkpoint to the checkpoint it matches: the restored one, or the one it had before. A tree
// that matches neither is reported on stderr and the row stays as it is.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// In the workspace root's ".vandrels", beside the version store (never inside the managed tree).
inline constexpr std::string_view kRestoreJournalName = "restore-journal.json";

struct RestoreJournal {
  std::string workspace_id;
  std::string before_checkpoint_id;    // the row's current checkpoint before the restore
  std::string recovery_checkpoint_id;  // the live tree, captured just before the restore
  std::string target_checkpoint_id;
  std::uint64_t writer_pid = 0;  // a restore whose process still runs is its own to finish
  friend bool operator==(const RestoreJournal&, const RestoreJournal&) = default;
};
constexpr auto describe(b::Tag<RestoreJournal>) {
  using R = RestoreJournal;
  return b::record<R>("RestoreJournal", b::field("workspace_id", &R::workspace_id),
                      b::field("before_checkpoint_id", &R::before_checkpoint_id),
                      b::field("recovery_checkpoint_id", &R::recovery_checkpoint_id),
                      b::field("target_checkpoint_id", &R::target_checkpoint_id), b::field("writer_pid", &R::writer_pid));
}

std::expected<void, IpcErrorDto> write_restore_journal(const std::filesystem::path& workspace_root, const RestoreJournal& journal);
std::expected<void, IpcErrorDto> clear_restore_journal(const std::filesystem::path& workspace_root);

// Settles a restore of this workspace that a killed process left unfinished. The caller holds
// the workspace claim. Nothing to settle (no leftovers, no row) is success; so is a restore
// whose writer still runs, which is left to it.
std::expected<void, IpcErrorDto> settle_interrupted_restore(AppRuntime& runtime, std::string_view workspace_id);

// At start-up: settles every workspace that is not claimed; a failure is reported on stderr and
// left for the workspace's next claim. Fails only when the rows cannot be listed.
std::expected<void, IpcErrorDto> settle_interrupted_restores(AppRuntime& runtime);

}  // namespace vandrels::desktop::ipc
