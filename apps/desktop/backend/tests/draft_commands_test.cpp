// The drafting commands on a real store: generation's refusals in their order and its error
// form, the checked validation context, and the export as the page receives it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "draft_test_support.hpp"
#include "ipc/drafting/draft_export_docx.hpp"
#include "ipc/drafting/draft_generate.hpp"
#include "ipc/drafting/draft_validate_form.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/base64.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::answer_of;
using testing::committed_request;
using testing::RuntimeFixture;
using testing::write_file;

// Every test starts from one workspace, "ws-a", created in copy-in mode from a folder holding a
// single file, so the committed request's in-scope chunk names a workspace that exists.
class DraftCommandsTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/a.txt"), "a\n");
    // ASSERT is fatal here in SetUp, so a failed workspace creation stops the test before its body
    // runs against a store without "ws-a".
    ASSERT_TRUE(create_workspace_with_source_mode(runtime(), "ws-a", "A", in("src"), WorkspaceSourceModeDto::CopyIn));
  }
  // Generates from the unedited committed request. On a refusal it records a non-fatal failure
  // with the error text and hands back a default artifact, so the caller keeps running and its own
  // expectations fail instead.
  DraftArtifactDto generated() {
    auto outcome = draft_generate(runtime(), DraftGenerateReq{"ws-a", committed_request()});
    EXPECT_TRUE(outcome) << answer_of(outcome);
    return outcome ? outcome->artifact : DraftArtifactDto{};
  }
};

// Each case edits a fresh copy of the committed request and expects either "ok" or the error JSON.
// Where a case makes two edits, the answer shows which check runs first. A bad version together
// with task type "klage" gives gateBlocked, not unsupportedTaskType. A creation time of 0.5 with
// no sections gives gateBlocked, not missingSections. So the gate checks on source set, version
// and creation time come before the drafting checks.
TEST_F(DraftCommandsTest, GenerationRefusesInItsOrder) {
  const std::string gate = R"({"kind":"gateBlocked"})";
  struct Case {
    const char* name;
    std::function<void(DraftGenerationRequestDto&)> edit;
    std::string expected;
  };
  // The gate cases show several rules. The source set must match the committed one exactly: one
  // document with its hash, and two chunks with their ids and workspaces, only one of them in
  // scope. The version needs exactly three dot-separated numbers. The creation time must be a
  // whole number: -2^63 passes, while 2^63, 1e20 and 1.5 are refused, which matches the range of a
  // signed 64-bit integer. A model id of only a space or a tab counts as missing.
  const std::vector<Case> cases = {
      {"committed set", [](auto&) {}, "ok"},
      {"two documents", [](auto& r) { r.source_documents.push_back(r.source_documents[0]); }, gate},
      {"document hash after", [](auto& r) { r.source_documents[0].content_hash = "blake3:source-doc-1-after"; }, gate},
      {"one chunk", [](auto& r) { r.source_chunks.pop_back(); }, gate},
      {"a third chunk id", [](auto& r) { r.source_chunks[1].citation_id = "chunk-third"; }, gate},
      {"in-scope chunk of another workspace", [](auto& r) { r.source_chunks[0].workspace_id = "ws-b"; }, gate},
      {"two in-scope chunks", [](auto& r) { r.source_chunks[1] = r.source_chunks[0]; }, gate},
      {"source set before version", [](auto& r) { r.source_chunks.clear(); r.vandrel_version = "1.2"; }, gate},
      {"version of two numbers before generation",
       [](auto& r) { r.vandrel_version = "1.2"; r.task_type = "klage"; }, gate},
      {"version of four numbers", [](auto& r) { r.vandrel_version = "1.2.3.4"; }, gate},
      {"version before the creation time", [](auto& r) { r.vandrel_version = "x"; r.created_at_unix_millis = 1.5; }, gate},
      {"fractional creation time", [](auto& r) { r.created_at_unix_millis = 1.5; }, gate},
      {"creation time 1e20", [](auto& r) { r.created_at_unix_millis = 1e20; }, gate},
      {"creation time 2^63", [](auto& r) { r.created_at_unix_millis = 9223372036854775808.0; }, gate},
      {"creation time before generation", [](auto& r) { r.created_at_unix_millis = 0.5; r.sections.clear(); }, gate},
      {"creation time -2^63", [](auto& r) { r.created_at_unix_millis = -9223372036854775808.0; }, "ok"},
      {"task type", [](auto& r) { r.task_type = "Schriftsatz"; },
       R"({"kind":"draftGeneration","message":{"kind":"unsupportedTaskType","value":"Schriftsatz"}})"},
      {"missing sections before missing model", [](auto& r) { r.sections.clear(); r.model_id = " "; },
       R"({"kind":"draftGeneration","message":{"kind":"missingSections"}})"},
      {"missing model", [](auto& r) { r.model_id = "\t"; }, R"({"kind":"draftGeneration","message":{"kind":"missingModelId"}})"},
      {"unknown section", [](auto& r) { r.sections[2].section_id = "klage"; },
       R"({"kind":"draftGeneration","message":{"kind":"unknownSectionSpec","value":"klage"}})"},
  };
  for (const Case& c : cases) {
    DraftGenerationRequestDto request = committed_request();
    c.edit(request);
    // The case name goes into the failure message so that a failing row can be told apart within
    // the loop.
    EXPECT_EQ(answer_of(draft_generate(runtime(), DraftGenerateReq{"ws-a", request})), c.expected) << c.name;
  }
  // committed_request("ws-missing") moves the in-scope chunk into the unknown workspace, so the
  // source set itself would pass and only the missing workspace explains notFound.
  EXPECT_EQ(answer_of(draft_generate(runtime(), DraftGenerateReq{"ws-missing", committed_request("ws-missing")})),
            R"({"kind":"notFound"})");
}

// A negative creation time is within range and is copied unchanged into the audit event as a
// double.
TEST_F(DraftCommandsTest, GenerationAnswerCarriesTheRequestTimeAndTheFixedFlags) {
  DraftGenerationRequestDto request = committed_request();
  request.created_at_unix_millis = -5;
  auto outcome = draft_generate(runtime(), DraftGenerateReq{"ws-a", request});
  ASSERT_TRUE(outcome) << answer_of(outcome);
  EXPECT_EQ(outcome->audit_event.at_unix_millis, -5.0);
  // Section 1 ("antraege") asked only for the chunk of another workspace, so its citation list
  // comes back empty. The drop is recorded as the first open fact. The section's unfilled
  // {{betrag}} placeholder is the second open fact, reported as slot "betrag".
  EXPECT_EQ(outcome->artifact.sections[1].citations, std::vector<std::string>{});
  EXPECT_EQ(base::to_json_text(outcome->artifact.open_facts),
            R"([{"sectionId":"antraege","reason":"droppedOutOfScopeCitation","droppedCitations":["chunk-other-workspace"],"missingSlots":[]},)"
            R"({"sectionId":"antraege","reason":"unfilledPlaceholderSlot","droppedCitations":[],"missingSlots":["betrag"]}])");
  // The check pairs the document's hash before and after generation; here both equal the committed
  // hash.
  EXPECT_EQ(base::to_json_text(outcome->source_hash_checks),
            R"([{"documentId":"source-doc-1","beforeHash":"blake3:source-doc-1-before","afterHash":"blake3:source-doc-1-before"}])");
  // The audit reference contains the vandrel id and the prompt version, the provenance echoes the
  // request's ids, and egressAttempted is false.
  EXPECT_EQ(base::to_json_text(outcome->audit_event),
            R"({"auditRef":"audit:draft:vandrel-zpo:p1","atUnixMillis":-5.0,"provenance":{"vandrelId":"vandrel-zpo",)"
            R"("vandrelVersion":"1.0.0","promptVersion":"p1","modelId":"model-x"},)"
            R"("gateResults":["citations_resolved_in_scope","review_packet_required","no_egress"],"egressAttempted":false})");
  EXPECT_EQ(outcome->ui_state, UiStateDto::Success);
  // Generating the same request again yields an equal outcome, artifact and audit event included.
  auto again = draft_generate(runtime(), DraftGenerateReq{"ws-a", request});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *outcome);
}

// Each critical output must carry a finite sureness within [0, 1] and a non-blank item id. A bad
// entry anywhere in the list refuses the whole context, and the bounds 0 and 1 themselves are
// accepted.
TEST_F(DraftCommandsTest, ValidationContextIsCheckedAfterTheArtifact) {
  const DraftArtifactDto artifact = generated();
  // Only the item id and the sureness vary; the kind, the anchor "doc#3" and the human check stay
  // fixed, so each case tests one field.
  auto output = [](std::string id, std::optional<float> sureness) {
    return CriticalOutputCheckDto{std::move(id), CriticalOutputKindDto::Date, "doc#3", sureness, true};
  };
  struct Case {
    const char* name;
    std::vector<CriticalOutputCheckDto> outputs;
    std::string expected;
  };
  const std::string gate = R"({"kind":"gateBlocked"})";
  const std::vector<Case> cases = {
      {"no sureness", {output("a", std::nullopt)}, gate},
      {"no sureness before a blank id", {output(" ", std::nullopt)}, gate},
      {"blank item id", {output(" \t", 0.99f)}, gate},
      {"negative", {output("a", -0.01f)}, gate},
      {"above one", {output("a", 1.5f)}, gate},
      {"infinite", {output("a", std::numeric_limits<float>::infinity())}, gate},
      {"a later bad entry", {output("a", 1.0f), output("b", std::nullopt)}, gate},
      {"zero and one", {output("a", 0.0f), output("b", 1.0f)}, "ok"},
  };
  for (const Case& c : cases) {
    // All three flags are true, so only the critical outputs can decide the answer.
    const FormValidationContextDto context{true, true, true, c.outputs};
    EXPECT_EQ(answer_of(draft_validate_form(runtime(), DraftValidateFormReq{"ws-a", artifact, context})), c.expected) << c.name;
    // The same context with an artifact claiming "ws-b" is forbidden in every case, even where the
    // context alone would be refused, so the artifact's workspace is checked first.
    DraftArtifactDto foreign = artifact;
    foreign.workspace_id = "ws-b";
    EXPECT_EQ(answer_of(draft_validate_form(runtime(), DraftValidateFormReq{"ws-a", foreign, context})), R"({"kind":"forbidden"})")
        << c.name << ": the artifact is handled before the context";
  }
}

// Parses the request as the page sends it. The context is a positional array: the three flags in
// order, then the output list. One output is a five-element array and the other an object with no
// anchor.
TEST_F(DraftCommandsTest, ValidationReportAsThePageReadsIt) {
  const auto req = base::from_request_text<DraftValidateFormReq>(
      R"({"workspaceId":"ws-a","artifact":)" + base::to_json_text(generated()) +
      R"(,"context":[true,false,true,[["amount","currency","",0.95,true],{"itemId":"d","kind":"date","humanChecked":true,"modelSureness":0.7}]]})");
  ASSERT_TRUE(req) << req.error().message;
  // An explicit empty string stays a present anchor, while the omitted key becomes nullopt.
  EXPECT_EQ(req->context.critical_outputs[0].provenance_anchor, std::optional<std::string>(""));
  EXPECT_EQ(req->context.critical_outputs[1].provenance_anchor, std::nullopt);
  auto report = draft_validate_form(runtime(), *req);
  ASSERT_TRUE(report) << answer_of(report);
  const auto& items = report->items;
  // Items 8 and 9 belong to the two critical outputs in their input order, as the messages below
  // show.
  ASSERT_EQ(items.size(), 10u);
  // The context array's second flag was false, so the deadline gate blocks and names its slot. The
  // first flag was true, so the filing gate at index 3 is informational with a null slot.
  EXPECT_EQ(base::to_json_text(items[4]),
            R"({"gateId":"kschg_frist","severity":"block","slot":"deadline_rules","message":"KSchG deadline rule must be checked for deadline-bound drafts."})");
  EXPECT_EQ(base::to_json_text(items[3]), R"({"gateId":"efiling_form","severity":"info","slot":null,"message":"Electronic filing form is ready."})");
  // The generated "antraege" section has no citation but open facts, so it is covered.
  EXPECT_EQ(items[7].severity, FormSeverityDto::Info);
  EXPECT_EQ(items[8].severity, FormSeverityDto::Info) << "a blank anchor counts as present";
  EXPECT_EQ(items[9].severity, FormSeverityDto::Block) << "a date at 0.7";
  // Blocking items, here the deadline gate and the 0.7 date, rule out export.
  EXPECT_FALSE(report->export_allowed);
  // An empty report still serialises every key in this order, with uiState in lowercase.
  EXPECT_EQ(base::to_json_text(FormReportDto{{}, false, UiStateDto::Success}), R"({"items":[],"exportAllowed":false,"uiState":"success"})");

  // Four elements are refused rather than padded, and the message names the expected element
  // count.
  auto short_output = base::from_request_text<CriticalOutputCheckDto>(R"(["a","text",null,0.5])");
  ASSERT_FALSE(short_output);
  EXPECT_NE(short_output.error().message.find("struct CriticalOutputCheckDto with 5 elements"), std::string::npos)
      << short_output.error().message;
}

// Sections whose text is only spaces and a CRLF still export a document. The decoded archive size
// and the three part entries with their byte lengths are pinned.
TEST_F(DraftCommandsTest, ExportAnswersTheArchiveAndItsParts) {
  DraftArtifactDto blank = generated();
  for (auto& s : blank.sections) s.text = " \r\n ";
  auto empty = draft_export_docx(runtime(), DraftExportDocxReq{"ws-a", blank});
  ASSERT_TRUE(empty) << answer_of(empty);
  EXPECT_EQ(base::base64_decode(empty->docx_base64).value().size(), 1249u);
  EXPECT_EQ(base::to_json_text(empty->parts),
            R"([{"path":"[Content_Types].xml","byteLength":429},{"path":"_rels/.rels","byteLength":297},{"path":"word/document.xml","byteLength":179}])");
  // The export answer carries fixed flags: local only, no canonical write attempted, and a review
  // packet required.
  EXPECT_TRUE(empty->local_only);
  EXPECT_FALSE(empty->canonical_write_attempted);
  EXPECT_TRUE(empty->review_packet_required);
  EXPECT_EQ(empty->ui_state, UiStateDto::Success);

  const DraftArtifactDto artifact = generated();
  auto first = draft_export_docx(runtime(), DraftExportDocxReq{"ws-a", artifact});
  auto second = draft_export_docx(runtime(), DraftExportDocxReq{"ws-a", artifact});
  ASSERT_TRUE(first && second);
  // Two exports of one artifact give byte-identical archives.
  EXPECT_EQ(first->docx_base64, second->docx_base64);
  // With the generated text, word/document.xml (index 2 in the part list) grows past the 179 bytes
  // of the blank export.
  EXPECT_GT(first->parts[2].byte_length, 179u);

  // A second workspace is created so the refusal below comes from the artifact naming "ws-a", not
  // from "ws-b" being unknown.
  write_file(in("src2/b.txt"), "b\n");
  ASSERT_TRUE(create_workspace_with_source_mode(runtime(), "ws-b", "B", in("src2"), WorkspaceSourceModeDto::CopyIn));
  EXPECT_EQ(answer_of(draft_export_docx(runtime(), DraftExportDocxReq{"ws-b", artifact})), R"({"kind":"forbidden"})")
      << "both workspaces exist, the artifact is ws-a's";
  // An artifact with local_only cleared is refused even in its own workspace.
  DraftArtifactDto unsafe = artifact;
  unsafe.local_only = false;
  EXPECT_EQ(answer_of(draft_export_docx(runtime(), DraftExportDocxReq{"ws-a", unsafe})), R"({"kind":"forbidden"})");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
