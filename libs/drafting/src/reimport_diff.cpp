/*
 * Compares a draft as exported with the paragraphs read back from an edited document and lists
 * per-paragraph changes. expected_paragraphs flattens the artifact into paragraphs in skeleton
 * order. diff_reimported_draft drops equal heads and tails, fills a longest-common-subsequence
 * table for the middle, and walks it. Runs of non-matching paragraphs go into pending lists that
 * flush_block turns into Edited, Removed and Added entries. Counts and gap_count are tallied from
 * the final list. A middle whose table would be too large returns DiffTooLarge instead.
 */
#include "vandrels/drafting/reimport_diff.hpp"

#include <algorithm>

#include "vandrels/drafting/docx_export.hpp"

namespace vandrels::drafting {

namespace {

ParagraphChange unchanged(const ExpectedParagraph& e) {
  // The exported text fills both sides; citations and the open-fact flag are carried, and no
  // re-anchor gap is set.
  return ParagraphChange{ParagraphChangeKind::Unchanged, e.text, e.text, e.section_id, e.citations, e.keeps_open_facts, false};
}

}  // namespace

// Output follows skeleton section order, not artifact order. Artifact sections whose id the
// skeleton lacks are left out, and several sections of one id keep artifact order.
std::vector<ExpectedParagraph> expected_paragraphs(const DraftArtifact& artifact, const DraftVandrelFormSpec& skeleton) {
  std::vector<ExpectedParagraph> out;
  for (const SectionSpec& spec : skeleton.sections) {
    for (const DraftSection& section : artifact.sections) {
      if (section.section_id != spec.id) continue;
      // True when any open fact names this section id, and then set on every paragraph of the
      // section.
      const bool open = std::any_of(artifact.open_facts.begin(), artifact.open_facts.end(),
                                    [&](const OpenFact& fact) { return fact.section_id == section.section_id; });
      for (std::string& text : section_plain_paragraphs(section))
        out.push_back(ExpectedParagraph{std::move(text), section.section_id, section.citations, open});
    }
  }
  return out;
}

// Pairs pending entries by position: the first min(count) pairs become Edited and leftovers become
// Removed or Added. For example, 3 expected and 1 imported give 1 Edited and 2 Removed. Citations
// are dropped, and Edited and Added set the re-anchor gap.
void flush_block(const std::vector<ExpectedParagraph>& expected, const std::vector<std::string>& imported,
                 std::vector<std::size_t>& pending_expected, std::vector<std::size_t>& pending_imported,
                 std::vector<ParagraphChange>& changes) {
  const std::size_t pairs = std::min(pending_expected.size(), pending_imported.size());
  for (std::size_t p = 0; p < pairs; ++p) {
    const ExpectedParagraph& e = expected[pending_expected[p]];
    changes.push_back(ParagraphChange{ParagraphChangeKind::Edited, e.text, imported[pending_imported[p]], e.section_id, {}, false, true});
  }
  for (std::size_t p = pairs; p < pending_expected.size(); ++p) {
    const ExpectedParagraph& e = expected[pending_expected[p]];
    changes.push_back(ParagraphChange{ParagraphChangeKind::Removed, e.text, std::nullopt, e.section_id, {}, false, false});
  }
  for (std::size_t p = pairs; p < pending_imported.size(); ++p)
    changes.push_back(
        ParagraphChange{ParagraphChangeKind::Added, std::nullopt, imported[pending_imported[p]], std::nullopt, {}, false, true});
  // Emptying both lists lets the next mismatch run start fresh.
  pending_expected.clear();
  pending_imported.clear();
}

std::expected<DraftReimportDiff, DiffTooLarge> diff_reimported_draft(const DraftArtifact& artifact,
                                                                     const DraftVandrelFormSpec& skeleton,
                                                                     const ImportedDraftView& imported) {
  const std::vector<ExpectedParagraph> expected = expected_paragraphs(artifact, skeleton);
  const std::vector<std::string>& got = imported.paragraphs;
  const std::size_t n_all = expected.size();
  const std::size_t m_all = got.size();

  // Equal heads and tails are matches in any longest common subsequence; only the middle needs
  // the table.
  std::size_t prefix = 0;
  while (prefix < n_all && prefix < m_all && expected[prefix].text == got[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Bounded by what the prefix left, so head and tail never overlap. For expected [A,B] and
  // imported [A,B,B], prefix is 2 and suffix stays 0.
  while (suffix < n_all - prefix && suffix < m_all - prefix &&
         expected[n_all - 1 - suffix].text == got[m_all - 1 - suffix])
    ++suffix;
  const std::size_t n = n_all - prefix - suffix;
  const std::size_t m = m_all - prefix - suffix;
  // Computed in 64 bits so (n+1)(m+1) cannot wrap. The limit applies only when both sides are
  // non-empty, since no table is built otherwise.
  const std::uint64_t cells = (std::uint64_t{n} + 1) * (std::uint64_t{m} + 1);
  if (n > 0 && m > 0 && cells > kMaxDiffTableCells) return std::unexpected(DiffTooLarge{cells});

  DraftReimportDiff diff;
  std::vector<std::size_t> pending_expected;
  std::vector<std::size_t> pending_imported;
  for (std::size_t k = 0; k < prefix; ++k) diff.changes.push_back(unchanged(expected[k]));

  const auto E = [&](std::size_t i) -> const std::string& { return expected[prefix + i].text; };
  const auto I = [&](std::size_t j) -> const std::string& { return got[prefix + j]; };
  std::size_t i = 0;
  std::size_t j = 0;
  if (n > 0 && m > 0) {
    const std::size_t width = m + 1;
    std::vector<std::uint32_t> table(static_cast<std::size_t>(cells), 0);
    const auto L = [&](std::size_t r, std::size_t c) -> std::uint32_t& { return table[r * width + c]; };
    for (std::size_t r = n; r-- > 0;)
      for (std::size_t c = m; c-- > 0;)
        L(r, c) = E(r) == I(c) ? L(r + 1, c + 1) + 1 : std::max(L(r + 1, c), L(r, c + 1));
    while (i < n && j < m) {
      if (E(i) == I(j)) {
        // A match first flushes the pending run, so edits stay in place between matched
        // paragraphs.
        flush_block(expected, got, pending_expected, pending_imported, diff.changes);
        diff.changes.push_back(unchanged(expected[prefix + i]));
        ++i;
        ++j;
      } else if (L(i, j + 1) <= L(i + 1, j)) {
        pending_expected.push_back(prefix + i++);
      } else {
        pending_imported.push_back(prefix + j++);
      }
    }
  }
  // Leftovers after the walk, or whole sides when either was empty, join the final flushed block.
  for (; i < n; ++i) pending_expected.push_back(prefix + i);
  for (; j < m; ++j) pending_imported.push_back(prefix + j);
  flush_block(expected, got, pending_expected, pending_imported, diff.changes);
  // Tail matches are emitted from the expected list, after all middle changes.
  for (std::size_t k = n_all - suffix; k < n_all; ++k) diff.changes.push_back(unchanged(expected[k]));

  for (const ParagraphChange& change : diff.changes) {
    switch (change.kind) {
      case ParagraphChangeKind::Unchanged: ++diff.unchanged; break;
      case ParagraphChangeKind::Edited: ++diff.edited; break;
      case ParagraphChangeKind::Added: ++diff.added; break;
      case ParagraphChangeKind::Removed: ++diff.removed; break;
    }
  }
  // Only Edited and Added entries carry a re-anchor gap, so removals do not count: 2 edited, 1
  // added and 3 removed give 3.
  diff.gap_count = diff.edited + diff.added;
  return diff;
}

}  // namespace vandrels::drafting
