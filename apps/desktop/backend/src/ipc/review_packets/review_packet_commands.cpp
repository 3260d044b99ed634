/*
 * Registers the Review packet commands with the command registry. Each entry binds a command name,
 * the arguments drawn from the call, a description, and a handler that forwards the decoded
 * request to the list, get, apply, discard or transition code. Every handler except the transition
 * one also receives the runtime from the call. The request and response types given to add fix how
 * each command is decoded and answered.
 */
#include "ipc/areas.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_discard.hpp"
#include "ipc/review_packets/review_packet_dto.hpp"
#include "ipc/review_packets/review_packet_list.hpp"

namespace vandrels::desktop::ipc {

// Builds the answer from the request alone. The id is echoed as given, so an unknown id also gets
// success with status "draft".
ReviewPacketTransitionResp review_packet_transition(const ReviewPacketTransitionReq& req) {
  // The action is deliberately not read: no transition exists yet, and the packet is not looked up.
  return ReviewPacketTransitionResp{req.packet_id, "draft", UiStateDto::Success};
}

void register_review_packet_commands(CommandRegistry& registry) {
  registry.add<ReviewPacketListReq, ReviewPacketListResp>(
      "review_packet_list", {Arg::Runtime, Arg::Req},
      "REAL: lists the stored Review packets, optionally of one workspace and of one exact stored status, as summaries.",
      [](const Call& call, ReviewPacketListReq req) { return review_packet_list(call.runtime(), req); });
  registry.add<PacketReq, ReviewPacketGetResp>(
      "review_packet_get", {Arg::Runtime, Arg::Req},
      "REAL: the summary of one Review packet, or null with uiState \"idle\" for an unknown id.",
      [](const Call& call, PacketReq req) { return review_packet_get(call.runtime(), req); });
  // Apply and apply selected share one request type; only the handler decides whether group_ids is
  // read.
  registry.add<ReviewPacketApplyReq, ReviewPacketApplyResp>(
      "review_packet_apply", {Arg::Runtime, Arg::Req},
      "REAL: applies every change group of the packet not applied yet; the request's group ids are ignored.",
      [](const Call& call, ReviewPacketApplyReq req) { return review_packet_apply(call.runtime(), req); });
  registry.add<ReviewPacketApplyReq, ReviewPacketApplyResp>(
      "review_packet_apply_selected", {Arg::Runtime, Arg::Req},
      "REAL: applies the named change groups of the packet; an empty selection is refused.",
      [](const Call& call, ReviewPacketApplyReq req) { return review_packet_apply_selected(call.runtime(), req); });
  registry.add<PacketReq, EmptyResp>(
      "review_packet_discard", {Arg::Runtime, Arg::Req},
      "REAL: ends the packet without applying it, taking back the files of an earlier apply when nothing changed since.",
      [](const Call& call, PacketReq req) { return review_packet_discard(call.runtime(), req); });
  // Declared with Arg::Req alone, so no runtime is taken from the call; the handler reads no
  // stored state.
  registry.add<ReviewPacketTransitionReq, ReviewPacketTransitionResp>(
      "review_packet_transition", {Arg::Req},
      "PENDING: reserved for packet lifecycle transitions; changes nothing and answers the packet id with status "
      "\"draft\".",
      [](const Call&, ReviewPacketTransitionReq req) -> std::expected<ReviewPacketTransitionResp, IpcErrorDto> {
        return review_packet_transition(req);
      });
}

}  // namespace vandrels::desktop::ipc
