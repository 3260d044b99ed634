// Grounded generation: which citations the committed source set grounds, the order of open
// facts, the placeholder-slot scanner and the order of refusals.

#include "vandrels/drafting/generation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrels::drafting {
namespace {

using contracts::CitationId;

DraftSectionInput section(std::string id, std::string text, std::vector<std::string> citations = {}, bool uncited = false) {
  // The requirement field is always "req". The last flag marks the section as uncited.
  return DraftSectionInput{std::move(id), std::move(text), "req", std::move(citations), uncited};
}

// The committed source set, as the command hands it over for workspace `workspace`.
DraftGenerationRequest committed_request(std::string workspace = "ws-a") {
  DraftGenerationRequest request;
  request.workspace_id = workspace;
  request.task_type = "schriftsatz";
  request.vandrel_id = "vandrel-zpo";
  request.vandrel_version = contracts::Semver{1, 2, 3};
  request.prompt_version = "prompt-v1";
  request.model_id = "model-x";
  // A negative timestamp is accepted and copied unchanged into the audit event, as
  // ArtifactHashChecksAndAudit checks.
  request.created_at_unix_millis = -5;
  // The first chunk belongs to `workspace`, the second to "workspace-other". When `workspace` is
  // "workspace-other", both chunks are in scope.
  request.source_chunks = {{"chunk-in-scope", workspace, "blake3:chunk-in-scope"},
                           {"chunk-other-workspace", "workspace-other", "blake3:chunk-other"}};
  // One source document. Its hash appears as both the expected and the actual value in the hash
  // checks.
  request.source_documents = {{"source-doc-1", "blake3:source-doc-1-before"}};
  request.sections = {section("rubrum", "Kläger ./. Beklagte")};
  return request;
}

std::vector<CitationId> ids(std::vector<std::string> texts) {
  std::vector<CitationId> out;
  for (auto& t : texts) out.emplace_back(std::move(t));
  return out;
}

TEST(GroundedGeneration, OnlyTheWorkspacesOwnChunkIsInScope) {
  DraftGenerationRequest request = committed_request();
  // The duplicate in-scope citation is kept twice. The other workspace's chunk and the unknown id
  // are dropped together into a single open fact, in input order.
  request.sections = {section("sachverhalt", "Facts.", {"chunk-other-workspace", "chunk-in-scope", "chunk-in-scope", "nowhere"})};
  auto outcome = generate_grounded_draft(request);
  ASSERT_TRUE(outcome) << debug_text(outcome.error());
  const DraftArtifact& artifact = outcome->artifact;
  EXPECT_EQ(artifact.sections[0].citations, ids({"chunk-in-scope", "chunk-in-scope"}));
  ASSERT_EQ(artifact.open_facts.size(), 1u);
  EXPECT_EQ(artifact.open_facts[0],
            (OpenFact{"sachverhalt", OpenFactReason::DroppedOutOfScopeCitation, ids({"chunk-other-workspace", "nowhere"}), {}}));

  // For "workspace-other" both committed chunks belong to the workspace.
  DraftGenerationRequest other = committed_request("workspace-other");
  other.sections = {section("sachverhalt", "Facts.", {"chunk-other-workspace", "chunk-in-scope"})};
  auto both = generate_grounded_draft(other);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->artifact.sections[0].citations, ids({"chunk-other-workspace", "chunk-in-scope"}));
  EXPECT_TRUE(both->artifact.open_facts.empty());

  // A chunk without a content hash grounds nothing.
  request.source_chunks[0].content_hash.clear();
  EXPECT_TRUE(generate_grounded_draft(request)->artifact.sections[0].citations.empty());
}

TEST(GroundedGeneration, OpenFactsRunBySectionThenDroppedPlaceholderUncited) {
  DraftGenerationRequest request = committed_request();
  // In this request only the sections flagged uncited produce placeholder facts. The cited
  // sachverhalt with {{datum}} produces none, and the second antraege, unflagged and without
  // citations, produces no fact at all.
  request.sections = {
      section("antraege", "Zahlung von {{betrag}}", {"chunk-other-workspace"}, true),
      section("sachverhalt", "Am {{datum}} geschah es", {"chunk-in-scope"}),  // retained: no placeholder fact
      section("beweis", "Zeugnis {{zeuge}}", {}, true),
      section("antraege", "Second application"),
  };
  auto outcome = generate_grounded_draft(request);
  ASSERT_TRUE(outcome);
  const auto& facts = outcome->artifact.open_facts;
  // Facts follow section input order. Within a section they come as dropped citation, then
  // unfilled placeholder, then uncited claim.
  const std::vector<OpenFact> expected = {
      {"antraege", OpenFactReason::DroppedOutOfScopeCitation, ids({"chunk-other-workspace"}), {}},
      {"antraege", OpenFactReason::UnfilledPlaceholderSlot, {}, {"betrag"}},
      {"antraege", OpenFactReason::UncitedStatuteClaim, {}, {}},
      {"beweis", OpenFactReason::UnfilledPlaceholderSlot, {}, {"zeuge"}},
      {"beweis", OpenFactReason::UncitedStatuteClaim, {}, {}},
  };
  EXPECT_EQ(facts, expected);
  ASSERT_EQ(outcome->artifact.sections.size(), 4u);
  EXPECT_EQ(outcome->artifact.sections[3].section_id, "antraege") << "two sections of one id both stay, in input order";
  EXPECT_EQ(outcome->artifact.sections[0].text, "Zahlung von {{betrag}}") << "placeholders stay in the text";
  for (const auto& s : outcome->artifact.sections) EXPECT_EQ(s.state, DraftSectionState::Generated);
}

TEST(GroundedGeneration, PlaceholderSlotScanner) {
  struct Case {
    const char* text;
    std::vector<std::string> slots;
  };
  // The scanner drops duplicates in first-seen order and trims white space inside the braces. It
  // skips empty slots and ignores an opening that never closes. The first "}}" after "{{" ends a
  // slot, so "{{{x}}}" gives "{x" and "{{na}me}}" gives "na}me".
  const std::vector<Case> cases = {
      {"{{datum}} and {{ datum }} and {{}}", {"datum"}},
      {"{{a}} then {{b never closed", {"a"}},
      {"{{na}me}}", {"na}me"}},
      {"{{ \t }}", {}},
      {"no slots at all }} {{", {}},
      {"{{b}}{{a}}{{b}}", {"b", "a"}},
      {"{{{x}}}", {"{x"}},
      {"}}{{x}}", {"x"}},
      {"{{\xc2\xa0name\xe3\x80\x80}}", {"name"}},  // Unicode white space is trimmed too
  };
  for (const Case& c : cases) EXPECT_EQ(placeholder_slots(c.text), c.slots) << c.text;
}

TEST(GroundedGeneration, ArtifactHashChecksAndAudit) {
  DraftGenerationRequest request = committed_request();
  // Surrounding spaces do not cause a refusal and are kept untrimmed in the provenance; only a
  // model id that is blank after trimming is refused.
  request.model_id = "  model-x  ";
  auto outcome = generate_grounded_draft(request);
  ASSERT_TRUE(outcome);
  const DraftArtifact& a = outcome->artifact;
  // Built from the vandrel id and prompt version only; 1.2.3 does not appear.
  EXPECT_EQ(a.artifact_id, "draft:vandrel-zpo:prompt-v1") << "the version never enters the id";
  EXPECT_EQ(a.workspace_id, contracts::WorkspaceId("ws-a"));
  EXPECT_EQ(a.provenance, (DraftProvenance{"vandrel-zpo", contracts::Semver{1, 2, 3}, "prompt-v1", "  model-x  "}));
  EXPECT_TRUE(a.review_packet_required);
  EXPECT_FALSE(a.canonical_write_attempted);
  EXPECT_TRUE(a.local_only);
  EXPECT_EQ(outcome->source_hash_checks,
            (std::vector<DraftSourceHashCheck>{{"source-doc-1", "blake3:source-doc-1-before", "blake3:source-doc-1-before"}}));
  const DraftGenerationAuditEvent& audit = outcome->audit_event;
  EXPECT_EQ(audit.audit_ref, "audit:draft:vandrel-zpo:prompt-v1");
  EXPECT_EQ(audit.at_unix_millis, -5);
  EXPECT_EQ(audit.provenance, a.provenance);
  EXPECT_EQ(audit.gate_results, (std::vector<std::string>{"citations_resolved_in_scope", "review_packet_required", "no_egress"}));
  EXPECT_FALSE(audit.egress_attempted);
  // Two runs of one request compare equal, so nothing varies between calls.
  EXPECT_EQ(generate_grounded_draft(request)->artifact, a) << "the same request gives the same draft";
}

TEST(GroundedGeneration, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    void (*edit)(DraftGenerationRequest&);
    const char* expected;
  };
  // The order of checks is: task type (case-sensitive) before missing sections, missing sections
  // before a blank model id, and a blank model id before unknown section ids. Among the sections,
  // the first unknown id in input order is the one reported.
  const std::vector<Case> cases = {
      {"task type in other case, no sections", [](auto& r) { r.task_type = "Schriftsatz"; r.sections.clear(); },
       "UnsupportedTaskType(\"Schriftsatz\")"},
      {"no sections and a blank model", [](auto& r) { r.sections.clear(); r.model_id = " "; }, "MissingSections"},
      {"model id of spaces", [](auto& r) { r.model_id = " \t "; }, "MissingModelId"},
      {"blank model before an unknown section", [](auto& r) { r.model_id = ""; r.sections[0].section_id = "klage"; },
       "MissingModelId"},
      {"first unknown section decides",
       [](auto& r) { r.sections = {section("rubrum", "x"), section("Rubrum", "y"), section("klage", "z")}; },
       "UnknownSectionSpec(\"Rubrum\")"},
  };
  for (const Case& c : cases) {
    DraftGenerationRequest request = committed_request();
    c.edit(request);
    auto outcome = generate_grounded_draft(request);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(debug_text(outcome.error()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vandrels::drafting
