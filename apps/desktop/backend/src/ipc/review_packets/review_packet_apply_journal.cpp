#include "ipc/review_packets/review_packet_apply_journal.hpp"

#include <cerrno>

#include "ipc/helpers.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

fs::path journal_path(const versioning::VersioningStore& store) {
  return store.workspace_root() / ".vandrels" / std::string(kReviewApplyJournalName);
}

}  // namespace

std::expected<void, IpcErrorDto> write_review_apply_journal(const versioning::VersioningStore& store,
                                                            const ReviewApplyJournal& journal) {
  if (auto written = base::atomic_write(journal_path(store), base::to_json_text(journal)); !written)
    return std::unexpected(IpcErrorDto::internal("write review packet apply journal: " + written.error().message));
  return {};
}

std::expected<void, IpcErrorDto> clear_review_apply_journal(const versioning::VersioningStore& store) {
  std::error_code ec;
  fs::remove(journal_path(store), ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("remove review packet apply journal: " + ec.message()));
  return {};
}

std::expected<void, IpcErrorDto> recover_interrupted_review_packet_apply(AppRuntime& runtime, std::string_view workspace_id) {
  auto found = get_workspace(runtime, workspace_id);
  if (!found) {
    if (std::holds_alternative<ipc_error::NotFound>(found.error())) return {};
    return std::unexpected(std::move(found).error());
  }
  fs::path root = TRY(workspace_root_for_record(runtime, *found));
  const fs::path path = root / ".vandrels" / std::string(kReviewApplyJournalName);
  auto text = base::read_file(path, 1 << 16);
  if (!text) {
    if (text.error().code == ENOENT) return {};
    return std::unexpected(IpcErrorDto::internal("read review packet apply journal: " + text.error().message));
  }
  auto journal = base::from_stored_text<ReviewApplyJournal>(*text);
  if (!journal) return std::unexpected(IpcErrorDto::internal("read review packet apply journal: " + journal.error().message));
  auto opened = versioning::VersioningStore::initialize(root);
  if (!opened) return std::unexpected(map_versioning_error(std::move(opened).error()));
  // The rows move together in one transaction: a workspace still on the base never saw the
  // commit, so its tree goes back; one that moved on completed the apply.
  if (found->current_checkpoint_id == journal->base_checkpoint_id)
    TRYV(restore_workspace_tree(*opened, *found, journal->pre_checkpoint_id));
  return clear_review_apply_journal(*opened);
}

}  // namespace vandrels::desktop::ipc
