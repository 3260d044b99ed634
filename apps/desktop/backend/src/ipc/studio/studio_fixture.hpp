/*
 * Declares the records that make up the Studio interview document and tells the record library how
 * to read and write each one. StudioTranscriptFixture is the root. It holds the source
 * description, the transcript segments and StudioFixtureExpected, which in turn holds the expected
 * stories, task proposals, open questions, feature candidates, one build brief and the assumption
 * seeds. Cross-references between records are held as id strings, and nothing in these types
 * checks that a listed id exists. Some records go through studio_document_record, which adds both
 * spellings; the seed, source, expected and root records set only the snake_case rule, and the
 * finding record sets none. load_studio_transcript_fixture parses the whole tree and applies the
 * sample-data policy before any caller sees it.
 */
#pragma once
// The Studio's interview document: a counsel interview transcript with the extraction results it
// is expected to yield, compiled into the program. Its records are read with snake_case keys and
// every key required; the candidate records travel to the page with camelCase keys. The document
// is parsed anew on every load and refused unless it is marked as local-only sample data.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// Written camelCase, read snake_case.
template <class Desc>
constexpr auto studio_document_record(Desc desc) {
  // Only the key spelling rules are added; the record's name and field list pass through
  // unchanged. For example, workflow_area is read from the key "workflow_area" and written as
  // "workflowArea".
  return desc.rules(b::Rename::CamelCase, b::Rename::SnakeCase);
}

// All four fields are plain text; start is not parsed into a time by anything shown here.
struct StudioTranscriptSegmentDto {
  std::string id;
  std::string start;
  std::string speaker;
  std::string text;
  friend bool operator==(const StudioTranscriptSegmentDto&, const StudioTranscriptSegmentDto&) = default;
};
// Every key listed in a description is required on reading. Adding a member therefore means adding
// a field entry here too, and any document lacking the new key then fails to load with the
// Internal parse error.
constexpr auto describe(b::Tag<StudioTranscriptSegmentDto>) {
  using R = StudioTranscriptSegmentDto;
  return studio_document_record(b::record<R>("StudioTranscriptSegmentDto", b::field("id", &R::id), b::field("start", &R::start),
                                            b::field("speaker", &R::speaker), b::field("text", &R::text)));
}

// criticality and confidence are free text; neither the type nor its description enforces a set of
// allowed values.
struct StudioUserStoryCandidateDto {
  std::string id;
  std::string title;
  std::string actor;
  std::string goal;
  std::string benefit;
  std::string workflow_area;
  std::string criticality;
  std::string confidence;
  // Both lists hold ids as plain strings, and these types accept duplicates or ids with no
  // matching record.
  std::vector<std::string> evidence_segment_ids;
  std::vector<std::string> open_question_ids;
  friend bool operator==(const StudioUserStoryCandidateDto&, const StudioUserStoryCandidateDto&) = default;
};
constexpr auto describe(b::Tag<StudioUserStoryCandidateDto>) {
  using R = StudioUserStoryCandidateDto;
  return studio_document_record(b::record<R>(
      "StudioUserStoryCandidateDto", b::field("id", &R::id), b::field("title", &R::title), b::field("actor", &R::actor),
      b::field("goal", &R::goal), b::field("benefit", &R::benefit), b::field("workflow_area", &R::workflow_area),
      b::field("criticality", &R::criticality), b::field("confidence", &R::confidence),
      b::field("evidence_segment_ids", &R::evidence_segment_ids), b::field("open_question_ids", &R::open_question_ids)));
}

struct StudioTaskProposalDto {
  std::string id;
  std::string title;
  std::string state;
  std::string target_surface;
  std::vector<std::string> evidence_segment_ids;
  // Because every key is required on reading, this false default only applies to values built in
  // code, not to loaded ones.
  bool creates_canonical_task = false;
  friend bool operator==(const StudioTaskProposalDto&, const StudioTaskProposalDto&) = default;
};
constexpr auto describe(b::Tag<StudioTaskProposalDto>) {
  using R = StudioTaskProposalDto;
  return studio_document_record(b::record<R>(
      "StudioTaskProposalDto", b::field("id", &R::id), b::field("title", &R::title), b::field("state", &R::state),
      b::field("target_surface", &R::target_surface), b::field("evidence_segment_ids", &R::evidence_segment_ids),
      b::field("creates_canonical_task", &R::creates_canonical_task)));
}

// blocks, answer_options and evidence_segment_ids are arrays of strings, and an empty array is a
// valid value for each of them.
struct StudioOpenQuestionDto {
  std::string id;
  std::string question;
  std::vector<std::string> blocks;
  std::string reason;
  std::string status;
  std::string build_brief_field;
  std::vector<std::string> answer_options;
  std::vector<std::string> evidence_segment_ids;
  friend bool operator==(const StudioOpenQuestionDto&, const StudioOpenQuestionDto&) = default;
};
constexpr auto describe(b::Tag<StudioOpenQuestionDto>) {
  using R = StudioOpenQuestionDto;
  return studio_document_record(b::record<R>(
      "StudioOpenQuestionDto", b::field("id", &R::id), b::field("question", &R::question), b::field("blocks", &R::blocks),
      b::field("reason", &R::reason), b::field("status", &R::status), b::field("build_brief_field", &R::build_brief_field),
      b::field("answer_options", &R::answer_options), b::field("evidence_segment_ids", &R::evidence_segment_ids)));
}

// The story's `confidence` is text; the feature's is a score.
struct StudioFeatureCandidateDto {
  std::string id;
  std::string title;
  std::vector<std::string> source_story_ids;
  // The seven scores are unsigned 32-bit values, so a negative score has no representation here.
  // recommended_rank and priority_hint are stored as given, not computed from the other five.
  std::uint32_t impact = 0;
  std::uint32_t effort = 0;
  std::uint32_t confidence = 0;
  std::uint32_t frequency = 0;
  std::uint32_t risk = 0;
  std::uint32_t priority_hint = 0;
  std::uint32_t recommended_rank = 0;
  std::string why;
  std::vector<std::string> evidence_segment_ids;
  std::vector<std::string> open_question_ids;
  friend bool operator==(const StudioFeatureCandidateDto&, const StudioFeatureCandidateDto&) = default;
};
constexpr auto describe(b::Tag<StudioFeatureCandidateDto>) {
  using R = StudioFeatureCandidateDto;
  return studio_document_record(b::record<R>(
      "StudioFeatureCandidateDto", b::field("id", &R::id), b::field("title", &R::title),
      b::field("source_story_ids", &R::source_story_ids), b::field("impact", &R::impact), b::field("effort", &R::effort),
      b::field("confidence", &R::confidence), b::field("frequency", &R::frequency), b::field("risk", &R::risk),
      b::field("priority_hint", &R::priority_hint), b::field("recommended_rank", &R::recommended_rank),
      b::field("why", &R::why), b::field("evidence_segment_ids", &R::evidence_segment_ids),
      b::field("open_question_ids", &R::open_question_ids)));
}

// Read only: a candidate carries the finding made of it, never the seed.
struct StudioUnsupportedAssumptionSeed {
  std::string id;
  std::string claim;
  std::string expected_finding;
  std::vector<std::string> evidence_segment_ids;
  friend bool operator==(const StudioUnsupportedAssumptionSeed&, const StudioUnsupportedAssumptionSeed&) = default;
};
constexpr auto describe(b::Tag<StudioUnsupportedAssumptionSeed>) {
  using R = StudioUnsupportedAssumptionSeed;
  // Only the snake_case rule is set, not studio_document_record, so unlike the candidate records
  // this one gets no camelCase spelling for writing.
  return b::record<R>("StudioUnsupportedAssumptionSeed", b::field("id", &R::id), b::field("claim", &R::claim),
                      b::field("expected_finding", &R::expected_finding),
                      b::field("evidence_segment_ids", &R::evidence_segment_ids))
      .rule(b::Rename::SnakeCase);
}

struct StudioUnsupportedAssumptionFindingDto {
  std::string id;
  std::string claim;
  std::string finding;
  std::vector<std::string> evidence_segment_ids;
  friend bool operator==(const StudioUnsupportedAssumptionFindingDto&, const StudioUnsupportedAssumptionFindingDto&) = default;
};
constexpr auto describe(b::Tag<StudioUnsupportedAssumptionFindingDto>) {
  using R = StudioUnsupportedAssumptionFindingDto;
  // No rename rule is set here, unlike every other record in this file, so the listed names are
  // used with no renaming applied.
  return b::record<R>("StudioUnsupportedAssumptionFindingDto", b::field("id", &R::id), b::field("claim", &R::claim),
                      b::field("finding", &R::finding), b::field("evidence_segment_ids", &R::evidence_segment_ids));
}

struct StudioBuildBriefAnswerDto {
  std::string question_id;
  std::string build_brief_field;
  std::string answer;
  friend bool operator==(const StudioBuildBriefAnswerDto&, const StudioBuildBriefAnswerDto&) = default;
};
constexpr auto describe(b::Tag<StudioBuildBriefAnswerDto>) {
  using R = StudioBuildBriefAnswerDto;
  return studio_document_record(b::record<R>("StudioBuildBriefAnswerDto", b::field("question_id", &R::question_id),
                                             b::field("build_brief_field", &R::build_brief_field),
                                             b::field("answer", &R::answer)));
}

struct StudioBuildBriefHandoffBundleDto {
  // This schema_version is text, unlike the fixture's numeric schema_version that the loader
  // requires to be 1; the two are independent of each other.
  std::string schema_version;
  std::string bundle_id;
  std::string audience;
  bool encrypted = false;
  bool review_packet_required_on_return = false;
  std::vector<std::string> provenance_refs;
  friend bool operator==(const StudioBuildBriefHandoffBundleDto&, const StudioBuildBriefHandoffBundleDto&) = default;
};
constexpr auto describe(b::Tag<StudioBuildBriefHandoffBundleDto>) {
  using R = StudioBuildBriefHandoffBundleDto;
  return studio_document_record(b::record<R>(
      "StudioBuildBriefHandoffBundleDto", b::field("schema_version", &R::schema_version),
      b::field("bundle_id", &R::bundle_id), b::field("audience", &R::audience), b::field("encrypted", &R::encrypted),
      b::field("review_packet_required_on_return", &R::review_packet_required_on_return),
      b::field("provenance_refs", &R::provenance_refs)));
}

struct StudioBuildBriefDto {
  std::string id;
  std::string status;
  std::string selected_candidate_id;
  std::string target_path;
  std::vector<std::string> source_story_ids;
  std::vector<std::string> linked_evidence_segment_ids;
  std::vector<StudioBuildBriefAnswerDto> answered_open_questions;
  // Nested record read through its own description, so its keys follow the same two spelling rules
  // as the brief around it.
  StudioBuildBriefHandoffBundleDto handoff_bundle;
  friend bool operator==(const StudioBuildBriefDto&, const StudioBuildBriefDto&) = default;
};
constexpr auto describe(b::Tag<StudioBuildBriefDto>) {
  using R = StudioBuildBriefDto;
  return studio_document_record(b::record<R>(
      "StudioBuildBriefDto", b::field("id", &R::id), b::field("status", &R::status),
      b::field("selected_candidate_id", &R::selected_candidate_id), b::field("target_path", &R::target_path),
      b::field("source_story_ids", &R::source_story_ids),
      b::field("linked_evidence_segment_ids", &R::linked_evidence_segment_ids),
      b::field("answered_open_questions", &R::answered_open_questions), b::field("handoff_bundle", &R::handoff_bundle)));
}

// Three of these fields, retention_class, egress and content_hash, feed the loader's sample-data
// policy. Editing them in the document can therefore turn a load into GateBlocked.
struct StudioFixtureSource {
  std::string artifact_id;
  std::string source_name;
  std::string source_kind;
  std::uint32_t duration_minutes = 0;
  std::string retention_class;
  std::string egress;
  std::string content_hash;
  friend bool operator==(const StudioFixtureSource&, const StudioFixtureSource&) = default;
};
constexpr auto describe(b::Tag<StudioFixtureSource>) {
  using R = StudioFixtureSource;
  return b::record<R>("StudioFixtureSource", b::field("artifact_id", &R::artifact_id),
                      b::field("source_name", &R::source_name), b::field("source_kind", &R::source_kind),
                      b::field("duration_minutes", &R::duration_minutes), b::field("retention_class", &R::retention_class),
                      b::field("egress", &R::egress), b::field("content_hash", &R::content_hash))
      .rule(b::Rename::SnakeCase);
}

// build_brief is a single record, while every other member is a list. All six keys are required
// even when a list is empty.
struct StudioFixtureExpected {
  std::vector<StudioUserStoryCandidateDto> user_stories;
  std::vector<StudioTaskProposalDto> task_proposals;
  std::vector<StudioOpenQuestionDto> open_questions;
  std::vector<StudioFeatureCandidateDto> feature_candidates;
  StudioBuildBriefDto build_brief;
  std::vector<StudioUnsupportedAssumptionSeed> unsupported_assumption_seeds;
  friend bool operator==(const StudioFixtureExpected&, const StudioFixtureExpected&) = default;
};
constexpr auto describe(b::Tag<StudioFixtureExpected>) {
  using R = StudioFixtureExpected;
  return b::record<R>("StudioFixtureExpected", b::field("user_stories", &R::user_stories),
                      b::field("task_proposals", &R::task_proposals), b::field("open_questions", &R::open_questions),
                      b::field("feature_candidates", &R::feature_candidates), b::field("build_brief", &R::build_brief),
                      b::field("unsupported_assumption_seeds", &R::unsupported_assumption_seeds))
      .rule(b::Rename::SnakeCase);
}

// Defaulted == compares this whole tree member by member, including every nested list in order, so
// reordering records in the document makes two loaded values unequal.
struct StudioTranscriptFixture {
  std::uint32_t schema_version = 0;
  std::string fixture_id;
  bool sample_data_only = false;
  StudioFixtureSource source;
  std::vector<StudioTranscriptSegmentDto> transcript_segments;
  StudioFixtureExpected expected;
  friend bool operator==(const StudioTranscriptFixture&, const StudioTranscriptFixture&) = default;
};
constexpr auto describe(b::Tag<StudioTranscriptFixture>) {
  using R = StudioTranscriptFixture;
  return b::record<R>("StudioTranscriptFixture", b::field("schema_version", &R::schema_version),
                      b::field("fixture_id", &R::fixture_id), b::field("sample_data_only", &R::sample_data_only),
                      b::field("source", &R::source), b::field("transcript_segments", &R::transcript_segments),
                      b::field("expected", &R::expected))
      .rule(b::Rename::SnakeCase);
}

// The compiled-in document.
std::string_view studio_fixture_document();

// Parses `document` (the compiled-in one unless a caller passes another) with repeated keys
// refused: Internal "parse studio transcript fixture: <reader's text>". Then the sample-data
// policy, byte for byte: schema version 1, sample data only, retention "LocalOnly", egress
// "none", a content hash that begins "sha256:sample-"; any failure is GateBlocked.
std::expected<StudioTranscriptFixture, IpcErrorDto> load_studio_transcript_fixture(
    std::string_view document = studio_fixture_document());

}  // namespace vandrels::desktop::ipc
