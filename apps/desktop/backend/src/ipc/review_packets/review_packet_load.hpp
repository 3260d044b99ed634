#pragma once
// Reading a stored Review packet for the commands that act on it (apply, discard), and the one
// job runner they share for the Workspace Store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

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

// Runs one job on the store's connection; a store failure becomes Internal "store error: ...".
template <class F>
auto run_on_store(AppRuntime& runtime, F&& fn)
    -> std::expected<typename std::invoke_result_t<F&, store::Connection&>::value_type, IpcErrorDto> {
  auto result = runtime.pool().run(std::forward<F>(fn));
  if (!result) return std::unexpected(map_store_error(result.error().to_contract()));
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace vandrels::desktop::ipc
