// The drafting round as the page makes it, through the command-line driver, one process per
// call on a real store folder: generate, validate, export, and the exported file opened by
// unzip. The driver's path comes from VANDRELS_IPC.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vandrels/base/base64.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::ipc {
namespace {

// Each call runs the driver as a separate process against one store folder inside temp_, so state
// passes between calls only through that folder.
class DraftIpcIntegration : public ::testing::Test {
 protected:
  // The printed answer of one call, {"status": ..., "data" | "error": ...}, as text.
  std::string call(const std::string& command, const std::string& req) {
    // Without the variable, the call records a failure and returns empty text, so later
    // expectations fail instead of the run stopping.
    const char* driver = std::getenv("VANDRELS_IPC");
    if (driver == nullptr) {
      ADD_FAILURE() << "VANDRELS_IPC must name the vandrels-ipc executable";
      return {};
    }
    base::CaptureOptions options;
    // The request body is wrapped under a "req" key and passed as a single argument after the
    // command name.
    options.argv = {driver, "--store", (temp_.path() / "store").string(), command, R"({"req":)" + req + "}"};
    options.env = base::Env::current().entries();
    // The child inherits this process's environment, and two minutes bounds a driver that never
    // exits.
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    EXPECT_TRUE(run) << (run ? "" : run.error().message);
    // Only standard output is returned; refusals also arrive there, as printed answers with status
    // "error".
    return run ? run->out : std::string();
  }

  // The member `key` of the answer's "data".
  static base::Json data(const std::string& answer, std::string_view key) {
    // An unparseable answer, an answer with no "data", or a missing key each record a failure and
    // yield a default Json.
    auto json = base::parse_json(answer);
    const base::Json* found = json ? json->find("data") : nullptr;
    found = found ? found->find(key) : nullptr;
    EXPECT_NE(found, nullptr) << answer;
    return found ? *found : base::Json();
  }

  test_support::TempDir temp_;
};

// A JSON fragment without braces, spliced into generate_req. It holds one in-scope chunk of
// "ws-a", one chunk of another workspace, and one document with its hash.
constexpr std::string_view kSourceSet =
    R"("sourceChunks":[{"citationId":"chunk-in-scope","workspaceId":"ws-a","contentHash":"blake3:chunk-in-scope"},)"
    R"({"citationId":"chunk-other-workspace","workspaceId":"workspace-other","contentHash":"blake3:chunk-other"}],)"
    R"("sourceDocuments":[{"documentId":"source-doc-1","contentHash":"blake3:source-doc-1-before"}])";

// created_at is inserted as raw JSON text rather than a double, so a literal such as
// 9223372036854775808 reaches the driver exactly as written.
std::string generate_req(std::string_view sections, std::string_view created_at = "-5") {
  return R"({"workspaceId":"ws-a","request":{"taskType":"schriftsatz","vandrelId":"vandrel-zpo","vandrelVersion":"1.0.0",)"
         R"("promptVersion":"p1","modelId":"m","createdAtUnixMillis":)" +
         std::string(created_at) + "," + std::string(kSourceSet) + R"(,"sections":)" + std::string(sections) + "}}";
}

TEST_F(DraftIpcIntegration, GenerateValidateExportRound) {
  test_support::write_file(temp_.path() / "src" / "a.txt", "a\n");
  // The creation answer is not inspected; only the later calls are checked.
  call("workspace_create", R"({"workspaceId":"ws-a","displayName":"A","sourcePath":")" + (temp_.path() / "src").string() + R"("})");

  // The "antraege" text holds a {{betrag}} placeholder, a CRLF blank line, XML special characters
  // and non-ASCII text, and asks for the out-of-scope chunk first. These exercise paragraph
  // splitting and escaping in the exported document below.
  const std::string sections =
      R"([{"sectionId":"antraege","text":"Zahlung von {{betrag}} €\r\n\r\nKosten & <Auslagen>","requirement":"",)"
      R"("requestedCitations":["chunk-other-workspace","chunk-in-scope"],"containsUncitedStatuteClaim":false},)"
      R"({"sectionId":"beweis","text":"Zeugnis Müller","requirement":"","requestedCitations":[],"containsUncitedStatuteClaim":false}])";
  const std::string generated = call("draft_generate", generate_req(sections));
  const base::Json artifact = data(generated, "artifact");
  // For this request only the dropped out-of-scope citation is reported as an open fact.
  EXPECT_EQ(base::to_text(*artifact.find("openFacts")),
            R"([{"sectionId":"antraege","reason":"droppedOutOfScopeCitation","droppedCitations":["chunk-other-workspace"],"missingSlots":[]}])");
  EXPECT_EQ(data(generated, "auditEvent").find("atUnixMillis")->as_double(), -5.0);

  // Answers are compared as whole printed lines, trailing newline included; 2^63 as the creation
  // time is refused at the gate.
  EXPECT_EQ(call("draft_generate", generate_req("[]", "9223372036854775808")), R"({"status":"error","error":{"kind":"gateBlocked"}})" "\n");
  EXPECT_EQ(call("draft_generate", generate_req(R"([{"sectionId":"klage","text":"","requirement":"","requestedCitations":[],)"
                                                R"("containsUncitedStatuteClaim":false}])")),
            R"({"status":"error","error":{"kind":"draftGeneration","message":{"kind":"unknownSectionSpec","value":"klage"}}})" "\n");

  const std::string with_artifact = R"({"workspaceId":"ws-a","artifact":)" + base::to_text(artifact);
  // All three flags are true and there are no critical outputs, so the eight items come from the
  // gates and sections alone.
  const std::string report = call("draft_validate_form", with_artifact +
                                                             R"(,"context":{"efilingReady":true,"kschgDeadlineChecked":true,)"
                                                             R"("arbggCostRuleChecked":true,"criticalOutputs":[]}})");
  EXPECT_EQ(data(report, "items").as_array().size(), 8u) << report;
  EXPECT_FALSE(data(report, "exportAllowed").as_bool()) << "no rubrum, no signature";

  const std::string exported = call("draft_export_docx", with_artifact + "}");
  const std::string again = call("draft_export_docx", with_artifact + "}");
  // Two separate processes print identical export answers, archive included.
  EXPECT_EQ(exported, again);
  auto bytes = base::base64_decode(data(exported, "docxBase64").as_string());
  ASSERT_TRUE(bytes);
  const auto docx = temp_.path() / "draft.docx";
  // The decoded bytes go to a file so that unzip can read the archive; -p prints the named member
  // to standard output.
  test_support::write_file(docx, std::string(bytes->begin(), bytes->end()));
  base::CaptureOptions unzip;
  unzip.argv = {"unzip", "-p", docx.string(), "word/document.xml"};
  unzip.env = base::Env::current().entries();
  auto document = base::run_capture(unzip);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->status.code, 0) << document->err;
  // The "antraege" text is split at the blank line into numbered paragraphs, and the placeholder
  // is kept as written. &, < and > are escaped, and the "beweis" section is written with a
  // "Beweis: " prefix.
  EXPECT_NE(document->out.find(">1. Zahlung von {{betrag}} €</w:t>"), std::string::npos) << document->out;
  EXPECT_NE(document->out.find(">2. Kosten &amp; &lt;Auslagen&gt;</w:t>"), std::string::npos);
  EXPECT_NE(document->out.find(">Beweis: Zeugnis Müller</w:t>"), std::string::npos);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
