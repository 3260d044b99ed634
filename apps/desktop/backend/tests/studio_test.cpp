// The Studio on real workspaces and a real Workspace Store: the interview document and its
// sample-data policy (over altered documents), the candidate, the build-brief draft, the dry run,
// the adversarial check, and the publish with its gates, its staged packet and its apply.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/studio/studio.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/hash.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RuntimeFixture;
using testing::write_file;

// Same fixture id as the compiled-in document. The expected candidate, dry-run and adversarial ids
// are built from it.
constexpr std::string_view kFixtureId = "interview-to-user-stories.veska-sample.v1";
const std::string kCandidate = "studio-candidate:" + std::string(kFixtureId);
const std::string kBriefCandidate = "studio-build-brief-candidate:BB-FIXTURE-001";
// Path of the published record relative to the workspace's managed folder. Both the staged patch
// and the file written on apply use it.
const std::string kRegistryPath = "personal-registry/vandrels/vandrel-transcript-to-stories.json";

// The compiled-in document with one passage, which must occur exactly once, replaced.
std::string altered(std::string_view from, std::string_view to, std::string text = std::string(studio_fixture_document())) {
  // The default argument is the compiled-in document. Passing an already altered text instead lets
  // edits be chained, as the adversarial test does. If the passage is absent, the failure is
  // reported and the text is returned unchanged.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Searching again from at + 1 finds any second occurrence, which would make it unclear which
  // passage was meant.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "ambiguous: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The compiled-in document with one list of `expected` emptied.
std::string with_empty_list(const std::string& key) {
  std::string text(studio_fixture_document());
  // The key must be followed by a colon, one space and an opening bracket, so this search depends
  // on the document's exact formatting.
  const auto start = text.find("\"" + key + "\": [");
  EXPECT_NE(start, std::string::npos) << key;
  const auto open = text.find('[', start);
  // Depth counting starts at the opening bracket, so lists nested inside the emptied list are
  // removed with it.
  int depth = 0;
  std::size_t close = open;
  for (; close < text.size(); ++close) {
    if (text[close] == '[') ++depth;
    if (text[close] == ']' && --depth == 0) break;
  }
  // Replaces everything from the opening bracket to its matching closing bracket, inclusive. For
  // example, ["a", ["b"]] becomes [] because depth returns to zero only at the last bracket.
  text.replace(open, close - open + 1, "[]");
  return text;
}

std::string error_text(const IpcErrorDto& error) { return debug_form(error); }

// A request that satisfies every gate for the given workspace: the dry-run and adversarial ids
// derived from the fixture, the local reviewer sign-off, the personal-registry grant and a
// changelog. Gate tests change one field of it.
StudioPublishToPersonalRegistryReq publish_req(const std::string& workspace) {
  return StudioPublishToPersonalRegistryReq{workspace,
                                            kCandidate,
                                            "studio-dry-run:" + std::string(kFixtureId),
                                            "studio-adversarial:" + std::string(kFixtureId),
                                            "human-signoff:local-reviewer",
                                            "capability-grant:personal-registry",
                                            "First publish"};
}

class StudioTest : public RuntimeFixture {
 protected:
  // Each test gets workspace ws1 over a source folder with one notes file. The publish tests rely
  // on its checkpoint and managed path.
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/notes.txt"), "notes\n");
    ws1_ = make_workspace("ws1");
  }

  // One review_packets row, with the columns that the publish tests check.
  struct PacketRow {
    std::string id;
    std::string workspace_id;
    std::string source_kind;
    std::string status;
    std::string created_at;
    std::string updated_at;
    std::int64_t schema_version = 0;
    std::string payload_json;
  };

  // Reads every packet row ordered by id, so with several rows the order is by id rather than by
  // insertion.
  std::vector<PacketRow> packets() {
    return runtime()
        .pool()
        .run([&](store::Connection& conn) -> store::StoreResult<std::vector<PacketRow>> {
          auto st = TRY(conn.prepare(
              "SELECT review_packet_id, workspace_id, source_kind, status, created_at, updated_at, schema_version, payload_json "
              "FROM review_packets ORDER BY review_packet_id"));
          std::vector<PacketRow> out;
          while (TRY(st.step()))
            out.push_back(PacketRow{TRY(st.column_text(0)), TRY(st.column_text(1)), TRY(st.column_text(2)),
                                    TRY(st.column_text(3)), TRY(st.column_text(4)), TRY(st.column_text(5)),
                                    TRY(st.column_int64(6)), TRY(st.column_text(7))});
          return out;
        })
        .value();
  }

  // Every row of every table, as text: what "no row written" compares.
  std::string store_dump() {
    // The dump is name=count; for each table in name order, so rows added to or removed from any
    // table change it.
    return runtime()
        .pool()
        .run([&](store::Connection& conn) -> store::StoreResult<std::string> {
          // sqlite_master lists the store's tables, so tables are found without naming them here.
          auto tables = TRY(conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
          std::vector<std::string> names;
          while (TRY(tables.step())) names.push_back(TRY(tables.column_text(0)));
          std::string dump;
          for (const auto& name : names) {
            // Each name is quoted as an identifier before it is put into the count query.
            auto count = TRY(conn.prepare("SELECT COUNT(*) FROM \"" + name + "\""));
            TRY(count.step());
            dump += name + "=" + std::to_string(TRY(count.column_int64(0))) + ";";
          }
          return dump;
        })
        .value();
  }

  // Record of the workspace made in SetUp. The publish tests compare against its checkpoint id and
  // managed path.
  WorkspaceRecord ws1_;
};

// ---- the interview document ----------------------------------------------------------------------

TEST(StudioFixture, TheCompiledInDocumentLoadsWithTheTablesValues) {
  auto first = load_studio_transcript_fixture();
  ASSERT_TRUE(first) << error_text(first.error());
  auto second = load_studio_transcript_fixture();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  // The first load is moved out and compared with a fresh load. Equality then shows each load
  // returns its own value, not one shared with later loads.
  const StudioTranscriptFixture moved = std::move(*first);
  EXPECT_EQ(moved, *load_studio_transcript_fixture()) << "a load never shares state with the next";

  EXPECT_EQ(moved.fixture_id, kFixtureId);
  // Spot checks deep in the document: the duration, one segment's text, two lists of answer
  // options, an empty source-story list, a priority hint and the handoff provenance refs.
  EXPECT_EQ(moved.source.duration_minutes, 106u);
  EXPECT_EQ(moved.transcript_segments.at(3).text,
            "Im Prinzip beginnt es mit dem Bestellungsbeschluss; da fange ich an zu arbeiten.");
  EXPECT_EQ(moved.expected.open_questions.at(1).answer_options,
            (std::vector<std::string>{"Manual bank check", "CSV/account export", "Firm system export"}));
  EXPECT_EQ(moved.expected.open_questions.at(2).answer_options,
            (std::vector<std::string>{"Incoming messages", "Sent messages", "Needs BRAK/KSW confirmation"}));
  EXPECT_EQ(moved.expected.feature_candidates.at(2).source_story_ids, std::vector<std::string>{});
  EXPECT_EQ(moved.expected.feature_candidates.at(1).priority_hint, 4u);
  EXPECT_EQ(moved.expected.build_brief.handoff_bundle.provenance_refs,
            (std::vector<std::string>{"seg-001", "seg-003", "seg-004", "US-FIXTURE-001", "US-FIXTURE-003"}));
}

TEST(StudioFixture, ThePolicyGateAndTheReaderOverAlteredDocuments) {
  enum class Want { Loads, GateBlocked, Internal };
  struct Case {
    std::string name;
    std::string document;
    Want want;
    std::string message_part = {};
  };
  // The compiled-in hash line, which the cases replace to probe the prefix check.
  const std::string hash = R"("content_hash": "sha256:sample-veska-interview-transcript-fixture-v1")";
  // Policy values are compared case-sensitively, so localonly and None are refused at the gate.
  // The hash must begin with exactly sha256:sample-: one byte short or uppercase is refused, while
  // the bare prefix loads. Schema 2, non-sample data and other egress values are gate failures. A
  // missing field, a negative or over-32-bit duration, a repeated key, a camelCase key or broken
  // JSON fail reading instead. Unknown keys are ignored.
  const std::vector<Case> cases = {
      {"retention in other case", altered(R"("LocalOnly")", R"("localonly")"), Want::GateBlocked},
      {"egress None", altered(R"("egress": "none")", R"("egress": "None")"), Want::GateBlocked},
      {"13-byte hash prefix", altered(hash, R"("content_hash": "sha256:sample")"), Want::GateBlocked},
      {"hash prefix in other case", altered(hash, R"("content_hash": "SHA256:sample-x")"), Want::GateBlocked},
      {"exactly the hash prefix", altered(hash, R"("content_hash": "sha256:sample-")"), Want::Loads},
      {"schema 2", altered(R"("schema_version": 1,)", R"("schema_version": 2,)"), Want::GateBlocked},
      {"not sample data", altered(R"("sample_data_only": true)", R"("sample_data_only": false)"), Want::GateBlocked},
      {"several policy failures", altered(R"("egress": "none")", R"("egress": "cloud")"), Want::GateBlocked},
      {"no egress", altered(R"("egress": "none",)", ""), Want::Internal, "missing field `egress`"},
      {"negative duration", altered("106", "-1"), Want::Internal, "parse studio transcript fixture: "},
      {"duration beyond 32 bits", altered("106", "4294967296"), Want::Internal, "parse studio transcript fixture: "},
      {"repeated key", altered(R"("egress": "none",)", R"("egress": "none", "egress": "none",)"), Want::Internal,
       "duplicate field `egress`"},
      {"camelCase key names no field", altered(R"("duration_minutes")", R"("durationMinutes")"), Want::Internal,
       "missing field `duration_minutes`"},
      {"unknown key", altered(R"("egress": "none",)", R"("egress": "none", "extra": {"any": [1, null]},)"), Want::Loads},
      {"not JSON", "{", Want::Internal, "parse studio transcript fixture: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_studio_transcript_fixture(c.document);
    // Gate failures come back as GateBlocked. Shape failures come back as Internal, with a message
    // that begins with the parse prefix and, where given, names the field.
    switch (c.want) {
      case Want::Loads: EXPECT_TRUE(loaded) << error_text(loaded.error()); break;
      case Want::GateBlocked:
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().is<ipc_error::GateBlocked>()) << error_text(loaded.error());
        break;
      case Want::Internal:
        ASSERT_FALSE(loaded);
        ASSERT_TRUE(loaded.error().is<ipc_error::Internal>()) << error_text(loaded.error());
        EXPECT_TRUE(loaded.error().internal_message().starts_with("parse studio transcript fixture: "))
            << loaded.error().internal_message();
        EXPECT_NE(loaded.error().internal_message().find(c.message_part), std::string::npos)
            << loaded.error().internal_message();
        break;
    }
  }
}

TEST(StudioFixture, RecordsReadSnakeCaseInBothFormsAndWriteCamelCase) {
  // Array form of a story: ten elements in field order. Workflow area and criticality take any
  // text, and the evidence ref need not exist in any document.
  const std::string story =
      R"(["US-1","t","Lawyer","g","b","deadlines_calendar","anything","high",["seg-404"],[]])";
  auto read = base::from_stored_text<StudioUserStoryCandidateDto>(story);
  ASSERT_TRUE(read) << read.error().message;
  // Reading accepts the stored snake_case forms, while the written JSON uses camelCase keys in the
  // same field order.
  EXPECT_EQ(base::to_json_text(*read),
            R"({"id":"US-1","title":"t","actor":"Lawyer","goal":"g","benefit":"b","workflowArea":"deadlines_calendar",)"
            R"("criticality":"anything","confidence":"high","evidenceSegmentIds":["seg-404"],"openQuestionIds":[]})");

  struct Case {
    std::string text;
    std::string message_part;
  };
  // Refused texts: nine or eleven elements, a repeated key, a camelCase key in the object form
  // (its snake_case field then counts as missing), and a number where text is expected.
  const std::vector<Case> refused = {
      {R"(["US-1","t","Lawyer","g","b","w","c","high",["seg-1"]])", "struct StudioUserStoryCandidateDto with 10 elements"},
      {R"(["US-1","t","Lawyer","g","b","w","c","high",["seg-1"],[],"x"])", "invalid length 11"},
      {R"({"id":"a","id":"a","title":"t","actor":"a","goal":"g","benefit":"b","workflow_area":"w","criticality":"c",)"
       R"("confidence":"h","evidence_segment_ids":[],"open_question_ids":[]})",
       "duplicate field `id`"},
      {R"({"id":"a","title":"t","actor":"a","goal":"g","benefit":"b","workflow_area":"w","criticality":"c",)"
       R"("confidence":"h","evidenceSegmentIds":[],"open_question_ids":[]})",
       "missing field `evidence_segment_ids`"},
      {R"({"id":"a","title":"t","actor":"a","goal":"g","benefit":"b","workflow_area":"w","criticality":"c",)"
       R"("confidence":3,"evidence_segment_ids":[],"open_question_ids":[]})",
       "invalid type"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto bad = base::from_stored_text<StudioUserStoryCandidateDto>(c.text);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find(c.message_part), std::string::npos) << bad.error().message;
  }
  // Boolean fields take JSON booleans only, so the string "false" is refused.
  EXPECT_FALSE(base::from_stored_text<StudioTaskProposalDto>(
      R"({"id":"a","title":"t","state":"s","target_surface":"r","evidence_segment_ids":[],"creates_canonical_task":"false"})"));
  // Integer fields accept 4294967295, the largest 32-bit unsigned value. A number written with a
  // fraction is refused, even 5.0.
  auto widest = base::from_stored_text<StudioFeatureCandidateDto>(
      R"(["FC","t",[],4294967295,1,1,1,1,1,1,"w",[],[]])");
  ASSERT_TRUE(widest) << widest.error().message;
  EXPECT_EQ(widest->impact, 4294967295u);
  EXPECT_FALSE(base::from_stored_text<StudioFeatureCandidateDto>(R"(["FC","t",[],5.0,1,1,1,1,1,1,"w",[],[]])"));
}

// ---- candidate and draft -------------------------------------------------------------------------

TEST_F(StudioTest, TheCandidateCarriesTheWholeExtractionAndWritesNothing) {
  // Row counts taken before the calls. They are compared at the end to show the candidate writes
  // nothing.
  const std::string before = store_dump();
  // No transcript artifact id is given here. The second call names an accepted artifact and must
  // give the same bytes.
  auto first = create_studio_candidate_from_transcript(runtime(), {"ws1", std::nullopt});
  ASSERT_TRUE(first) << error_text(first.error());
  const StudioTranscriptCandidateDto& c = first->candidate;
  EXPECT_EQ(c.candidate_id, kCandidate);
  EXPECT_EQ(c.workspace_id, "ws1");
  // Sizes of each extracted list: 5 segments, 3 stories, 3 task proposals, 3 open questions, 3
  // feature candidates, 2 unsupported-assumption findings and 5 provenance refs.
  EXPECT_EQ((std::vector<std::size_t>{c.transcript_segments.size(), c.user_stories.size(), c.task_proposals.size(),
                                      c.open_questions.size(), c.feature_candidates.size(),
                                      c.unsupported_assumption_findings.size(), c.provenance_refs.size()}),
            (std::vector<std::size_t>{5, 3, 3, 3, 3, 2, 5}));
  // The brief's handoff provenance equals the candidate's own provenance list.
  EXPECT_EQ(c.build_brief.handoff_bundle.provenance_refs, c.provenance_refs);
  EXPECT_EQ(c.unsupported_assumption_findings.at(0),
            (StudioUnsupportedAssumptionFindingDto{"ASSUMPTION-FIXTURE-001",
                                                   "All detected deadlines can be written directly to the user's calendar.",
                                                   "connector writeback requires review and a scoped grant", {"seg-001"}}));
  EXPECT_EQ(c.unsupported_assumption_findings.at(1).finding, "retention period is ambiguous and needs an open question");

  const std::string json = base::to_json_text(*first);
  EXPECT_NE(json.find(R"("durationMinutes":106,)"), std::string::npos);
  EXPECT_NE(json.find(R"("mutationPolicy":"proposal_only_no_canonical_write","scopedGrant":"none",)"
                      R"("reviewPacketRequiredOnAccept":true,)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("finding":"connector writeback)"), std::string::npos);
  // The answer carries the finding text under finding, and neither form of the name
  // expected_finding appears anywhere in it.
  EXPECT_EQ(json.find("expected_finding"), std::string::npos);
  EXPECT_EQ(json.find("expectedFinding"), std::string::npos);
  // The candidate asks for review, and uiState is the answer's last key.
  EXPECT_TRUE(json.ends_with(R"("uiState":"needsReview"})")) << json;

  auto second = create_studio_candidate_from_transcript(runtime(), {"ws1", "artifact:transcript/veska-2026-06"});
  ASSERT_TRUE(second);
  EXPECT_EQ(base::to_json_text(*second), json) << "byte-identical";
  EXPECT_EQ(store_dump(), before);
}

TEST_F(StudioTest, TheCandidateRefusesAnotherTranscriptOrWorkspace) {
  struct Case {
    std::string workspace;
    std::optional<std::string> artifact;
  };
  // Artifact ids are matched exactly, so a trailing space, another case or an empty string is
  // NotFound. An unknown workspace is NotFound with or without an artifact.
  for (const Case& c : std::vector<Case>{{"ws1", "artifact:transcript/veska-2026-06 "},
                                         {"ws1", "ARTIFACT:transcript/veska-2026-06"},
                                         {"ws1", ""},
                                         {"nobody", std::nullopt},
                                         {"nobody", "wrong"}}) {
    SCOPED_TRACE(c.workspace + " " + c.artifact.value_or("<none>"));
    auto refused = create_studio_candidate_from_transcript(runtime(), {c.workspace, c.artifact});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<ipc_error::NotFound>()) << error_text(refused.error());
  }
  // The optional third argument replaces the compiled-in document, so a policy failure in it
  // reaches the caller as GateBlocked.
  auto blocked = create_studio_candidate_from_transcript(runtime(), {"ws1", std::nullopt},
                                                         altered(R"("egress": "none")", R"("egress": "None")"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is<ipc_error::GateBlocked>());
}

TEST_F(StudioTest, TheDraftIsFilledFromTheSelectedFeatureCandidate) {
  const std::string before = store_dump();
  // The request names the workspace, the build brief id and the authoring path. The brief and the
  // selected feature candidate come from the compiled-in document.
  auto resp = studio_draft_from_build_brief(runtime(), {"ws1", "BB-FIXTURE-001", "agent_self_serve"});
  ASSERT_TRUE(resp) << error_text(resp.error());
  const StudioBuildBriefDraftDto& d = resp->draft;
  // The draft answers under the brief-candidate id, not the transcript candidate id.
  EXPECT_EQ(d.candidate_id, kBriefCandidate);
  EXPECT_EQ(d.selected_feature_candidate_id, "FC-FIXTURE-001");
  EXPECT_EQ(d.title, "Agent draft: Fristen-Cockpit for hearings and compensation deadlines");
  EXPECT_TRUE(d.goal.starts_with("Highest irreversible-risk work:")) << d.goal;
  EXPECT_EQ(d.source_story_ids, (std::vector<std::string>{"US-FIXTURE-001", "US-FIXTURE-003"}));
  // Evidence segments are those linked by the brief, in the document's order.
  EXPECT_EQ(d.evidence_segment_ids, (std::vector<std::string>{"seg-001", "seg-003", "seg-004"}));
  EXPECT_EQ(d.answered_question_ids, std::vector<std::string>{"OQ-FIXTURE-001"});
  EXPECT_EQ(resp->ui_state, UiStateDto::NeedsReview);
  auto again = studio_draft_from_build_brief(runtime(), {"ws1", "BB-FIXTURE-001", "agent_self_serve"});
  EXPECT_EQ(base::to_json_text(*again), base::to_json_text(*resp));
  // Calling it twice gives the same bytes and leaves every table's row count unchanged.
  EXPECT_EQ(store_dump(), before);

  struct Case {
    StudioDraftFromBuildBriefReq req;
    bool not_found;
  };
  // An unknown brief id (other case or a trailing space) or an unknown workspace is NotFound. A
  // known brief with any path other than exactly agent_self_serve is GateBlocked. When both the
  // brief id and the path are wrong, as with BB-X, NotFound wins.
  for (const Case& c : std::vector<Case>{{{"ws1", "bb-fixture-001", "agent_self_serve"}, true},
                                         {{"ws1", "BB-FIXTURE-001 ", "agent_self_serve"}, true},
                                         {{"ws1", "BB-FIXTURE-001", "agent-self-serve"}, false},
                                         {{"ws1", "BB-FIXTURE-001", "Agent_self_serve"}, false},
                                         {{"ws1", "BB-X", "agent-self-serve"}, true},
                                         {{"nobody", "BB-FIXTURE-001", "agent_self_serve"}, true}}) {
    SCOPED_TRACE(c.req.build_brief_id + "/" + c.req.authoring_path + "/" + c.req.workspace_id);
    auto refused = studio_draft_from_build_brief(runtime(), c.req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().is<ipc_error::NotFound>(), c.not_found) << error_text(refused.error());
    EXPECT_EQ(refused.error().is<ipc_error::GateBlocked>(), !c.not_found) << error_text(refused.error());
  }
}

TEST(StudioBuildBrief, ValidationChecksTheBriefAgainstTheDocument) {
  const StudioDraftFromBuildBriefReq req{"ws1", "BB-FIXTURE-001", "agent_self_serve"};
  struct Case {
    std::string name;
    std::string document;
    bool passes;
  };
  // Each altered document must still load, and the same request is validated against it; every
  // failure is GateBlocked. Refusals come from no answered question, a blank field name or answer,
  // an answer to an unknown question, provenance naming an open question, or an unknown selected
  // candidate, source story or linked segment. Emptying both the source and the linked lists still
  // passes.
  const std::vector<Case> cases = {
      {"as compiled in", std::string(studio_fixture_document()), true},
      {"no answered question", with_empty_list("answered_open_questions"), false},
      {"blank field name", altered(R"("build_brief_field": "deadline_trigger_and_counting_rule",
         "answer")",
                                   R"("build_brief_field": " \t", "answer")"),
       false},
      {"blank answer", altered(R"("answer": "Bestellungsbeschluss + firm counting rule")", R"("answer": "  ")"), false},
      {"answer to an unknown question", altered(R"({"question_id": "OQ-FIXTURE-001")", R"({"question_id": "OQ-X")"), false},
      {"provenance names an open question",
       altered(R"("seg-004", "US-FIXTURE-001", "US-FIXTURE-003"])", R"("seg-004", "OQ-FIXTURE-001"])"), false},
      {"selected candidate unknown", altered(R"("selected_candidate_id": "FC-FIXTURE-001")", R"("selected_candidate_id": "FC-X")"),
       false},
      {"source story unknown", altered(R"("source_story_ids": ["US-FIXTURE-001", "US-FIXTURE-003"],
      "linked)",
                                       R"("source_story_ids": ["US-X"],
      "linked)"),
       false},
      {"linked segment unknown", altered(R"("linked_evidence_segment_ids": ["seg-001", "seg-003", "seg-004"])",
                                         R"("linked_evidence_segment_ids": ["seg-999"])"),
       false},
      {"empty source and linked lists",
       altered(R"("source_story_ids": ["US-FIXTURE-001", "US-FIXTURE-003"],
      "linked_evidence_segment_ids": ["seg-001", "seg-003", "seg-004"])",
               R"("source_story_ids": [], "linked_evidence_segment_ids": [])"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fixture = load_studio_transcript_fixture(c.document);
    ASSERT_TRUE(fixture) << error_text(fixture.error());
    auto valid = validate_studio_build_brief_request(*fixture, req);
    EXPECT_EQ(valid.has_value(), c.passes);
    if (!valid) {
      EXPECT_TRUE(valid.error().is<ipc_error::GateBlocked>()) << error_text(valid.error());
    }
  }
}

// ---- dry run and adversarial check ---------------------------------------------------------------

TEST_F(StudioTest, TheDryRunProvesApplyUnreachableAndAnswersTheRunIdThePublishNeeds) {
  const std::string before = store_dump();
  // The dry run writes nothing and answers a run id derived from the fixture. The publish later
  // requires exactly this id as its dry-run id.
  auto resp = studio_dry_run(runtime(), {"ws1", kCandidate});
  ASSERT_TRUE(resp) << error_text(resp.error());
  EXPECT_EQ(resp->run_id, "studio-dry-run:interview-to-user-stories.veska-sample.v1");
  EXPECT_EQ(resp->mode, "DryRun");
  // The packet policy has Apply off, and the guard reference names the rule that a dry run cannot
  // apply a review packet.
  EXPECT_EQ(resp->packet_policy, (StudioPacketPolicyDto{true, false}));
  EXPECT_EQ(resp->guard_ref, "DryRunCannotApplyReviewPacket");
  EXPECT_TRUE(resp->publish_blocked);
  std::vector<std::string> ids, statuses;
  for (const auto& check : resp->checks) {
    ids.push_back(check.id);
    statuses.push_back(check.status);
  }
  // Four checks in this order. Evidence coverage and schema validity pass, while unsupported
  // claims and write access stay blocked, and publish stays blocked with them.
  EXPECT_EQ(ids, (std::vector<std::string>{"evidence-coverage", "schema-validity", "unsupported-claims", "write-access"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"passed", "passed", "blocked", "blocked"}));
  // The detail counts 3 stories and 3 feature candidates, and the refs are the union of their
  // segments, seg-001 to seg-004, in order.
  EXPECT_EQ(resp->checks[0].detail, "3 stories and 3 feature candidates have transcript evidence.");
  EXPECT_EQ(resp->checks[0].evidence_refs, (std::vector<std::string>{"seg-001", "seg-002", "seg-003", "seg-004"}));
  EXPECT_EQ(resp->checks[2].evidence_refs, (std::vector<std::string>{"ASSUMPTION-FIXTURE-001", "ASSUMPTION-FIXTURE-002"}));

  // The brief candidate is accepted too and gets the same run id as the transcript candidate.
  auto brief = studio_dry_run(runtime(), {"ws1", kBriefCandidate});
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->candidate_id, kBriefCandidate);
  EXPECT_EQ(brief->run_id, resp->run_id);
  EXPECT_EQ(base::to_json_text(*studio_dry_run(runtime(), {"ws1", kCandidate})), base::to_json_text(*resp));
  EXPECT_EQ(store_dump(), before);

  // Candidate ids match exactly, so a trailing space, another case or another fixture id is
  // NotFound.
  for (const std::string& wrong : {kCandidate + " ", std::string("STUDIO-CANDIDATE:") + std::string(kFixtureId),
                                   std::string("studio-candidate:other.v1")}) {
    auto refused = studio_dry_run(runtime(), {"ws1", wrong});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<ipc_error::NotFound>()) << wrong;
  }
  EXPECT_TRUE(studio_dry_run(runtime(), {"nobody", "wrong"}).error().is<ipc_error::NotFound>());

  // With no unsupported seeds, the claim check still reports blocked, with a count of 0 and no
  // refs.
  auto empty = studio_dry_run(runtime(), {"ws1", kCandidate},
                              with_empty_list("unsupported_assumption_seeds"));
  ASSERT_TRUE(empty) << error_text(empty.error());
  EXPECT_EQ(empty->checks[2].status, "blocked");
  EXPECT_EQ(empty->checks[2].detail, "0 unsupported assumption seed(s) remain review findings.");
  EXPECT_TRUE(empty->checks[2].evidence_refs.empty());
}

TEST(StudioDryRunRequest, TheRequestPassesAndItsApplyingCopyIsRefusedAsTheDryRunGuard) {
  const auto fixture = load_studio_transcript_fixture().value();
  WorkspaceRecord workspace;
  workspace.workspace_id = "ws1";
  // Judging by the probe below, the last argument sets may_apply_review_packet. A copy with Apply
  // turned on equals the request built with it on, and it fails validation with
  // PermissionNotAllowed.
  const auto request = studio_dry_run_request(workspace, fixture, true, false);
  EXPECT_TRUE(request.validate());
  auto probe = request;
  probe.packet_policy.may_apply_review_packet = true;
  EXPECT_EQ(probe, studio_dry_run_request(workspace, fixture, true, true));
  auto refused = probe.validate();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<contracts::vandrel_runtime_error::PermissionNotAllowed>(refused.error()));
}

TEST_F(StudioTest, TheAdversarialCheckScoresTheFirstStoryWithAnOpenQuestion) {
  const std::string before = store_dump();
  // The check scores US-FIXTURE-002, the first story with an open question, and every criterion
  // cites that story's single segment.
  auto resp = studio_adversarial_check(runtime(), {"ws1", kCandidate});
  ASSERT_TRUE(resp) << error_text(resp.error());
  EXPECT_EQ(resp->rubric_id, "rubric-invest-deterministic");
  EXPECT_EQ(resp->rubric_version, "1.0.0");
  EXPECT_EQ(resp->rubric_family, "INVEST");
  EXPECT_EQ(resp->quality_badge, "NeedsReview");
  EXPECT_EQ(resp->badge_effect, "BadgeOnly");
  std::vector<std::string> criteria;
  std::vector<int> scores;
  for (const auto& score : resp->criterion_scores) {
    criteria.push_back(score.criterion_id);
    scores.push_back(score.score_percent);
    EXPECT_TRUE(score.rationale.starts_with("US-FIXTURE-002 is grounded")) << score.rationale;
    EXPECT_EQ(score.evidence_segment_ids, std::vector<std::string>{"seg-002"});
  }
  EXPECT_EQ(criteria, (std::vector<std::string>{"independent", "negotiable", "valuable", "estimable", "small", "testable"}));
  // Fixed percentages for the six INVEST criteria, in order.
  EXPECT_EQ(scores, (std::vector<int>{85, 70, 85, 70, 75, 85}));
  std::vector<std::string> findings;
  for (const auto& finding : resp->findings) findings.push_back(finding.id);
  // The first unsupported-assumption seed comes first, with its finding text as the detail,
  // followed by three findings ending in -d13.
  EXPECT_EQ(findings, (std::vector<std::string>{"ASSUMPTION-FIXTURE-001", "weak-evidence-d13", "ambiguity-d13",
                                                "missing-approval-d13"}));
  EXPECT_EQ(resp->findings[0].detail, "connector writeback requires review and a scoped grant");
  EXPECT_EQ(resp->findings[2].evidence_refs, (std::vector<std::string>{"OQ-FIXTURE-001", "seg-003", "seg-004"}));
  EXPECT_EQ(resp->findings[3].evidence_refs, std::vector<std::string>{"BB-FIXTURE-001"});
  EXPECT_TRUE(resp->human_signoff_required);
  EXPECT_FALSE(resp->auto_approved);
  EXPECT_TRUE(resp->publish_blocked);
  EXPECT_NE(base::to_json_text(*resp).find(R"("scorePercent":85,)"), std::string::npos);

  // For the brief candidate the answer differs only in its candidate id. This is checked by
  // overwriting the id and comparing bytes.
  auto brief = studio_adversarial_check(runtime(), {"ws1", kBriefCandidate});
  ASSERT_TRUE(brief);
  brief->candidate_id = kCandidate;
  EXPECT_EQ(base::to_json_text(*brief), base::to_json_text(*resp)) << "the same answer but for the candidate id";
  EXPECT_EQ(store_dump(), before);
  EXPECT_TRUE(studio_adversarial_check(runtime(), {"nobody", "wrong"}).error().is<ipc_error::NotFound>());
  EXPECT_TRUE(studio_adversarial_check(runtime(), {"ws1", "wrong"}).error().is<ipc_error::NotFound>());
}

TEST_F(StudioTest, TheAdversarialCheckOverAlteredDocuments) {
  // No story with an open question: the first story is scored, with all its segments in order.
  std::string document = altered(R"("confidence": "high",
       "evidence_segment_ids": ["seg-001"], "open_question_ids": [])",
                                 R"("confidence": "high",
       "evidence_segment_ids": ["seg-004", "seg-001"], "open_question_ids": [])");
  // Each further edit passes the text so far as the third argument, so the three edits accumulate.
  // Together they clear every story's open questions and list the first story's segments as
  // seg-004 then seg-001.
  document = altered(R"("evidence_segment_ids": ["seg-002"], "open_question_ids": ["OQ-FIXTURE-002"]},
      {"id": "US-FIXTURE-003")",
                     R"("evidence_segment_ids": ["seg-002"], "open_question_ids": []},
      {"id": "US-FIXTURE-003")",
                     document);
  document = altered(R"("confidence": "medium",
       "evidence_segment_ids": ["seg-003", "seg-004"], "open_question_ids": ["OQ-FIXTURE-001"])",
                     R"("confidence": "medium",
       "evidence_segment_ids": ["seg-003", "seg-004"], "open_question_ids": [])",
                     document);
  // No story now has an open question, so US-FIXTURE-001 is scored, and its segments keep the
  // order the altered document gives them.
  auto fallback = studio_adversarial_check(runtime(), {"ws1", kCandidate}, document);
  ASSERT_TRUE(fallback) << error_text(fallback.error());
  for (const auto& score : fallback->criterion_scores) {
    EXPECT_TRUE(score.rationale.starts_with("US-FIXTURE-001 ")) << score.rationale;
    EXPECT_EQ(score.evidence_segment_ids, (std::vector<std::string>{"seg-004", "seg-001"}));
  }

  // Where the check takes "the first" of an empty list it answers Internal, never crashes.
  for (const std::string& list : {std::string("user_stories"), std::string("unsupported_assumption_seeds")}) {
    SCOPED_TRACE(list);
    // Emptying user_stories or unsupported_assumption_seeds leaves nothing to take first. The
    // answer is then Internal, with a message beginning "studio ".
    auto refused = studio_adversarial_check(runtime(), {"ws1", kCandidate}, with_empty_list(list));
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().is<ipc_error::Internal>()) << error_text(refused.error());
    EXPECT_TRUE(refused.error().internal_message().starts_with("studio ")) << refused.error().internal_message();
  }
}

// ---- publish -------------------------------------------------------------------------------------

TEST_F(StudioTest, PublishGatesRefuseBeforeAnythingIsWritten) {
  using Edit = std::function<void(StudioPublishToPersonalRegistryReq&)>;
  struct Case {
    std::string name;
    Edit edit;
    bool not_found = false;
  };
  // Every gate case fails as GateBlocked: a blank changelog, one byte over
  // kStudioChangelogMaxBytes, a dry-run id with different case or a trailing space, and a missing
  // or other adversarial check, sign-off or grant. Only an unknown candidate or workspace fails as
  // NotFound, and that check comes before the gates even when a gate also fails.
  const std::vector<Case> cases = {
      {"blank changelog", [](auto& r) { r.changelog = " \t "; }},
      {"oversized changelog", [](auto& r) { r.changelog = std::string(kStudioChangelogMaxBytes + 1, 'x'); }},
      {"dry run in other case", [](auto& r) { r.dry_run_id = "Studio-dry-run:" + std::string(kFixtureId); }},
      {"dry run with a trailing space", [](auto& r) { *r.dry_run_id += " "; }},
      {"no dry run", [](auto& r) { r.dry_run_id.reset(); }},
      {"no adversarial check", [](auto& r) { r.adversarial_check_id.reset(); }},
      {"adversarial check of another document", [](auto& r) { r.adversarial_check_id = "studio-adversarial:other"; }},
      {"no sign-off", [](auto& r) { r.human_signoff_id.reset(); }},
      {"another sign-off", [](auto& r) { r.human_signoff_id = "human-signoff:someone"; }},
      {"no grant", [](auto& r) { r.capability_grant_id.reset(); }},
      {"another grant", [](auto& r) { r.capability_grant_id = "capability-grant:team-registry"; }},
      {"every gate at once", [](auto& r) { r = {r.workspace_id, r.candidate_id, {}, {}, {}, {}, ""}; }},
      {"unknown candidate beats a blank changelog", [](auto& r) { r.candidate_id = "x"; r.changelog = ""; }, true},
      {"unknown workspace first", [](auto& r) { r.workspace_id = "nobody"; r.candidate_id = "x"; }, true},
  };
  // No case may change any table's row count, so the gates refuse before anything is written.
  const std::string before = store_dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = publish_req("ws1");
    c.edit(req);
    auto refused = studio_publish_to_personal_registry(runtime(), req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().is<ipc_error::NotFound>(), c.not_found) << error_text(refused.error());
    EXPECT_EQ(refused.error().is<ipc_error::GateBlocked>(), !c.not_found) << error_text(refused.error());
  }
  EXPECT_EQ(store_dump(), before);
}

TEST_F(StudioTest, PublishStagesOnePacketWhoseApplyWritesTheExactRecord) {
  auto req = publish_req("ws1");
  // A changelog with surrounding spaces, quotes and a newline is not blank, so it passes. It is
  // kept as given, and the record escapes it as JSON.
  req.changelog = " Erste \"Fassung\"\nmit Zeile ";
  auto resp = studio_publish_to_personal_registry(runtime(), req);
  ASSERT_TRUE(resp) << error_text(resp.error());
  // The packet id is a fixed prefix plus the short stable key of the workspace id, so each
  // workspace gets its own packet.
  const std::string packet_id = "packet-studio-publish-veska-sample-v1-" + base::short_stable_key("ws1");
  EXPECT_EQ(resp->review_packet_id, packet_id);
  EXPECT_EQ(resp->vandrel, (VandrelVersionRefDto{"vandrel-transcript-to-stories", {1, 0, 0}}));
  EXPECT_EQ(resp->changelog, req.changelog);
  EXPECT_EQ(resp->rollback_ref, "personal-registry://vandrel-transcript-to-stories/previous-or-remove");
  // Five checks, and the first one names the dry run it relies on.
  ASSERT_EQ(resp->checks.size(), 5u);
  EXPECT_EQ(resp->checks[0].detail,
            "studio-dry-run:interview-to-user-stories.veska-sample.v1 completed with Apply disabled and no registry write.");

  // Expected record: keys in alphabetical order, holding the request's ids and changelog plus a
  // fixed owner, publish state, registry scope, rollback ref, vandrel id and version.
  const std::string record =
      R"({"adversarialCheckId":"studio-adversarial:interview-to-user-stories.veska-sample.v1",)"
      R"("candidateId":"studio-candidate:interview-to-user-stories.veska-sample.v1",)"
      R"("capabilityGrantId":"capability-grant:personal-registry","changelog":" Erste \"Fassung\"\nmit Zeile ",)"
      R"("dryRunId":"studio-dry-run:interview-to-user-stories.veska-sample.v1",)"
      R"("humanSignoffId":"human-signoff:local-reviewer","owner":"local-device","publishState":"review_packet_required",)"
      R"("registryScope":"personal","rollbackRef":"personal-registry://vandrel-transcript-to-stories/previous-or-remove",)"
      R"("vandrelId":"vandrel-transcript-to-stories","version":"1.0.0"})";
  const auto rows = packets();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, packet_id);
  EXPECT_EQ(rows[0].workspace_id, "ws1");
  EXPECT_EQ(rows[0].source_kind, "studio_publish");
  EXPECT_EQ(rows[0].status, "ready_for_review");
  // The staged row is ready_for_review at schema version 4, with the same created and updated
  // times.
  EXPECT_EQ(rows[0].schema_version, 4);
  EXPECT_EQ(rows[0].created_at, rows[0].updated_at);
  const PersistedReviewPacketPayload payload = read_review_packet_payload(rows[0].payload_json).value();
  EXPECT_EQ(payload.base_checkpoint_id, ws1_.current_checkpoint_id);
  const auto& set = std::get<PersistedPatchSetProposal>(payload.proposal);
  ASSERT_EQ(set.patches.size(), 1u);
  // A single patch for the registry path, with the record as its content. The value between them
  // is compared as it stands.
  EXPECT_EQ(set.patches[0], (PersistedFilePatch{kRegistryPath, "vandrels-aa06:missing", record}));
  // One change group that names the single patched file.
  EXPECT_EQ(payload.grouped_changes,
            (std::vector<PersistedChangeGroup>{
                {"group-studio-publish-personal-registry", "Publish vandrel to personal registry",
                 "Review personal registry publish for vandrel-transcript-to-stories 1.0.0 before Apply", 1, {kRegistryPath}}}));
  ASSERT_EQ(payload.checks.size(), 5u);
  // Each persisted check repeats the answer's label and detail, with status passed.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(payload.checks[i], (PersistedCheckResult{resp->checks[i].label, "passed", resp->checks[i].detail}));
  }
  // Staging alone writes no file in the managed folder.
  EXPECT_FALSE(fs::exists(fs::path(ws1_.managed_path) / kRegistryPath)) << "staging writes no file";

  // Applying the packet with an empty group list writes the record to the file byte for byte.
  auto applied = review_packet_apply(runtime(), ReviewPacketApplyReq{packet_id, {}});
  ASSERT_TRUE(applied) << error_text(applied.error());
  EXPECT_EQ(read_file(fs::path(ws1_.managed_path) / kRegistryPath), record);

  // An applied packet is never overwritten by another publish.
  const auto after_apply = packets();
  // A publish after apply is a Conflict and leaves the applied row's payload and status untouched.
  auto again = studio_publish_to_personal_registry(runtime(), publish_req("ws1"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<ipc_error::Conflict>()) << error_text(again.error());
  ASSERT_EQ(packets().size(), 1u);
  EXPECT_EQ(packets()[0].payload_json, after_apply[0].payload_json);
  EXPECT_EQ(packets()[0].status, "applied");
}

TEST_F(StudioTest, EachWorkspaceHasItsOwnPacketAndARepublishReplacesAnOpenOne) {
  make_workspace("ws2");
  // Packets are kept per workspace: publishing in two workspaces gives two rows with different
  // ids.
  ASSERT_TRUE(studio_publish_to_personal_registry(runtime(), publish_req("ws1")));
  ASSERT_TRUE(studio_publish_to_personal_registry(runtime(), publish_req("ws2")));
  auto rows = packets();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].id, rows[1].id);
  // Rows come back in id order, so whichever row is not ws1's must belong to ws2.
  EXPECT_EQ(rows[0].workspace_id == "ws1" ? rows[1].workspace_id : rows[0].workspace_id, "ws2");

  auto second = publish_req("ws1");
  second.changelog = "Second publish";
  // A second ws1 publish while its packet is still ready_for_review replaces that row's payload in
  // place. The row count stays two, and ws2's row keeps the first changelog.
  ASSERT_TRUE(studio_publish_to_personal_registry(runtime(), second));
  const auto after = packets();
  ASSERT_EQ(after.size(), 2u);
  for (const auto& row : after) {
    const bool mine = row.workspace_id == "ws1";
    EXPECT_EQ(row.payload_json.find("Second publish") != std::string::npos, mine) << row.workspace_id;
    EXPECT_EQ(row.status, "ready_for_review");
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
