/*
 * Tests the validators of requirement quality rubrics and requirement quality assessments. The
 * fixtures build a six-criterion rubric, a two-item extraction and a scored assessment of the
 * second item, and all of them pass. `expect_check_order` then breaks them one check at a time to
 * prove the order in which errors are reported. An edge table covers the boundary score, exact id
 * matching, and fields the assessment validator does not look at.
 */
#include "vandrels/contracts/transcription.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "validator_order.hpp"

namespace vandrels::contracts {
namespace {

using testing::expect_check_order;
using testing::OrderedBreaks;

// The built-in INVEST rubric of the Studio: six criteria with one evaluation step each.
RequirementQualityRubric invest_rubric() {
  // Each id serves as both criterion id and name and gets one evaluation step, which is all the
  // rubric validator needs to pass.
  RequirementQualityRubric rubric{"rubric-invest-deterministic", Semver{1, 0, 0}, {}, RequirementRubricFamily::Invest};
  for (const char* id : {"independent", "negotiable", "valuable", "estimable", "small", "testable"})
    rubric.criteria.push_back({id, id, "", {"Check it."}});
  return rubric;
}

// Only the segment id varies; the other reference fields are fixed, so every piece of evidence
// here points at one segment.
TranscriptSpanRef span(const char* segment) { return TranscriptSpanRef{std::nullopt, std::nullopt, segment, "veska", 0, 1}; }

// Two items with distinct ids; the assessment names the second one, so lookup by item id rather
// than by position is exercised.
TranscriptRequirementExtraction extraction() {
  TranscriptRequirementExtraction e{"studio-transcript-candidate", "artifact:transcript/veska-2026-06", "deterministic-fixture",
                                    {}, Semver{1, 0, 0}};
  for (const char* id : {"US-FIXTURE-001", "US-FIXTURE-002"})
    e.items.push_back(ExtractedRequirement{id, "title", {span("seg-002")}, "actor", "goal", "benefit", 0});
  return e;
}

// Names the rubric by the id and version that `invest_rubric` uses, so the rubric identity check
// passes.
RequirementQualityAssessment assessment() {
  RequirementQualityAssessment a{"US-FIXTURE-002", "rubric-invest-deterministic", Semver{1, 0, 0}, {},
                                 RequirementQualityBadge::NeedsReview};
  // One score per criterion in rubric order, each within the 0 to 100 range the validator accepts.
  const std::uint8_t scores[] = {85, 70, 85, 70, 75, 85};
  std::size_t i = 0;
  // Taking criterion ids from the rubric keeps the assessment in step with it; `i` walks the score
  // array in the same order, so both end with six entries.
  for (const auto& c : invest_rubric().criteria) a.scores.push_back({c.criterion_id, "why", {span("seg-002")}, scores[i++]});
  return a;
}

TEST(RequirementRubric, ChecksInOrder) {
  namespace e = rubric_error;
  using R = RequirementQualityRubric;
  // Order: the criteria list must be non-empty, then ids must be unique, and only then does each
  // criterion need evaluation steps.
  OrderedBreaks<R, RequirementQualityRubricError> steps = {
      {[](R& r) { r.criteria.clear(); }, e::MissingCriteria{}},
      // A repeated id is reported even when the repeat also lacks steps.
      {[](R& r) {
         r.criteria[1].criterion_id = "independent";
         r.criteria[1].evaluation_steps.clear();
       },
       e::DuplicateCriterion{"independent"}},
      {[](R& r) { r.criteria[3].evaluation_steps.clear(); }, e::MissingEvaluationSteps{"estimable"}},
  };
  expect_check_order(invest_rubric(), steps, validate_requirement_quality_rubric);
  // The debug form names the error alternative and its field in struct-like text.
  EXPECT_EQ(b::debug_string(RequirementQualityRubricError{e::DuplicateCriterion{"independent"}}),
            R"(DuplicateCriterion { criterion_id: "independent" })");
}

// Ids that differ only in case or by a trailing space count as distinct, so no duplicate is found
// and the rubric passes.
TEST(RequirementRubric, IdsAreComparedExactly) {
  auto rubric = invest_rubric();
  rubric.criteria[1].criterion_id = "Independent";
  EXPECT_TRUE(validate_requirement_quality_rubric(rubric));
  rubric.criteria[1].criterion_id = "independent ";
  EXPECT_TRUE(validate_requirement_quality_rubric(rubric));
}

TEST(RequirementAssessment, ChecksInOrder) {
  namespace e = assessment_error;
  using A = RequirementQualityAssessment;
  const auto ex = extraction();
  const auto rubric = invest_rubric();
  // Order: rubric identity, then the item id. For each score come its criterion, duplication,
  // range and evidence in that order. Only after every entry passes is each rubric criterion
  // required to have a score, so dropping the last score names "testable".
  OrderedBreaks<A, RequirementQualityAssessmentError> steps = {
      {[](A& a) { a.rubric_version = Semver{1, 0, 1}; }, e::RubricMismatch{}},
      {[](A& a) { a.item_id = "US-FIXTURE-009"; }, e::UnknownItem{"US-FIXTURE-009"}},
      {[](A& a) {
         // The unknown criterion is reported even though its evidence is cleared too, so criterion
         // lookup comes before the evidence check.
         a.scores[0].criterion_id = "sturdy";
         a.scores[0].evidence.clear();
       },
       e::UnknownCriterion{"sturdy"}},
      // A repeated criterion is reported before the repeat's own score.
      {[](A& a) {
         // Overwriting the second slot also leaves "negotiable" unscored, but the duplicate still
         // wins because missing scores are checked last.
         a.scores[1] = a.scores[0];
         a.scores[1].score_percent = 101;
       },
       e::DuplicateCriterionScore{"independent"}},
      {[](A& a) {
         // An out-of-range score outranks missing evidence on the same entry, and the error
         // carries the offending value.
         a.scores[2].score_percent = 101;
         a.scores[2].evidence.clear();
       },
       e::ScoreOutOfRange{"valuable", 101}},
      {[](A& a) { a.scores[3].evidence.clear(); }, e::MissingCriterionEvidence{"estimable"}},
      {[](A& a) { a.scores.pop_back(); }, e::MissingCriterionScore{"testable"}},
  };
  // The validator takes the extraction and rubric as context; the lambda binds them so the harness
  // sees a one-argument validator.
  expect_check_order(assessment(), steps,
                     [&](const A& a) { return validate_requirement_quality_assessment(ex, rubric, a); });
  EXPECT_EQ(b::debug_string(RequirementQualityAssessmentError{e::ScoreOutOfRange{"valuable", 101}}),
            R"(ScoreOutOfRange { criterion_id: "valuable", score_percent: 101 })");
}

TEST(RequirementAssessment, Edges) {
  namespace e = assessment_error;
  const auto ex = extraction();
  const auto rubric = invest_rubric();
  struct Case {
    const char* name;
    std::function<void(RequirementQualityAssessment&, RequirementQualityRubric&)> change;
    std::optional<RequirementQualityAssessmentError> expected;
  };
  // A rubric without criteria makes the first score unknown instead of reporting missing criteria,
  // so the assessment validator does not validate the rubric itself.
  const Case cases[] = {
      {"a score of exactly 100 passes", [](auto& a, auto&) { a.scores[0].score_percent = 100; }, std::nullopt},
      {"no scores against six criteria names the first", [](auto& a, auto&) { a.scores.clear(); },
       e::MissingCriterionScore{"independent"}},
      {"a rubric without criteria fails the first score", [](auto&, auto& r) { r.criteria.clear(); },
       e::UnknownCriterion{"independent"}},
      {"another rubric id", [](auto&, auto& r) { r.rubric_id = "rubric-qus"; }, e::RubricMismatch{}},
      {"the badge is not looked at", [](auto& a, auto&) { a.badge = RequirementQualityBadge::Strong; }, std::nullopt},
      {"item ids are exact", [](auto& a, auto&) { a.item_id = "us-fixture-002"; }, e::UnknownItem{"us-fixture-002"}},
  };
  // Each case starts from fresh copies of the assessment and rubric, so one case's change never
  // leaks into the next.
  for (const auto& c : cases) {
    auto a = assessment();
    auto r = rubric;
    c.change(a, r);
    auto result = validate_requirement_quality_assessment(ex, r, a);
    // A pass maps to nullopt, which matches an empty expectation in the table.
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vandrels::contracts
