#include "ipc/review_packets/review_packet_load.hpp"

#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;

namespace {

constexpr std::string_view kLoadSql =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, source_kind, status, created_at, payload_json "
    "FROM review_packets WHERE review_packet_id = ?1";

struct LoadedRow {
  std::string review_packet_id;
  std::string workspace_id;
  std::optional<std::string> base_checkpoint_id;
  store::StoreResult<std::string> source_kind = std::string();
  store::StoreResult<std::string> status = std::string();
  std::string payload_json;
};

}  // namespace

std::expected<PersistedReviewPacket, IpcErrorDto> load_review_packet(AppRuntime& runtime, std::string_view packet_id,
                                                                     bool require_apply_ready) {
  auto row = TRY(run_on_store(runtime, [&](store::Connection& connection) -> store::StoreResult<std::optional<LoadedRow>> {
    auto statement = TRY(connection.prepare(kLoadSql));
    TRYV(statement.bind_text(1, packet_id));
    if (!TRY(statement.step())) return std::nullopt;
    LoadedRow out;
    out.review_packet_id = TRY(statement.column_text(0));
    out.workspace_id = TRY(statement.column_text(1));
    out.base_checkpoint_id = TRY(statement.column_optional_text(2));
    out.payload_json = TRY(statement.column_text(6));
    // Read failures of these two are reported only after the payload has been parsed.
    out.source_kind = statement.column_text(3);
    out.status = statement.column_text(4);
    return out;
  }));
  if (!row) return std::unexpected(IpcErrorDto::not_found());

  PersistedReviewPacketPayload payload = TRY(parse_review_packet_payload(row->payload_json));
  if (!row->status) return std::unexpected(map_store_error(row->status.error().to_contract()));
  c::PacketStatus status = TRY(packet_status_from_store(*row->status));
  if (!row->source_kind) return std::unexpected(map_store_error(row->source_kind.error().to_contract()));

  std::optional<std::string> base = effective_packet_base_checkpoint_id(row->base_checkpoint_id, payload, *row->status);
  if (require_apply_ready) {
    if (!base) return std::unexpected(IpcErrorDto::gate_blocked());
    if (payload_has_unresolved_conflicts(payload.conflicts)) return std::unexpected(IpcErrorDto::gate_blocked());
    if (!payload.approvals.empty()) return std::unexpected(IpcErrorDto::gate_blocked());
  }

  c::ReviewPacket packet;
  packet.proposal = TRY(payload.proposal.to_contract());
  packet.grouped_changes.reserve(payload.grouped_changes.size());
  for (const auto& stored : payload.grouped_changes) {
    c::ChangeGroup group = stored.to_contract();
    if (auto valid = group.validate(); !valid) return std::unexpected(review_packet_error_to_ipc(valid.error()));
    packet.grouped_changes.push_back(std::move(group));
  }
  packet.checks.reserve(payload.checks.size());
  for (const auto& check : payload.checks) packet.checks.push_back(TRY(check.to_contract()));
  packet.id = c::PacketId(row->review_packet_id);
  packet.source = packet_source_from_store(*row->source_kind);
  packet.base_checkpoint_id = base.value_or(std::string());
  packet.audit_ref = row->review_packet_id + "-audit";
  packet.schema_version = 1;
  packet.status = status;

  PersistedReviewPacket out;
  out.review_packet_id = std::move(row->review_packet_id);
  out.workspace_id = std::move(row->workspace_id);
  out.packet = std::move(packet);
  out.payload = std::move(payload);
  out.stored_status = std::move(*row->status);
  out.stored_payload_json = std::move(row->payload_json);
  return out;
}

}  // namespace vandrels::desktop::ipc
