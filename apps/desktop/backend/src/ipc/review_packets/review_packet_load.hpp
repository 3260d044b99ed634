#pragma once
// Reading a stored Review packet for the commands that act on it (apply, discard).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/review_packets/review_packet_payload.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// A packet as apply and discard see it: the row's ids, the contract packet built from the row
// and its payload, the payload as parsed, and the status text exactly as stored (the value a
// later compare-and-set update expects to find).
struct PersistedReviewPacket {
  std::string review_packet_id;
  std::string workspace_id;
  contracts::ReviewPacket packet;
  PersistedReviewPacketPayload payload;
  std::string stored_status;
  std::string stored_payload_json;
};

// NotFound without a row; Internal "store error: ..." / "parse review packet payload: ..." for
// an unreadable row; the status mapping's GateBlocked for an unknown status. With
// require_apply_ready, a packet without an effective base, with an unresolved conflict or with
// approvals is GateBlocked. Every change group must pass the contract's validation.
std::expected<PersistedReviewPacket, IpcErrorDto> load_review_packet(AppRuntime& runtime, std::string_view packet_id,
                                                                     bool require_apply_ready);

}  // namespace vandrels::desktop::ipc
