// Re-import paragraph diff: the alignment table of cases, the anchoring each change keeps, the
// bound on the table, and the round trip export -> read -> diff over generated drafts.

#include "vandrels/drafting/reimport_diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "drafting_test_support.hpp"
#include "vandrels/drafting/docx_export.hpp"

namespace vandrels::drafting {
namespace {

using testing::artifact_of;

using K = ParagraphChangeKind;

// One "sachverhalt" section whose lines are the expected paragraphs.
DraftArtifact lines_artifact(const std::vector<std::string>& lines) {
  // Each line gets its own trailing newline, so the section text splits back into exactly these
  // paragraphs. The section carries one citation, C-1, and is in the generated state.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return artifact_of({DraftSection{"sachverhalt", text, {contracts::CitationId("C-1")}, "", DraftSectionState::Generated}});
}

// A reduced view of a change (its kind and both texts), so a whole list of changes can be checked
// with one EXPECT_EQ.
struct Shape {
  K kind;
  std::optional<std::string> exported;
  std::optional<std::string> imported;
};

std::vector<Shape> shape(const DraftReimportDiff& diff) {
  std::vector<Shape> out;
  for (const auto& c : diff.changes) out.push_back({c.kind, c.exported_text, c.imported_text});
  return out;
}

// These let gtest compare and print a Shape. The kind is printed as its integer value and an
// absent text as "-".
bool operator==(const Shape& a, const Shape& b) { return a.kind == b.kind && a.exported == b.exported && a.imported == b.imported; }
void PrintTo(const Shape& s, std::ostream* os) {
  *os << static_cast<int>(s.kind) << ":" << s.exported.value_or("-") << ">" << s.imported.value_or("-");
}

TEST(ReimportDiff, AlignmentTable) {
  struct Case {
    std::vector<std::string> expected;
    std::vector<std::string> imported;
    std::vector<Shape> changes;
  };
  // In {A,B} against {B,A}, B is kept as the common anchor, so A is removed before it and added
  // after it rather than paired as two edits. A blank imported line counts as an added paragraph.
  // A trailing space makes an edit, so texts are compared unnormalised. In the last case, A/X and
  // C/Y pair as edits around the shared B, and the surplus Z is added.
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, {"A", "B2", "C"}, {{K::Unchanged, "A", "A"}, {K::Edited, "B", "B2"}, {K::Unchanged, "C", "C"}}},
      {{"A", "B"}, {"B", "A"}, {{K::Removed, "A", {}}, {K::Unchanged, "B", "B"}, {K::Added, {}, "A"}}},
      {{"A", "B", "C", "D"},
       {"A", "X", "D"},
       {{K::Unchanged, "A", "A"}, {K::Edited, "B", "X"}, {K::Removed, "C", {}}, {K::Unchanged, "D", "D"}}},
      {{"A", "B"}, {"A", "", "B"}, {{K::Unchanged, "A", "A"}, {K::Added, {}, ""}, {K::Unchanged, "B", "B"}}},
      {{"A", "B"}, {"A", "B "}, {{K::Unchanged, "A", "A"}, {K::Edited, "B", "B "}}},
      {{}, {"X", "Y", "Z"}, {{K::Added, {}, "X"}, {K::Added, {}, "Y"}, {K::Added, {}, "Z"}}},
      {{"A", "B", "C", "D"}, {}, {{K::Removed, "A", {}}, {K::Removed, "B", {}}, {K::Removed, "C", {}}, {K::Removed, "D", {}}}},
      {{"A", "B", "C"}, {"X", "B", "Y", "Z"},
       {{K::Edited, "A", "X"}, {K::Unchanged, "B", "B"}, {K::Edited, "C", "Y"}, {K::Added, {}, "Z"}}},
  };
  for (const Case& c : cases) {
    auto diff = diff_reimported_draft(lines_artifact(c.expected), canonical_zpo_section_spec(), ImportedDraftView{c.imported});
    ASSERT_TRUE(diff);
    EXPECT_EQ(shape(*diff), c.changes) << ::testing::PrintToString(c.expected) << " vs " << ::testing::PrintToString(c.imported);
    // Only edited and added paragraphs need re-anchoring, so removed paragraphs never count as
    // gaps.
    EXPECT_EQ(diff->gap_count, diff->edited + diff->added);
    // The four counters split the change list with nothing left over.
    EXPECT_EQ(diff->unchanged + diff->edited + diff->added + diff->removed, diff->changes.size());
  }
}

TEST(ReimportDiff, AnchoringOfEachKind) {
  DraftArtifact a = artifact_of(
      {DraftSection{"sachverhalt", "Eins\nZwei", {contracts::CitationId("C-1"), contracts::CitationId("C-2")}, "", DraftSectionState::Generated},
       DraftSection{"wuerdigung", "Drei", {contracts::CitationId("C-3")}, "", DraftSectionState::Generated}});
  // The open fact lives only on sachverhalt, so only paragraphs that come unchanged from that
  // section can keep it.
  a.open_facts = {OpenFact{"sachverhalt", OpenFactReason::UncitedStatuteClaim, {}, {}}};
  auto diff = diff_reimported_draft(a, canonical_zpo_section_spec(), ImportedDraftView{{"Eins", "Zwei!", "Drei", "Neu"}});
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->changes.size(), 4u);
  const auto& eins = diff->changes[0];
  EXPECT_EQ(eins.kind, K::Unchanged);
  EXPECT_EQ(eins.exported_section_id, "sachverhalt");
  // An unchanged paragraph carries every citation of its exported section, here both C-1 and C-2.
  EXPECT_EQ(eins.carried_citations.size(), 2u);
  EXPECT_TRUE(eins.keeps_open_facts);
  EXPECT_FALSE(eins.reanchor_gap);
  const auto& zwei = diff->changes[1];
  EXPECT_EQ(zwei.kind, K::Edited);
  // An edited paragraph loses its citations and open facts and is flagged for re-anchoring, but it
  // still names the section it was exported from.
  EXPECT_TRUE(zwei.carried_citations.empty());
  EXPECT_FALSE(zwei.keeps_open_facts);
  EXPECT_TRUE(zwei.reanchor_gap);
  EXPECT_EQ(zwei.exported_section_id, "sachverhalt");
  const auto& drei = diff->changes[2];
  // Drei carries C-3 from wuerdigung. keeps_open_facts is false because that section has no open
  // fact.
  EXPECT_EQ(drei.carried_citations, std::vector{contracts::CitationId("C-3")});
  EXPECT_FALSE(drei.keeps_open_facts);
  const auto& neu = diff->changes[3];
  EXPECT_EQ(neu.kind, K::Added);
  EXPECT_EQ(neu.exported_section_id, std::nullopt);
  EXPECT_TRUE(neu.reanchor_gap);
  // The two gaps are the edited Zwei and the added Neu.
  EXPECT_EQ(diff->gap_count, 2u);
}

// The artifact lists wuerdigung before the two rubrum sections. The expected order follows the
// skeleton, which puts rubrum first, while the two rubrum sections keep their artifact order: R1
// before R2.
TEST(ReimportDiff, SameSectionIdTwiceKeepsArtifactOrderAtTheSkeletonPosition) {
  const DraftArtifact a = artifact_of({DraftSection{"wuerdigung", "W", {}, "", DraftSectionState::Generated},
                                       DraftSection{"rubrum", "R1", {}, "", DraftSectionState::Generated},
                                       DraftSection{"rubrum", "R2", {}, "", DraftSectionState::Generated}});
  std::vector<std::string> texts;
  for (const auto& p : expected_paragraphs(a, canonical_zpo_section_spec())) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"R1", "R2", "W"}));
}

TEST(ReimportDiff, TableBeyondTheCapIsRefused) {
  // 5000 x 5000 distinct paragraphs after the common head and tail: 25 M cells.
  std::vector<std::string> lines, other;
  lines.push_back("same head");
  other.push_back("same head");
  for (int i = 0; i < 5000; ++i) {
    lines.push_back("e" + std::to_string(i));
    other.push_back("i" + std::to_string(i));
  }
  lines.push_back("same tail");
  other.push_back("same tail");
  const auto diff = diff_reimported_draft(lines_artifact(lines), canonical_zpo_section_spec(), ImportedDraftView{other});
  ASSERT_FALSE(diff);
  // The shared head and tail are stripped before the table is built. The 5000 differing paragraphs
  // on each side then give (5000+1) x (5000+1) = 25,010,001 cells, which is over the cap.
  EXPECT_EQ(diff.error().cells, 5001ull * 5001ull);
  // A large document with one edit needs no table beyond its middle.
  std::vector<std::string> edited = lines;
  // Index 0 is the head, so index 2500 replaces "e2499". After trimming the common head and tail,
  // the table covers one paragraph on each side.
  edited[2500] = "changed";
  const auto one = diff_reimported_draft(lines_artifact(lines), canonical_zpo_section_spec(), ImportedDraftView{edited});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->edited, 1u);
  // 5002 paragraphs in total, of which one is edited, leaves 5001 unchanged.
  EXPECT_EQ(one->unchanged, lines.size() - 1);
}

// Export, read back, diff: every generated draft comes back as only unchanged paragraphs.
TEST(ReimportDiff, RoundTripOfGeneratedDraftsIsTheIdentity) {
  const DraftVandrelFormSpec skeleton = canonical_zpo_section_spec();
  // A fixed seed makes the 300 generated drafts the same on every run.
  std::mt19937 rng(20261216);
  // The pieces include markup-special characters, text that looks like entities, each line-break
  // variant, a control byte and non-ASCII byte sequences. These are the inputs most likely to
  // change in an export and read-back.
  const std::vector<std::string> pieces = {"a", "Müller", " ", "\t", "&", "<", ">", "\"", "'", "&amp;", "\r\n", "\n",
                                           "\r", "\x01", "§ 4", "\xE2\x80\x83", "&#228;", "]]>", "\xF0\x9F\x98\x80"};
  for (int round = 0; round < 300; ++round) {
    std::vector<DraftSection> sections;
    const int count = static_cast<int>(rng() % 6);
    for (int s = 0; s < count; ++s) {
      std::string text;
      const int len = static_cast<int>(rng() % 12);
      for (int k = 0; k < len; ++k) text += pieces[rng() % pieces.size()];
      const std::string& id = skeleton.sections[rng() % skeleton.sections.size()].id;
      // About one section in ten gets the id "unknown", which the skeleton lacks. Export and
      // expected_paragraphs must treat such sections the same way.
      sections.push_back(DraftSection{rng() % 10 == 0 ? "unknown" : id, text, {}, "", DraftSectionState::Generated});
    }
    const DraftArtifact a = artifact_of(sections);
    // The draft is rendered to DOCX zip bytes and imported back, with no file in between.
    const auto read = import_draft_docx(render_draft_docx(a, skeleton).to_zip_bytes());
    ASSERT_TRUE(read) << round;
    const auto diff = diff_reimported_draft(a, skeleton, *read);
    ASSERT_TRUE(diff);
    // Every expected paragraph must return unchanged, with no gaps and no removals, including
    // empty sections and texts made only of whitespace or line breaks.
    EXPECT_EQ(diff->unchanged, expected_paragraphs(a, skeleton).size()) << round;
    EXPECT_EQ(diff->gap_count + diff->removed, 0u) << round;
  }
}

}  // namespace
}  // namespace vandrels::drafting
