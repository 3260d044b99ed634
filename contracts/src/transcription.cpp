/*
 * Validates a requirement-quality rubric, and an assessment of one extracted item against that
 * rubric. The assessment must name the rubric's id and version and a known item. It must score
 * each rubric criterion exactly once, with evidence and at most 100. Errors come back in check
 * order. The sets hold string_views into the arguments' ids, which stay alive for the call.
 */
#include "vandrels/contracts/transcription.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace vandrels::contracts {

std::expected<void, RequirementQualityRubricError> validate_requirement_quality_rubric(const RequirementQualityRubric& rubric) {
  namespace e = rubric_error;
  if (rubric.criteria.empty()) return std::unexpected(e::MissingCriteria{});
  std::set<std::string_view> seen;
  for (const auto& criterion : rubric.criteria) {
    // A repeated id is reported before that entry's evaluation steps are checked.
    if (!seen.insert(criterion.criterion_id).second) return std::unexpected(e::DuplicateCriterion{criterion.criterion_id});
    if (criterion.evaluation_steps.empty()) return std::unexpected(e::MissingEvaluationSteps{criterion.criterion_id});
  }
  return {};
}

std::expected<void, RequirementQualityAssessmentError> validate_requirement_quality_assessment(
    const TranscriptRequirementExtraction& extraction, const RequirementQualityRubric& rubric,
    const RequirementQualityAssessment& assessment) {
  namespace e = assessment_error;
  if (assessment.rubric_id != rubric.rubric_id || assessment.rubric_version != rubric.version)
    return std::unexpected(e::RubricMismatch{});
  const bool item_known = std::any_of(extraction.items.begin(), extraction.items.end(),
                                      [&](const auto& item) { return item.item_id == assessment.item_id; });
  if (!item_known) return std::unexpected(e::UnknownItem{assessment.item_id});

  std::set<std::string_view> criteria;
  for (const auto& criterion : rubric.criteria) criteria.insert(criterion.criterion_id);
  std::set<std::string_view> scored;
  for (const auto& score : assessment.scores) {
    // Membership is checked before duplication, so a repeated unknown id reports UnknownCriterion.
    if (!criteria.contains(score.criterion_id)) return std::unexpected(e::UnknownCriterion{score.criterion_id});
    if (!scored.insert(score.criterion_id).second) return std::unexpected(e::DuplicateCriterionScore{score.criterion_id});
    if (score.score_percent > 100) return std::unexpected(e::ScoreOutOfRange{score.criterion_id, score.score_percent});
    if (score.evidence.empty()) return std::unexpected(e::MissingCriterionEvidence{score.criterion_id});
  }
  // Runs only after every score has passed, so unknown or duplicate scores are reported first; for
  // example rubric {a, b} with only a scored yields MissingCriterionScore for b.
  for (const auto& criterion : rubric.criteria)
    if (!scored.contains(criterion.criterion_id)) return std::unexpected(e::MissingCriterionScore{criterion.criterion_id});
  return {};
}

}  // namespace vandrels::contracts
