#pragma once
// The read-only Review packet commands and the summary of one stored row. Summaries are built
// fresh on every call from the row, its payload, the workspace record and (for previews) the
// workspace's own files; nothing about them is stored.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/review_packets/review_packet_dto.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/workspaces/workspace.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// Display texts are cut to this many bytes, at a character boundary.
inline constexpr std::size_t kReviewPreviewTextLimit = 65536;
// A preview read takes at most this many bytes, so the cut can land on a whole character.
inline constexpr std::size_t kReviewPreviewReadLimit = 65540;

std::expected<ReviewPacketListResp, IpcErrorDto> review_packet_list(AppRuntime& runtime, const ReviewPacketListReq& req);
std::expected<ReviewPacketGetResp, IpcErrorDto> review_packet_get(AppRuntime& runtime, const PacketReq& req);
std::expected<ReviewPacketSummaryDto, IpcErrorDto> review_packet_summary_from_row(AppRuntime& runtime,
                                                                                  const ReviewPacketListRow& row);

ReviewPacketCheckDto review_packet_check_dto(const PersistedCheckResult& check);
ReviewPacketConflictDto review_packet_conflict_dto(std::size_t index, const base::Json& conflict);
ReviewPacketChangeGroupDto review_packet_change_group_dto(const PersistedChangeGroup& group);

// "baseMoved" and "base_moved" give "Base moved"; a blank text gives "Conflict".
std::string humanize_conflict_class(std::string_view text);

// The first blocking reason among: the preset reason, a status that is not ready, a moved base,
// an invalid review path, an unresolved conflict, approvals, a check needing confirmation.
std::optional<std::string> review_packet_apply_blocked_reason(std::string_view status, bool base_moved,
                                                              bool invalid_review_path,
                                                              const std::optional<std::string>& preset_reason,
                                                              bool approval_required,
                                                              const std::vector<ReviewPacketCheckDto>& checks,
                                                              const std::vector<ReviewPacketConflictDto>& conflicts);
std::string review_packet_apply_blocked_code(std::string_view reason);

// The files still to apply, each with the workspace's current text beside the packet's new
// text, and whether any patch path breaks the workspace path rule. Never fails.
std::pair<std::vector<ReviewPacketFileDiffDto>, bool> review_packet_file_diffs(
    const PersistedReviewPacketPayload& payload, const WorkspaceRecord* workspace, bool base_is_current,
    const std::set<std::string>& applied_groups);

// Reads root/relative_path for display without following any symbolic link on the way, without
// blocking on a FIFO and only when it is a regular file; invalid UTF-8 becomes U+FFFD and the
// text is cut to the preview limit. None when the file cannot be shown.
std::optional<std::string> read_bounded_text_preview(const std::filesystem::path& root, std::string_view relative_path);

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
std::string bounded_text(std::string_view text, std::size_t limit = kReviewPreviewTextLimit);

}  // namespace vandrels::desktop::ipc
