/*
 * Proposes matter metadata for an import from its source paths and filename hints without writing
 * anything. Every path and hint is first screened by reject_unsafe_path. The first path with a
 * segment followed by a matter segment supplies three High-confidence fields, and the first hint
 * containing a court-reference pattern supplies a Medium-confidence Geschaeftszeichen. Fields
 * enter through push_unique_field, which turns two differing High values for one field into an
 * error. Missing fields then become gaps, fields are sorted, and the candidate is flagged as a
 * proposal that needs a review packet.
 */
#include "vandrels/contracts/import_metadata.hpp"

#include <algorithm>

#include "vandrels/base/path_rules.hpp"

namespace vandrels::contracts {

namespace {

// These are the fields append_gaps expects; each one absent from a candidate becomes a
// MissingField gap.
constexpr ImportMetadataField kDerivedFields[] = {
    ImportMetadataField::Sachbearbeiter,
    ImportMetadataField::Aktennummer,
    ImportMetadataField::Aktenkurzbezeichnung,
    ImportMetadataField::Geschaeftszeichen,
};

// Imported paths and hints are read for their names, never opened: only a NUL byte and ".."
// components are refused.
constexpr b::RelativePathRules kProvenancePathRules{.allow_root = true,
                                                    .allow_absolute = true,
                                                    .allow_backslash = true,
                                                    .allow_repository = true,
                                                    .allow_app_folder = true};

// This is the message of the single gap added when a candidate ends with none of the three
// path-derived fields.
constexpr std::string_view kMissingPathShape =
    "no recognizable [Sachbearbeiter]/[Aktennummer]-[Aktenkurzbezeichnung] path shape";

// The pieces of a path between "/" separators, empty pieces dropped.
std::vector<std::string_view> segments_of(std::string_view path) {
  // For example, "/a//b/" yields {"a", "b"}. The views point into the caller's string, which must
  // outlive them.
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto piece = path.substr(0, slash);
    if (!piece.empty()) out.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A matter segment: its first "-" is neither its first nor its last character and only ASCII
// digits precede it. Answers the position of that "-".
std::optional<std::size_t> matter_dash(std::string_view segment) {
  // For example, "123-Kauf" answers 3, while "-x", "12-", "1a-x" and "abc" all answer nullopt.
  const auto dash = segment.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == segment.size()) return std::nullopt;
  if (!std::all_of(segment.begin(), segment.begin() + static_cast<std::ptrdiff_t>(dash), b::is_ascii_digit))
    return std::nullopt;
  return dash;
}

// Counts the characters from at onward that accepts admits, and returns 0 when at is at or past
// the end.
std::size_t run_of(std::string_view text, std::size_t at, bool (*accepts)(char)) {
  std::size_t end = at;
  while (end < text.size() && accepts(text[end])) ++end;
  return end - at;
}

constexpr bool is_digit(char c) { return b::is_ascii_digit(c); }
constexpr bool is_letter(char c) { return b::is_ascii_alpha(c); }

// Digits, a blank, letters, a blank, digits, "/", digits, each run as long as it goes, starting
// exactly at `at`. Answers the length of the match.
std::optional<std::size_t> court_reference_at(std::string_view text, std::size_t at) {
  // Runs are greedy and never back off. For example, in "Az 12 O 345/20 x" a match at 3 covers "12
  // O 345/20" and answers 11.
  std::size_t i = at;
  auto run = [&](bool (*accepts)(char)) {
    const auto n = run_of(text, i, accepts);
    i += n;
    return n > 0;
  };
  auto one = [&](char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
  };
  if (run(is_digit) && one(' ') && run(is_letter) && one(' ') && run(is_digit) && one('/') && run(is_digit)) return i - at;
  return std::nullopt;
}

std::optional<std::string_view> find_court_reference(std::string_view hint) {
  // Each start position is tried from the left, so the leftmost match wins, even one that begins
  // inside a longer digit run.
  for (std::size_t at = 0; at < hint.size(); ++at)
    if (auto n = court_reference_at(hint, at)) return hint.substr(at, *n);
  return std::nullopt;
}

std::string_view last_part(std::string_view hint) {
  // Only "/" splits the hint; a hint without one is returned whole.
  const auto slash = hint.rfind('/');
  return slash == std::string_view::npos ? hint : hint.substr(slash + 1);
}

bool has_field(const ImportMetadataCandidate& candidate, ImportMetadataField field) {
  return std::any_of(candidate.fields.begin(), candidate.fields.end(), [&](const auto& f) { return f.field == field; });
}

std::string candidate_id_for(const ImportMetadataRequest& request) {
  // An explicit id wins. Otherwise a batch id "b7" gives "b7-import-metadata-candidate", and with
  // neither a fixed id is used.
  if (request.candidate_id) return *request.candidate_id;
  if (request.import_batch_id) return *request.import_batch_id + "-import-metadata-candidate";
  return "import-metadata-candidate";
}

// The first path whose first matter segment has a segment before it yields the clerk, the matter
// number and the short title; later paths are not looked at.
std::expected<void, ImportMetadataField> derive_from_paths(ImportMetadataCandidate& candidate,
                                                           const std::vector<std::string>& paths) {
  // For example, "x/123-Kauf/doc.pdf" yields Sachbearbeiter "x", Aktennummer "123" and
  // Aktenkurzbezeichnung "Kauf", each sourced from its own segment.
  for (const std::string& path : paths) {
    const auto segments = segments_of(path);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto dash = matter_dash(segments[i]);
      if (!dash) continue;
      if (i == 0) break;  // the matter segment decides the path, and nothing came before it
      const std::string_view matter = segments[i];
      const std::string_view clerk = segments[i - 1];
      auto source = [&](std::string_view segment) {
        return ImportMetadataSourceRef{ImportMetadataSourceKind::PathSegment, path, std::string(segment)};
      };
      TRYV(push_unique_field(candidate, ImportMetadataField::Sachbearbeiter, std::string(clerk),
                             ImportMetadataConfidence::High, source(clerk)));
      TRYV(push_unique_field(candidate, ImportMetadataField::Aktennummer, std::string(matter.substr(0, *dash)),
                             ImportMetadataConfidence::High, source(matter)));
      TRYV(push_unique_field(candidate, ImportMetadataField::Aktenkurzbezeichnung, std::string(matter.substr(*dash + 1)),
                             ImportMetadataConfidence::High, source(matter)));
      return {};
    }
  }
  return {};
}

std::expected<void, ImportMetadataField> derive_from_hints(ImportMetadataCandidate& candidate,
                                                           const std::vector<std::string>& hints) {
  for (const std::string& hint : hints) {
    const auto reference = find_court_reference(hint);
    if (!reference) continue;
    // Only the first hint with a match contributes. Its source excerpt is the hint's last "/"
    // part.
    return push_unique_field(candidate, ImportMetadataField::Geschaeftszeichen, std::string(*reference),
                             ImportMetadataConfidence::Medium,
                             ImportMetadataSourceRef{ImportMetadataSourceKind::Filename, hint, std::string(last_part(hint))});
  }
  return {};
}

void append_gaps(ImportMetadataCandidate& candidate) {
  // The MissingPathShape gap is added only when none of the three path fields was found, and it
  // comes before the per-field gaps.
  const bool any_path_field = has_field(candidate, ImportMetadataField::Sachbearbeiter) ||
                              has_field(candidate, ImportMetadataField::Aktennummer) ||
                              has_field(candidate, ImportMetadataField::Aktenkurzbezeichnung);
  if (!any_path_field)
    candidate.gaps.push_back(
        ImportMetadataGap{std::nullopt, ImportMetadataGapKind::MissingPathShape, std::string(kMissingPathShape), true, std::nullopt});
  for (ImportMetadataField field : kDerivedFields) {
    if (has_field(candidate, field)) continue;
    candidate.gaps.push_back(ImportMetadataGap{field, ImportMetadataGapKind::MissingField,
                                               "missing candidate field: " + std::string(import_metadata_field_name(field)),
                                               true, std::nullopt});
  }
}

ImportMetadataError conflict(ImportMetadataField field) { return import_metadata_error::ConflictingValues{field}; }

}  // namespace

std::string_view import_metadata_field_name(ImportMetadataField field) {
  constexpr auto desc = describe(b::Tag<ImportMetadataField>{});
  const auto index = static_cast<std::size_t>(field);
  // An index beyond the described variants yields "?" rather than reading past the list.
  return index < desc.variants.size() ? desc.variants[index] : std::string_view("?");
}

std::expected<void, std::string> reject_unsafe_path(std::string_view path) {
  // The error carries the refused path unchanged.
  if (!b::check_relative_path(path, kProvenancePathRules)) return std::unexpected(std::string(path));
  return {};
}

std::expected<void, ImportMetadataField> push_unique_field(ImportMetadataCandidate& candidate, ImportMetadataField field,
                                                           std::string value, ImportMetadataConfidence confidence,
                                                           ImportMetadataSourceRef source) {
  // The first value for a field is kept. A later value is dropped without effect unless both
  // values are High and they differ. In that case a conflict gap naming the new source is added
  // and the field is returned as the error.
  const auto existing =
      std::find_if(candidate.fields.begin(), candidate.fields.end(), [&](const auto& f) { return f.field == field; });
  if (existing == candidate.fields.end()) {
    candidate.fields.push_back(ImportMetadataFieldCandidate{field, std::move(value), confidence, true, std::move(source)});
    return {};
  }
  const bool both_high =
      confidence == ImportMetadataConfidence::High && existing->confidence == ImportMetadataConfidence::High;
  if (!both_high || existing->value == value) return {};
  candidate.gaps.push_back(ImportMetadataGap{field, ImportMetadataGapKind::ConflictingHighConfidenceValues,
                                             "conflicting high-confidence metadata values", true, std::move(source)});
  return std::unexpected(field);
}

std::expected<ImportMetadataCandidate, ImportMetadataError> derive_import_metadata_candidate(ImportMetadataRequest request) {
  // Both lists are screened before anything is derived, so an unsafe entry yields no candidate at
  // all.
  for (const auto* list : {&request.source_paths, &request.filename_hints})
    for (const std::string& path : *list)
      if (auto safe = reject_unsafe_path(path); !safe)
        return std::unexpected(import_metadata_error::UnsafePath{std::move(safe).error()});

  ImportMetadataCandidate candidate;
  candidate.candidate_id = candidate_id_for(request);
  // A conflict ends derivation, and the candidate, including the gap just recorded, is discarded;
  // only the field reaches the caller as ConflictingValues.
  if (auto r = derive_from_paths(candidate, request.source_paths); !r) return std::unexpected(conflict(r.error()));
  if (auto r = derive_from_hints(candidate, request.filename_hints); !r) return std::unexpected(conflict(r.error()));
  append_gaps(candidate);
  // Fields are ordered by their enum value, so the result does not depend on whether paths or
  // hints supplied them first.
  std::stable_sort(candidate.fields.begin(), candidate.fields.end(),
                   [](const auto& x, const auto& y) { return x.field < y.field; });
  candidate.proposal_only = true;
  candidate.canonical_write_attempted = false;
  candidate.review_packet_required = true;
  return candidate;
}

ImportMetadataReviewStage stage_import_metadata_candidate_for_review(const ImportMetadataCandidate& candidate) {
  // The packet id is the candidate id with "-review-packet" appended, for example
  // "b7-import-metadata-candidate-review-packet".
  return ImportMetadataReviewStage{candidate.candidate_id, candidate.candidate_id + "-review-packet", true, false, true};
}

}  // namespace vandrels::contracts
