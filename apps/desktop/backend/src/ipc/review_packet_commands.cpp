#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/review_packet_dto.hpp"

namespace vandrels::desktop::ipc {

ReviewPacketTransitionResp review_packet_transition(const ReviewPacketTransitionReq& req) {
  // The action is deliberately not read: no transition exists yet, and the packet is not looked up.
  return ReviewPacketTransitionResp{req.packet_id, "draft", UiStateDto::Success};
}

void register_review_packet_commands(CommandRegistry& registry) {
  registry.add<ReviewPacketTransitionReq, ReviewPacketTransitionResp>(
      "review_packet_transition", {Arg::Req},
      "PENDING: reserved for packet lifecycle transitions; changes nothing and answers the packet id with status "
      "\"draft\".",
      [](const Call&, ReviewPacketTransitionReq req) -> std::expected<ReviewPacketTransitionResp, IpcErrorDto> {
        return review_packet_transition(req);
      });
}

}  // namespace vandrels::desktop::ipc
