/*
 * Turns the handoff service's answers into IPC replies, and on accept stages the accepted bundle
 * as a review packet in the app's store. Every command except send_handoff_for_review first checks
 * its id with safe_workspace_segment and then calls one teamwork service function. It maps a
 * service failure through handoff_service_error_to_ipc. Only accept_handoff needs the runtime. It
 * looks up the bundle's workspace, builds a payload from the accepted manifest and upserts one
 * staged row, which is the last step, so any earlier failure returns before that write.
 */
#include "ipc/teamwork/handoff.hpp"

#include <fmt/format.h>

#include <utility>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/errors.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace t = vandrels::teamwork;

namespace {

// Fixed texts of the single change group and the single check that handoff_packet_payload puts
// into every handoff packet.
constexpr std::string_view kHandoffGroupId = "group_handoff_bundle";
constexpr std::string_view kHandoffGroupTitle = "Open handoff";
constexpr std::string_view kHandoffGroupSummary = "Review accepted teammate handoff bundle before Apply";
constexpr std::string_view kHandoffCheckName = "handoff manifest validation";

// The packet carries no file change: one group naming the bundle and the manifest check.
PersistedReviewPacketPayload handoff_packet_payload(const t::B26AcceptedHandoff& accepted,
                                                    const std::optional<std::string>& base_checkpoint_id) {
  // The group's only target is the path "handoffs/<bundle id>", so a bundle "b1" yields the target
  // "handoffs/b1"; no workspace file is named.
  const c::ChangeGroup group{std::string(kHandoffGroupId),
                             {c::change_target::File{c::WorkspaceRelPath("handoffs/" + accepted.bundle_id.text())}},
                             std::string(kHandoffGroupTitle),
                             std::string(kHandoffGroupSummary),
                             1,
                             c::ChangeGroupKind::Files};
  // The check is always recorded as Passed because it is built only from a bundle the service has
  // already accepted; bundle "b1", packet "p1" and 3 checkpoint refs read "validated bundle b1,
  // packet p1, 3 checkpoint object(s)".
  const c::CheckResult check{std::string(kHandoffCheckName),
                             fmt::format("validated bundle {}, packet {}, {} checkpoint object(s)", accepted.bundle_id.text(),
                                         accepted.review_packet_id.text(), accepted.manifest.checkpoint_refs.size()),
                             c::CheckStatus::Passed};
  // The base checkpoint may be nullopt when the workspace has none; the patch set proposal and the
  // other two lists stay empty, so the packet carries one group and one check and nothing to
  // apply.
  return PersistedReviewPacketPayload{base_checkpoint_id,
                                      PersistedPatchSetProposal{},
                                      {PersistedChangeGroup::from_contract(group)},
                                      {PersistedCheckResult::from_contract(check)},
                                      {},
                                      {},
                                      std::nullopt};
}

}  // namespace

// A missing bundle becomes not_found with the bundle id quoted; the error is otherwise read as the
// Validation alternative and becomes gate_blocked with the debug text of the validation error.
IpcErrorDto handoff_service_error_to_ipc(const t::HandoffServiceError& error) {
  if (const auto* missing = std::get_if<t::handoff_service_error::BundleNotFound>(&error))
    return not_found("handoff bundle " + base::debug_quote(missing->bundle_id.text()));
  return gate_blocked("handoff manifest: " + base::debug_string(std::get<t::handoff_service_error::Validation>(error).error));
}

std::expected<HandoffInboxListResp, IpcErrorDto> list_handoff_inbox(const HandoffInboxListReq& req) {
  // TRYV returns the segment check's error before the service is asked, so an unsafe workspace id
  // never reaches the inbox lookup.
  TRYV(safe_workspace_segment(req.workspace_id));
  HandoffInboxListResp resp;
  for (const auto& item : t::b26_handoff_inbox(c::WorkspaceId(req.workspace_id))) {
    std::optional<std::string> packet;
    // An item without a review packet leaves packet empty, which keeps review_packet_id absent in
    // the DTO rather than an empty string.
    if (item.review_packet_id) packet = item.review_packet_id->text();
    resp.items.push_back(HandoffInboxItemDto{item.bundle_id.text(), item.source_device_id.text(), std::move(packet),
                                             std::string(item.status)});
  }
  // An empty inbox answers Idle, and any item answers Success.
  resp.ui_state = resp.items.empty() ? UiStateDto::Idle : UiStateDto::Success;
  return resp;
}

std::expected<HandoffOpenResp, IpcErrorDto> open_handoff(const HandoffOpenReq& req) {
  // The bundle id gets the same segment check as a workspace id before it is wrapped in a
  // BundleId.
  TRYV(safe_workspace_segment(req.bundle_id));
  auto opened = t::b26_open_handoff(c::BundleId(req.bundle_id));
  if (!opened) return std::unexpected(handoff_service_error_to_ipc(opened.error()));
  HandoffOpenResp resp;
  resp.bundle_id = opened->bundle_id.text();
  resp.workspace_id = opened->workspace_id.text();
  resp.source_device_id = opened->source_device_id.text();
  for (const auto& packet : opened->review_packet_ids) resp.review_packet_ids.push_back(packet.text());
  resp.checkpoint_count = opened->checkpoint_count;
  resp.ui_state = UiStateDto::Success;
  return resp;
}

// The steps run in a fixed order: id check, service accept, packet match, workspace lookup,
// payload, clock, then the single upsert. Any failure before the upsert returns before anything is
// written.
std::expected<HandoffAcceptResp, IpcErrorDto> accept_handoff(AppRuntime& runtime, const HandoffAcceptReq& req) {
  TRYV(safe_workspace_segment(req.bundle_id));
  auto accepted = t::b26_accept_handoff(c::BundleId(req.bundle_id));
  if (!accepted) return std::unexpected(handoff_service_error_to_ipc(accepted.error()));
  const std::string packet_id = accepted->review_packet_id.text();
  // The packet id is checked only when the request names one. For example, a bundle carrying "p1"
  // asked for "p2" answers GateBlocked with "handoff <bundle> carries packet p1, not" followed by
  // the quoted "p2".
  if (req.packet_id && *req.packet_id != packet_id)
    return std::unexpected(gate_blocked("handoff " + req.bundle_id + " carries packet " + packet_id + ", not " +
                                        base::debug_quote(*req.packet_id)));

  // The workspace comes from the accepted bundle, not from the request, and its current checkpoint
  // becomes the packet's base.
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, accepted->workspace_id.text()));
  const PersistedReviewPacketPayload payload = handoff_packet_payload(*accepted, workspace.current_checkpoint_id);
  // One clock reading fills both timestamps of the row, so a fresh stage has equal times.
  const std::int64_t now = TRY(current_unix_millis());
  // The row is keyed by the bundle's packet id, tagged with kHandoffSourceKind and stored as
  // ReadyForReview with the serialized payload.
  TRYV(upsert_staged_review_packet(
      runtime, StagedReviewPacketRow{packet_id, workspace.workspace_id, std::string(kHandoffSourceKind),
                                     std::string(packet_status_to_store(c::PacketStatus::ReadyForReview)), now, now,
                                     write_review_packet_payload(payload)}));
  return HandoffAcceptResp{accepted->bundle_id.text(), packet_id, UiStateDto::NeedsReview};
}

std::expected<HandoffRejectResp, IpcErrorDto> reject_handoff(const HandoffRejectReq& req) {
  TRYV(safe_workspace_segment(req.bundle_id));
  // The request's reason is never passed on; the service gets only the bundle id.
  auto rejected = t::b26_reject_handoff(c::BundleId(req.bundle_id));
  if (!rejected) return std::unexpected(handoff_service_error_to_ipc(rejected.error()));
  // The reply echoes the id the service returns for the rejected bundle.
  return HandoffRejectResp{rejected->text(), UiStateDto::Success};
}

HandoffSendForReviewResp send_handoff_for_review(const HandoffSendForReviewReq& req) {
  // Nothing is checked or stored. The bundle id is the packet id behind a fixed prefix, so packet
  // "p7" answers "pending-handoff-bundle:p7".
  return HandoffSendForReviewResp{"pending-handoff-bundle:" + req.packet_id, req.packet_id, UiStateDto::NeedsReview};
}

}  // namespace vandrels::desktop::ipc
