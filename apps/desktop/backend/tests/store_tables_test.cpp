// The table modules of the command layer on a real store: the one transaction over a workspace
// row and a Review packet row moves both rows or neither.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/data/store_job.hpp"
#include "ipc/data/workspaces_table.hpp"
#include "vandrels/base/result.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

// Status and payload of the staged packet row. The defaulted equality lets a whole snapshot be
// compared before and after each failed update.
struct PacketState {
  std::string status;
  std::string payload_json;
  friend bool operator==(const PacketState&, const PacketState&) = default;
};

class StoreTablesTest : public testing::RuntimeFixture {
 protected:
  // Each test starts from one workspace row ws1 with payload workspace-0 and one packet row p with
  // status approved and payload packet-0. The cases below compare against exactly these values.
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(insert_workspace_row(runtime(), "ws1", "One", "workspace-0"));
    auto staged = runtime().pool().run([&](store::Connection& c) -> store::StoreResult<void> {
      auto st = TRY(c.prepare(
          "INSERT INTO review_packets (review_packet_id, workspace_id, thread_id, base_checkpoint_id, source_kind, status, "
          "created_at, updated_at, schema_version, payload_json) VALUES ('p', 'ws1', NULL, NULL, 'agent_run', 'approved', "
          "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', ?1, 'packet-0')"));
      // The schema version is bound rather than written as a literal, so the staged row carries
      // kStoreRowSchemaVersion.
      TRYV(st.bind_int64(1, kStoreRowSchemaVersion));
      return st.run();
    });
    ASSERT_TRUE(staged) << staged.error().message;
  }

  std::string workspace_payload() { return read_workspace_payload(runtime(), "ws1").value(); }

  PacketState packet() {
    std::optional<ReviewPacketRow> row = find_review_packet_row(runtime(), "p").value();
    // A missing row or a null status reads as an empty PacketState. That differs from the staged
    // snapshot, so a deleted row fails the comparison.
    if (!row || !row->status) return {};
    return {*row->status, row->payload_json};
  }
};

TEST_F(StoreTablesTest, WorkspaceAndPacketRowsMoveTogetherOrNotAtAll) {
  const PacketState staged = packet();
  struct Case {
    std::string name;
    std::string workspace_id;
    ReviewPacketRowUpdate update;
    std::optional<IpcErrorDto> refusal;  // what the payload edit answers instead of a new payload
    std::string expected;                // the error's debug form
  };
  // As these cases use it, an update holds the packet id, the expected status, the expected
  // payload, the new status and an optional new payload. Every case fails, either because the
  // packet no longer matches, the packet is absent, the edit refuses, or the workspace row is
  // absent.
  const std::vector<Case> cases = {
      // The packet refuses after the workspace row was written: that write must be undone.
      {"packet status moved on", "ws1", {"p", "draft", "", "applied", std::nullopt}, std::nullopt, "Conflict"},
      {"packet payload moved on", "ws1", {"p", "approved", "packet-other", "applied", "packet-1"}, std::nullopt, "Conflict"},
      {"no packet row", "ws1", {"q", "approved", "", "applied", std::nullopt}, std::nullopt, "Conflict"},
      {"the edit refuses", "ws1", {"p", "approved", "", "applied", std::nullopt}, IpcErrorDto::base_moved(), "BaseMoved"},
      {"no workspace row", "nope", {"p", "approved", "", "applied", std::nullopt}, std::nullopt, "NotFound"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    auto edit = [&](std::string_view stored) -> std::expected<std::string, IpcErrorDto> {
      seen.emplace_back(stored);
      if (c.refusal) return std::unexpected(*c.refusal);
      return "workspace-1";
    };
    // Each case must fail and leave both rows exactly as staged, which shows the workspace write
    // was rolled back with the packet write.
    auto answer = update_workspace_and_packet_rows(runtime(), c.workspace_id, edit, c.update);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(debug_form(answer.error()), c.expected) << c.name;
    EXPECT_EQ(workspace_payload(), "workspace-0") << c.name;
    EXPECT_EQ(packet(), staged) << c.name;
    // Where the workspace row exists, the edit is called once, with the stored payload. For the
    // missing workspace the calls are not checked.
    if (c.workspace_id == "ws1") {
      EXPECT_EQ(seen, std::vector<std::string>{"workspace-0"}) << c.name;
    }
  }

  auto edit = [](std::string_view) -> std::expected<std::string, IpcErrorDto> { return "workspace-1"; };
  // The expected status and payload match the stored row, so both rows move: the workspace to
  // workspace-1, and the packet to applied with packet-1.
  ASSERT_TRUE(update_workspace_and_packet_rows(runtime(), "ws1", edit, {"p", "approved", "packet-0", "applied", "packet-1"}));
  EXPECT_EQ(workspace_payload(), "workspace-1");
  EXPECT_EQ(packet(), (PacketState{"applied", "packet-1"}));
  // Without a new payload only the status moves, compared against the status alone.
  ASSERT_TRUE(update_workspace_and_packet_rows(runtime(), "ws1", edit, {"p", "applied", "ignored", "discarded", std::nullopt}));
  // The payload stays packet-1 even though the update named ignored as the expected payload.
  EXPECT_EQ(packet(), (PacketState{"discarded", "packet-1"}));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
