// The draft artifact's command form: the checked conversion and its order of refusals, the way
// back, the JSON reader's forms, and the ownership rule on a real store.

#include <gtest/gtest.h>

#include <functional>

#include "ipc/drafting/draft_artifact.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::RuntimeFixture;
using testing::write_file;

// A DTO that passes every check. Each case below starts from it and changes only what it names.
// Its open fact points at section "antraege", which is not among the sections.
DraftArtifactDto valid_dto(std::string workspace = "ws-a") {
  DraftArtifactDto dto;
  dto.artifact_id = "draft-1";
  dto.workspace_id = std::move(workspace);
  dto.sections = {DraftSectionDto{"rubrum", "Kläger gegen Beklagte", {"C-1", "C-2"}, "name the parties", DraftSectionStateDto::Edited},
                  DraftSectionDto{"sachverhalt", "Facts.", {}, "", DraftSectionStateDto::Generated}};
  dto.open_facts = {OpenFactDto{"antraege", OpenFactReasonDto::UnfilledPlaceholderSlot, {"C-9"}, {"amount"}}};
  dto.provenance = DraftProvenanceDto{"vandrel-zpo-draft", "1.2.3", "prompt-v4", "model-x"};
  return dto;
}

// Turns a conversion result into "ok" or the error's debug form, so outcomes can be compared as
// strings.
std::string outcome_of(const std::expected<drafting::DraftArtifact, IpcErrorDto>& converted) {
  return converted ? "ok" : debug_form(converted.error());
}

TEST(DraftArtifactConversion, RefusesInItsFixedOrder) {
  const std::string ok = "ok";
  const std::string gate = debug_form(IpcErrorDto::gate_blocked());
  const std::string forbidden = debug_form(IpcErrorDto::forbidden());
  struct Case {
    const char* name;
    std::function<void(DraftArtifactDto&)> edit;
    std::string expected;
  };
  // Where a case makes two edits, the expected error shows which check runs first. A blank section
  // id with local_only false yields forbidden, so the flag checks come before the section ids. A
  // blank section text and open facts for absent sections are accepted. The version must have
  // exactly three numbers.
  const std::vector<Case> cases = {
      {"as generated", [](auto&) {}, ok},
      {"blank id before a claimed write", [](auto& a) { a.artifact_id = " \t"; a.canonical_write_attempted = true; }, gate},
      {"no sections, all else valid", [](auto& a) { a.sections.clear(); }, gate},
      {"no Review packet required", [](auto& a) { a.review_packet_required = false; }, forbidden},
      {"not local only", [](auto& a) { a.local_only = false; }, forbidden},
      {"flags before section ids", [](auto& a) { a.sections[0].section_id = " "; a.local_only = false; }, forbidden},
      {"a single blank section id", [](auto& a) { a.sections[1].section_id = " "; }, gate},
      {"a blank section text", [](auto& a) { a.sections[0].text = "  "; }, ok},
      {"open facts of absent sections, empty lists",
       [](auto& a) { a.open_facts = {OpenFactDto{"nowhere", OpenFactReasonDto::UncitedStatuteClaim, {}, {}}}; }, ok},
      {"version of two numbers", [](auto& a) { a.provenance.vandrel_version = "1.2"; }, gate},
      {"version of four numbers", [](auto& a) { a.provenance.vandrel_version = "1.2.3.4"; }, gate},
      {"empty version", [](auto& a) { a.provenance.vandrel_version = ""; }, gate},
      {"blank model id", [](auto& a) { a.provenance.model_id = "   "; }, gate},
      {"blank prompt version", [](auto& a) { a.provenance.prompt_version = ""; }, gate},
  };
  for (const Case& test : cases) {
    // Every case starts from a fresh valid DTO, so edits never carry over between cases.
    DraftArtifactDto dto = valid_dto();
    test.edit(dto);
    EXPECT_EQ(outcome_of(draft_artifact_from_dto(dto)), test.expected) << test.name;
  }
}

TEST(DraftArtifactConversion, RoundTripKeepsEverythingButCanonicalisesTheVersion) {
  DraftArtifactDto dto = valid_dto();
  // "01.2.3" parses to 1.2.3 and comes back as "1.2.3". The empty section text checks that an
  // empty string survives the round trip.
  dto.provenance.vandrel_version = "01.2.3";
  dto.sections[1].text = "";
  auto artifact = draft_artifact_from_dto(dto);
  ASSERT_TRUE(artifact) << debug_form(artifact.error());
  EXPECT_EQ(artifact->provenance.vandrel_version, (contracts::Semver{1, 2, 3}));
  EXPECT_EQ(artifact->sections[0].citations, (std::vector<contracts::CitationId>{contracts::CitationId("C-1"), contracts::CitationId("C-2")}));
  EXPECT_EQ(artifact->sections[0].state, drafting::DraftSectionState::Edited);
  EXPECT_EQ(artifact->open_facts[0].reason, drafting::OpenFactReason::UnfilledPlaceholderSlot);

  DraftArtifactDto back = draft_artifact_to_dto(*artifact);
  EXPECT_EQ(back.provenance.vandrel_version, "1.2.3");
  // Restoring the original spelling must make the DTO equal again, so the version's spelling is
  // the only thing the round trip changes.
  back.provenance.vandrel_version = "01.2.3";
  EXPECT_EQ(back, dto);
}

TEST(DraftArtifactConversion, ReadsObjectsAndArraysStrictly) {
  // The object form ignores the unknown "extra" key. The array form reads fields by position and
  // needs all four elements.
  const std::string provenance = R"({"vandrelId":"v","vandrelVersion":"1.0.0","promptVersion":"p","modelId":"m","extra":1})";
  EXPECT_EQ(base::from_request_text<DraftProvenanceDto>(provenance).value(), (DraftProvenanceDto{"v", "1.0.0", "p", "m"}));
  EXPECT_EQ(base::from_request_text<DraftProvenanceDto>(R"(["v","1.0.0","p","m"])").value(), (DraftProvenanceDto{"v", "1.0.0", "p", "m"}));
  EXPECT_NE(base::from_request_text<DraftProvenanceDto>(R"(["v","1.0.0","p"])").error().message.find(
                "struct DraftProvenanceDto with 4 elements"),
            std::string::npos);

  base::Json artifact = base::to_json(valid_dto());
  EXPECT_EQ(base::from_json<DraftArtifactDto>(artifact).value(), valid_dto());
  std::string text = base::to_text(artifact);
  const std::string flag = R"(,"localOnly":true)";
  // Removes the flag exactly as written. If the spelling differs, find returns npos and erase
  // throws, which fails the test.
  text.erase(text.find(flag), flag.size());
  auto missing = base::from_request_text<DraftArtifactDto>(text);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `localOnly`"), std::string::npos) << missing.error().message;
  // "approved" is not a section state, so the positional read fails.
  auto bad_state = base::from_request_text<DraftSectionDto>(R"(["s","t",[],"r","approved"])");
  EXPECT_FALSE(bad_state);
  // Keys are written in camelCase and the reason enumeration as a camelCase string.
  EXPECT_EQ(base::to_json_text(valid_dto().open_facts[0]),
            R"({"sectionId":"antraege","reason":"unfilledPlaceholderSlot","droppedCitations":["C-9"],"missingSlots":["amount"]})");
}

// Uses the runtime fixture, whose real store starts with no workspaces.
class DraftOwnershipTest : public RuntimeFixture {};

// The checks run in a fixed order. A missing workspace gives NotFound before the artifact is
// looked at. A workspace_id that differs only by a trailing space is not the owner, so it gives
// forbidden (no trimming). Only an owned artifact reaches conversion, where the empty sections
// give gate_blocked.
TEST_F(DraftOwnershipTest, WorkspaceFirstThenOwnerThenConversion) {
  DraftArtifactDto broken = valid_dto("ws-a");
  broken.sections.clear();
  EXPECT_EQ(outcome_of(owned_draft_artifact(runtime(), "ws-a", broken)), debug_form(IpcErrorDto::not_found()))
      << "no workspace: NotFound, whatever the artifact says";

  write_file(in("src/a.txt"), "a\n");
  ASSERT_TRUE(create_workspace_with_source_mode(runtime(), "ws-a", "A", in("src"), WorkspaceSourceModeDto::CopyIn));
  DraftArtifactDto foreign = broken;
  foreign.workspace_id = "ws-a ";
  EXPECT_EQ(outcome_of(owned_draft_artifact(runtime(), "ws-a", foreign)), debug_form(IpcErrorDto::forbidden()));
  EXPECT_EQ(outcome_of(owned_draft_artifact(runtime(), "ws-a", broken)), debug_form(IpcErrorDto::gate_blocked()));
  auto owned = owned_draft_artifact(runtime(), "ws-a", valid_dto("ws-a"));
  ASSERT_TRUE(owned) << debug_form(owned.error());
  EXPECT_EQ(owned->workspace_id, contracts::WorkspaceId("ws-a"));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
