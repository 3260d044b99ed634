#pragma once
// Which paragraphs of an exported draft came back untouched, edited, added or deleted. The
// expected paragraphs are rebuilt with the export's own paragraph rules and aligned with the
// re-imported ones by a longest common subsequence on exact bytes. Unchanged paragraphs keep
// their anchoring; every edited or added one is a re-anchor gap a person must resolve.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/drafting/docx_import.hpp"
#include "vandrels/drafting/draft.hpp"
#include "vandrels/drafting/skeleton.hpp"

namespace vandrels::drafting {

// The most cells the alignment table may hold, counted after the common prefix and suffix are
// taken off (4 bytes a cell: 64 MiB).
inline constexpr std::uint64_t kMaxDiffTableCells = 16ull << 20;

struct ExpectedParagraph {
  std::string text;
  std::string section_id;
  std::vector<contracts::CitationId> citations;
  bool keeps_open_facts = false;
  friend bool operator==(const ExpectedParagraph&, const ExpectedParagraph&) = default;
};

enum class ParagraphChangeKind : std::uint8_t { Unchanged, Edited, Added, Removed };

struct ParagraphChange {
  ParagraphChangeKind kind = ParagraphChangeKind::Unchanged;
  std::optional<std::string> exported_text;
  std::optional<std::string> imported_text;
  std::optional<std::string> exported_section_id;
  std::vector<contracts::CitationId> carried_citations;
  bool keeps_open_facts = false;
  bool reanchor_gap = false;
  friend bool operator==(const ParagraphChange&, const ParagraphChange&) = default;
};

struct DraftReimportDiff {
  std::vector<ParagraphChange> changes;
  std::uint32_t unchanged = 0;
  std::uint32_t edited = 0;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t gap_count = 0;
  bool local_only = true;
  bool canonical_write_attempted = false;
  friend bool operator==(const DraftReimportDiff&, const DraftReimportDiff&) = default;
};

// The alignment table would exceed kMaxDiffTableCells.
struct DiffTooLarge {
  std::uint64_t cells = 0;
};

// The paragraphs the export writes for the artifact, with their section, citations and marker.
std::vector<ExpectedParagraph> expected_paragraphs(const DraftArtifact& artifact, const DraftVandrelFormSpec& skeleton);

std::expected<DraftReimportDiff, DiffTooLarge> diff_reimported_draft(const DraftArtifact& artifact,
                                                                     const DraftVandrelFormSpec& skeleton,
                                                                     const ImportedDraftView& imported);

// Appends one block's changes (pairs as Edited, then leftover Removed or Added) and empties both
// pending lists.
void flush_block(const std::vector<ExpectedParagraph>& expected, const std::vector<std::string>& imported,
                 std::vector<std::size_t>& pending_expected, std::vector<std::size_t>& pending_imported,
                 std::vector<ParagraphChange>& changes);

}  // namespace vandrels::drafting
