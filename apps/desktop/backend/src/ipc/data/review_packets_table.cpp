/*
 * Holds every SQL statement run on review_packets and runs each as a store job through
 * run_store_job. These cover lookups by packet id, filtered listings, a status stamp, a staging
 * upsert and a compare-and-set move. Lookups share find_packet, which prepares, binds the id,
 * steps once and hands the statement to a row reader. Listings share read_list_row, which keeps
 * each column's read result rather than failing the row. The move runs in
 * update_workspace_and_packet_rows, which rewrites the workspace payload through the workspaces
 * table helpers and then moves the packet row, in one immediate transaction.
 */
#include "ipc/data/review_packets_table.hpp"

#include <fmt/format.h>

#include <utility>

#include "ipc/data/store_job.hpp"
#include "ipc/data/workspaces_table.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace {

// Column order differs from the list queries: source_kind is index 3, status 4 and payload_json 6,
// which find_review_packet_row reads by those indices.
constexpr std::string_view kFindSql =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, source_kind, status, created_at, payload_json "
    "FROM review_packets WHERE review_packet_id = ?1";
constexpr std::string_view kHeaderSql = "SELECT workspace_id, status FROM review_packets WHERE review_packet_id = ?1";

// Used only by the static_assert to pin the shared column list of every list query.
constexpr std::string_view kListColumns =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, status, source_kind, payload_json FROM review_packets";
constexpr std::string_view kListAllSql =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, status, source_kind, payload_json FROM review_packets "
    "ORDER BY review_packet_id";
constexpr std::string_view kListByWorkspaceSql =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, status, source_kind, payload_json FROM review_packets "
    "WHERE workspace_id = ?1 ORDER BY review_packet_id";
constexpr std::string_view kListByStatusSql =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, status, source_kind, payload_json FROM review_packets "
    "WHERE status = ?1 ORDER BY review_packet_id";
constexpr std::string_view kListByWorkspaceAndStatusSql =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, status, source_kind, payload_json FROM review_packets "
    "WHERE workspace_id = ?1 AND status = ?2 ORDER BY review_packet_id";
constexpr std::string_view kFindListedSql =
    "SELECT review_packet_id, workspace_id, base_checkpoint_id, status, source_kind, payload_json FROM review_packets "
    "WHERE review_packet_id = ?1";
// Every list query must start with the same select list, because read_list_row reads columns by
// index 0 to 5. Reordering one query's columns breaks the build instead of silently swapping
// fields.
static_assert(kListAllSql.starts_with(kListColumns) && kListByWorkspaceSql.starts_with(kListColumns) &&
              kListByStatusSql.starts_with(kListColumns) && kListByWorkspaceAndStatusSql.starts_with(kListColumns) &&
              kFindListedSql.starts_with(kListColumns));

// No status guard: the update applies whatever the row held, and a missing id updates nothing
// without an error.
const std::string kSetStatusSql =
    fmt::format("UPDATE review_packets SET status = ?1, updated_at = {} WHERE review_packet_id = ?2", kStoreTimestampSql);
// Compare-and-set: the row must still hold what the caller loaded, so a packet that another
// writer has moved on (applied, discarded, restaged) is never overwritten.
const std::string kMoveWithPayloadSql = fmt::format(
    "UPDATE review_packets SET status = ?1, payload_json = ?2, updated_at = {} "
    "WHERE review_packet_id = ?3 AND status = ?4 AND payload_json = ?5",
    kStoreTimestampSql);
// The status-only move compares just the status, so a payload changed by another writer under the
// same status does not block it.
const std::string kMoveStatusSql = fmt::format(
    "UPDATE review_packets SET status = ?1, updated_at = {} WHERE review_packet_id = ?2 AND status = ?3", kStoreTimestampSql);

// The DO UPDATE's WHERE turns a conflict with a settled row, or with a row of another workspace,
// into no change. workspace_id and the checkpoint columns are never in the SET list. Both
// spellings of partially applied are excluded.
constexpr std::string_view kUpsertStagedSql =
    "INSERT INTO review_packets (review_packet_id, workspace_id, source_kind, status, created_at, updated_at, "
    "schema_version, payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7) "
    "ON CONFLICT(review_packet_id) DO UPDATE SET source_kind = excluded.source_kind, status = excluded.status, "
    "created_at = excluded.created_at, updated_at = excluded.updated_at, schema_version = excluded.schema_version, "
    "payload_json = excluded.payload_json "
    "WHERE review_packets.workspace_id = excluded.workspace_id AND review_packets.status NOT IN "
    "('applied', 'partially_applied', 'partiallyApplied', 'discarded')";

// Columns are stored without TRY, so a failed read stays in that field as an error and the other
// fields of the row are still filled.
ReviewPacketListRow read_list_row(const store::Statement& statement) {
  ReviewPacketListRow row;
  row.review_packet_id = statement.column_text(0);
  row.workspace_id = statement.column_text(1);
  row.base_checkpoint_id = statement.column_optional_text(2);
  row.status = statement.column_text(3);
  row.source_kind = statement.column_text(4);
  row.payload_json = statement.column_text(5);
  return row;
}

// The row of that packet id as `read` takes it from the statement, or none.
template <class Row, class Read>
std::expected<std::optional<Row>, IpcErrorDto> find_packet(AppRuntime& runtime, std::string_view sql, std::string_view packet_id,
                                                           const Read& read) {
  // The lambda captures sql, packet_id and read by reference; all outlive the job because
  // run_store_job returns only after it has run.
  return run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<std::optional<Row>> {
    auto statement = TRY(connection.prepare(sql));
    TRYV(statement.bind_text(1, packet_id));
    // Only the first row is read; a step that yields no row answers none rather than an error.
    if (!TRY(statement.step())) return std::nullopt;
    return TRY(read(std::as_const(statement)));
  });
}

// The packet side of the commit: the number of rows the compare-and-set changed.
store::StoreResult<std::int64_t> move_packet_row(store::Connection& connection, const ReviewPacketRowUpdate& packet) {
  // With a new payload, both the stored status and the stored payload must match the caller's
  // expected values; without one, only the status is compared.
  if (packet.new_payload_json) {
    auto update = TRY(connection.prepare(kMoveWithPayloadSql));
    TRYV(update.bind_text(1, packet.new_status));
    TRYV(update.bind_text(2, *packet.new_payload_json));
    TRYV(update.bind_text(3, packet.packet_id));
    TRYV(update.bind_text(4, packet.expected_status));
    TRYV(update.bind_text(5, packet.expected_payload_json));
    TRYV(update.run());
  } else {
    auto update = TRY(connection.prepare(kMoveStatusSql));
    TRYV(update.bind_text(1, packet.new_status));
    TRYV(update.bind_text(2, packet.packet_id));
    TRYV(update.bind_text(3, packet.expected_status));
    TRYV(update.run());
  }
  // Reads the change count right after the update. A row that another writer changed makes the
  // WHERE match nothing and yields 0, which the caller maps to Conflict.
  return connection.changes();
}

}  // namespace

std::expected<std::optional<ReviewPacketRow>, IpcErrorDto> find_review_packet_row(AppRuntime& runtime,
                                                                                   std::string_view packet_id) {
  return find_packet<ReviewPacketRow>(runtime, kFindSql, packet_id,
                                      [](const store::Statement& statement) -> store::StoreResult<ReviewPacketRow> {
                                        ReviewPacketRow out;
                                        // The id, workspace, checkpoint and payload columns fail
                                        // the whole lookup on a read error.
                                        out.review_packet_id = TRY(statement.column_text(0));
                                        out.workspace_id = TRY(statement.column_text(1));
                                        out.base_checkpoint_id = TRY(statement.column_optional_text(2));
                                        out.payload_json = TRY(statement.column_text(6));
                                        // Source kind and status are assigned without TRY, so
                                        // their read errors ride in the row.
                                        out.source_kind = statement.column_text(3);
                                        out.status = statement.column_text(4);
                                        return out;
                                      });
}

std::expected<std::optional<ReviewPacketHeaderRow>, IpcErrorDto> find_review_packet_header(AppRuntime& runtime,
                                                                                           std::string_view packet_id) {
  return find_packet<ReviewPacketHeaderRow>(
      runtime, kHeaderSql, packet_id, [](const store::Statement& statement) -> store::StoreResult<ReviewPacketHeaderRow> {
        ReviewPacketHeaderRow out;
        out.workspace_id = TRY(statement.column_text(0));
        out.status = TRY(statement.column_text(1));
        return out;
      });
}

std::expected<std::vector<ReviewPacketListRow>, IpcErrorDto> list_review_packet_rows(
    AppRuntime& runtime, const std::optional<std::string>& workspace_id, const std::optional<std::string>& status) {
  // Picks the query from which filters are present, for example a workspace and no status selects
  // kListByWorkspaceSql.
  const std::string_view sql = workspace_id && status ? kListByWorkspaceAndStatusSql
                               : workspace_id         ? kListByWorkspaceSql
                               : status               ? kListByStatusSql
                                                      : kListAllSql;
  return run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<std::vector<ReviewPacketListRow>> {
    auto statement = TRY(connection.prepare(sql));
    // Parameters are numbered in bind order. With only a status given it binds to ?1, which
    // matches kListByStatusSql, and with both given the workspace takes ?1 and the status ?2.
    int index = 1;
    if (workspace_id) TRYV(statement.bind_text(index++, *workspace_id));
    if (status) TRYV(statement.bind_text(index++, *status));
    std::vector<ReviewPacketListRow> rows;
    while (TRY(statement.step())) rows.push_back(read_list_row(statement));
    return rows;
  });
}

std::expected<std::optional<ReviewPacketListRow>, IpcErrorDto> find_review_packet_list_row(AppRuntime& runtime,
                                                                                           std::string_view packet_id) {
  return find_packet<ReviewPacketListRow>(runtime, kFindListedSql, packet_id,
                                          [](const store::Statement& statement) -> store::StoreResult<ReviewPacketListRow> {
                                            return read_list_row(statement);
                                          });
}

std::expected<void, IpcErrorDto> set_review_packet_status(AppRuntime& runtime, std::string_view packet_id,
                                                          std::string_view status) {
  return run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<void> {
    auto statement = TRY(connection.prepare(kSetStatusSql));
    TRYV(statement.bind_text(1, status));
    TRYV(statement.bind_text(2, packet_id));
    return statement.run();
  });
}

// The same id restages in place only while its stored row is unsettled and belongs to
// row.workspace_id.
std::expected<void, IpcErrorDto> upsert_staged_packet(AppRuntime& runtime, const StagedPacketRow& row) {
  auto changed = run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<std::int64_t> {
    auto statement = TRY(connection.prepare(kUpsertStagedSql));
    TRYV(statement.bind_text(1, row.review_packet_id));
    TRYV(statement.bind_text(2, row.workspace_id));
    TRYV(statement.bind_text(3, row.source_kind));
    TRYV(statement.bind_text(4, row.status));
    // staged_at is bound as an integer into both created_at and updated_at via ?5, unlike the text
    // stamps the other updates here write.
    TRYV(statement.bind_int64(5, row.staged_at));
    TRYV(statement.bind_int64(6, kStoreRowSchemaVersion));
    TRYV(statement.bind_text(7, row.payload_json));
    TRYV(statement.run());
    // Must be read on the same connection right after run, before any other statement changes the
    // count.
    return connection.changes();
  });
  if (!changed) return std::unexpected(std::move(changed).error());
  // Zero changes means the upsert's WHERE refused an existing row, for example one already
  // 'discarded' or owned by another workspace; one change is either the insert or the restage.
  if (*changed != 1) return std::unexpected(conflict("packet " + row.review_packet_id + " is settled or not this workspace's"));
  return {};
}

std::expected<void, IpcErrorDto> update_workspace_and_packet_rows(AppRuntime& runtime, std::string_view workspace_id,
                                                                  const WorkspacePayloadEdit& edit,
                                                                  const ReviewPacketRowUpdate& packet) {
  return run_store_job(runtime, [&](store::Connection& connection) -> StoreJobResult<void> {
    // Any unexpected returned inside this lambda leaves the transaction uncommitted. A NotFound or
    // Conflict after the payload write also rolls that write back.
    return connection.immediate_transaction([&](store::Connection& tx) -> StoreJobResult<void> {
      std::optional<std::string> stored = TRY(read_workspace_payload(tx, workspace_id));
      if (!stored) return std::unexpected(IpcErrorDto::not_found());
      // The edit sees the payload read inside the same immediate transaction, so its decision
      // rests on the row it replaces.
      std::string edited = TRY(edit(*stored));
      // The workspace can vanish between read and write only outside this transaction, so a count
      // other than one is reported as NotFound.
      if (TRY(write_workspace_payload(tx, workspace_id, edited)) != 1) return std::unexpected(IpcErrorDto::not_found());
      // Conflict here undoes the workspace payload write made just above.
      if (TRY(move_packet_row(tx, packet)) != 1) return std::unexpected(IpcErrorDto::conflict());
      return {};
    });
  });
}

}  // namespace vandrels::desktop::ipc
