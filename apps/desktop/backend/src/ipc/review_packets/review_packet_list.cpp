/*
 * Builds the page's summaries of stored Review packets and answers the list and get commands with
 * them. Each row becomes a summary in a fixed order: read its columns, look up its workspace, and
 * parse its payload. From these it derives the base, staleness, the groups not yet applied,
 * checks, conflicts and file diffs, and finally why Apply is blocked, as a reason text plus a
 * matching code. A missing workspace blocks Apply rather than failing. Other lookup or column
 * errors fail the whole request.
 */
#include "ipc/review_packets/review_packet_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ipc/data/store_job.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkspaceUnavailable = "Workspace unavailable";
constexpr std::string_view kDetailsUnavailable = "Packet details unavailable";

// Accepts both camel and snake spellings; a partially applied packet counts as ready, so this test
// does not block its remaining groups.
bool is_ready_status(std::string_view status) {
  return status == "approved" || status == "readyForReview" || status == "ready_for_review" ||
         status == "partiallyApplied" || status == "partially_applied";
}

bool is_applied_status(std::string_view status) {
  return status == "applied" || status == "partiallyApplied" || status == "partially_applied";
}

std::string_view proposal_kind(const PersistedProposal& proposal) {
  if (std::holds_alternative<PersistedTabularGridProposal>(proposal)) return "tabularGrid";
  if (std::holds_alternative<PersistedPackageLifecycleProposal>(proposal)) return "packageLifecycle";
  return "patchSet";
}

}  // namespace

// Returns the text unchanged when it fits. Otherwise the cut starts at limit and steps back while
// the byte there is a UTF-8 continuation byte, so no character is split. Example: "aé" is a, C3,
// A9; with limit 2, text[2] is A9, so the cut backs to 1 and "a" is kept.
std::string bounded_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back off over continuation bytes so the cut lands before the start of a sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

// Returns null on any failure (root not resolvable, path not openable, not a regular file, read
// error), and the hunk then marks the old side as missing.
std::optional<std::string> read_bounded_text_preview(const fs::path& root, std::string_view relative_path) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto dir = base::open_dir(canonical_root);
  if (!dir) return std::nullopt;
  // Every component is opened without following links, and O_NONBLOCK keeps a FIFO that was
  // swapped in from stalling the open; fstat then decides on the object actually opened.
  auto file = base::openat_nofollow(dir->get(), relative_path, O_RDONLY | O_NONBLOCK);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::read_fd_head(file->get(), kReviewPreviewReadLimit, relative_path);
  if (!bytes) return std::nullopt;
  return bounded_text(base::utf8_lossy(*bytes));
}

// Normalizes the three known statuses in either spelling to snake case. A missing status means
// checkoff is needed. Any other text passes through unchanged and later blocks Apply, since it is
// not "passed".
ReviewPacketCheckDto review_packet_check_dto(const PersistedCheckResult& check) {
  std::string status;
  if (!check.status) {
    status = "needs_human_checkoff";
  } else {
    const std::string& s = *check.status;
    if (s == "passed" || s == "Passed") status = "passed";
    else if (s == "failed" || s == "Failed") status = "failed";
    else if (s == "needs_human_checkoff" || s == "needsHumanCheckoff" || s == "NeedsHumanCheckoff")
      status = "needs_human_checkoff";
    else status = s;
  }
  bool requires_checkoff = status == "needs_human_checkoff";
  return ReviewPacketCheckDto{check.name, std::move(status), check.detail, requires_checkoff};
}

// Makes a sentence-case label: underscores become spaces, a space goes before each uppercase
// letter after the first, then trim, lowercase and capitalize. Example: "BaseMoved" becomes "Base
// Moved", then "Base moved". A blank text gives "Conflict".
std::string humanize_conflict_class(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i] == '_' ? ' ' : text[i];
    if (i > 0 && base::is_ascii_upper(ch)) spaced.push_back(' ');
    spaced.push_back(ch);
  }
  std::string label = base::to_lower(base::trim(spaced));
  if (label.empty()) return "Conflict";
  if (base::is_ascii_lower(label.front())) label.front() = static_cast<char>(label.front() - 'a' + 'A');
  return label;
}

// Tolerates loose JSON so every stored entry yields a row. The id falls back to a 1-based
// "conflict-N", so index 0 gives "conflict-1". "class" wins over "kind" and "at" over "path"
// whenever the key is present, so a non-string "class" gives "Base moved" without trying "kind".
ReviewPacketConflictDto review_packet_conflict_dto(std::size_t index, const base::Json& conflict) {
  auto key = [&](std::string_view name) -> const base::Json* { return conflict.is_object() ? conflict.find(name) : nullptr; };
  ReviewPacketConflictDto out;
  const base::Json* id = key("id");
  out.conflict_id = id && id->is_string() ? id->as_string() : "conflict-" + std::to_string(index + 1);
  const base::Json* cls = key("class");
  if (!cls) cls = key("kind");
  out.class_label = cls && cls->is_string() ? humanize_conflict_class(cls->as_string()) : "Base moved";
  const base::Json* at = key("at");
  if (!at) at = key("path");
  out.path = at && at->is_string() ? at->as_string() : "Review packet base";
  const base::Json* resolution = key("resolution");
  out.resolved = resolution && valid_conflict_resolution(*resolution);
  const base::Json* choices = key("choices");
  out.choices_count = choices && choices->is_array() ? static_cast<std::uint32_t>(choices->as_array().size()) : 0;
  return out;
}

ReviewPacketChangeGroupDto review_packet_change_group_dto(const PersistedChangeGroup& group) {
  return ReviewPacketChangeGroupDto{group.id, group.title, group.summary, group.change_count, group.targets};
}

// Returns the first reason in a fixed priority: preset, status, base moved, invalid path,
// unresolved conflicts, approvals, checks. That order decides which single reason the page shows
// when several hold. A check blocks unless it is exactly "passed" and needs no checkoff.
std::optional<std::string> review_packet_apply_blocked_reason(std::string_view status, bool base_moved,
                                                              bool invalid_review_path,
                                                              const std::optional<std::string>& preset_reason,
                                                              bool approval_required,
                                                              const std::vector<ReviewPacketCheckDto>& checks,
                                                              const std::vector<ReviewPacketConflictDto>& conflicts) {
  if (preset_reason) return preset_reason;
  if (!is_ready_status(status)) return "Packet is not ready";
  if (base_moved) return "Base moved";
  if (invalid_review_path) return "Invalid review path";
  if (std::ranges::any_of(conflicts, [](const auto& c) { return !c.resolved; })) return "Conflicts need choices";
  if (approval_required) return "Approval required";
  if (std::ranges::any_of(checks, [](const auto& c) { return c.requires_checkoff || c.status != "passed"; }))
    return "Correctness checks need confirmation";
  return std::nullopt;
}

// Exact match on the reason text; any text not in the table yields "unknown".
std::string review_packet_apply_blocked_code(std::string_view reason) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"Packet details unavailable", "packet_details_unavailable"},
      {"Workspace unavailable", "workspace_unavailable"},
      {"Packet is not ready", "packet_not_ready"},
      {"Base moved", "base_moved"},
      {"Invalid review path", "invalid_review_path"},
      {"Conflicts need choices", "conflicts_need_choices"},
      {"Approval required", "approval_required"},
      {"Correctness checks need confirmation", "correctness_checks_need_confirmation"},
      {"Packet base unavailable", "packet_base_unavailable"},
      {"Ambiguous change groups", "ambiguous_change_groups"},
      {"Package lifecycle Apply is not implemented", "package_lifecycle_apply_is_not_implemented"},
  };
  for (const auto& [text, code] : kCodes)
    if (reason == text) return std::string(code);
  return "unknown";
}

// Builds one whole-file hunk per patch of a patch-set proposal; other kinds give no diffs. The
// bool reports a patch path that failed validation; that patch is skipped rather than failing.
// Once groups are applied, a patch shows only while an unapplied group targets its path, so a
// patch with no targeting group is hidden too.
std::pair<std::vector<ReviewPacketFileDiffDto>, bool> review_packet_file_diffs(const PersistedReviewPacketPayload& payload,
                                                                               const WorkspaceRecord* workspace,
                                                                               bool base_is_current,
                                                                               const std::set<std::string>& applied_groups) {
  std::pair<std::vector<ReviewPacketFileDiffDto>, bool> out{{}, false};
  const auto* set = std::get_if<PersistedPatchSetProposal>(&payload.proposal);
  if (!set) return out;
  auto groups_by_target = group_ids_by_target_path(payload.grouped_changes);
  for (const auto& patch : set->patches) {
    if (!validate_workspace_path(patch.path)) {
      out.second = true;
      continue;
    }
    std::vector<std::string> group_ids;
    if (auto found = groups_by_target.find(patch.path); found != groups_by_target.end()) group_ids = found->second;
    if (!applied_groups.empty()) {
      std::erase_if(group_ids, [&](const std::string& id) { return applied_groups.contains(id); });
      if (group_ids.empty()) continue;
    }
    std::optional<std::string> old_text;
    // The old side is read from live files only when the workspace stands on the packet's base;
    // otherwise it is reported as missing.
    if (workspace && base_is_current) old_text = read_bounded_text_preview(workspace->managed_path, patch.path);
    ReviewPacketHunkDto hunk;
    hunk.old_start = 1;
    // old_len counts the bounded preview's lines, while new_len counts the full patch text before
    // it is bounded.
    hunk.old_len = old_text ? text_line_count(*old_text) : 0;
    hunk.new_start = 1;
    hunk.new_len = text_line_count(patch.new_text);
    hunk.old_exists = old_text.has_value();
    hunk.new_exists = true;
    hunk.old_text = old_text.value_or(std::string());
    hunk.new_text = bounded_text(patch.new_text);
    out.first.push_back(ReviewPacketFileDiffDto{patch.path, std::move(group_ids), {std::move(hunk)}});
  }
  return out;
}

// Any column that cannot be read fails the summary. A workspace NotFound presets "Workspace
// unavailable" and leaves current_checkpoint_id null; other lookup errors propagate.
std::expected<ReviewPacketSummaryDto, IpcErrorDto> review_packet_summary_from_row(AppRuntime& runtime,
                                                                                  const ReviewPacketListRow& row) {
  ReviewPacketSummaryDto summary;
  summary.packet_id = TRY(stored_column(row.review_packet_id));
  summary.workspace_id = TRY(stored_column(row.workspace_id));
  std::optional<std::string> row_base = TRY(stored_column(row.base_checkpoint_id));
  summary.status = TRY(stored_column(row.status));
  summary.source_kind = TRY(stored_column(row.source_kind));
  const std::string payload_json = TRY(stored_column(row.payload_json));

  std::optional<WorkspaceRecord> workspace;
  std::optional<std::string> preset_reason;
  if (auto found = get_workspace(runtime, summary.workspace_id)) {
    workspace = std::move(*found);
    summary.current_checkpoint_id = workspace->current_checkpoint_id;
  } else if (std::holds_alternative<ipc_error::NotFound>(found.error())) {
    preset_reason = std::string(kWorkspaceUnavailable);
  } else {
    return std::unexpected(std::move(found).error());
  }

  auto payload = read_review_packet_payload(payload_json);
  // An unparsable payload still yields a summary with the row's base but no groups, checks,
  // conflicts or diffs. Its blocked reason replaces any workspace-unavailable preset.
  if (!payload) {
    summary.base_checkpoint_id = row_base.value_or(std::string());
    summary.apply_blocked_reason = std::string(kDetailsUnavailable);
    summary.apply_blocked_code = review_packet_apply_blocked_code(kDetailsUnavailable);
    return summary;
  }

  std::optional<std::string> base = effective_packet_base_checkpoint_id(row_base, *payload, summary.status);
  summary.base_checkpoint_id = base.value_or(std::string());
  bool base_is_current = false;
  // Without a workspace or a non-empty base, stale stays false and no live previews are read.
  if (workspace && base && !base->empty()) {
    summary.stale = workspace->current_checkpoint_id != *base;
    base_is_current = !summary.stale;
  }

  std::set<std::string> applied;
  // Applied groups count only while the status says applied, so a discarded packet shows every
  // group again. The set sorts and de-duplicates the ids.
  if (is_applied_status(summary.status) && payload->last_apply)
    applied.insert(payload->last_apply->applied_group_ids.begin(), payload->last_apply->applied_group_ids.end());
  summary.applied_group_ids.assign(applied.begin(), applied.end());

  for (const auto& group : payload->grouped_changes)
    if (!applied.contains(group.id)) summary.grouped_changes.push_back(review_packet_change_group_dto(group));
  for (const auto& check : payload->checks) summary.checks.push_back(review_packet_check_dto(check));
  for (std::size_t i = 0; i < payload->conflicts.size(); ++i)
    summary.conflicts.push_back(review_packet_conflict_dto(i, payload->conflicts[i]));

  auto [diffs, invalid_path] = review_packet_file_diffs(*payload, workspace ? &*workspace : nullptr, base_is_current, applied);
  summary.file_diffs = std::move(diffs);

  std::optional<std::string> reason =
      review_packet_apply_blocked_reason(summary.status, summary.stale, invalid_path, preset_reason,
                                         !payload->approvals.empty(), summary.checks, summary.conflicts);
  // These reasons apply only after the general checks pass. Example: a ready, current packet with
  // a package lifecycle proposal gets "Package lifecycle Apply is not implemented".
  if (!reason) {
    std::string_view kind = proposal_kind(payload->proposal);
    if (!base) reason = "Packet base unavailable";
    else if (has_ambiguous_group_targets(payload->grouped_changes)) reason = "Ambiguous change groups";
    else if (kind == "tabularGrid") reason = "Tabular packet Apply is not implemented";
    else if (kind == "packageLifecycle") reason = "Package lifecycle Apply is not implemented";
  }
  if (reason) {
    summary.apply_blocked_code = review_packet_apply_blocked_code(*reason);
    summary.apply_blocked_reason = std::move(reason);
  }
  return summary;
}

// The workspace filter is checked as a path segment before querying; one failing summary fails the
// whole list.
std::expected<ReviewPacketListResp, IpcErrorDto> review_packet_list(AppRuntime& runtime, const ReviewPacketListReq& req) {
  if (req.unit_of_work) TRYV(safe_workspace_segment(*req.unit_of_work));
  std::vector<ReviewPacketListRow> rows = TRY(list_review_packet_rows(runtime, req.unit_of_work, req.status));
  ReviewPacketListResp resp;
  resp.packets.reserve(rows.size());
  for (const auto& row : rows) resp.packets.push_back(TRY(review_packet_summary_from_row(runtime, row)));
  resp.ui_state = UiStateDto::Success;
  return resp;
}

// An unknown id is not an error: it answers a null packet with the idle state. Lookup failures
// still propagate.
std::expected<ReviewPacketGetResp, IpcErrorDto> review_packet_get(AppRuntime& runtime, const PacketReq& req) {
  std::optional<ReviewPacketListRow> row = TRY(find_review_packet_list_row(runtime, req.packet_id));
  ReviewPacketGetResp resp;
  if (!row) {
    resp.ui_state = UiStateDto::Idle;
    return resp;
  }
  resp.packet = TRY(review_packet_summary_from_row(runtime, *row));
  resp.ui_state = UiStateDto::Success;
  return resp;
}

}  // namespace vandrels::desktop::ipc
