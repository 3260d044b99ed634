/*
 * An extraction lists requirements taken from one transcript, each backed by spans into that
 * transcript. A rubric names a family, a version and criteria, each criterion with evaluation
 * steps. An assessment scores one extracted item against one rubric id and version, with a score,
 * rationale and evidence per criterion. The rubric validator checks a rubric alone; the assessment
 * validator checks an assessment against a rubric and an extraction. Both return the first error
 * in their stated order, carrying the criterion or item id it concerns.
 */
#pragma once
// Requirements extracted from an interview transcript and their scoring against a quality
// rubric: a versioned list of criteria, each with evaluation steps. Two pure validators check a
// rubric on its own and an assessment against its rubric and the extraction it scores.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

// A reference into a transcript.
struct TranscriptSpanRef {
  // start_ms and end_ms are optional, so a span may point at text with no timing; segment_id is
  // not optional.
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::string segment_id;
  std::optional<std::string> speaker;
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  friend bool operator==(const TranscriptSpanRef&, const TranscriptSpanRef&) = default;
};
constexpr auto describe(b::Tag<TranscriptSpanRef>) {
  using R = TranscriptSpanRef;
  return b::record<R>("TranscriptSpanRef", b::field("start_ms", &R::start_ms), b::field("end_ms", &R::end_ms),
                      b::field("segment_id", &R::segment_id), b::field("speaker", &R::speaker),
                      b::field("char_start", &R::char_start), b::field("char_end", &R::char_end));
}

// item_id is what an assessment's item_id must match within the extraction. kind defaults to 0,
// and no named values for it appear here.
struct ExtractedRequirement {
  std::string item_id;
  std::string title;
  std::vector<TranscriptSpanRef> evidence;
  std::string actor;
  std::string goal;
  std::string benefit;
  std::uint8_t kind = 0;
  friend bool operator==(const ExtractedRequirement&, const ExtractedRequirement&) = default;
};
constexpr auto describe(b::Tag<ExtractedRequirement>) {
  using R = ExtractedRequirement;
  return b::record<R>("ExtractedRequirement", b::field("item_id", &R::item_id), b::field("title", &R::title),
                      b::field("evidence", &R::evidence), b::field("actor", &R::actor), b::field("goal", &R::goal),
                      b::field("benefit", &R::benefit), b::field("kind", &R::kind));
}

// version is the extraction's own Semver, separate from the rubric_version an assessment names.
struct TranscriptRequirementExtraction {
  std::string extraction_id;
  std::string transcript_artifact_id;
  std::string method;
  std::vector<ExtractedRequirement> items;
  Semver version;
  friend bool operator==(const TranscriptRequirementExtraction&, const TranscriptRequirementExtraction&) = default;
};
constexpr auto describe(b::Tag<TranscriptRequirementExtraction>) {
  using R = TranscriptRequirementExtraction;
  return b::record<R>("TranscriptRequirementExtraction", b::field("extraction_id", &R::extraction_id),
                      b::field("transcript_artifact_id", &R::transcript_artifact_id), b::field("method", &R::method),
                      b::field("items", &R::items), b::field("version", &R::version));
}

// Neither enumerator gets a Lowercase rename rule, and a default rubric is Invest.
enum class RequirementRubricFamily : std::uint8_t { Invest, Qus };
constexpr auto describe(b::Tag<RequirementRubricFamily>) {
  return b::enumeration<RequirementRubricFamily>("RequirementRubricFamily", "Invest", "Qus");
}

// Within one rubric, criterion_id must be unique and evaluation_steps non-empty. Example: criteria
// a, b, a, all with steps, give DuplicateCriterion{"a"} at the third. If the first a had no steps,
// MissingEvaluationSteps{"a"} would come first, because each criterion is checked for both faults
// before the next.
struct RequirementRubricCriterion {
  std::string criterion_id;
  std::string label;
  std::string description;
  std::vector<std::string> evaluation_steps;
  friend bool operator==(const RequirementRubricCriterion&, const RequirementRubricCriterion&) = default;
};
constexpr auto describe(b::Tag<RequirementRubricCriterion>) {
  using R = RequirementRubricCriterion;
  return b::record<R>("RequirementRubricCriterion", b::field("criterion_id", &R::criterion_id), b::field("label", &R::label),
                      b::field("description", &R::description), b::field("evaluation_steps", &R::evaluation_steps));
}

// rubric_id and version together identify the rubric an assessment must name. A mismatch on either
// gives RubricMismatch, which carries neither value.
struct RequirementQualityRubric {
  std::string rubric_id;
  Semver version;
  std::vector<RequirementRubricCriterion> criteria;
  RequirementRubricFamily family = RequirementRubricFamily::Invest;
  friend bool operator==(const RequirementQualityRubric&, const RequirementQualityRubric&) = default;
};
constexpr auto describe(b::Tag<RequirementQualityRubric>) {
  using R = RequirementQualityRubric;
  return b::record<R>("RequirementQualityRubric", b::field("rubric_id", &R::rubric_id), b::field("version", &R::version),
                      b::field("criteria", &R::criteria), b::field("family", &R::family));
}

// score_percent is a uint8_t, so 101 to 255 fit the type; the assessment validator reports them as
// ScoreOutOfRange. Each score also needs at least one evidence span, or it fails as
// MissingCriterionEvidence.
struct RequirementCriterionScore {
  std::string criterion_id;
  std::string rationale;
  std::vector<TranscriptSpanRef> evidence;
  std::uint8_t score_percent = 0;  // a whole percentage, 0 to 100
  friend bool operator==(const RequirementCriterionScore&, const RequirementCriterionScore&) = default;
};
constexpr auto describe(b::Tag<RequirementCriterionScore>) {
  using R = RequirementCriterionScore;
  return b::record<R>("RequirementCriterionScore", b::field("criterion_id", &R::criterion_id),
                      b::field("rationale", &R::rationale), b::field("evidence", &R::evidence),
                      b::field("score_percent", &R::score_percent));
}

// A badge only: it never approves anything.
enum class RequirementQualityBadge : std::uint8_t { Strong, NeedsReview, Weak };
constexpr auto describe(b::Tag<RequirementQualityBadge>) {
  return b::enumeration<RequirementQualityBadge>("RequirementQualityBadge", "Strong", "NeedsReview", "Weak");
}

// Example: rubric criteria c1 and c2, and scores [c1: 90, c1: 80], both with evidence, give
// DuplicateCriterionScore{"c1"}. That error is found before the missing c2, because the per-score
// checks run first.
struct RequirementQualityAssessment {
  std::string item_id;
  std::string rubric_id;
  Semver rubric_version;
  std::vector<RequirementCriterionScore> scores;
  RequirementQualityBadge badge = RequirementQualityBadge::NeedsReview;
  friend bool operator==(const RequirementQualityAssessment&, const RequirementQualityAssessment&) = default;
};
constexpr auto describe(b::Tag<RequirementQualityAssessment>) {
  using R = RequirementQualityAssessment;
  return b::record<R>("RequirementQualityAssessment", b::field("item_id", &R::item_id), b::field("rubric_id", &R::rubric_id),
                      b::field("rubric_version", &R::rubric_version), b::field("scores", &R::scores),
                      b::field("badge", &R::badge));
}

// Errors print as `Name` or `Name { criterion_id: "x" }`.
#define VANDRELS_CRITERION_ALT(Name)                                                                  \
  struct Name {                                                                                       \
    std::string criterion_id;                                                                         \
    friend bool operator==(const Name&, const Name&) = default;                                       \
  };                                                                                                  \
  constexpr auto describe(b::Tag<Name>) { return b::record<Name>(#Name, b::field("criterion_id", &Name::criterion_id)); }

namespace rubric_error {
// Returned for an empty criteria list, before any per-criterion check, so it carries no id.
VANDRELS_UNIT_ALT(MissingCriteria)
VANDRELS_CRITERION_ALT(DuplicateCriterion)
VANDRELS_CRITERION_ALT(MissingEvaluationSteps)
}  // namespace rubric_error

struct RequirementQualityRubricError
    : detail::VariantOf<rubric_error::MissingCriteria, rubric_error::DuplicateCriterion, rubric_error::MissingEvaluationSteps,
                        void> {
  using variant::variant;
  friend bool operator==(const RequirementQualityRubricError&, const RequirementQualityRubricError&) = default;
};
// The three names follow the order of the alternatives in the base, so both must change together.
constexpr auto describe(b::Tag<RequirementQualityRubricError>) {
  return describe_variant<RequirementQualityRubricError>(
      "RequirementQualityRubricError",
      std::array<std::string_view, 3>{"MissingCriteria", "DuplicateCriterion", "MissingEvaluationSteps"});
}

namespace assessment_error {
VANDRELS_UNIT_ALT(RubricMismatch)
struct UnknownItem {
  // Reports the assessment's item_id when no item of the extraction has that id.
  std::string item_id;
  friend bool operator==(const UnknownItem&, const UnknownItem&) = default;
};
constexpr auto describe(b::Tag<UnknownItem>) {
  return b::record<UnknownItem>("UnknownItem", b::field("item_id", &UnknownItem::item_id));
}
VANDRELS_CRITERION_ALT(UnknownCriterion)
VANDRELS_CRITERION_ALT(MissingCriterionEvidence)
VANDRELS_CRITERION_ALT(MissingCriterionScore)
VANDRELS_CRITERION_ALT(DuplicateCriterionScore)
struct ScoreOutOfRange {
  // Echoes the offending value: a criterion scored 150 gives ScoreOutOfRange{criterion_id, 150}.
  std::string criterion_id;
  std::uint8_t score_percent = 0;
  friend bool operator==(const ScoreOutOfRange&, const ScoreOutOfRange&) = default;
};
constexpr auto describe(b::Tag<ScoreOutOfRange>) {
  return b::record<ScoreOutOfRange>("ScoreOutOfRange", b::field("criterion_id", &ScoreOutOfRange::criterion_id),
                                    b::field("score_percent", &ScoreOutOfRange::score_percent));
}
}  // namespace assessment_error

#undef VANDRELS_CRITERION_ALT

struct RequirementQualityAssessmentError
    : detail::VariantOf<assessment_error::RubricMismatch, assessment_error::UnknownItem, assessment_error::UnknownCriterion,
                        assessment_error::MissingCriterionEvidence, assessment_error::MissingCriterionScore,
                        assessment_error::DuplicateCriterionScore, assessment_error::ScoreOutOfRange, void> {
  using variant::variant;
  friend bool operator==(const RequirementQualityAssessmentError&, const RequirementQualityAssessmentError&) = default;
};
constexpr auto describe(b::Tag<RequirementQualityAssessmentError>) {
  // The seven names follow the order of the alternatives in the base, so both must change
  // together.
  return describe_variant<RequirementQualityAssessmentError>(
      "RequirementQualityAssessmentError",
      std::array<std::string_view, 7>{"RubricMismatch", "UnknownItem", "UnknownCriterion", "MissingCriterionEvidence",
                                      "MissingCriterionScore", "DuplicateCriterionScore", "ScoreOutOfRange"});
}

// No criteria; then per criterion in order: an id seen before, then no evaluation steps. Ids,
// version, family and blank texts are not otherwise looked at.
std::expected<void, RequirementQualityRubricError> validate_requirement_quality_rubric(const RequirementQualityRubric& rubric);

// The rubric id and version; the scored item; per score in order: unknown criterion, criterion
// scored twice, a score above 100, no evidence; then every criterion must have a score. Ids are
// compared exactly.
std::expected<void, RequirementQualityAssessmentError> validate_requirement_quality_assessment(
    const TranscriptRequirementExtraction& extraction, const RequirementQualityRubric& rubric,
    const RequirementQualityAssessment& assessment);

}  // namespace vandrels::contracts
