#pragma once
// Applying a Review packet: the only road by which a staged proposal changes a workspace's
// files. Under the workspace claim the packet is loaded, the state machine asked, the base and
// every target file checked against what the packet was computed on, a checkpoint taken, the
// files written through the managed writeback, a second checkpoint taken, and both rows moved
// in one transaction. Any failure after the first checkpoint puts the tree back.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/review_packets/review_packet_dto.hpp"
#include "ipc/review_packets/review_packet_load.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/writeback/writeback.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

inline constexpr std::string_view kMissingFileHash = "vandrels-aa06:missing";
inline constexpr std::string_view kApplyActorId = "local-desktop";

// Applies every group not yet applied; the request's group ids are ignored.
std::expected<ReviewPacketApplyResp, IpcErrorDto> review_packet_apply(AppRuntime& runtime, const ReviewPacketApplyReq& req);
// Applies the named groups; an empty selection is GateBlocked before anything is read.
std::expected<ReviewPacketApplyResp, IpcErrorDto> review_packet_apply_selected(AppRuntime& runtime,
                                                                               const ReviewPacketApplyReq& req);
// An empty selection applies the whole packet (or its remaining groups when partially applied).
std::expected<ReviewPacketApplyResp, IpcErrorDto> apply_review_packet(AppRuntime& runtime, std::string_view packet_id,
                                                                      std::vector<std::string> selection);

// In one transaction: the workspace's current checkpoint from expected_current (BaseMoved when
// it is something else) to new_current, and the packet row as described (Conflict when the row
// no longer holds what the caller loaded). Either both rows move or neither does.
std::expected<void, IpcErrorDto> commit_workspace_and_packet_rows(AppRuntime& runtime, const WorkspaceRecord& record,
                                                                  std::string_view expected_current,
                                                                  std::string_view new_current,
                                                                  const ReviewPacketRowUpdate& packet);

// "vandrels-aa06:<size>:<fnv1a-64 hex>" of a file's bytes.
std::string review_file_hash(std::string_view bytes);

// Checks every patch's target against its recorded hash: Forbidden for a bad path or a
// symbolic link, GateBlocked for something other than a regular file, BaseMoved for a
// different hash. A missing (or dangling) target hashes as "vandrels-aa06:missing".
std::expected<void, IpcErrorDto> validate_patch_bases(const std::filesystem::path& managed_path,
                                                      const std::vector<contracts::FilePatch>& patches);

// The ids of the packet's groups, in group order, not in the last apply's record.
std::vector<std::string> remaining_group_ids(const contracts::ReviewPacket& packet, const PersistedReviewPacketPayload& payload);
// True when every file patch is named by exactly one group and that group is in applied.
bool all_selected_patch_targets_applied(const contracts::ReviewPacket& packet, const std::vector<std::string>& applied);
// The workspace-relative file of a structured write: "structured/<segment>/<hash>-<index>.txt".
std::expected<std::string, IpcErrorDto> structured_write_path(const contracts::ReviewPacket& packet,
                                                              contracts::StructuredKind kind, std::size_t index);

}  // namespace vandrels::desktop::ipc
