#pragma once
// The `review_packets` table: every statement the command layer runs on it, and the one
// transaction that moves a packet row together with its workspace's row. Rows come back as
// stored; what a payload or a status text means is the Review packet modules' business.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/store/error.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// A row as apply and discard read it. The status and source kind keep a read failure so that
// the caller can report it only after the payload has been parsed.
struct ReviewPacketRow {
  std::string review_packet_id;
  std::string workspace_id;
  std::optional<std::string> base_checkpoint_id;
  store::StoreResult<std::string> source_kind = std::string();
  store::StoreResult<std::string> status = std::string();
  std::string payload_json;
};

// None when there is no row of that id.
std::expected<std::optional<ReviewPacketRow>, IpcErrorDto> find_review_packet_row(AppRuntime& runtime,
                                                                                   std::string_view packet_id);

// What a discard reads first: the workspace and the status text.
struct ReviewPacketHeaderRow {
  std::string workspace_id;
  std::string status;
};

std::expected<std::optional<ReviewPacketHeaderRow>, IpcErrorDto> find_review_packet_header(AppRuntime& runtime,
                                                                                           std::string_view packet_id);

// A row as listed. A column that could not be read keeps its store error so the summary can
// answer it.
struct ReviewPacketListRow {
  store::StoreResult<std::string> review_packet_id = std::string();
  store::StoreResult<std::string> workspace_id = std::string();
  store::StoreResult<std::optional<std::string>> base_checkpoint_id = std::optional<std::string>();
  store::StoreResult<std::string> status = std::string();
  store::StoreResult<std::string> source_kind = std::string();
  store::StoreResult<std::string> payload_json = std::string();
};

// The rows of the workspace and of the status text when given, ordered by packet id.
std::expected<std::vector<ReviewPacketListRow>, IpcErrorDto> list_review_packet_rows(
    AppRuntime& runtime, const std::optional<std::string>& workspace_id, const std::optional<std::string>& status);

// None when there is no row of that id.
std::expected<std::optional<ReviewPacketListRow>, IpcErrorDto> find_review_packet_list_row(AppRuntime& runtime,
                                                                                           std::string_view packet_id);

// Sets the status text and stamps the row, whatever it held before.
std::expected<void, IpcErrorDto> set_review_packet_status(AppRuntime& runtime, std::string_view packet_id,
                                                          std::string_view status);

// The packet row's side of a commit: the status and payload the caller loaded (the row must
// still hold them) and what replaces them; no new payload keeps the stored one.
struct ReviewPacketRowUpdate {
  std::string packet_id;
  std::string expected_status;
  std::string expected_payload_json;  // compared only when a new payload is given
  std::string new_status;
  std::optional<std::string> new_payload_json;
};

// Given the stored workspace payload, the payload that replaces it, or the command error that
// refuses the commit.
using WorkspacePayloadEdit = std::function<std::expected<std::string, IpcErrorDto>(std::string_view stored_payload)>;

// In one immediate transaction: the workspace's payload through `edit` (NotFound without a
// row, or the edit's own refusal), then the packet row as described (Conflict when the row no
// longer holds what the caller loaded). Either both rows move or neither does.
std::expected<void, IpcErrorDto> update_workspace_and_packet_rows(AppRuntime& runtime, std::string_view workspace_id,
                                                                  const WorkspacePayloadEdit& edit,
                                                                  const ReviewPacketRowUpdate& packet);

// A packet as a producer stages it. The thread and base checkpoint columns stay NULL; the base
// travels in the payload.
struct StagedPacketRow {
  std::string review_packet_id;
  std::string workspace_id;
  std::string source_kind;
  std::string status;
  std::int64_t staged_at = 0;  // Unix milliseconds, created and updated stamp
  std::string payload_json;
};

// Inserts the row, or restages the row of the same id in place (never a delete, so approvals,
// checks and conflict cards that reference it stay). A row that is applied, partially applied or
// discarded, or that belongs to another workspace, is never overwritten: Conflict.
std::expected<void, IpcErrorDto> upsert_staged_packet(AppRuntime& runtime, const StagedPacketRow& row);

}  // namespace vandrels::desktop::ipc
