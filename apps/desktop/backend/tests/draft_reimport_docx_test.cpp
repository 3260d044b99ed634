// `draft_reimport_docx` on a real store: the refusals in their order, an unedited round trip
// that stages nothing, one edit staged as a packet row, and parallel re-imports.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "draft_test_support.hpp"
#include "ipc/data/review_packets_table.hpp"
#include "ipc/drafting/draft_artifact.hpp"
#include "ipc/drafting/draft_export_docx.hpp"
#include "ipc/drafting/draft_generate.hpp"
#include "ipc/drafting/draft_reimport_docx.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/drafting/reimport_diff.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::answer_of;
using testing::committed_request;
using testing::RuntimeFixture;
using testing::write_file;

// The fixture generates one artifact from the committed request in SetUp; every test exports or
// edits that artifact.
class DraftReimportTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/a.txt"), "a\n");
    ASSERT_TRUE(create_workspace_with_source_mode(runtime(), "ws-a", "A", in("src"), WorkspaceSourceModeDto::CopyIn));
    auto outcome = draft_generate(runtime(), DraftGenerateReq{"ws-a", committed_request()});
    ASSERT_TRUE(outcome) << answer_of(outcome);
    artifact = outcome->artifact;
  }
  // Both helpers call value() on the result, so they are only for calls expected to succeed.
  std::string exported(const DraftArtifactDto& a) { return draft_export_docx(runtime(), DraftExportDocxReq{"ws-a", a}).value().docx_base64; }
  // Counts packet rows with both optional arguments left empty.
  std::size_t rows() { return list_review_packet_rows(runtime(), std::nullopt, std::nullopt).value().size(); }
  // The artifact with the text of the section that writes paragraph `index` replaced.
  DraftArtifactDto edited_at(std::size_t index, const std::string& text) {
    // Maps the paragraph index to the section that writes it, through the expected paragraphs of
    // the canonical ZPO spec, then replaces that whole section's text. at() throws
    // std::out_of_range if the index is past the last paragraph.
    const auto plain = draft_artifact_from_dto(artifact).value();
    const auto expected = drafting::expected_paragraphs(plain, drafting::canonical_zpo_section_spec());
    DraftArtifactDto copy = artifact;
    for (auto& s : copy.sections)
      if (s.section_id == expected.at(index).section_id) s.text = text;
    return copy;
  }
  DraftArtifactDto artifact;
};

// The refusals come in this order. An unknown workspace is notFound. An artifact of another
// workspace is forbidden before the file is even decoded. After that, undecodable base64, bytes
// that are no zip archive, base64 text over the size limit and an unchanged round trip are all
// gateBlocked.
TEST_F(DraftReimportTest, RefusalsInOrder) {
  const std::string file = exported(artifact);
  EXPECT_EQ(answer_of(draft_reimport_docx(runtime(), {"ws-missing", artifact, file})), R"({"kind":"notFound"})");
  write_file(in("src2/b.txt"), "b\n");
  ASSERT_TRUE(create_workspace_with_source_mode(runtime(), "ws-b", "B", in("src2"), WorkspaceSourceModeDto::CopyIn));
  EXPECT_EQ(answer_of(draft_reimport_docx(runtime(), {"ws-b", artifact, "not base64!"})), R"({"kind":"forbidden"})")
      << "another workspace's artifact, even with a broken file";
  EXPECT_EQ(answer_of(draft_reimport_docx(runtime(), {"ws-a", artifact, "not base64!"})), R"({"kind":"gateBlocked"})");
  EXPECT_EQ(answer_of(draft_reimport_docx(runtime(), {"ws-a", artifact, base::base64_encode("not a zip archive at all")})),
            R"({"kind":"gateBlocked"})");
  // The text is four characters, one base64 group, past kMaxReimportDocxBase64.
  EXPECT_EQ(answer_of(draft_reimport_docx(runtime(), {"ws-a", artifact, std::string(kMaxReimportDocxBase64 + 4, 'A')})),
            R"({"kind":"gateBlocked"})");
  EXPECT_EQ(answer_of(draft_reimport_docx(runtime(), {"ws-a", artifact, file})), R"({"kind":"gateBlocked"})")
      << "an unedited round trip stages nothing";
  // None of the refusals leaves a packet row behind.
  EXPECT_EQ(rows(), 0u);
}

TEST_F(DraftReimportTest, OneEditAtPositionTwoIsStaged) {
  // Replacing the text behind paragraph 2 gives one edited paragraph and one gap in the diff.
  const DraftArtifactDto edited = edited_at(2, "Neu geschrieben");
  auto resp = draft_reimport_docx(runtime(), {"ws-a", artifact, exported(edited)});
  ASSERT_TRUE(resp) << answer_of(resp);
  // A staged edit puts the answer in NeedsReview.
  EXPECT_EQ(resp->ui_state, UiStateDto::NeedsReview);
  EXPECT_EQ(resp->diff.edited, 1u);
  EXPECT_EQ(resp->diff.gap_count, 1u);
  EXPECT_EQ(resp->diff.changes.at(2).kind, ParagraphChangeKindDto::Edited);
  // The packet id starts with a fixed prefix and the short stable key of the artifact id, followed
  // by a part that differs per call, as the parallel test shows.
  EXPECT_TRUE(resp->staged_packet_id.starts_with("packet-docx-reimport-" + base::short_stable_key(artifact.artifact_id) + "-"));

  // value() unwraps the lookup result, and ASSERT_TRUE then checks that a row was found.
  const auto row = find_review_packet_row(runtime(), resp->staged_packet_id).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->workspace_id, "ws-a");
  EXPECT_EQ(row->source_kind.value(), "docx_reimport");
  EXPECT_EQ(row->status.value(), "ready_for_review");
  const std::string& json = row->payload_json;
  // The payload names the item after the paragraph index and carries the new text labelled for
  // re-anchoring, together with a human check-off flag.
  EXPECT_NE(json.find(R"("id":"reimport-2")"), std::string::npos) << json;
  EXPECT_NE(json.find("Edited (re-anchor needed): Neu geschrieben"), std::string::npos) << json;
  EXPECT_NE(json.find("re-anchor: Neu geschrieben"), std::string::npos) << json;
  EXPECT_NE(json.find("needs_human_checkoff"), std::string::npos) << json;
  // Imported texts are joined with a backslash and n, which is how a newline is escaped inside a
  // JSON string, so the join can be found verbatim in the stored payload.
  std::string joined;
  for (const auto& change : resp->diff.changes)
    if (change.imported_text) joined += (joined.empty() ? "" : "\\n") + *change.imported_text;
  EXPECT_NE(json.find(joined), std::string::npos) << joined << "\n" << json;

  // No command records a check-off, so the apply gate refuses the packet and nothing moves.
  const std::string checkpoint = get_workspace(runtime(), "ws-a").value().current_checkpoint_id;
  // The status and the workspace checkpoint are read again to show that the refused apply changed
  // neither.
  EXPECT_EQ(answer_of(apply_review_packet(runtime(), resp->staged_packet_id, {})), R"({"kind":"gateBlocked"})");
  EXPECT_EQ(find_review_packet_row(runtime(), resp->staged_packet_id).value()->status.value(), "ready_for_review");
  EXPECT_EQ(get_workspace(runtime(), "ws-a").value().current_checkpoint_id, checkpoint);
}

// Eight threads re-import the same edited file at once; each must stage its own packet.
TEST_F(DraftReimportTest, ParallelReimportsGetDistinctPackets) {
  const std::string file = exported(edited_at(2, "Parallel"));
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < ids.size(); ++t)
    threads.emplace_back([&, t] {
      auto resp = draft_reimport_docx(runtime(), {"ws-a", artifact, file});
      ids[t] = resp ? resp->staged_packet_id : answer_of(resp);
    });
  for (auto& thread : threads) thread.join();
  // Eight distinct ids and eight rows mean no two calls shared an id or overwrote a row.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
  EXPECT_EQ(rows(), 8u);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
