// Listing and getting Review packets on real stores: rows staged the way a producer writes
// them, crafted rows a producer never writes, and the previews read from real workspace files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ipc/review_packets/review_packet_list.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::RuntimeFixture;
using testing::write_file;

// Each group gets the label "Group " plus its id, an empty third field and 1 as its fourth.
PersistedChangeGroup group(std::string id, std::vector<std::string> targets) {
  return PersistedChangeGroup{id, "Group " + id, "", 1, std::move(targets)};
}

// Only path and new text are set; every other field of the patch keeps its default value.
PersistedFilePatch patch(std::string path, std::string new_text) {
  PersistedFilePatch p;
  p.path = std::move(path);
  p.new_text = std::move(new_text);
  return p;
}

// Test-only helper; it calls value() on the parse result, so it is meant only for JSON literals
// that parse.
base::Json json(std::string_view text) { return base::parse_json(text).value(); }

class ReviewPacketListTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/a.txt"), "alpha\nbeta\n");
    write_file(in("src/b.txt"), "bee\n");
    // A copy-in workspace ws1 whose managed copy holds a.txt and b.txt, so previews read those
    // contents.
    auto created = create_workspace_with_source_mode(runtime(), "ws1", "One", in("src"), WorkspaceSourceModeDto::CopyIn);
    ASSERT_TRUE(created) << debug_form(created.error());
    ws_ = *created;
  }

  // A ready patch-set payload on the workspace's current checkpoint: groups g1 (a.txt) and g2
  // (b.txt), one passed check, no conflicts, no approvals.
  PersistedReviewPacketPayload ready_payload() const {
    PersistedReviewPacketPayload p;
    p.base_checkpoint_id = ws_.current_checkpoint_id;
    p.proposal = PersistedPatchSetProposal{{patch("a.txt", "alpha\nBETA\n"), patch("b.txt", "BEE\n")}, {}};
    p.grouped_changes = {group("g1", {"a.txt"}), group("g2", {"b.txt"})};
    p.checks = {PersistedCheckResult{"build", "passed", "ok"}};
    return p;
  }

  // Inserts a row as a producer does; without_fk lets a test stage a row whose workspace row
  // is gone, which the store's cascade otherwise prevents.
  void stage(std::string id, std::string status, std::string payload_json, std::string workspace = "ws1",
             bool without_fk = false) {
    auto done = runtime().pool().run([&](store::Connection& c) -> store::StoreResult<void> {
      // Turning foreign keys off for this one connection lets a row name a workspace id, such as
      // "ghost", that has no workspace row; they are turned back on after the insert.
      if (without_fk) TRYV(c.execute("PRAGMA foreign_keys = OFF"));
      auto st = TRY(c.prepare(
          "INSERT INTO review_packets (review_packet_id, workspace_id, thread_id, base_checkpoint_id, source_kind, status, "
          "created_at, updated_at, schema_version, payload_json) VALUES (?1, ?2, NULL, NULL, 'agent_run', ?3, "
          "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 4, ?4)"));
      TRYV(st.bind_text(1, id));
      TRYV(st.bind_text(2, workspace));
      TRYV(st.bind_text(3, status));
      TRYV(st.bind_text(4, payload_json));
      TRYV(st.run());
      if (without_fk) TRYV(c.execute("PRAGMA foreign_keys = ON"));
      return {};
    });
    ASSERT_TRUE(done) << done.error().message;
  }
  // Overload that serializes a payload the way a producer would, always into ws1 with foreign keys
  // on.
  void stage(std::string id, std::string status, const PersistedReviewPacketPayload& payload) {
    stage(std::move(id), std::move(status), write_review_packet_payload(payload));
  }

  ReviewPacketSummaryDto get(const std::string& id) {
    auto got = review_packet_get(runtime(), PacketReq{id});
    EXPECT_TRUE(got) << debug_form(got.error());
    // After recording the failure it returns an empty summary, so the assertions that follow fail
    // instead of dereferencing an empty optional.
    if (!got || !got->packet) {
      ADD_FAILURE() << "no packet " << id;
      return {};
    }
    EXPECT_EQ(got->ui_state, UiStateDto::Success);
    return *got->packet;
  }

  // Returns only packet ids, in the order the list call gives them, so tests compare both
  // membership and order.
  std::vector<std::string> ids(const ReviewPacketListReq& req) {
    auto listed = review_packet_list(runtime(), req);
    EXPECT_TRUE(listed) << debug_form(listed.error());
    std::vector<std::string> out;
    if (listed)
      for (const auto& p : listed->packets) out.push_back(p.packet_id);
    return out;
  }

  WorkspaceRecord ws_;
};

TEST_F(ReviewPacketListTest, ReadySummaryHasNoBlockAndPreviewsTheCurrentFiles) {
  stage("p1", "ready_for_review", ready_payload());
  ReviewPacketSummaryDto s = get("p1");
  EXPECT_EQ(s.apply_blocked_reason, std::nullopt);
  EXPECT_EQ(s.apply_blocked_code, std::nullopt);
  EXPECT_FALSE(s.stale);
  EXPECT_EQ(s.base_checkpoint_id, ws_.current_checkpoint_id);
  EXPECT_EQ(s.current_checkpoint_id, ws_.current_checkpoint_id);
  ASSERT_EQ(s.file_diffs.size(), 2u);
  EXPECT_EQ(s.file_diffs[0].path, "a.txt");
  EXPECT_EQ(s.file_diffs[0].group_ids, std::vector<std::string>{"g1"});
  // The preview hunk pairs the managed file's current text with the patch's new text; old_len 2
  // counts the two lines of "alpha\nbeta\n".
  const auto& hunk = s.file_diffs[0].hunks.at(0);
  EXPECT_TRUE(hunk.old_exists);
  EXPECT_EQ(hunk.old_text, "alpha\nbeta\n");
  EXPECT_EQ(hunk.old_len, 2u);
  EXPECT_EQ(hunk.new_text, "alpha\nBETA\n");
  ASSERT_EQ(s.grouped_changes.size(), 2u);
  EXPECT_EQ(s.grouped_changes[1].group_id, "g2");
}

TEST_F(ReviewPacketListTest, CraftedRowsStillListWithTheReducedOrPresetReason) {
  // The first row's payload does not parse and the second points at a workspace that doesn't
  // exist; neither stops listing, and each comes back with a preset block reason.
  stage("p-bad", "ready_for_review", "{not json", "ws1");
  stage("p-ghost", "draft", write_review_packet_payload(ready_payload()), "ghost", /*without_fk=*/true);
  auto listed = review_packet_list(runtime(), {});
  ASSERT_TRUE(listed) << debug_form(listed.error());
  ASSERT_EQ(listed->packets.size(), 2u);
  const auto& bad = listed->packets[0];
  EXPECT_EQ(bad.packet_id, "p-bad");
  EXPECT_EQ(bad.apply_blocked_reason, "Packet details unavailable");
  EXPECT_EQ(bad.apply_blocked_code, "packet_details_unavailable");
  EXPECT_FALSE(bad.stale);
  // With the payload unreadable there is no base, so base is empty, while current still comes from
  // the ws1 workspace row.
  EXPECT_EQ(bad.base_checkpoint_id, "");
  EXPECT_EQ(bad.current_checkpoint_id, ws_.current_checkpoint_id);
  EXPECT_TRUE(bad.grouped_changes.empty() && bad.checks.empty() && bad.file_diffs.empty());
  const auto& ghost = listed->packets[1];
  EXPECT_EQ(ghost.apply_blocked_reason, "Workspace unavailable");
  EXPECT_EQ(ghost.apply_blocked_code, "workspace_unavailable");
  // With no workspace there is no current checkpoint, and the previews have no old side even
  // though the patched files exist in ws1.
  EXPECT_EQ(ghost.current_checkpoint_id, std::nullopt);
  EXPECT_FALSE(ghost.stale);
  ASSERT_EQ(ghost.file_diffs.size(), 2u);
  EXPECT_FALSE(ghost.file_diffs[0].hunks.at(0).old_exists);
}

TEST_F(ReviewPacketListTest, FiltersAreExactAndAnUnsafeWorkspaceIsRefusedBeforeTheStore) {
  stage("p1", "ready_for_review", ready_payload());
  stage("p2", "approved", ready_payload());
  struct Case {
    std::optional<std::string> unit;
    std::optional<std::string> status;
    std::vector<std::string> expected;
  };
  // Status filters compare raw strings: "readyForReview" and "" match nothing here, while a
  // missing filter matches all rows.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"p1", "p2"}},
      {std::nullopt, "ready_for_review", {"p1"}},
      {std::nullopt, "readyForReview", {}},
      {std::nullopt, "", {}},
      {"ws1", "approved", {"p2"}},
      {"ws1", std::nullopt, {"p1", "p2"}},
      {"ws2", std::nullopt, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(ReviewPacketListReq{c.unit, c.status}), c.expected)
        << c.unit.value_or("-") << " / " << c.status.value_or("-");
  // A workspace id that is empty or holds a slash or dot-dot is refused as Forbidden, per the
  // test's name, before the store is queried.
  for (std::string unsafe : {"../x", "a/b", ""}) {
    auto refused = review_packet_list(runtime(), ReviewPacketListReq{unsafe, std::nullopt});
    ASSERT_FALSE(refused) << unsafe;
    EXPECT_TRUE(std::holds_alternative<ipc_error::Forbidden>(refused.error())) << debug_form(refused.error());
  }
  // An unknown id is not an error: the call succeeds with no packet and the Idle state.
  auto unknown = review_packet_get(runtime(), PacketReq{"nope"});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->packet, std::nullopt);
  EXPECT_EQ(unknown->ui_state, UiStateDto::Idle);
}

TEST_F(ReviewPacketListTest, GateTakesTheFirstReasonThatApplies) {
  // Each case starts from the ready payload and changes one or two fields, so its expected reason
  // comes from those changes alone.
  auto with = [&](auto change) {
    PersistedReviewPacketPayload p = ready_payload();
    change(p);
    return p;
  };
  // A conflict without a resolution counts as unresolved; the last case shows that an autoResolved
  // resolution clears the block.
  const base::Json unresolved = json(R"({"id":"c1","class":"baseMoved"})");
  const base::Json approval = json(R"({"by":"someone"})");
  struct Case {
    std::string name;
    std::string status;
    PersistedReviewPacketPayload payload;
    std::optional<std::string> reason;
    std::optional<std::string> code;
  };
  // Cases pair conditions to fix the order of the checks: a status that isn't ready, then a moved
  // base, a bad path, conflicts, approvals, check results, a missing base and shared targets.
  // "readyForReview" is accepted by the gate even though the list filter treats it as a different
  // string.
  std::vector<Case> cases = {
      {"open is not ready", "open", ready_payload(), "Packet is not ready", "packet_not_ready"},
      {"camel ready", "readyForReview", ready_payload(), std::nullopt, std::nullopt},
      {"applied is not ready", "applied", ready_payload(), "Packet is not ready", "packet_not_ready"},
      {"stale beats conflicts", "approved",
       with([&](auto& p) { p.base_checkpoint_id = "elsewhere"; p.conflicts = {unresolved}; }), "Base moved", "base_moved"},
      {"bad path beats conflicts", "approved",
       with([&](auto& p) {
         // A path inside the .vandrels folder blocks as an invalid review path, before the
         // conflict also added here is considered.
         std::get<PersistedPatchSetProposal>(p.proposal).patches.push_back(patch(".vandrels/state.json", "x"));
         p.conflicts = {unresolved};
       }),
       "Invalid review path", "invalid_review_path"},
      {"conflicts beat approvals", "approved", with([&](auto& p) { p.conflicts = {unresolved}; p.approvals = {approval}; }),
       "Conflicts need choices", "conflicts_need_choices"},
      {"approvals beat checks", "approved",
       with([&](auto& p) { p.approvals = {approval}; p.checks[0].status = "failed"; }), "Approval required", "approval_required"},
      {"a failed check", "approved", with([&](auto& p) { p.checks[0].status = "failed"; }),
       "Correctness checks need confirmation", "correctness_checks_need_confirmation"},
      {"a check without status", "approved", with([&](auto& p) { p.checks[0].status = std::nullopt; }),
       "Correctness checks need confirmation", "correctness_checks_need_confirmation"},
      {"conflict without base", "approved", with([&](auto& p) { p.base_checkpoint_id = std::nullopt; p.conflicts = {unresolved}; }),
       "Conflicts need choices", "conflicts_need_choices"},
      {"no base", "approved", with([&](auto& p) { p.base_checkpoint_id = std::nullopt; }), "Packet base unavailable",
       "packet_base_unavailable"},
      {"ambiguous", "approved", with([&](auto& p) { p.grouped_changes[1].targets.push_back("a.txt"); }),
       "Ambiguous change groups", "ambiguous_change_groups"},
      {"resolved conflict", "approved",
       with([&](auto& p) { p.conflicts = {json(R"({"resolution":{"kind":"autoResolved","rendered":"x"}})")}; }),
       std::nullopt, std::nullopt},
  };
  // All rows are staged first and read back afterwards, so each get runs with every other case's
  // row in the store.
  for (std::size_t i = 0; i < cases.size(); ++i) stage("p" + std::to_string(i), cases[i].status, cases[i].payload);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ReviewPacketSummaryDto s = get("p" + std::to_string(i));
    EXPECT_EQ(s.apply_blocked_reason, cases[i].reason) << cases[i].name;
    EXPECT_EQ(s.apply_blocked_code, cases[i].code) << cases[i].name;
  }
  // The preset reason comes before the status.
  EXPECT_EQ(review_packet_apply_blocked_reason("draft", true, true, std::string("Workspace unavailable"), true, {}, {}),
            "Workspace unavailable");
  // A reason outside the known set maps to "unknown", while the package lifecycle reason gets its
  // own snake_case code.
  EXPECT_EQ(review_packet_apply_blocked_code("Tabular packet Apply is not implemented"), "unknown");
  EXPECT_EQ(review_packet_apply_blocked_code("Package lifecycle Apply is not implemented"),
            "package_lifecycle_apply_is_not_implemented");
}

TEST_F(ReviewPacketListTest, PartiallyAppliedHidesAppliedGroupsAndSortsTheirIds) {
  PersistedReviewPacketPayload p = ready_payload();
  p.grouped_changes.push_back(group("g3", {"a.txt", "c.txt"}));
  p.grouped_changes[0].targets = {"x.txt"};
  std::get<PersistedPatchSetProposal>(p.proposal).patches.push_back(patch("c.txt", "sea\n"));
  // The applied group ids are stored unsorted and with a repeat; the summary shows {"g1","g2"},
  // sorted and with the repeat dropped.
  p.last_apply = PersistedApplyRecord{"pre", ws_.current_checkpoint_id, {"g2", "g1", "g2"}};
  stage("partial", "partially_applied", p);
  // The same payload under "approved" shows that applied groups are hidden only for the
  // partially_applied status.
  stage("approved", "approved", p);
  ReviewPacketSummaryDto partial = get("partial");
  EXPECT_EQ(partial.applied_group_ids, (std::vector<std::string>{"g1", "g2"}));
  ASSERT_EQ(partial.grouped_changes.size(), 1u);
  EXPECT_EQ(partial.grouped_changes[0].group_id, "g3");
  // a.txt is named by g3 only now; b.txt only by the applied g2; c.txt by g3.
  std::vector<std::string> shown;
  // b.txt is left out because its only group, g2, is applied; g1 now targets x.txt, which has no
  // patch, so it adds no diff.
  for (const auto& d : partial.file_diffs) shown.push_back(d.path + ":" + (d.group_ids.empty() ? "" : d.group_ids[0]));
  EXPECT_EQ(shown, (std::vector<std::string>{"a.txt:g3", "c.txt:g3"}));
  ReviewPacketSummaryDto approved = get("approved");
  EXPECT_TRUE(approved.applied_group_ids.empty());
  EXPECT_EQ(approved.grouped_changes.size(), 3u);
}

TEST_F(ReviewPacketListTest, PreviewsNeverFollowLinksNorOpenSpecialFiles) {
  const fs::path managed = ws_.managed_path;
  fs::create_directories(temp_ / "outside");
  write_file(temp_ / "outside/secret.txt", "secret\n");
  fs::create_symlink(temp_ / "outside/secret.txt", managed / "link.txt");
  fs::create_directory_symlink(temp_ / "outside", managed / "linked-dir");
  ASSERT_EQ(::mkfifo((managed / "fifo.txt").c_str(), 0600), 0);
  // The old side is cut at 65535 bytes and the new side at 65536 because a cut at 65536 on the old
  // side would fall inside the two-byte character written at 65535, so that cut falls back one
  // byte.
  std::string big(100000, 'x');
  big.replace(65535, 2, "\xC3\xA9");  // a two-byte character across the cut
  write_file(managed / "big.txt", big);
  // A file whose bytes aren't valid UTF-8 is still previewed; the expected old text shows the bad
  // byte replaced rather than the file dropped.
  write_file(managed / "latin1.txt", "caf\xE9\n");

  PersistedReviewPacketPayload p = ready_payload();
  auto& patches = std::get<PersistedPatchSetProposal>(p.proposal).patches;
  // The first four patches hit a symlink, a path through a symlinked folder, a fifo and a file
  // that doesn't exist; each preview shows no old side, and the fifo is never opened.
  patches = {patch("link.txt", "n"), patch("linked-dir/secret.txt", "n"), patch("fifo.txt", "n"), patch("missing.txt", "n"),
             patch("big.txt", std::string(100000, 'y') + "\n\n"), patch("latin1.txt", "n")};
  p.grouped_changes = {};
  stage("p", "approved", p);
  ReviewPacketSummaryDto s = get("p");
  ASSERT_EQ(s.file_diffs.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    const auto& h = s.file_diffs[static_cast<std::size_t>(i)].hunks.at(0);
    EXPECT_FALSE(h.old_exists) << s.file_diffs[static_cast<std::size_t>(i)].path;
    EXPECT_EQ(h.old_text, "");
    EXPECT_EQ(h.old_len, 0u);
    EXPECT_TRUE(h.new_exists);
  }
  const auto& bigh = s.file_diffs[4].hunks.at(0);
  EXPECT_TRUE(bigh.old_exists);
  EXPECT_EQ(bigh.old_text.size(), 65535u);
  EXPECT_EQ(bigh.new_text.size(), 65536u);
  // new_len counts the lines of the whole new text, a long line and an empty one, not the cut
  // preview.
  EXPECT_EQ(bigh.new_len, 2u);
  EXPECT_EQ(s.file_diffs[5].hunks.at(0).old_text, "caf\xEF\xBF\xBD\n");

  // The same packet off its base shows no old side at all, even for files that exist.
  p.base_checkpoint_id = "another";
  patches = {patch("a.txt", "n")};
  stage("stale", "approved", p);
  ReviewPacketSummaryDto stale = get("stale");
  EXPECT_TRUE(stale.stale);
  EXPECT_FALSE(stale.file_diffs.at(0).hunks.at(0).old_exists);
}

TEST(ReviewPacketConflictDtoTest, LabelsIdsAndPaths) {
  struct Case {
    std::size_t index;
    std::string conflict;
    std::string id, label, path;
    bool resolved;
  };
  // The fallback id is "conflict-" plus index plus one, so index 2 gives "conflict-3"; the label
  // defaults to "Base moved" and the path to "Review packet base".
  const Case cases[] = {
      {2, R"({"kind":"baseMoved"})", "conflict-3", "Base moved", "Review packet base", false},
      {0, R"({"id":"c","class":"base_moved","at":"x.txt"})", "c", "Base moved", "x.txt", false},
      {0, R"({"class":"Base Moved"})", "conflict-1", "Base  moved", "Review packet base", false},
      {0, R"({"class":"   "})", "conflict-1", "Conflict", "Review packet base", false},
      {0, R"({"class":7,"kind":"textEdit","path":3})", "conflict-1", "Base moved", "Review packet base", false},
      {0, R"([1,2])", "conflict-1", "Base moved", "Review packet base", false},
      {0, R"({"resolution":{"kind":"take_ours"}})", "conflict-1", "Base moved", "Review packet base", false},
      {0, R"({"resolution":{"kind":"takeOurs"},"choices":[1,2]})", "conflict-1", "Base moved", "Review packet base", true},
  };
  for (const auto& c : cases) {
    ReviewPacketConflictDto dto = review_packet_conflict_dto(c.index, json(c.conflict));
    EXPECT_EQ(dto.conflict_id, c.id) << c.conflict;
    EXPECT_EQ(dto.class_label, c.label) << c.conflict;
    EXPECT_EQ(dto.path, c.path) << c.conflict;
    EXPECT_EQ(dto.resolved, c.resolved) << c.conflict;
  }
  EXPECT_EQ(review_packet_conflict_dto(0, json(R"({"choices":[1,2]})")).choices_count, 2u);
  // The check status is passed through as written, and "PASSED" in upper case does not require a
  // checkoff, while a check with no status does.
  EXPECT_EQ(review_packet_check_dto(PersistedCheckResult{"n", "PASSED", ""}).status, "PASSED");
  EXPECT_FALSE(review_packet_check_dto(PersistedCheckResult{"n", "PASSED", ""}).requires_checkoff);
  EXPECT_TRUE(review_packet_check_dto(PersistedCheckResult{"n", std::nullopt, ""}).requires_checkoff);
}

TEST_F(ReviewPacketListTest, CommandsAnswerThroughTheRegistry) {
  stage("p1", "ready_for_review", ready_payload());
  auto registry = ipc_builder();
  const CommandEntry* list = registry->find("review_packet_list");
  ASSERT_NE(list, nullptr);
  // The registry entry runs on a Call that holds a webview app and the fixture's runtime, with the
  // request as parsed JSON, just as the command path would.
  Call call(webview::App::create(), runtime_);
  base::Json req = json(R"({"unitOfWork":"ws1","status":"ready_for_review"})");
  CommandOutcome out = list->run(call, &req);
  ASSERT_TRUE(std::holds_alternative<base::Json>(out));
  const base::Json& answer = std::get<base::Json>(out);
  // The answer uses camelCase keys such as "uiState" and "packetId", even though the request
  // filter took the snake_case status.
  EXPECT_EQ(answer.find("uiState")->as_string(), "success");
  ASSERT_EQ(answer.find("packets")->as_array().size(), 1u);
  EXPECT_EQ(answer.find("packets")->as_array()[0].find("packetId")->as_string(), "p1");
  // The other four review packet commands are only checked as registered, not run.
  for (const char* name : {"review_packet_get", "review_packet_apply", "review_packet_apply_selected", "review_packet_discard"})
    EXPECT_NE(registry->find(name), nullptr) << name;
}

}  // namespace
}  // namespace vandrels::desktop::ipc
