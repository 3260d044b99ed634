/*
 * Builds the view of one stored Review packet that apply and discard act on. It finds the row,
 * parses its payload and reads the status and source-kind columns, then optionally gates on apply
 * readiness. It then turns the payload back into a contract packet, validating each change group
 * on the way, and moves the row's ids and the payload into the result. TRY returns early on every
 * failure, so no result is built from a row that is only partly readable.
 */
#include "ipc/review_packets/review_packet_load.hpp"

#include "ipc/data/review_packets_table.hpp"
#include "ipc/data/store_job.hpp"
#include "ipc/errors.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;

std::expected<PersistedReviewPacket, IpcErrorDto> load_review_packet(AppRuntime& runtime, std::string_view packet_id,
                                                                     bool require_apply_ready) {
  // A store failure returns through TRY; a missing row is reported separately as NotFound.
  std::optional<ReviewPacketRow> row = TRY(find_review_packet_row(runtime, packet_id));
  if (!row) return std::unexpected(IpcErrorDto::not_found());

  PersistedReviewPacketPayload payload = TRY(parse_review_packet_payload(row->payload_json));
  // The status is kept as text as well as mapped, because the result carries the exact stored
  // spelling.
  const std::string stored_status = TRY(stored_column(row->status));
  c::PacketStatus status = TRY(packet_status_from_store(stored_status));
  const std::string source_kind = TRY(stored_column(row->source_kind));

  // The stored text decides this. For example, an "applied" row whose last apply has a post
  // checkpoint takes that checkpoint over the row's base column.
  std::optional<std::string> base = effective_packet_base_checkpoint_id(row->base_checkpoint_id, payload, stored_status);
  // The gates run before any conversion in a fixed order (base, conflicts, approvals), so an apply
  // caller gets the first gate reason rather than a conversion error.
  if (require_apply_ready) {
    const std::string packet_text = "review packet " + row->review_packet_id;
    if (!base) return std::unexpected(gate_blocked(packet_text + " has no base checkpoint"));
    if (payload_has_unresolved_conflicts(payload.conflicts))
      return std::unexpected(gate_blocked(packet_text + " has unresolved conflicts"));
    if (!payload.approvals.empty()) return std::unexpected(gate_blocked(packet_text + " carries approvals"));
  }

  c::ReviewPacket packet;
  packet.proposal = TRY(payload.proposal.to_contract());
  packet.grouped_changes.reserve(payload.grouped_changes.size());
  for (const auto& stored : payload.grouped_changes) {
    c::ChangeGroup group = stored.to_contract();
    // The first group that fails the contract's validation ends the load through
    // review_packet_error_to_ipc.
    if (auto valid = group.validate(); !valid) return std::unexpected(review_packet_error_to_ipc(valid.error()));
    packet.grouped_changes.push_back(std::move(group));
  }
  packet.checks.reserve(payload.checks.size());
  for (const auto& check : payload.checks) packet.checks.push_back(TRY(check.to_contract()));
  packet.id = c::PacketId(row->review_packet_id);
  packet.source = packet_source_from_store(source_kind);
  // A packet without a base can only get here when require_apply_ready is false, and it gets an
  // empty id.
  packet.base_checkpoint_id = base.value_or(std::string());
  // This is derived from the id; for example, "p1" gives "p1-audit".
  packet.audit_ref = row->review_packet_id + "-audit";
  packet.schema_version = 1;
  packet.status = status;

  PersistedReviewPacket out;
  // The row is moved from only here, after every line above that reads its fields.
  out.review_packet_id = std::move(row->review_packet_id);
  out.workspace_id = std::move(row->workspace_id);
  out.packet = std::move(packet);
  out.payload = std::move(payload);
  out.stored_status = stored_status;
  out.stored_payload_json = std::move(row->payload_json);
  return out;
}

}  // namespace vandrels::desktop::ipc
