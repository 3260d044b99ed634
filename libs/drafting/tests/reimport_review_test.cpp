// The re-import Review packet: groups, checks, evidence and the artifact write rendered from a
// diff, the snippet rule, and the refusal when nothing changed.

#include "vandrels/drafting/reimport_review.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrels::drafting {
namespace {

namespace c = vandrels::contracts;
using K = ParagraphChangeKind;

// The text is the same on both sides. Both flags are false, because an unchanged paragraph needs
// no re-anchoring.
ParagraphChange unchanged(std::string text, std::string section, std::vector<std::string> citations) {
  std::vector<c::CitationId> ids;
  for (auto& id : citations) ids.push_back(c::CitationId(id));
  return ParagraphChange{K::Unchanged, text, text, section, ids, false, false};
}

// The test expects the artifact ref "draft:v:p", the audit ref and the created_at value 5 to pass
// straight through to the producer output.
ReimportPacketContext context() {
  return ReimportPacketContext{"packet-docx-reimport-k-5-1", "draft:v:p", "cp-1", "packet-docx-reimport-k-5-1-audit",
                               c::packet_source::DocxReimport{"docx-reimport-packet-docx-reimport-k-5-1"}, 5};
}

// The cut counts code points, not bytes. Exactly 60 characters is left alone, and 61 is cut to 60
// with "..." added. For 61 two-byte "ä" the kept part is the first 120 bytes. An empty string
// stays empty.
TEST(ReimportSnippet, SixtyCodePoints) {
  EXPECT_EQ(snippet(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(snippet(std::string(61, 'a')), std::string(60, 'a') + "...");
  std::string umlauts;
  for (int i = 0; i < 61; ++i) umlauts += "ä";
  EXPECT_EQ(snippet(umlauts), umlauts.substr(0, 120) + "...");
  EXPECT_EQ(snippet(""), "");
}

TEST(ReimportPacket, EditAtPositionTwo) {
  DraftReimportDiff diff;
  // The changes sit at positions 0 to 4. Unchanged paragraphs produce no group, which leaves three
  // groups.
  diff.changes = {unchanged("Eins", "rubrum", {"C-1"}), unchanged("Zwei", "rubrum", {"C-1", "C-2"}),
                  ParagraphChange{K::Edited, "Drei", "Drei neu", "sachverhalt", {}, false, true},
                  ParagraphChange{K::Removed, "Vier", std::nullopt, "sachverhalt", {}, false, false},
                  ParagraphChange{K::Added, std::nullopt, "Fünf", std::nullopt, {}, false, true}};
  const c::PacketProducerOutput out = render_reimport_producer_output(diff, context());
  ASSERT_EQ(out.grouped_changes.size(), 3u);
  // A group id uses the change's position in diff.changes, so the edit at index 2 becomes
  // "reimport-2" and the removal "reimport-3".
  EXPECT_EQ(out.grouped_changes[0].id, "reimport-2");
  EXPECT_EQ(out.grouped_changes[0].title, "Edited (re-anchor needed): Drei neu");
  EXPECT_EQ(out.grouped_changes[0].kind, c::ChangeGroupKind::Artifacts);
  EXPECT_EQ(out.grouped_changes[0].targets, std::vector<c::ChangeTarget>{c::change_target::Artifact{"draft:v:p"}});
  EXPECT_EQ(out.grouped_changes[0].change_count, 1u);
  EXPECT_EQ(out.grouped_changes[1].id, "reimport-3");
  EXPECT_EQ(out.grouped_changes[1].title, "Removed: Vier");
  EXPECT_EQ(out.grouped_changes[1].summary, "An exported paragraph (section sachverhalt) deleted in Word.");
  EXPECT_EQ(out.grouped_changes[2].title, "Added (re-anchor needed): Fünf");
  // Only the two changes with a re-anchor gap get a check. The removal gets a group but no check.
  ASSERT_EQ(out.checks.size(), 2u);
  EXPECT_EQ(out.checks[0], (c::CheckResult{"re-anchor: Drei neu",
                                           "Edited span no longer anchors to a DraftSection; re-anchor it before Apply.",
                                           c::CheckStatus::NeedsHumanCheckoff}));
  EXPECT_EQ(out.checks[1].detail, "Inserted span has no exported origin; re-anchor it before Apply.");
  // Evidence comes from the unchanged paragraphs, one entry per citation in first-seen order. C-1
  // appears on both Eins and Zwei but is listed once, under Eins.
  ASSERT_EQ(out.evidence.size(), 2u);
  EXPECT_EQ(out.evidence[0], (c::EvidenceRef{c::CitationId("C-1"), "section=rubrum;para=Eins"}));
  EXPECT_EQ(out.evidence[1], (c::EvidenceRef{c::CitationId("C-2"), "section=rubrum;para=Zwei"}));
  const auto* patch = std::get_if<c::proposal::PatchSet>(&out.proposal);
  ASSERT_NE(patch, nullptr);
  EXPECT_TRUE(patch->patches.empty());
  ASSERT_EQ(patch->structured_writes.size(), 1u);
  EXPECT_EQ(patch->structured_writes[0].kind, c::StructuredKind::Artifact);
  // The written artifact joins, with "\n", the imported text of every paragraph that has one, in
  // order. The removed "Vier" therefore drops out.
  EXPECT_EQ(patch->structured_writes[0].rendered, "Eins\nZwei\nDrei neu\nFünf");
  EXPECT_EQ(out.audit_ref, "packet-docx-reimport-k-5-1-audit");
  EXPECT_EQ(out.created_at, 5);
  EXPECT_TRUE(render_reimport_review_packet(diff, context()));
}

// A diff with only unchanged paragraphs, or with no changes at all, gives no packet.
TEST(ReimportPacket, OnlyUnchangedIsRefused) {
  DraftReimportDiff diff;
  diff.changes = {unchanged("Eins", "rubrum", {})};
  EXPECT_FALSE(render_reimport_review_packet(diff, context()));
  EXPECT_FALSE(render_reimport_review_packet(DraftReimportDiff{}, context()));
}

}  // namespace
}  // namespace vandrels::drafting
