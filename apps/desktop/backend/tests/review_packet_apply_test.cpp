// Apply, apply selected and discard on real workspaces: a real Workspace Store, a real version
// store, the managed writeback, and faults injected into their file-system calls.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/review_packets/review_packet_discard.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/versioning/tree.hpp"
#include "vandrels/test_support/files.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RuntimeFixture;
using testing::write_file;

// True only for a failed result whose error variant holds Alt. A success or any other error kind
// gives false, so a test can assert the exact kind of a refusal.
template <class Alt, class T>
bool fails_with(const std::expected<T, IpcErrorDto>& result) {
  return !result && std::holds_alternative<Alt>(result.error());
}

// A review_packets row reduced to its status and payload text. The defaulted equality lets a test
// prove that a refused call left the row exactly as it was staged.
struct Row {
  std::string status;
  std::string payload_json;
  friend bool operator==(const Row&, const Row&) = default;
};

class ReviewPacketApplyTest : public RuntimeFixture {
 protected:
  // Each test starts from three source files and a copy-in workspace ws1 made from them. keep.txt
  // is never patched, so it shows that files outside a packet survive.
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/a.txt"), "alpha\n");
    write_file(in("src/b.txt"), "bee\n");
    write_file(in("src/keep.txt"), "untouched\n");
    ws_ = make_workspace("ws1", WorkspaceSourceModeDto::CopyIn);
  }

  // Copy-in modes go through create_workspace_with_source_mode. In-place mode claims the workspace
  // root and registers the user's src folder itself as the managed path. On failure the
  // expectation records the error and an empty record is returned, so the test can go on.
  WorkspaceRecord make_workspace(const std::string& id, WorkspaceSourceModeDto mode) {
    if (mode == WorkspaceSourceModeDto::ReferenceInPlace) {
      // In-place workspaces are registered over the user's folder itself.
      fs::path root = workspace_root_for(runtime(), id).value();
      EXPECT_TRUE(claim_workspace_root(runtime(), root, id));
      auto made = finalize_workspace_registration(runtime(), id, id, root, in("src"), mode, in("src"));
      EXPECT_TRUE(made) << debug_form(made.error());
      return made.value_or(WorkspaceRecord{});
    }
    auto created = create_workspace_with_source_mode(runtime(), id, id, in("src"), mode);
    EXPECT_TRUE(created) << debug_form(created.error());
    return created.value_or(WorkspaceRecord{});
  }

  // Rereads the record on each call, since applies, discards and save points move its current
  // checkpoint; ws_ keeps the value from when it was made.
  WorkspaceRecord current(const std::string& id = "ws1") { return get_workspace(runtime(), id).value(); }
  // The hash of the whole managed tree, compared to prove that a refused or undone apply left
  // every file as it was.
  std::string tree(const WorkspaceRecord& ws) { return versioning::hash_tree(ws.managed_path).value(); }

  PersistedFilePatch patch_of(const WorkspaceRecord& ws, std::string path, std::string new_text) {
    PersistedFilePatch p;
    p.path = path;
    p.new_text = std::move(new_text);
    fs::path file = ws.managed_path / path;
    // before_hash is the hash of the file as it stands now, or kMissingFileHash when no file
    // exists at that path, which is what an apply expects of a new file.
    p.before_hash = fs::exists(file) ? review_file_hash(read_file(file)) : std::string(kMissingFileHash);
    return p;
  }

  // Groups g1 (a.txt) and g2 (b.txt) on the workspace's current checkpoint.
  PersistedReviewPacketPayload two_groups(const WorkspaceRecord& ws) {
    // base_checkpoint_id is the workspace's current checkpoint, so the packet matches until that
    // checkpoint moves. Each group targets one file, and both groups share one passing check.
    PersistedReviewPacketPayload p;
    p.base_checkpoint_id = ws.current_checkpoint_id;
    p.proposal = PersistedPatchSetProposal{{patch_of(ws, "a.txt", "ALPHA\n"), patch_of(ws, "b.txt", "BEE\n")}, {}};
    p.grouped_changes = {PersistedChangeGroup{"g1", "A", "Change a", 1, {"a.txt"}}, PersistedChangeGroup{"g2", "B", "Change b", 1, {"b.txt"}}};
    p.checks = {PersistedCheckResult{"build", "passed", ""}};
    return p;
  }

  void stage(const std::string& id, const std::string& status, const PersistedReviewPacketPayload& payload,
             const std::string& workspace = "ws1") {
    // Inserts the row directly on the store pool, with no command involved, so a test can stage
    // any status. The payload is stored as write_review_packet_payload serializes it.
    auto done = runtime().pool().run([&](store::Connection& c) -> store::StoreResult<void> {
      auto st = TRY(c.prepare(
          "INSERT INTO review_packets (review_packet_id, workspace_id, thread_id, base_checkpoint_id, source_kind, status, "
          "created_at, updated_at, schema_version, payload_json) VALUES (?1, ?2, NULL, NULL, 'agent_run', ?3, "
          "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 4, ?4)"));
      TRYV(st.bind_text(1, id));
      TRYV(st.bind_text(2, workspace));
      TRYV(st.bind_text(3, status));
      TRYV(st.bind_text(4, write_review_packet_payload(payload)));
      return st.run();
    });
    ASSERT_TRUE(done) << done.error().message;
  }

  Row row(const std::string& id) {
    return runtime()
        .pool()
        .run([&](store::Connection& c) -> store::StoreResult<Row> {
          auto st = TRY(c.prepare("SELECT status, payload_json FROM review_packets WHERE review_packet_id = ?1"));
          TRYV(st.bind_text(1, id));
          // A missing row yields an empty Row instead of an error.
          if (!TRY(st.step())) return Row{};
          return Row{TRY(st.column_text(0)), TRY(st.column_text(1))};
        })
        .value();
  }

  PersistedReviewPacketPayload payload_of(const std::string& id) {
    return read_review_packet_payload(row(id).payload_json).value();
  }

  // Save points are looked up by a name built from the short stable key of the checkpoint id, and
  // the kind recorded for that checkpoint is returned.
  versioning::OpKind save_point_kind(const WorkspaceRecord& ws, const std::string& checkpoint_id) {
    auto store = versioning::VersioningStore::initialize(workspace_root_for_record(runtime(), ws).value()).value();
    return store.read_save_point("Review packet " + base::short_stable_key(checkpoint_id)).value().kind;
  }

  fs::path store_root_of_runtime() { return runtime().store_root(); }

  // apply passes an empty group list for a whole apply. apply_selected with an empty list is
  // refused (see the last check of RefusalsLeaveFilesAndRowUntouched).
  auto apply(const std::string& id) { return review_packet_apply(runtime(), ReviewPacketApplyReq{id, {}}); }
  auto apply_selected(const std::string& id, std::vector<std::string> groups) {
    return review_packet_apply_selected(runtime(), ReviewPacketApplyReq{id, std::move(groups)});
  }

  WorkspaceRecord ws_;
};

// A partial apply of g2, then a whole apply. The second call writes only the remaining g1 but
// reports both groups, and pre_checkpoint_id stays that of the first apply, so a discard can take
// back the whole series.
TEST_F(ReviewPacketApplyTest, SelectedThenRemainingKeepsTheFirstPreCheckpoint) {
  const std::string start = ws_.current_checkpoint_id;
  stage("p", "approved", two_groups(ws_));

  auto first = apply_selected("p", {"g2"});
  ASSERT_TRUE(first) << debug_form(first.error());
  EXPECT_EQ(first->applied_group_ids, std::vector<std::string>{"g2"});
  EXPECT_EQ(row("p").status, "partially_applied");
  EXPECT_EQ(read_file(ws_.managed_path / "a.txt"), "alpha\n");
  EXPECT_EQ(read_file(ws_.managed_path / "b.txt"), "BEE\n");
  // The partial apply records a post checkpoint of kind PartialApplyPacket on top of a pre
  // checkpoint of kind ApplyPacket, and the workspace moves to the post checkpoint.
  PersistedApplyRecord after_first = payload_of("p").last_apply.value();
  EXPECT_EQ(current().current_checkpoint_id, after_first.post_checkpoint_id);
  EXPECT_EQ(save_point_kind(ws_, *after_first.post_checkpoint_id), versioning::OpKind::PartialApplyPacket);
  EXPECT_EQ(save_point_kind(ws_, after_first.pre_checkpoint_id), versioning::OpKind::ApplyPacket);

  auto second = apply("p");
  ASSERT_TRUE(second) << debug_form(second.error());
  EXPECT_EQ(second->applied_group_ids, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(second->ui_state, UiStateDto::Success);
  EXPECT_EQ(row("p").status, "applied");
  EXPECT_EQ(read_file(ws_.managed_path / "a.txt"), "ALPHA\n");
  EXPECT_EQ(read_file(ws_.managed_path / "keep.txt"), "untouched\n");
  PersistedApplyRecord after_second = payload_of("p").last_apply.value();
  EXPECT_EQ(after_second.pre_checkpoint_id, after_first.pre_checkpoint_id);
  EXPECT_NE(after_second.post_checkpoint_id, after_first.post_checkpoint_id);
  EXPECT_EQ(save_point_kind(ws_, *after_second.post_checkpoint_id), versioning::OpKind::ApplyPacket);
  EXPECT_EQ(current().current_checkpoint_id, after_second.post_checkpoint_id);
  EXPECT_NE(start, after_second.post_checkpoint_id);

  // Nothing remains: a further apply and a terminal status are refused.
  EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(apply("p")));
}

// The selection g2, g1, g2 is sorted and made unique as g1, g2. Because it covers every group, the
// status becomes applied rather than partially_applied.
TEST_F(ReviewPacketApplyTest, SelectionIsSortedAndUniqueAndAmbiguityOnlyBlocksTheWholeApply) {
  PersistedReviewPacketPayload p = two_groups(ws_);
  stage("sorted", "approved", p);
  auto sorted = apply_selected("sorted", {"g2", "g1", "g2"});
  ASSERT_TRUE(sorted) << debug_form(sorted.error());
  EXPECT_EQ(sorted->applied_group_ids, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(row("sorted").status, "applied");

  WorkspaceRecord other = make_workspace("ws2", WorkspaceSourceModeDto::CopyIn);
  PersistedReviewPacketPayload twice = two_groups(other);
  // Making g2 target a.txt as well gives two groups for one file. The whole apply is refused as
  // GateBlocked, yet selecting g1 alone still applies.
  twice.grouped_changes[1].targets = {"a.txt"};
  stage("ambiguous", "approved", twice, "ws2");
  EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(apply("ambiguous")));
  auto one = apply_selected("ambiguous", {"g1"});
  ASSERT_TRUE(one) << debug_form(one.error());
  EXPECT_EQ(read_file(other.managed_path / "a.txt"), "ALPHA\n");
  EXPECT_EQ(row("ambiguous").status, "partially_applied");
}

// Each case stages a fresh packet with one change and makes the call. It checks the error kind
// against the start of debug_form, then checks that the row, the tree and the current checkpoint
// are all as before.
TEST_F(ReviewPacketApplyTest, RefusalsLeaveFilesAndRowUntouched) {
  struct Case {
    std::string name;
    std::string status;
    std::function<void(PersistedReviewPacketPayload&)> change;
    std::vector<std::string> selection;  // empty: apply
    std::string expected;                // error kind
  };
  // link.txt is a symbolic link to keep.txt, used by the link-target case.
  fs::create_symlink(ws_.managed_path / "keep.txt", ws_.managed_path / "link.txt");
  auto& ws = ws_;
  std::vector<Case> cases = {
      {"unrecorded before hash", "approved", [](auto& p) { std::get<PersistedPatchSetProposal>(p.proposal).patches[0].before_hash = "sha256:unrecorded"; }, {}, "BaseMoved"},
      {"moved checkpoint", "approved", [](auto& p) { p.base_checkpoint_id = "elsewhere"; }, {}, "BaseMoved"},
      {"unknown group", "approved", [](auto&) {}, {"nope"}, "GateBlocked"},
      {"approvals", "approved", [](auto& p) { p.approvals = {base::Json("x")}; }, {}, "GateBlocked"},
      {"unresolved conflict", "approved", [](auto& p) { p.conflicts = {base::parse_json(R"({"class":"x"})").value()}; }, {}, "GateBlocked"},
      {"no base", "approved", [](auto& p) { p.base_checkpoint_id = std::nullopt; }, {}, "GateBlocked"},
      {"draft", "draft", [](auto&) {}, {}, "GateBlocked"},
      {"link target", "approved", [&](auto& p) {
         // The patch's before hash matches the content behind the link, so the refusal comes from
         // the path being a link, not from a moved base.
         std::get<PersistedPatchSetProposal>(p.proposal).patches[0] = patch_of(ws, "link.txt", "x");
         std::get<PersistedPatchSetProposal>(p.proposal).patches[0].before_hash = review_file_hash("untouched\n");
         p.grouped_changes[0].targets = {"link.txt"};
       }, {}, "Forbidden"},
      {"a path into the repository, in another case", "approved", [&](auto& p) {
         // .Git differs from .git only in case and is still refused as Forbidden.
         std::get<PersistedPatchSetProposal>(p.proposal).patches[0] = patch_of(ws, ".Git/config", "[core]\n");
         p.grouped_changes[0].targets = {".Git/config"};
       }, {}, "Forbidden"},
      {"structured write with a selection", "approved", [](auto& p) {
         // With a selection given, a packet carrying structured writes is refused as GateBlocked.
         std::get<PersistedPatchSetProposal>(p.proposal).structured_writes = {PersistedStructuredWrite{"task", "do it", std::nullopt}};
       }, {"g1"}, "GateBlocked"},
  };
  const std::string before = tree(ws_);
  // Each case gets its own id (p0, p1, ...), so rows from earlier cases don't interfere.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    PersistedReviewPacketPayload p = two_groups(ws_);
    cases[i].change(p);
    std::string id = "p" + std::to_string(i);
    stage(id, cases[i].status, p);
    Row staged = row(id);
    auto answer = cases[i].selection.empty() ? apply(id) : apply_selected(id, cases[i].selection);
    ASSERT_FALSE(answer) << cases[i].name;
    // Only the leading kind name is compared: for example "BaseMoved" is matched against the same
    // number of characters at the start of the full text.
    EXPECT_EQ(debug_form(answer.error()).substr(0, cases[i].expected.size()), cases[i].expected)
        << cases[i].name << ": " << debug_form(answer.error());
    EXPECT_EQ(row(id), staged) << cases[i].name;
    EXPECT_EQ(tree(ws_), before) << cases[i].name;
    EXPECT_EQ(current().current_checkpoint_id, ws_.current_checkpoint_id) << cases[i].name;
  }
  // p0 is still staged as approved, yet an empty selection is refused outright.
  EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(apply_selected("p0", {})));
}

// After a partial apply, the remaining group is still checked against its before hash and its base
// checkpoint. A hand edit of a.txt, or a moved current checkpoint, makes the rest BaseMoved, and
// the partial row stays as it was.
TEST_F(ReviewPacketApplyTest, MovedFileOrMovedCheckpointAfterAPartialApplyIsBaseMoved) {
  stage("p", "approved", two_groups(ws_));
  ASSERT_TRUE(apply_selected("p", {"g2"}));
  const Row partial = row("p");

  write_file(ws_.managed_path / "a.txt", "edited by hand\n");
  EXPECT_TRUE(fails_with<ipc_error::BaseMoved>(apply("p")));
  EXPECT_EQ(row("p"), partial);
  // Putting the original text back clears the file mismatch, so the next refusal can come only
  // from the checkpoint.
  write_file(ws_.managed_path / "a.txt", "alpha\n");

  // A save point moves the workspace's current checkpoint.
  WorkspaceRecord now = current();
  // Setting the current checkpoint back to the initial one moves it away from the checkpoint the
  // partial apply recorded.
  ASSERT_TRUE(update_workspace_current_checkpoint(runtime(), now, ws_.initial_checkpoint_id));
  EXPECT_TRUE(fails_with<ipc_error::BaseMoved>(apply("p")));
  EXPECT_EQ(row("p"), partial);
  EXPECT_EQ(read_file(ws_.managed_path / "a.txt"), "alpha\n");
}

// A new file needs kMissingFileHash as its before hash. Structured writes land as files under
// structured/tasks, named from the short stable key of the packet id and the write's index (here
// 0).
TEST_F(ReviewPacketApplyTest, NewFilesNeedTheMissingHashAndStructuredWritesLandUnderStructured) {
  PersistedReviewPacketPayload p = two_groups(ws_);
  auto& set = std::get<PersistedPatchSetProposal>(p.proposal);
  set.patches.push_back(patch_of(ws_, "new.txt", "fresh\n"));
  set.structured_writes = {PersistedStructuredWrite{"task", "write the docs", std::nullopt}};
  p.grouped_changes[0].targets.push_back("new.txt");
  // ready_for_review is accepted for an apply, just like approved.
  stage("p", "ready_for_review", p);
  auto done = apply("p");
  ASSERT_TRUE(done) << debug_form(done.error());
  EXPECT_EQ(read_file(ws_.managed_path / "new.txt"), "fresh\n");
  std::string task = "structured/tasks/" + base::short_stable_key("p") + "-0.txt";
  EXPECT_EQ(read_file(ws_.managed_path / task), "write the docs");

  // The same creation against a workspace where new.txt now exists has moved.
  WorkspaceRecord other = make_workspace("ws2", WorkspaceSourceModeDto::CopyIn);
  PersistedReviewPacketPayload q = two_groups(other);
  std::get<PersistedPatchSetProposal>(q.proposal).patches.push_back(patch_of(other, "new.txt", "fresh\n"));
  q.grouped_changes[0].targets.push_back("new.txt");
  // new.txt is written after its patch recorded the missing hash, so the base no longer matches.
  write_file(other.managed_path / "new.txt", "already here\n");
  stage("q", "approved", q, "ws2");
  EXPECT_TRUE(fails_with<ipc_error::BaseMoved>(apply("q")));
}

// For each of rename, write and mkdir, fails the nth call for nth = 1, 2, ... until an apply sees
// no injected fault. Every failed attempt must leave the tree, the row and the current checkpoint
// as they were before.
TEST_F(ReviewPacketApplyTest, InjectedFaultsInWritebackOrCheckpointsLeaveTreeAndPacketAsBefore) {
  stage("p", "approved", two_groups(ws_));
  const std::string before_tree = tree(ws_);
  const Row before_row = row("p");
  for (base::fault::Op op : {base::fault::Op::rename, base::fault::Op::write, base::fault::Op::mkdir}) {
    bool succeeded = false;
    std::uint64_t failures = 0;
    for (std::uint64_t nth = 1; nth < 200 && !succeeded; ++nth) {
      std::expected<ReviewPacketApplyResp, IpcErrorDto> answer;
      std::uint64_t injected = 0;
      {
        // The plan is scoped, so injection stops before the checks below, which read files
        // themselves.
        base::fault::ScopedPlan plan({{op, nth, EIO}});
        answer = apply("p");
        injected = plan.injected();
      }
      // No injection means nth went past the apply's last call of this kind, so the apply must
      // succeed and the loop for this kind ends.
      if (injected == 0) {
        ASSERT_TRUE(answer) << base::fault::op_name(op) << " " << nth << ": " << debug_form(answer.error());
        succeeded = true;
        break;
      }
      ASSERT_FALSE(answer) << base::fault::op_name(op) << " " << nth << " failed yet the apply succeeded";
      ++failures;
      EXPECT_EQ(tree(ws_), before_tree) << base::fault::op_name(op) << " " << nth;
      EXPECT_EQ(row("p"), before_row) << base::fault::op_name(op) << " " << nth;
      EXPECT_EQ(current().current_checkpoint_id, ws_.current_checkpoint_id);
    }
    ASSERT_TRUE(succeeded) << base::fault::op_name(op);
    // The writeback renames each of the two files into place, and the checkpoints before and
    // after it write their snapshots: each of those was failed once.
    EXPECT_GE(failures, op == base::fault::Op::write ? 6u : 2u) << base::fault::op_name(op);
    // Take the apply back for the next kind of fault.
    ASSERT_TRUE(discard_review_packet(runtime(), "p"));
    EXPECT_EQ(tree(ws_), before_tree);
    // The discard marks the row discarded, so the status and the payload are set back to the
    // staged ones, and the checkpoint reset, before the next kind of fault.
    auto reset = runtime().pool().run([&](store::Connection& c) -> store::StoreResult<void> {
      auto st = TRY(c.prepare("UPDATE review_packets SET status = 'approved', payload_json = ?1 WHERE review_packet_id = 'p'"));
      TRYV(st.bind_text(1, before_row.payload_json));
      return st.run();
    });
    ASSERT_TRUE(reset);
    ASSERT_TRUE(update_workspace_current_checkpoint(runtime(), current(), ws_.current_checkpoint_id));
  }
}

// Renames 3 through 21 fail, so once the writeback's second rename fails, every undo rename fails
// too. The apply reports the failed put-back and the row stays as staged, while the journal left
// on disk lets the next apply settle things first.
TEST_F(ReviewPacketApplyTest, AFailedRestoreIsReportedAndSettledByTheNextClaim) {
  stage("p", "approved", two_groups(ws_));
  const Row staged = row("p");
  std::expected<ReviewPacketApplyResp, IpcErrorDto> answer;
  {
    // The writeback's second rename fails (the first file is in place by then), and so does
    // every rename after it: the writeback's own undo and the put-back of the apply's files.
    // The checkpoint before the apply makes one rename first (its stat cache; the tree and its
    // snapshot are unchanged).
    std::vector<base::fault::Rule> rules;
    for (std::uint64_t nth = 3; nth <= 21; ++nth) rules.push_back({base::fault::Op::rename, nth, EIO});
    base::fault::ScopedPlan plan(rules);
    answer = apply("p");
  }
  ASSERT_FALSE(answer);
  const std::string text = debug_form(answer.error());
  EXPECT_NE(text.find("putting back the files failed"), std::string::npos) << text;
  EXPECT_EQ(row("p"), staged);
  // The journal survives the failed restore; the next apply settles it and then applies.
  auto root = workspace_root_for_record(runtime(), ws_).value();
  // The journal sits in the .vandrels folder of the workspace root, not in the managed tree.
  EXPECT_TRUE(fs::exists(root / ".vandrels" / std::string(kReviewApplyJournalName)));
  auto again = apply("p");
  ASSERT_TRUE(again) << debug_form(again.error());
  // Settling consumed the journal, so it is gone after the successful apply.
  EXPECT_FALSE(fs::exists(root / ".vandrels" / std::string(kReviewApplyJournalName)));
}

// What a process killed after its writes leaves: a journal, the files written, the rows not.
// Answers the workspace's version store.
versioning::VersioningStore leave_interrupted_apply(AppRuntime& rt, const WorkspaceRecord& ws) {
  // Builds the on-disk state of an apply up to its file writes: a pre checkpoint, then a journal
  // naming packet p, workspace ws1, the base checkpoint and the pre checkpoint together with the
  // change to a.txt, and finally a.txt written. The row and the current checkpoint are never
  // updated.
  auto store = versioning::VersioningStore::initialize(workspace_root_for_record(rt, ws).value()).value();
  auto pre = create_apply_checkpoint(store, ws, ws.current_checkpoint_id, "pre-x", 1, versioning::OpKind::ApplyPacket);
  EXPECT_TRUE(pre) << debug_form(pre.error());
  const std::vector<writeback::CanonicalFileWrite> writes{{contracts::WorkspaceRelPath("a.txt"), "ALPHA\n"}};
  auto changes = changes_of_writes(ws.managed_path, writes);
  EXPECT_TRUE(changes);
  // The journal is written before a.txt changes, so whatever settles it later knows which file to
  // put back.
  EXPECT_TRUE(write_review_apply_journal(store, {"p", "ws1", ws.current_checkpoint_id, pre->manifest.id.text(), {}},
                                         changes.value_or(std::vector<FileChange>{})));
  write_file(ws.managed_path / "a.txt", "ALPHA\n");
  return store;
}

// The next apply first settles the journal, putting a.txt back, then applies normally. A discard
// afterwards returns the tree to its state before either apply.
TEST_F(ReviewPacketApplyTest, KilledBeforeTheRowsMovedIsUndoneByTheNextClaim) {
  stage("p", "approved", two_groups(ws_));
  const std::string before_tree = tree(ws_);
  auto store = leave_interrupted_apply(runtime(), ws_);

  auto answer = apply("p");
  ASSERT_TRUE(answer) << debug_form(answer.error());
  EXPECT_EQ(row("p").status, "applied");
  EXPECT_EQ(read_file(ws_.managed_path / "a.txt"), "ALPHA\n");
  ASSERT_TRUE(discard_review_packet(runtime(), "p"));
  EXPECT_EQ(tree(ws_), before_tree);
  EXPECT_FALSE(fs::exists(store.workspace_root() / ".vandrels" / std::string(kReviewApplyJournalName)));
}

TEST_F(ReviewPacketApplyTest, ASavePointFirstSettlesAnInterruptedApply) {
  stage("p", "approved", two_groups(ws_));
  const std::string before_tree = tree(ws_);
  auto store = leave_interrupted_apply(runtime(), ws_);

  // The save point must not capture the half-applied files as the user's own.
  auto saved = create_versioning_save_point(runtime(), VersioningSavePointReq{"ws1", "after the crash"});
  ASSERT_TRUE(saved) << debug_form(saved.error());
  // Creating the save point settled the journal first, so a.txt is back to its old text and the
  // row is still approved.
  EXPECT_EQ(tree(ws_), before_tree);
  EXPECT_EQ(row("p").status, "approved");
  EXPECT_FALSE(fs::exists(store.workspace_root() / ".vandrels" / std::string(kReviewApplyJournalName)));
}


// What a user keeps in a workspace that no checkpoint can hold: links (one dangling), a FIFO,
// an empty folder and a nested ".vandrels" folder.
void add_uncapturable_entries(const fs::path& managed) {
  fs::create_directories(managed / "linked-target");
  write_file(managed / "linked-target/t.txt", "target\n");
  fs::create_directory_symlink("linked-target", managed / "linked");
  fs::create_symlink("keep.txt", managed / "to-keep");
  fs::create_symlink("nowhere/at/all", managed / "dangling");
  // mkfifo returns 0 on success. An ASSERT inside a void helper returns only from the helper, so
  // the calling test goes on.
  ASSERT_EQ(::mkfifo((managed / "pipe").c_str(), 0600), 0);
  fs::create_directories(managed / "empty/inner");
  write_file(managed / "deep/.vandrels/x", "nested app folder\n");
}

// Two failing applies, each while the user has edits outside the packet. Only a.txt and the
// packet's new file may be put back; the links, the FIFO, the nested folders and the user's own
// changes must all stay.
TEST_F(ReviewPacketApplyTest, AFailedApplyPutsBackOnlyThePacketsFiles) {
  // The 40 bulk files would make a per-file restore show up in the operation counts checked below.
  for (int i = 0; i < 40; ++i) write_file(ws_.managed_path / ("bulk/f" + std::to_string(i) + ".txt"), "bulk\n");
  add_uncapturable_entries(ws_.managed_path);
  // The save point takes in the bulk files, and ws_ is refreshed to the new checkpoint so the
  // packets are based on it.
  ASSERT_TRUE(create_versioning_save_point(runtime(), VersioningSavePointReq{"ws1", "with bulk"}));
  ws_ = current();

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> patches;  // path, new text
    base::fault::Op op;
    std::uint64_t nth;
    std::vector<std::string> folders_made;  // by the writeback, left in place (empty)
  };
  const std::vector<Case> cases = {
      // Refused by the writeback: the second file lies below a linked folder.
      {"through a linked folder", {{"a.txt", "ALPHA\n"}, {"linked/t.txt", "through the link\n"}}, base::fault::Op::read, 1000, {}},
      // The second file's rename fails after the first one is in place (the checkpoint before
      // the apply renames its stat cache first); meanwhile the user works on other files.
      {"a failing rename", {{"a.txt", "ALPHA\n"}, {"new/n.txt", "new\n"}}, base::fault::Op::rename, 3, {"new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersistedReviewPacketPayload payload = two_groups(ws_);
    std::vector<PersistedFilePatch> patches;
    for (const auto& [path, text] : c.patches) patches.push_back(patch_of(ws_, path, text));
    payload.proposal = PersistedPatchSetProposal{patches, {}};
    payload.grouped_changes = {PersistedChangeGroup{"g1", "A", "Change", 1, {}}};
    for (const auto& [path, text] : c.patches) payload.grouped_changes[0].targets.push_back(path);
    const std::string id = std::string("p-") + c.name;
    stage(id, "approved", payload);

    // full_state maps each path to a string of kind and content. The user's two edits are added to
    // the expected map by hand, in the same format full_state gives for files.
    std::map<std::string, std::string> expected = test_support::full_state(ws_.managed_path);
    expected["user-new.txt"] = "file:420:made during the apply\n";
    expected["keep.txt"] = "file:420:edited during the apply\n";
    std::uint64_t renames_after = 0, writes_after = 0, mkdirs_after = 0;
    std::expected<ReviewPacketApplyResp, IpcErrorDto> answer;
    {
      std::optional<std::array<std::uint64_t, 3>> at_fault;
      base::fault::ScopedPlan* armed = nullptr;
      // The rule's callback makes the user's edits at the faulting call and records the operation
      // counts at that moment, so only the operations after the fault are counted.
      base::fault::ScopedPlan plan({{c.op, c.nth, EIO, false, [&] {
                                       write_file(ws_.managed_path / "user-new.txt", "made during the apply\n");
                                       write_file(ws_.managed_path / "keep.txt", "edited during the apply\n");
                                       at_fault = {armed->count(base::fault::Op::rename), armed->count(base::fault::Op::write),
                                                   armed->count(base::fault::Op::mkdir)};
                                     }}});
      // armed is set only after construction; the callback reads it later, during the apply.
      armed = &plan;
      if (c.op == base::fault::Op::read) {  // no fault: the user's edits happen before the apply
        write_file(ws_.managed_path / "user-new.txt", "made during the apply\n");
        write_file(ws_.managed_path / "keep.txt", "edited during the apply\n");
        at_fault = {0, 0, 0};
      }
      answer = apply(id);
      ASSERT_TRUE(at_fault);
      renames_after = plan.count(base::fault::Op::rename) - (*at_fault)[0];
      writes_after = plan.count(base::fault::Op::write) - (*at_fault)[1];
      mkdirs_after = plan.count(base::fault::Op::mkdir) - (*at_fault)[2];
    }
    ASSERT_FALSE(answer);
    // Exactly the tree before the apply plus the user's own changes: every link, the FIFO, the
    // empty folders and the nested ".vandrels" stay where they were.
    const std::map<std::string, std::string> live = test_support::full_state(ws_.managed_path);
    // Folders the writeback made are left in place, empty, and are not part of the put-back, so
    // their live entries are copied into the expected map.
    for (const std::string& folder : c.folders_made) {
      ASSERT_TRUE(live.contains(folder) && live.at(folder).starts_with("dir:")) << folder;
      expected[folder] = live.at(folder);  // left by the writeback, empty
    }
    EXPECT_EQ(live, expected);
    EXPECT_EQ(row(id).status, "approved");
    // Putting back two files takes a handful of operations, not one per file of the workspace.
    if (c.op != base::fault::Op::read) {
      EXPECT_LE(renames_after + writes_after + mkdirs_after, 6u) << renames_after << " " << writes_after << " " << mkdirs_after;
    }
    // The user's edits are reverted before the next case, so its expected state is the saved tree
    // again.
    write_file(ws_.managed_path / "keep.txt", "untouched\n");
    fs::remove(ws_.managed_path / "user-new.txt");
  }
  // The workspace works on: the packet that was refused for its linked folder stays refused, the
  // other one applies now.
  auto again = apply("p-a failing rename");
  ASSERT_TRUE(again) << debug_form(again.error());
  EXPECT_EQ(read_file(ws_.managed_path / "new/n.txt"), "new\n");
}

TEST_F(ReviewPacketApplyTest, SettlingAnInterruptedApplyKeepsWhatTheUserDidSince) {
  // After the kill, the file the apply wrote is as it left it, gone, or edited by the user.
  struct Case {
    const char* name;
    std::optional<std::string> a_after_crash;  // none: the user removed it
    std::string a_settled;
  };
  const std::vector<Case> cases = {
      {"as the apply left it", "ALPHA\n", "file:420:alpha\n"},
      {"removed since", std::nullopt, "file:420:alpha\n"},
      {"edited since", "my own words\n", "file:420:my own words\n"},
  };
  // The links and special files are saved into a checkpoint first, so settling has to keep them.
  add_uncapturable_entries(ws_.managed_path);
  ASSERT_TRUE(create_versioning_save_point(runtime(), VersioningSavePointReq{"ws1", "with links"}));
  ws_ = current();
  stage("p", "approved", two_groups(ws_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // expected is taken before the interrupted apply, so a.txt must settle back to it unless the
    // user edited it since.
    std::map<std::string, std::string> expected = test_support::full_state(ws_.managed_path);
    auto store = leave_interrupted_apply(runtime(), ws_);
    if (c.a_after_crash)
      write_file(ws_.managed_path / "a.txt", *c.a_after_crash);
    else
      fs::remove(ws_.managed_path / "a.txt");
    // What the user did after the crash, outside the packet.
    write_file(ws_.managed_path / "later.txt", "made after the crash\n");
    write_file(ws_.managed_path / "b.txt", "bee, edited\n");
    fs::create_symlink("later.txt", ws_.managed_path / "later-link");
    expected["later.txt"] = "file:420:made after the crash\n";
    expected["b.txt"] = "file:420:bee, edited\n";
    expected["later-link"] = "link:later.txt";
    // a.txt settles to its old text whether it was left as written or removed, but an edit by the
    // user is kept.
    expected["a.txt"] = c.a_settled;

    // Start-up settles it, before any command runs.
    auto restarted = AppRuntime::initialize(store_root_of_runtime());
    ASSERT_TRUE(restarted) << debug_form(restarted.error());
    EXPECT_EQ(test_support::full_state(ws_.managed_path), expected);
    EXPECT_FALSE(fs::exists(store.workspace_root() / ".vandrels" / std::string(kReviewApplyJournalName)));
    EXPECT_FALSE(fs::exists(store.workspace_root() / ".vandrels" / std::string(kReviewApplyJournalFilesName)));
    EXPECT_EQ(row("p").status, "approved");
    EXPECT_EQ(current().current_checkpoint_id, ws_.current_checkpoint_id);

    // Restores a.txt and b.txt and removes the later files, so the next case starts from the saved
    // tree.
    write_file(ws_.managed_path / "a.txt", "alpha\n");
    write_file(ws_.managed_path / "b.txt", "bee\n");
    fs::remove(ws_.managed_path / "later.txt");
    fs::remove(ws_.managed_path / "later-link");
  }
  // Every command works on: the apply goes through and is discarded again.
  ASSERT_TRUE(apply("p"));
  ASSERT_TRUE(discard_review_packet(runtime(), "p"));
  EXPECT_EQ(read_file(ws_.managed_path / "a.txt"), "alpha\n");
}

TEST_F(ReviewPacketApplyTest, DiscardKeepsLinksSpecialFilesAndFoldersMadeAfterTheApply) {
  stage("p", "approved", two_groups(ws_));
  ASSERT_TRUE(apply("p"));
  add_uncapturable_entries(ws_.managed_path);
  // The links, the FIFO and the empty folders are invisible to the check that the tree is still
  // the applied one; only the linked folder's file is not, so it goes into the applied tree too.
  fs::remove_all(ws_.managed_path / "linked-target");
  // Only empty folders remain under linked-target and deep, so no file in them can differ from the
  // applied tree.
  fs::create_directories(ws_.managed_path / "linked-target");
  fs::remove_all(ws_.managed_path / "deep");
  fs::create_directories(ws_.managed_path / "deep/.vandrels");
  std::map<std::string, std::string> expected = test_support::full_state(ws_.managed_path);
  expected["a.txt"] = "file:420:alpha\n";
  expected["b.txt"] = "file:420:bee\n";
  auto discarded = review_packet_discard(runtime(), PacketReq{"p"});
  ASSERT_TRUE(discarded) << debug_form(discarded.error());
  EXPECT_EQ(test_support::full_state(ws_.managed_path), expected);
  EXPECT_EQ(row("p").status, "discarded");
}

// Three paths past the bounds: 600 nested d folders, a 260-character name, and a single
// 5000-character component. Each must be refused before anything is created, not even the first d
// folder.
TEST_F(ReviewPacketApplyTest, PathsPastTheBoundsAreRefusedBeforeAnythingIsWritten) {
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "d/";
  const std::vector<std::string> paths = {deep + "x.txt", std::string(256, 'n') + ".txt", std::string(5000, 'a')};
  const std::string before_tree = tree(ws_);
  for (const std::string& path : paths) {
    PersistedReviewPacketPayload payload = two_groups(ws_);
    payload.proposal = PersistedPatchSetProposal{{patch_of(ws_, "a.txt", "ALPHA\n"), PersistedFilePatch{}}, {}};
    auto& far = std::get<PersistedPatchSetProposal>(payload.proposal).patches[1];
    far.path = path;
    far.new_text = "far\n";
    // kMissingFileHash marks the far file as new, so the refusal can only come from its path.
    far.before_hash = std::string(kMissingFileHash);
    payload.grouped_changes = {PersistedChangeGroup{"g1", "A", "Change", 1, {"a.txt", path}}};
    stage("far", "approved", payload);
    EXPECT_FALSE(apply("far")) << path.size();
    EXPECT_FALSE(fs::exists(ws_.managed_path / "d"));
    EXPECT_EQ(tree(ws_), before_tree);
    // The rows are cleared between cases because every case reuses the id far.
    ASSERT_TRUE(runtime().pool().run([](store::Connection& c) { return c.execute("DELETE FROM review_packets"); }));
  }
  // And the workspace works on.
  stage("p", "approved", two_groups(ws_));
  EXPECT_TRUE(apply("p"));
}

// Two partial applies make a series. The discard goes back to the first pre checkpoint, but only
// while the tree and the current checkpoint are still the ones the last apply left.
TEST_F(ReviewPacketApplyTest, DiscardTakesBackTheWholeSeriesUnlessSomethingHappenedSince) {
  const std::string before_tree = tree(ws_);
  stage("p", "approved", two_groups(ws_));
  ASSERT_TRUE(apply_selected("p", {"g2"}));
  ASSERT_TRUE(apply_selected("p", {"g1"}));
  const Row applied = row("p");
  EXPECT_EQ(applied.status, "applied");

  // An edit since the apply: refused, the edit kept.
  write_file(ws_.managed_path / "keep.txt", "my edit\n");
  EXPECT_TRUE(fails_with<ipc_error::BaseMoved>(review_packet_discard(runtime(), PacketReq{"p"})));
  EXPECT_EQ(read_file(ws_.managed_path / "keep.txt"), "my edit\n");
  EXPECT_EQ(row("p"), applied);
  write_file(ws_.managed_path / "keep.txt", "untouched\n");

  // A save point since the apply: refused.
  WorkspaceRecord now = current();
  const std::string post = now.current_checkpoint_id;
  ASSERT_TRUE(update_workspace_current_checkpoint(runtime(), now, ws_.initial_checkpoint_id));
  EXPECT_TRUE(fails_with<ipc_error::BaseMoved>(review_packet_discard(runtime(), PacketReq{"p"})));
  EXPECT_EQ(row("p"), applied);
  ASSERT_TRUE(update_workspace_current_checkpoint(runtime(), current(), post));

  // Files under .vandrels are kept through the discard and are not counted as an edit since the
  // apply.
  write_file(ws_.managed_path / ".vandrels/sessions/s1.txt", "session state\n");
  auto discarded = review_packet_discard(runtime(), PacketReq{"p"});
  ASSERT_TRUE(discarded) << debug_form(discarded.error());
  EXPECT_EQ(discarded->ui_state, UiStateDto::Success);
  EXPECT_EQ(read_file(ws_.managed_path / ".vandrels/sessions/s1.txt"), "session state\n");
  EXPECT_EQ(tree(ws_), before_tree);
  EXPECT_EQ(current().current_checkpoint_id, payload_of("p").last_apply->pre_checkpoint_id);
  EXPECT_EQ(row("p").status, "discarded");
  EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(apply("p")));
  // Discarding a packet that is already discarded succeeds again.
  EXPECT_TRUE(review_packet_discard(runtime(), PacketReq{"p"}));  // again
}

// A draft is discarded with no file changes, and an unknown id is NotFound. An applied row with no
// last_apply record is an internal error that leaves the row applied.
TEST_F(ReviewPacketApplyTest, DiscardOfUnappliedOrBrokenPackets) {
  stage("draft", "draft", two_groups(ws_));
  const std::string before = tree(ws_);
  ASSERT_TRUE(review_packet_discard(runtime(), PacketReq{"draft"}));
  EXPECT_EQ(row("draft").status, "discarded");
  EXPECT_EQ(tree(ws_), before);
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(review_packet_discard(runtime(), PacketReq{"nope"})));

  PersistedReviewPacketPayload lost = two_groups(ws_);
  stage("lost", "applied", lost);
  auto missing = review_packet_discard(runtime(), PacketReq{"lost"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(debug_form(missing.error()), debug_form(IpcErrorDto::internal("missing review packet apply metadata")));
  EXPECT_EQ(row("lost").status, "applied");
}

// For an in-place workspace the managed path is the user's src folder. Comparing inode numbers
// shows the discard restored the files inside that folder without replacing the folder itself.
TEST_F(ReviewPacketApplyTest, InPlaceWorkspaceIsRestoredWhereItStands) {
  WorkspaceRecord own = make_workspace("own", WorkspaceSourceModeDto::ReferenceInPlace);
  ASSERT_EQ(own.managed_path, in("src"));
  struct stat folder_before {};
  ASSERT_EQ(::stat(own.managed_path.c_str(), &folder_before), 0);
  const std::string before = tree(own);
  stage("p", "approved", two_groups(own), "own");
  ASSERT_TRUE(apply("p"));
  EXPECT_EQ(read_file(in("src/a.txt")), "ALPHA\n");
  auto discarded = review_packet_discard(runtime(), PacketReq{"p"});
  ASSERT_TRUE(discarded) << debug_form(discarded.error());
  EXPECT_EQ(tree(own), before);
  struct stat folder_after {};
  ASSERT_EQ(::stat(own.managed_path.c_str(), &folder_after), 0);
  EXPECT_EQ(folder_after.st_ino, folder_before.st_ino);  // the user's folder itself was never swapped
}

TEST_F(ReviewPacketApplyTest, ConcurrentCallsOnOneWorkspace) {
  // While another operation holds the claim, neither apply nor discard waits or changes anything.
  stage("p", "approved", two_groups(ws_));
  const Row staged = row("p");
  {
    // The claim is held until held goes out of scope at the end of this block.
    auto held = runtime().claim_workspace_apply(contracts::WorkspaceId("ws1"));
    ASSERT_TRUE(held);
    // While the claim is held, both calls fail at once with Conflict.
    EXPECT_TRUE(fails_with<ipc_error::Conflict>(apply("p")));
    EXPECT_TRUE(fails_with<ipc_error::Conflict>(review_packet_discard(runtime(), PacketReq{"p"})));
    EXPECT_EQ(row("p"), staged);
  }
  // Racing for real: exactly one of an apply and a discard started together takes effect.
  std::latch go(2);
  std::expected<ReviewPacketApplyResp, IpcErrorDto> applied;
  std::expected<EmptyResp, IpcErrorDto> discarded;
  std::thread a([&] { go.arrive_and_wait(); applied = apply("p"); });
  std::thread d([&] { go.arrive_and_wait(); discarded = review_packet_discard(runtime(), PacketReq{"p"}); });
  a.join();
  d.join();
  if (applied && discarded) {
    // The discard ran after the apply completed and took it back: a sequence, not a race.
    EXPECT_EQ(read_file(ws_.managed_path / "a.txt"), "alpha\n");
  } else {
    ASSERT_TRUE(applied || discarded);
    if (applied) {
      EXPECT_TRUE(fails_with<ipc_error::Conflict>(discarded)) << debug_form(discarded.error());
      EXPECT_EQ(row("p").status, "applied");
    } else {
      // When the discard wins, the apply fails either with Conflict, having met the discard's
      // claim, or with GateBlocked, having read the discarded status.
      EXPECT_TRUE(fails_with<ipc_error::Conflict>(applied) || fails_with<ipc_error::GateBlocked>(applied))
          << debug_form(applied.error());
      EXPECT_EQ(row("p").status, "discarded");
      EXPECT_EQ(read_file(ws_.managed_path / "a.txt"), "alpha\n");
    }
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
