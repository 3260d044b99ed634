#pragma once
// Ending a Review packet without applying it, or taking back what its applies wrote.

#include <expected>
#include <string>
#include <string_view>

#include "ipc/review_packets/review_packet_dto.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

struct ReviewPacketDiscardHeader {
  std::string workspace_id;
  contracts::PacketStatus status = contracts::PacketStatus::Draft;
};

// NotFound without a row; the status mapping's error for an unknown status text.
std::expected<ReviewPacketDiscardHeader, IpcErrorDto> load_review_packet_discard_header(AppRuntime& runtime,
                                                                                        std::string_view packet_id);

// Marks the packet "discarded". An applied or partially applied packet first gets its
// workspace back to the checkpoint taken before the first apply, but only when nothing happened
// since the last apply: the workspace still stands on that apply's checkpoint and its files
// still hash to it. Otherwise BaseMoved, and nothing changes.
std::expected<void, IpcErrorDto> discard_review_packet(AppRuntime& runtime, std::string_view packet_id);
std::expected<EmptyResp, IpcErrorDto> review_packet_discard(AppRuntime& runtime, const PacketReq& req);

}  // namespace vandrels::desktop::ipc
