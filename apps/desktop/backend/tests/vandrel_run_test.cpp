// `vandrel_run` on real workspaces and a real Workspace Store: what it stages, what it refuses,
// that it never overwrites a closed packet or another workspace's, and that the staged packet
// applies with the ordinary Review packet apply.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/drafting/vandrel_run.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/versioning/tree.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
namespace c = vandrels::contracts;
namespace d = vandrels::drafting;
using testing::read_file;
using testing::RuntimeFixture;
using testing::write_file;

// Mirrors one review_packets row, column for column, in the SELECT order used by rows(). The
// defaulted == lets tests compare whole rows, timestamps included, before and after a call.
struct StoredRow {
  std::string id;
  std::string workspace_id;
  std::string source_kind;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::int64_t schema_version = 0;
  std::optional<std::string> thread_id;
  std::optional<std::string> base_checkpoint_id;
  std::string payload_json;
  friend bool operator==(const StoredRow&, const StoredRow&) = default;
};

const VandrelVersionRefDto kPublished{"vandrel-transcript-to-stories", {1, 0, 0}};

// Same derivation as in the run: a fixed prefix plus short_stable_key of the workspace id. This
// gives one packet id per workspace.
std::string packet_of(const std::string& workspace) { return "packet-f03-" + base::short_stable_key(workspace); }

class VandrelRunTest : public RuntimeFixture {
 protected:
  // The brief file is written before either workspace is made.
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/brief.txt"), "brief\n");
    ws1_ = make_workspace("ws1");
    ws2_ = make_workspace("ws2");
  }

  // By default a run uses run id "run-a" and the published 1.0.0 reference. The run id stays
  // optional so nullopt can be tested.
  std::expected<VandrelRunResp, IpcErrorDto> run(const std::string& workspace, std::optional<std::string> run_id = "run-a",
                                                 VandrelVersionRefDto vandrel = kPublished) {
    return run_bundled_vandrel(runtime(), VandrelRunReq{workspace, std::move(vandrel), std::move(run_id)});
  }

  // Reads every review_packets row straight from the store, ordered by id so that whole-vector
  // comparisons are stable. A store failure throws through value().
  std::vector<StoredRow> rows() {
    return runtime()
        .pool()
        .run([&](store::Connection& conn) -> store::StoreResult<std::vector<StoredRow>> {
          auto st = TRY(conn.prepare(
              "SELECT review_packet_id, workspace_id, source_kind, status, created_at, updated_at, schema_version, thread_id, "
              "base_checkpoint_id, payload_json FROM review_packets ORDER BY review_packet_id"));
          std::vector<StoredRow> out;
          // step returns true while a row is available, and false at the end.
          while (TRY(st.step()))
            out.push_back(StoredRow{TRY(st.column_text(0)), TRY(st.column_text(1)), TRY(st.column_text(2)),
                                    TRY(st.column_text(3)), TRY(st.column_text(4)), TRY(st.column_text(5)),
                                    TRY(st.column_int64(6)), TRY(st.column_optional_text(7)), TRY(st.column_optional_text(8)),
                                    TRY(st.column_text(9))});
          return out;
        })
        .value();
  }

  // A hash of the managed folder. An unchanged hash shows that no file was written.
  std::string tree(const WorkspaceRecord& ws) { return versioning::hash_tree(ws.managed_path).value(); }

  WorkspaceRecord ws1_;
  WorkspaceRecord ws2_;
};

TEST_F(VandrelRunTest, StagesTheGoldenDocumentForReviewAndChangesNothingElse) {
  const std::string tree_before = tree(ws1_);
  auto resp = run("ws1");
  ASSERT_TRUE(resp) << debug_form(resp.error());
  // The run id comes back as sent. Both checkpoint ids are fixed strings, and the ui state is
  // NeedsReview.
  EXPECT_EQ(*resp, (VandrelRunResp{"run-a", kPublished, "Completed", {"user_stories"}, packet_of("ws1"), "checkpoint-f03-pre",
                                   "checkpoint-f03-run", UiStateDto::NeedsReview}));
  EXPECT_EQ(base::to_json_text(*resp),
            R"({"runId":"run-a","vandrel":{"vandrelId":"vandrel-transcript-to-stories","version":{"major":1,"minor":0,)"
            R"("patch":0}},"state":"Completed","outputNames":["user_stories"],"reviewPacketId":")" +
                packet_of("ws1") +
                R"(","checkpointBeforeId":"checkpoint-f03-pre","checkpointAfterId":"checkpoint-f03-run","uiState":"needsReview"})");

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  const StoredRow& row = stored[0];
  EXPECT_EQ(row.id, packet_of("ws1"));
  EXPECT_EQ(row.workspace_id, "ws1");
  EXPECT_EQ(row.source_kind, "vandrel_run");
  EXPECT_EQ(row.status, "ready_for_review");
  // A freshly staged row has schema version 4 and is ready for review.
  EXPECT_EQ(row.schema_version, 4);
  // Created and updated times are equal on first staging. They hold Unix milliseconds as decimal
  // text.
  EXPECT_EQ(row.created_at, row.updated_at);
  EXPECT_FALSE(row.created_at.empty());
  EXPECT_TRUE(std::all_of(row.created_at.begin(), row.created_at.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      << "Unix milliseconds as decimal text: " << row.created_at;
  // The thread_id and base_checkpoint_id columns stay null, even though the payload carries the
  // base checkpoint.
  EXPECT_EQ(row.thread_id, std::nullopt);
  EXPECT_EQ(row.base_checkpoint_id, std::nullopt);

  const PersistedReviewPacketPayload payload = read_review_packet_payload(row.payload_json).value();
  // The payload's base checkpoint is the workspace's current one at staging time.
  EXPECT_EQ(payload.base_checkpoint_id, ws1_.current_checkpoint_id);
  const auto& set = std::get<PersistedPatchSetProposal>(payload.proposal);
  ASSERT_EQ(set.patches.size(), 1u);
  EXPECT_EQ(set.patches[0].path, "vandrel-runs/veska/user-stories.json");
  EXPECT_EQ(set.patches[0].before_hash, "vandrels-aa06:missing");
  EXPECT_EQ(set.patches[0].new_text, d::golden_user_stories_document());
  EXPECT_TRUE(set.structured_writes.empty());
  // One group covers the single written path, with a count of 1.
  EXPECT_EQ(payload.grouped_changes,
            (std::vector<PersistedChangeGroup>{{"group-c08-user-stories", "Transcript user stories",
                                                "Review grounded user stories extracted from the Veska transcript", 1,
                                                {"vandrel-runs/veska/user-stories.json"}}}));
  EXPECT_EQ(payload.checks, (std::vector<PersistedCheckResult>{
                                {"adversarial story grounding", "passed", "deterministic Veska fixture output is grounded and replayable"}}));
  EXPECT_TRUE(payload.conflicts.empty());
  EXPECT_TRUE(payload.approvals.empty());
  EXPECT_EQ(payload.last_apply, std::nullopt);

  // Staging is not canonical: no file, no checkpoint moved.
  EXPECT_EQ(tree(ws1_), tree_before);
  EXPECT_EQ(get_workspace(runtime(), "ws1")->current_checkpoint_id, ws1_.current_checkpoint_id);

  // The answer's checkpoint ids are the run plan's: the version store holds no such checkpoint,
  // so nothing can be restored to them.
  for (const auto& planned : {resp->checkpoint_before_id, resp->checkpoint_after_id}) {
    // Each restore to a planned id must fail and leave both the tree and the current checkpoint as
    // they were.
    EXPECT_FALSE(restore_versioning_checkpoint(runtime(), VersioningRestoreReq{"ws1", planned.value()})) << *planned;
    EXPECT_EQ(tree(ws1_), tree_before);
    EXPECT_EQ(get_workspace(runtime(), "ws1")->current_checkpoint_id, ws1_.current_checkpoint_id);
  }
}

TEST_F(VandrelRunTest, TheStagedPacketAppliesAndIsThenNeverOverwritten) {
  ASSERT_TRUE(run("ws1"));
  // Applies with an empty group list. The file then holds the golden document, and the row becomes
  // "applied".
  auto applied = review_packet_apply(runtime(), ReviewPacketApplyReq{packet_of("ws1"), {}});
  ASSERT_TRUE(applied) << debug_form(applied.error());
  EXPECT_EQ(read_file(ws1_.managed_path / "vandrel-runs/veska/user-stories.json"), d::golden_user_stories_document());
  const auto after_apply = rows();
  ASSERT_EQ(after_apply.size(), 1u);
  EXPECT_EQ(after_apply[0].status, "applied");

  // A second run, even under another run id, conflicts. The applied row stays identical,
  // timestamps included.
  auto again = run("ws1", "run-b");
  ASSERT_FALSE(again);
  EXPECT_EQ(debug_form(again.error()), debug_form(IpcErrorDto::conflict()));
  EXPECT_EQ(rows(), after_apply) << "the applied packet is unchanged";
}

TEST_F(VandrelRunTest, ClosedPacketsAndOtherWorkspacesRowsAreLeftAlone) {
  // Each closed status, including the camelCase spelling, makes a rerun conflict without touching
  // the rows. The status is reset to ready_for_review afterwards, so the next iteration's run may
  // replace the open packet.
  for (const char* status : {"partially_applied", "partiallyApplied", "discarded"}) {
    ASSERT_TRUE(run("ws1"));
    ASSERT_TRUE(set_review_packet_status(runtime(), packet_of("ws1"), status));
    const auto before = rows();
    auto again = run("ws1");
    ASSERT_FALSE(again) << status;
    EXPECT_EQ(debug_form(again.error()), debug_form(IpcErrorDto::conflict())) << status;
    EXPECT_EQ(rows(), before) << status;
    ASSERT_TRUE(set_review_packet_status(runtime(), packet_of("ws1"), "ready_for_review"));
  }

  // A row under ws1's packet id that belongs to ws2 is not taken over.
  ASSERT_TRUE(upsert_staged_review_packet(
      runtime(), StagedReviewPacketRow{packet_of("ws3"), "ws2", "agent_run", "ready_for_review", 1, 1, "{}"}));
  // ws3 is made after the foreign row exists. Its run therefore meets a row under its own packet
  // id that belongs to ws2 with source agent_run, and it must conflict and change nothing.
  make_workspace("ws3");
  const auto before = rows();
  auto foreign = run("ws3");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(debug_form(foreign.error()), debug_form(IpcErrorDto::conflict()));
  EXPECT_EQ(rows(), before);
}

TEST_F(VandrelRunTest, EachWorkspaceHasItsOwnPacketAndARerunReplacesAnOpenOne) {
  ASSERT_TRUE(run("ws1"));
  ASSERT_TRUE(run("ws2"));
  auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(packet_of("ws1"), packet_of("ws2"));
  // Each stored row's id is the packet id derived from its own workspace.
  for (const StoredRow& row : stored) EXPECT_EQ(row.id, packet_of(row.workspace_id));

  const StoredRow ws2_row = *std::find_if(stored.begin(), stored.end(), [](const auto& r) { return r.workspace_id == "ws2"; });
  // The sleep keeps the rerun's millisecond time strictly later than the first run's.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(run("ws1", "run-b"));
  const auto rerun = rows();
  ASSERT_EQ(rerun.size(), 2u);
  const StoredRow first = *std::find_if(stored.begin(), stored.end(), [](const auto& r) { return r.workspace_id == "ws1"; });
  const StoredRow second = *std::find_if(rerun.begin(), rerun.end(), [](const auto& r) { return r.workspace_id == "ws1"; });
  // The rerun replaces ws1's open row with fresh, equal created and updated times, later than
  // before. ws2's row must stay byte for byte the same.
  EXPECT_EQ(second.created_at, second.updated_at);
  EXPECT_GT(std::stoll(second.created_at), std::stoll(first.created_at)) << "the row carries the second run's times";
  EXPECT_EQ(*std::find_if(rerun.begin(), rerun.end(), [](const auto& r) { return r.workspace_id == "ws2"; }), ws2_row);
}

TEST_F(VandrelRunTest, RefusalsStoreNothing) {
  struct Case {
    const char* name;
    std::string workspace;
    VandrelVersionRefDto vandrel;
    IpcErrorDto error;
  };
  const std::vector<Case> cases = {
      {"a newer patch", "ws1", {"vandrel-transcript-to-stories", {1, 0, 1}}, IpcErrorDto::not_found()},
      {"another major", "ws1", {"vandrel-transcript-to-stories", {2, 0, 0}}, IpcErrorDto::not_found()},
      {"other letter case", "ws1", {"Vandrel-Transcript-To-Stories", {1, 0, 0}}, IpcErrorDto::not_found()},
      {"a trailing blank", "ws1", {"vandrel-transcript-to-stories ", {1, 0, 0}}, IpcErrorDto::not_found()},
      {"an unknown workspace", "nope", kPublished, IpcErrorDto::not_found()},
  };
  // The table is never reset between cases, so it stays empty only if every refusal stores
  // nothing.
  for (const Case& test : cases) {
    auto resp = run(test.workspace, "run-a", test.vandrel);
    ASSERT_FALSE(resp) << test.name;
    EXPECT_EQ(debug_form(resp.error()), debug_form(test.error)) << test.name;
    EXPECT_TRUE(rows().empty()) << test.name;
  }
}

TEST_F(VandrelRunTest, ABlankRunIdIsReplacedAndAnyOtherKeptAsSent) {
  // nullopt, the empty string, and whitespace that includes a tab and a no-break space all fall
  // back to "run-" followed by the vandrel id. A run id with text is kept exactly, surrounding
  // blanks included.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "run-vandrel-transcript-to-stories"},
      {"", "run-vandrel-transcript-to-stories"},
      {" \t\u00a0", "run-vandrel-transcript-to-stories"},
      {"  mine ", "  mine "},
  };
  for (const auto& [requested, expected] : cases) {
    auto resp = run("ws1", requested);
    ASSERT_TRUE(resp) << debug_form(resp.error());
    EXPECT_EQ(resp->run_id, expected);
  }
  // The packet's audit reference follows the run id, blanks and all.
  const auto outcome = d::F03TranscriptVandrelHarness::create().run_once("  mine ", c::Semver{1, 0, 0}).value();
  const auto packet =
      review_packet_from_vandrel_outcome(ws1_, outcome, {"vandrel-transcript-to-stories", {1, 0, 0}}).value();
  // The audit reference is "audit-" followed by the run id. Created time comes out as 10 here, not
  // wall-clock time.
  EXPECT_EQ(packet.audit_ref, "audit-  mine ");
  EXPECT_EQ(packet.status, c::PacketStatus::ReadyForReview);
  EXPECT_EQ(packet.created_at, 10);
  EXPECT_EQ(packet.base_checkpoint_id, ws1_.current_checkpoint_id);
  EXPECT_EQ(std::get<c::proposal::PatchSet>(packet.proposal).patches.at(0).hunks.at(0).new_len, 63u);

  // An outcome with no review packet ids cannot become a packet and is refused as gate_blocked.
  auto without_ids = outcome;
  without_ids.review_packet_ids.clear();
  auto refused = review_packet_from_vandrel_outcome(ws1_, without_ids, {"vandrel-transcript-to-stories", {1, 0, 0}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_form(refused.error()), debug_form(IpcErrorDto::gate_blocked()));
}

TEST(VandrelErrorMapping, EveryKindLandsOnItsCommandError) {
  namespace reg = c::vandrel_registry_error;
  namespace rt = c::vandrel_runtime_error;
  // Store errors from the registry and the runtime both become internal, with a prefix naming the
  // source. NotFound stays not_found even when wrapped by the f03 error. Forbidden becomes
  // forbidden. BlankName, UnsupportedMode and an ungrounded story all become gate_blocked.
  const std::vector<std::pair<IpcErrorDto, IpcErrorDto>> cases = {
      {vandrel_registry_error_to_ipc(reg::NotFound{"x", {1, 0, 0}}), IpcErrorDto::not_found()},
      {vandrel_registry_error_to_ipc(reg::Forbidden{"no"}), IpcErrorDto::forbidden()},
      {vandrel_registry_error_to_ipc(reg::Store{"disk full"}), IpcErrorDto::internal("vandrel registry store error: disk full")},
      {vandrel_registry_error_to_ipc(reg::BlankName{}), IpcErrorDto::gate_blocked()},
      {vandrel_runtime_error_to_ipc(rt::Store{"locked"}), IpcErrorDto::internal("vandrel runtime store error: locked")},
      {vandrel_runtime_error_to_ipc(rt::UnsupportedMode{2}), IpcErrorDto::gate_blocked()},
      {f03_vandrel_error_to_ipc(d::f03_vandrel_error::UngroundedStory{"US-1", "seg-9"}), IpcErrorDto::gate_blocked()},
      {f03_vandrel_error_to_ipc(d::f03_vandrel_error::Registry{reg::NotFound{"x", {}}}), IpcErrorDto::not_found()},
      {f03_vandrel_error_to_ipc(d::f03_vandrel_error::Runtime{rt::Store{"gone"}}),
       IpcErrorDto::internal("vandrel runtime store error: gone")},
  };
  // Compared through debug_form.
  for (const auto& [got, expected] : cases) EXPECT_EQ(debug_form(got), debug_form(expected));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
