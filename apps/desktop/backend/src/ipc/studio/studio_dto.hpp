/*
 * Declares the request and response records for the five Studio commands and the StudioCheckDto
 * they share. Each struct has a defaulted operator== that compares every member. Each struct is
 * also paired with a constexpr describe overload that gives the record's name and lists each
 * field's key and member pointer in declaration order. The nested transcript records come from
 * studio_fixture.hpp, so a candidate can carry the fixture's segments, stories and brief without
 * conversion. Only the std::optional request members are tagged b::kDefault.
 */
#pragma once
// What the page sends to and gets from the Studio: the candidate from the transcript, the draft
// from the Build Brief, the dry run, the adversarial check and the publish to the personal
// registry. Every record is camelCase both ways.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/studio/studio_fixture.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// One named check with its outcome and the ids that back it.
struct StudioCheckDto {
  // Identifies one check inside the list that carries it, either the dry run's checks or the
  // publish response's checks.
  std::string id;
  std::string label;
  // A free-form string rather than an enum, so the set of allowed outcomes is decided by whatever
  // fills it, not by this type.
  std::string status;
  std::string detail;
  // Ids backing the outcome, such as a run id or segment ids; an empty list means the check cites
  // nothing.
  std::vector<std::string> evidence_refs;
  friend bool operator==(const StudioCheckDto&, const StudioCheckDto&) = default;
};
// The describe overloads below follow this same pattern: every member appears exactly once, in the
// order it is declared, under a snake_case key.
constexpr auto describe(b::Tag<StudioCheckDto>) {
  using R = StudioCheckDto;
  return b::record<R>("StudioCheckDto", b::field("id", &R::id), b::field("label", &R::label), b::field("status", &R::status),
                      b::field("detail", &R::detail), b::field("evidence_refs", &R::evidence_refs));
}

// ---- studio_create_from_transcript ---------------------------------------------------------------

struct StudioCreateFromTranscriptReq {
  std::string workspace_id;
  // The only optional field of this request and the only one tagged b::kDefault, so a request may
  // leave it unset.
  std::optional<std::string> transcript_artifact_id;
  friend bool operator==(const StudioCreateFromTranscriptReq&, const StudioCreateFromTranscriptReq&) = default;
};
constexpr auto describe(b::Tag<StudioCreateFromTranscriptReq>) {
  using R = StudioCreateFromTranscriptReq;
  return b::record<R>("StudioCreateFromTranscriptReq", b::field("workspace_id", &R::workspace_id),
                      b::field("transcript_artifact_id", &R::transcript_artifact_id, b::kDefault));
}

// Flattens the fixture's source block into top-level fields and carries its extraction lists as
// they are. One record therefore holds both the provenance of a proposal and its content.
struct StudioTranscriptCandidateDto {
  std::string workspace_id;
  std::string candidate_id;
  std::string fixture_id;
  std::string source_artifact_id;
  std::string source_name;
  std::string source_kind;
  // Stored as std::uint32_t with a default of 0, so a candidate built without a source reads as
  // zero minutes, not as unset.
  std::uint32_t duration_minutes = 0;
  std::string content_hash;
  std::string retention_class;
  std::string egress;
  std::string mutation_policy;
  std::string scoped_grant;
  // Defaults to true, so a candidate that never sets it still asks for a Review packet when
  // accepted.
  bool review_packet_required_on_accept = true;
  std::vector<StudioTranscriptSegmentDto> transcript_segments;
  std::vector<StudioUserStoryCandidateDto> user_stories;
  std::vector<StudioTaskProposalDto> task_proposals;
  std::vector<StudioOpenQuestionDto> open_questions;
  std::vector<StudioFeatureCandidateDto> feature_candidates;
  // Held by value, unlike the other extraction parts, which are lists: each candidate carries
  // exactly one build brief.
  StudioBuildBriefDto build_brief;
  std::vector<StudioUnsupportedAssumptionFindingDto> unsupported_assumption_findings;
  // Ids that tie the candidate back to its inputs; kept as plain strings so segment ids and story
  // ids can sit in the same list.
  std::vector<std::string> provenance_refs;
  friend bool operator==(const StudioTranscriptCandidateDto&, const StudioTranscriptCandidateDto&) = default;
};
constexpr auto describe(b::Tag<StudioTranscriptCandidateDto>) {
  using R = StudioTranscriptCandidateDto;
  return b::record<R>(
      "StudioTranscriptCandidateDto", b::field("workspace_id", &R::workspace_id), b::field("candidate_id", &R::candidate_id),
      b::field("fixture_id", &R::fixture_id), b::field("source_artifact_id", &R::source_artifact_id),
      b::field("source_name", &R::source_name), b::field("source_kind", &R::source_kind),
      b::field("duration_minutes", &R::duration_minutes), b::field("content_hash", &R::content_hash),
      b::field("retention_class", &R::retention_class), b::field("egress", &R::egress),
      b::field("mutation_policy", &R::mutation_policy), b::field("scoped_grant", &R::scoped_grant),
      b::field("review_packet_required_on_accept", &R::review_packet_required_on_accept),
      b::field("transcript_segments", &R::transcript_segments), b::field("user_stories", &R::user_stories),
      b::field("task_proposals", &R::task_proposals), b::field("open_questions", &R::open_questions),
      b::field("feature_candidates", &R::feature_candidates), b::field("build_brief", &R::build_brief),
      b::field("unsupported_assumption_findings", &R::unsupported_assumption_findings),
      b::field("provenance_refs", &R::provenance_refs));
}

struct StudioCreateFromTranscriptResp {
  StudioTranscriptCandidateDto candidate;
  // Every Studio response defaults ui_state to NeedsReview, so a handler that never sets it still
  // reports that a person must look.
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const StudioCreateFromTranscriptResp&, const StudioCreateFromTranscriptResp&) = default;
};
constexpr auto describe(b::Tag<StudioCreateFromTranscriptResp>) {
  using R = StudioCreateFromTranscriptResp;
  return b::record<R>("StudioCreateFromTranscriptResp", b::field("candidate", &R::candidate),
                      b::field("ui_state", &R::ui_state));
}

// ---- studio_draft_from_build_brief ---------------------------------------------------------------

struct StudioDraftFromBuildBriefReq {
  std::string workspace_id;
  std::string build_brief_id;
  // A plain string; the registration's help string names "agent_self_serve" as the path this
  // command drafts on.
  std::string authoring_path;
  friend bool operator==(const StudioDraftFromBuildBriefReq&, const StudioDraftFromBuildBriefReq&) = default;
};
constexpr auto describe(b::Tag<StudioDraftFromBuildBriefReq>) {
  using R = StudioDraftFromBuildBriefReq;
  return b::record<R>("StudioDraftFromBuildBriefReq", b::field("workspace_id", &R::workspace_id),
                      b::field("build_brief_id", &R::build_brief_id), b::field("authoring_path", &R::authoring_path));
}

struct StudioBuildBriefDraftDto {
  std::string workspace_id;
  std::string candidate_id;
  std::string build_brief_id;
  // Names the one feature candidate the draft builds on, out of the list a transcript candidate
  // carries.
  std::string selected_feature_candidate_id;
  std::string title;
  std::string goal;
  std::string authoring_path;
  std::string owner;
  std::string draft_version;
  std::string mutation_policy;
  // These id lists link the draft back to the stories, segments and answered questions it came
  // from, while the name and title lists below describe its shape.
  std::vector<std::string> source_story_ids;
  std::vector<std::string> evidence_segment_ids;
  std::vector<std::string> answered_question_ids;
  std::vector<std::string> input_names;
  std::vector<std::string> step_titles;
  std::vector<std::string> capability_labels;
  std::vector<std::string> output_names;
  // All four gate flags default to true, so a default-constructed draft requires a dry run, an
  // adversarial check, a human sign-off and a Review packet.
  bool dry_run_required = true;
  bool adversarial_check_required = true;
  bool human_signoff_required = true;
  bool review_packet_required_on_accept = true;
  friend bool operator==(const StudioBuildBriefDraftDto&, const StudioBuildBriefDraftDto&) = default;
};
constexpr auto describe(b::Tag<StudioBuildBriefDraftDto>) {
  using R = StudioBuildBriefDraftDto;
  return b::record<R>(
      "StudioBuildBriefDraftDto", b::field("workspace_id", &R::workspace_id), b::field("candidate_id", &R::candidate_id),
      b::field("build_brief_id", &R::build_brief_id),
      b::field("selected_feature_candidate_id", &R::selected_feature_candidate_id), b::field("title", &R::title),
      b::field("goal", &R::goal), b::field("authoring_path", &R::authoring_path), b::field("owner", &R::owner),
      b::field("draft_version", &R::draft_version), b::field("mutation_policy", &R::mutation_policy),
      b::field("source_story_ids", &R::source_story_ids), b::field("evidence_segment_ids", &R::evidence_segment_ids),
      b::field("answered_question_ids", &R::answered_question_ids), b::field("input_names", &R::input_names),
      b::field("step_titles", &R::step_titles), b::field("capability_labels", &R::capability_labels),
      b::field("output_names", &R::output_names), b::field("dry_run_required", &R::dry_run_required),
      b::field("adversarial_check_required", &R::adversarial_check_required),
      b::field("human_signoff_required", &R::human_signoff_required),
      b::field("review_packet_required_on_accept", &R::review_packet_required_on_accept));
}

struct StudioDraftFromBuildBriefResp {
  StudioBuildBriefDraftDto draft;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const StudioDraftFromBuildBriefResp&, const StudioDraftFromBuildBriefResp&) = default;
};
constexpr auto describe(b::Tag<StudioDraftFromBuildBriefResp>) {
  using R = StudioDraftFromBuildBriefResp;
  return b::record<R>("StudioDraftFromBuildBriefResp", b::field("draft", &R::draft), b::field("ui_state", &R::ui_state));
}

// ---- studio_dry_run ------------------------------------------------------------------------------

struct StudioDryRunReq {
  std::string workspace_id;
  std::string candidate_id;
  friend bool operator==(const StudioDryRunReq&, const StudioDryRunReq&) = default;
};
constexpr auto describe(b::Tag<StudioDryRunReq>) {
  using R = StudioDryRunReq;
  return b::record<R>("StudioDryRunReq", b::field("workspace_id", &R::workspace_id), b::field("candidate_id", &R::candidate_id));
}

// Both flags default to false, so a policy that is never filled in permits neither staging nor
// applying a packet.
struct StudioPacketPolicyDto {
  bool may_emit_review_packet = false;
  bool may_apply_review_packet = false;
  friend bool operator==(const StudioPacketPolicyDto&, const StudioPacketPolicyDto&) = default;
};
constexpr auto describe(b::Tag<StudioPacketPolicyDto>) {
  using R = StudioPacketPolicyDto;
  return b::record<R>("StudioPacketPolicyDto", b::field("may_emit_review_packet", &R::may_emit_review_packet),
                      b::field("may_apply_review_packet", &R::may_apply_review_packet));
}

struct StudioDryRunResp {
  std::string candidate_id;
  // Per the dry-run help string, this is the id the publish step expects back in its dry_run_id.
  std::string run_id;
  std::string mode;
  StudioPacketPolicyDto packet_policy;
  // Per the help string, a dry run answers four checks here; the type itself fixes no count.
  std::vector<StudioCheckDto> checks;
  std::string mutation_summary;
  // Defaults to true; a dry run alone never clears the way to publish.
  bool publish_blocked = true;
  // Optional like the publish request's ids, but not tagged b::kDefault in describe, unlike those
  // request fields.
  std::optional<std::string> guard_ref;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const StudioDryRunResp&, const StudioDryRunResp&) = default;
};
constexpr auto describe(b::Tag<StudioDryRunResp>) {
  using R = StudioDryRunResp;
  return b::record<R>("StudioDryRunResp", b::field("candidate_id", &R::candidate_id), b::field("run_id", &R::run_id),
                      b::field("mode", &R::mode), b::field("packet_policy", &R::packet_policy),
                      b::field("checks", &R::checks), b::field("mutation_summary", &R::mutation_summary),
                      b::field("publish_blocked", &R::publish_blocked), b::field("guard_ref", &R::guard_ref),
                      b::field("ui_state", &R::ui_state));
}

// ---- studio_adversarial_check --------------------------------------------------------------------

struct StudioAdversarialCheckReq {
  std::string workspace_id;
  std::string candidate_id;
  friend bool operator==(const StudioAdversarialCheckReq&, const StudioAdversarialCheckReq&) = default;
};
constexpr auto describe(b::Tag<StudioAdversarialCheckReq>) {
  using R = StudioAdversarialCheckReq;
  return b::record<R>("StudioAdversarialCheckReq", b::field("workspace_id", &R::workspace_id),
                      b::field("candidate_id", &R::candidate_id));
}

struct StudioCriterionScoreDto {
  std::string criterion_id;
  // Stored as std::uint8_t, which is wide enough for 0 to 100; a default of 0 means an unscored
  // criterion reads as zero.
  std::uint8_t score_percent = 0;
  std::string rationale;
  // Segment ids from the transcript that support the score, so each grade can be traced to what
  // was said.
  std::vector<std::string> evidence_segment_ids;
  friend bool operator==(const StudioCriterionScoreDto&, const StudioCriterionScoreDto&) = default;
};
constexpr auto describe(b::Tag<StudioCriterionScoreDto>) {
  using R = StudioCriterionScoreDto;
  return b::record<R>("StudioCriterionScoreDto", b::field("criterion_id", &R::criterion_id),
                      b::field("score_percent", &R::score_percent), b::field("rationale", &R::rationale),
                      b::field("evidence_segment_ids", &R::evidence_segment_ids));
}

// Has the same shape as StudioCheckDto plus category and severity, so a finding can be shown with
// the same id, status, detail and evidence fields.
struct StudioAdversarialFindingDto {
  std::string id;
  std::string category;
  std::string severity;
  std::string status;
  std::string detail;
  std::vector<std::string> evidence_refs;
  friend bool operator==(const StudioAdversarialFindingDto&, const StudioAdversarialFindingDto&) = default;
};
constexpr auto describe(b::Tag<StudioAdversarialFindingDto>) {
  using R = StudioAdversarialFindingDto;
  return b::record<R>("StudioAdversarialFindingDto", b::field("id", &R::id), b::field("category", &R::category),
                      b::field("severity", &R::severity), b::field("status", &R::status), b::field("detail", &R::detail),
                      b::field("evidence_refs", &R::evidence_refs));
}

struct StudioAdversarialCheckResp {
  std::string candidate_id;
  std::string rubric_id;
  std::string rubric_version;
  std::string rubric_family;
  // Per the help string, the badge is a display grade only; badge_effect carries the text saying
  // what it does or does not unlock.
  std::string quality_badge;
  std::string badge_effect;
  std::vector<StudioCriterionScoreDto> criterion_scores;
  std::vector<StudioAdversarialFindingDto> findings;
  // The defaults require sign-off, mark nothing as auto-approved and keep publish blocked. A
  // default-constructed check result therefore never reads as an approval.
  bool human_signoff_required = true;
  bool auto_approved = false;
  bool publish_blocked = true;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const StudioAdversarialCheckResp&, const StudioAdversarialCheckResp&) = default;
};
constexpr auto describe(b::Tag<StudioAdversarialCheckResp>) {
  using R = StudioAdversarialCheckResp;
  return b::record<R>("StudioAdversarialCheckResp", b::field("candidate_id", &R::candidate_id),
                      b::field("rubric_id", &R::rubric_id), b::field("rubric_version", &R::rubric_version),
                      b::field("rubric_family", &R::rubric_family), b::field("quality_badge", &R::quality_badge),
                      b::field("badge_effect", &R::badge_effect), b::field("criterion_scores", &R::criterion_scores),
                      b::field("findings", &R::findings), b::field("human_signoff_required", &R::human_signoff_required),
                      b::field("auto_approved", &R::auto_approved), b::field("publish_blocked", &R::publish_blocked),
                      b::field("ui_state", &R::ui_state));
}

// ---- studio_publish_to_personal_registry ---------------------------------------------------------

struct StudioPublishToPersonalRegistryReq {
  std::string workspace_id;
  std::string candidate_id;
  // The four gate ids are optional and tagged b::kDefault, so a request missing any of them still
  // decodes. Checking for them is left to the handler that receives the request.
  std::optional<std::string> dry_run_id;
  std::optional<std::string> adversarial_check_id;
  std::optional<std::string> human_signoff_id;
  std::optional<std::string> capability_grant_id;
  // Unlike the four ids above, changelog is a required plain string with no b::kDefault tag.
  std::string changelog;
  friend bool operator==(const StudioPublishToPersonalRegistryReq&, const StudioPublishToPersonalRegistryReq&) = default;
};
constexpr auto describe(b::Tag<StudioPublishToPersonalRegistryReq>) {
  using R = StudioPublishToPersonalRegistryReq;
  return b::record<R>("StudioPublishToPersonalRegistryReq", b::field("workspace_id", &R::workspace_id),
                      b::field("candidate_id", &R::candidate_id), b::field("dry_run_id", &R::dry_run_id, b::kDefault),
                      b::field("adversarial_check_id", &R::adversarial_check_id, b::kDefault),
                      b::field("human_signoff_id", &R::human_signoff_id, b::kDefault),
                      b::field("capability_grant_id", &R::capability_grant_id, b::kDefault),
                      b::field("changelog", &R::changelog));
}

struct StudioPublishToPersonalRegistryResp {
  std::string candidate_id;
  // Refers to the vandrel version that the staged packet would publish, using the shared ref type
  // from common.hpp.
  VandrelVersionRefDto vandrel;
  std::string registry_scope;
  std::string owner;
  std::string changelog;
  // A reference for undoing the publish, carried next to review_packet_id so the page can show
  // both together.
  std::string rollback_ref;
  std::string review_packet_id;
  std::string publish_state;
  // Defaults to true, unlike the blocking flags on the dry-run and adversarial-check responses,
  // which default to blocked.
  bool publish_enabled = true;
  // Reuses StudioCheckDto, so publish results render the same way as the dry run's checks.
  std::vector<StudioCheckDto> checks;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const StudioPublishToPersonalRegistryResp&, const StudioPublishToPersonalRegistryResp&) = default;
};
constexpr auto describe(b::Tag<StudioPublishToPersonalRegistryResp>) {
  using R = StudioPublishToPersonalRegistryResp;
  return b::record<R>("StudioPublishToPersonalRegistryResp", b::field("candidate_id", &R::candidate_id),
                      b::field("vandrel", &R::vandrel), b::field("registry_scope", &R::registry_scope),
                      b::field("owner", &R::owner), b::field("changelog", &R::changelog),
                      b::field("rollback_ref", &R::rollback_ref), b::field("review_packet_id", &R::review_packet_id),
                      b::field("publish_state", &R::publish_state), b::field("publish_enabled", &R::publish_enabled),
                      b::field("checks", &R::checks), b::field("ui_state", &R::ui_state));
}

}  // namespace vandrels::desktop::ipc
