/*
 * Drives derive_import_metadata_candidate end to end. Unsafe paths or hints refuse the whole
 * request before anything is derived. Otherwise the first path with a clerk-then-matter shape
 * yields Sachbearbeiter, Aktennummer and Aktenkurzbezeichnung, a hint may add a Geschaeftszeichen
 * court reference, and anything not found becomes a gap. Also covers how the candidate id is
 * chosen, how push_unique_field settles repeated fields by confidence, and how a candidate is
 * staged for review.
 */
#include "vandrels/contracts/import_metadata.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

using F = ImportMetadataField;

// Passes no candidate or batch id. A refusal fails the test but still returns an empty candidate,
// so the caller's comparison reports the mismatch instead of reading an error as a value.
ImportMetadataCandidate derive(std::vector<std::string> paths, std::vector<std::string> hints = {}) {
  auto r = derive_import_metadata_candidate(ImportMetadataRequest{std::move(paths), std::move(hints), std::nullopt, std::nullopt});
  EXPECT_TRUE(r.has_value());
  return r ? *r : ImportMetadataCandidate{};
}

// field=value pairs in candidate order, the compact way to compare what a derivation found.
std::vector<std::string> found(const ImportMetadataCandidate& candidate) {
  std::vector<std::string> out;
  // For example Aktennummer from "12345-Name" becomes the string "Aktennummer=12345".
  for (const auto& f : candidate.fields) out.push_back(std::string(import_metadata_field_name(f.field)) + "=" + f.value);
  return out;
}

TEST(ImportMetadata, UnsafePaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  // Only ".." as a whole slash-separated segment, or an embedded NUL byte, makes a path unsafe;
  // dots inside a segment, absolute paths, "./" and the empty path pass. The NUL case uses the
  // length constructor because a plain literal would end at the NUL.
  const Case cases[] = {
      {"Meier/12345-Name/Klage.pdf", true},
      {"..", false},
      {"a/../b", false},
      {"a/..", false},
      {"../a", false},
      {std::string("a\0b", 3), false},
      {".../a", true},
      {"a/x..y/b", true},
      {"a/..b", true},
      {"/abs/path", true},
      {"a\\..\\b", true},  // a backslash is not a separator here
      {"./a", true},
      {"", true},
  };
  for (const auto& c : cases) {
    auto r = reject_unsafe_path(c.path);
    EXPECT_EQ(r.has_value(), c.safe) << c.path;
    if (!r) {
      // A refusal returns the offending path unchanged as its error.
      EXPECT_EQ(r.error(), c.path);
    }
  }
}

TEST(ImportMetadata, PathShapes) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  // A matter segment needs digits before its first hyphen and a non-empty rest, so "12a-Name",
  // "-Name" and "12345-" are not matter, and later hyphens stay in the title. The clerk is the
  // non-empty segment just before the matter, "12345-" rather than "Meier" in the fourth case. A
  // path whose first matter segment has nothing before it yields nothing, even when a later
  // segment would match.
  const Case cases[] = {
      {"clerk, number and the whole title after the first hyphen",
       {"Meier/12345-Mustermann gegen Beispiel-Bau/Klage.pdf"},
       {"Sachbearbeiter=Meier", "Aktennummer=12345", "Aktenkurzbezeichnung=Mustermann gegen Beispiel-Bau"}},
      {"a matter segment first yields nothing; the next path is tried",
       {"12345-Name/Meier/77-Other", "Schulz/42-Kanzlei/x"},
       {"Sachbearbeiter=Schulz", "Aktennummer=42", "Aktenkurzbezeichnung=Kanzlei"}},
      {"empty pieces are skipped, so a leading slash does not make a clerk",
       {"/12345-Name/x", "//Lang//9-Sache"},
       {"Sachbearbeiter=Lang", "Aktennummer=9", "Aktenkurzbezeichnung=Sache"}},
      {"non-matter segments only become the clerk",
       {"Akten/Meier/12a-Name/-Name/12345-/2024-01 Frist"},
       {"Sachbearbeiter=12345-", "Aktennummer=2024", "Aktenkurzbezeichnung=01 Frist"}},
      {"only the first shaped path counts", {"Meier/1-A", "Schulz/2-B"},
       {"Sachbearbeiter=Meier", "Aktennummer=1", "Aktenkurzbezeichnung=A"}},
      {"no shaped path", {"Meier/Klage.pdf", "12345-Name"}, {}},
  };
  // The second-to-last case shows that once one path yields a shape, later paths are not
  // consulted.
  for (const auto& c : cases) EXPECT_EQ(found(derive(c.paths)), c.expected) << c.name;
}

TEST(ImportMetadata, CourtReferenceFromHints) {
  struct Case {
    std::vector<std::string> hints;
    std::optional<std::string> reference;
    std::string segment_text;
  };
  // The cases show the reference needs number, single space, one ASCII letter, single space,
  // number, slash, number; it may start inside a word ("x3 O 1/2"), and the first hint with a
  // match wins over later ones.
  const Case cases[] = {
      // The segment text is what follows the hint's last "/", even when that "/" is the one
      // inside the court reference.
      {{"Schreiben 3 O 123/24.pdf"}, "3 O 123/24", "24.pdf"},
      {{"Scans/Urteil 12 O 345/24 final.pdf"}, "12 O 345/24", "24 final.pdf"},
      {{"3 O 123-24"}, std::nullopt, ""},
      {{"x3 O 1"}, std::nullopt, ""},
      {{"Az. x3 O 1/2"}, "3 O 1/2", "2"},
      {{"3  O 1/2", "nothing here", "Beschluss 7 T 8/9", "9 Z 9/9"}, "7 T 8/9", "9"},
      {{"3 O 1/"}, std::nullopt, ""},
      {{"3 Ö 1/2"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // No paths are given, so only hints can produce fields.
    const auto candidate = derive({}, c.hints);
    const auto it = std::find_if(candidate.fields.begin(), candidate.fields.end(),
                                 [](const auto& f) { return f.field == F::Geschaeftszeichen; });
    ASSERT_EQ(it != candidate.fields.end(), c.reference.has_value()) << c.hints.front();
    if (!c.reference) continue;
    EXPECT_EQ(it->value, *c.reference);
    // Hint-derived references are Medium confidence from Filename, below the High PathSegment
    // fields.
    EXPECT_EQ(it->confidence, ImportMetadataConfidence::Medium);
    EXPECT_EQ(it->source.kind, ImportMetadataSourceKind::Filename);
    EXPECT_EQ(it->source.segment_text, c.segment_text);
  }
}

TEST(ImportMetadata, FullCandidateWithProvenanceAndOrder) {
  auto r = derive_import_metadata_candidate(ImportMetadataRequest{
      {"Export/Meier/12345-Mustermann gegen Beispiel/Klage.pdf"}, {"Schreiben 3 O 123/24.pdf"}, std::nullopt, "batch-7"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->candidate_id, "batch-7-import-metadata-candidate");
  const std::string path = "Export/Meier/12345-Mustermann gegen Beispiel/Klage.pdf";
  // Fields come in clerk, number, title, reference order; both number and title cite the whole
  // matter segment as their segment text.
  const std::vector<ImportMetadataFieldCandidate> expected = {
      {F::Sachbearbeiter, "Meier", ImportMetadataConfidence::High, true, {ImportMetadataSourceKind::PathSegment, path, "Meier"}},
      {F::Aktennummer, "12345", ImportMetadataConfidence::High, true,
       {ImportMetadataSourceKind::PathSegment, path, "12345-Mustermann gegen Beispiel"}},
      {F::Aktenkurzbezeichnung, "Mustermann gegen Beispiel", ImportMetadataConfidence::High, true,
       {ImportMetadataSourceKind::PathSegment, path, "12345-Mustermann gegen Beispiel"}},
      {F::Geschaeftszeichen, "3 O 123/24", ImportMetadataConfidence::Medium, true,
       {ImportMetadataSourceKind::Filename, "Schreiben 3 O 123/24.pdf", "24.pdf"}},
  };
  EXPECT_EQ(r->fields, expected);
  // With every field found there are no gaps, and the flags mark the candidate as a proposal
  // needing a review packet with no canonical write attempted.
  EXPECT_TRUE(r->gaps.empty());
  EXPECT_TRUE(r->proposal_only);
  EXPECT_FALSE(r->canonical_write_attempted);
  EXPECT_TRUE(r->review_packet_required);
}

TEST(ImportMetadata, GapsWhenNothingIsFound) {
  // An empty request is not an error; it succeeds with only gaps.
  auto r = derive_import_metadata_candidate(ImportMetadataRequest{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->candidate_id, "import-metadata-candidate");
  EXPECT_TRUE(r->fields.empty());
  ASSERT_EQ(r->gaps.size(), 5u);
  // The path-shape gap comes first, with no field and no source.
  EXPECT_EQ(r->gaps[0], (ImportMetadataGap{std::nullopt, ImportMetadataGapKind::MissingPathShape,
                                           "no recognizable [Sachbearbeiter]/[Aktennummer]-[Aktenkurzbezeichnung] path shape",
                                           true, std::nullopt}));
  const F missing[] = {F::Sachbearbeiter, F::Aktennummer, F::Aktenkurzbezeichnung, F::Geschaeftszeichen};
  // Then one MissingField gap per field in this fixed order, its message built from the field
  // name.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r->gaps[i + 1].field, missing[i]);
    EXPECT_EQ(r->gaps[i + 1].kind, ImportMetadataGapKind::MissingField);
    EXPECT_EQ(r->gaps[i + 1].message, "missing candidate field: " + std::string(import_metadata_field_name(missing[i])));
  }
  // A court reference alone still leaves the path-shape gap and three missing fields.
  const auto only_hint = derive({}, {"3 O 1/2"});
  EXPECT_EQ(only_hint.gaps.size(), 4u);
  EXPECT_EQ(only_hint.gaps[0].kind, ImportMetadataGapKind::MissingPathShape);
}

TEST(ImportMetadata, DerivationRefusals) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> hints;
    std::string unsafe;
  };
  // Every path is checked before any hint, and the first unsafe entry is the one reported. So the
  // NUL hint in the second case is never reached, and in the third case the NUL hint is reported
  // ahead of "..". The first case refuses even though an earlier path already has a shape.
  const Case cases[] = {
      {{"ok/1-a", "a/../b"}, {}, "a/../b"},
      {{"a/.."}, {std::string("x\0", 2)}, "a/.."},  // paths before hints
      {{"fine"}, {std::string("x\0", 2), ".."}, std::string("x\0", 2)},
  };
  for (const auto& c : cases) {
    auto r = derive_import_metadata_candidate(ImportMetadataRequest{c.paths, c.hints, "id", std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ImportMetadataError{import_metadata_error::UnsafePath{c.unsafe}});
  }
  // ConflictingValues prints its field in parentheses.
  EXPECT_EQ(b::debug_string(ImportMetadataError{import_metadata_error::ConflictingValues{F::Aktennummer}}),
            "ConflictingValues(Aktennummer)");
}

TEST(ImportMetadata, CandidateIdChoice) {
  struct Case {
    std::optional<std::string> candidate_id, batch_id;
    const char* expected;
  };
  // A given id wins even when empty. Without one, the batch id gets "-import-metadata-candidate"
  // appended, and with neither the bare suffix text is used.
  const Case cases[] = {
      {"given", "batch", "given"},
      {"", "batch", ""},  // an empty given id is still the given id
      {std::nullopt, "batch", "batch-import-metadata-candidate"},
      {std::nullopt, std::nullopt, "import-metadata-candidate"},
  };
  for (const auto& c : cases) {
    auto r = derive_import_metadata_candidate(ImportMetadataRequest{{}, {}, c.candidate_id, c.batch_id});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->candidate_id, c.expected);
  }
}

TEST(ImportMetadata, PushUniqueField) {
  const ImportMetadataSourceRef first{ImportMetadataSourceKind::PathSegment, "p1", "s1"};
  const ImportMetadataSourceRef second{ImportMetadataSourceKind::PathSegment, "p2", "s2"};
  using C = ImportMetadataConfidence;
  struct Case {
    const char* name;
    C existing, incoming;
    const char* incoming_value;
    bool conflict;
  };
  // In every case the first value keeps its value and source. Only two different High values
  // conflict. A lower incoming value is dropped silently, and a Low existing value is still kept
  // against a High one.
  const Case cases[] = {
      {"different high values conflict", C::High, C::High, "Schulz", true},
      {"equal high values agree", C::High, C::High, "Meier", false},
      {"a lower new value is dropped", C::High, C::Medium, "Schulz", false},
      {"a lower existing value wins anyway", C::Low, C::High, "Schulz", false},
  };
  for (const auto& c : cases) {
    ImportMetadataCandidate candidate;
    ASSERT_TRUE(push_unique_field(candidate, F::Sachbearbeiter, "Meier", c.existing, first)) << c.name;
    auto r = push_unique_field(candidate, F::Sachbearbeiter, c.incoming_value, c.incoming, second);
    ASSERT_EQ(candidate.fields.size(), 1u) << c.name;
    EXPECT_EQ(candidate.fields[0].value, "Meier") << c.name;
    EXPECT_EQ(candidate.fields[0].source, first) << c.name;
    EXPECT_EQ(!r.has_value(), c.conflict) << c.name;
    if (c.conflict) {
      EXPECT_EQ(r.error(), F::Sachbearbeiter);
      ASSERT_EQ(candidate.gaps.size(), 1u);
      // A conflict returns the field as its error and records one gap citing the incoming source,
      // not the kept one.
      EXPECT_EQ(candidate.gaps[0], (ImportMetadataGap{F::Sachbearbeiter, ImportMetadataGapKind::ConflictingHighConfidenceValues,
                                                      "conflicting high-confidence metadata values", true, second}));
    } else {
      EXPECT_TRUE(candidate.gaps.empty()) << c.name;
    }
  }
}

TEST(ImportMetadata, StageForReview) {
  ImportMetadataCandidate candidate;
  candidate.candidate_id = "import-metadata-candidate";
  // The review packet id is the candidate id with "-review-packet" appended.
  EXPECT_EQ(stage_import_metadata_candidate_for_review(candidate),
            (ImportMetadataReviewStage{"import-metadata-candidate", "import-metadata-candidate-review-packet", true, false, true}));
}

}  // namespace
}  // namespace vandrels::contracts
