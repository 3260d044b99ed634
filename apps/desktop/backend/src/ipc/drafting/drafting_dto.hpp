#pragma once
// What the page sees of drafting and published runs: the draft artifact in its command form,
// which the page keeps and sends back whole, and the request and answer of `vandrel_run`.

#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// ---- the draft artifact ----------------------------------------------------------------------

enum class DraftSectionStateDto : std::uint8_t { Generated, Edited, Accepted };
constexpr auto describe(b::Tag<DraftSectionStateDto>) {
  return b::enumeration<DraftSectionStateDto>("DraftSectionStateDto", "Generated", "Edited", "Accepted");
}

struct DraftSectionDto {
  std::string section_id;
  std::string text;
  std::vector<std::string> citations;
  std::string requirement;
  DraftSectionStateDto state = DraftSectionStateDto::Generated;
  friend bool operator==(const DraftSectionDto&, const DraftSectionDto&) = default;
};
constexpr auto describe(b::Tag<DraftSectionDto>) {
  using R = DraftSectionDto;
  return b::record<R>("DraftSectionDto", b::field("section_id", &R::section_id), b::field("text", &R::text),
                      b::field("citations", &R::citations), b::field("requirement", &R::requirement),
                      b::field("state", &R::state));
}

enum class OpenFactReasonDto : std::uint8_t { DroppedOutOfScopeCitation, UncitedStatuteClaim, UnfilledPlaceholderSlot };
constexpr auto describe(b::Tag<OpenFactReasonDto>) {
  return b::enumeration<OpenFactReasonDto>("OpenFactReasonDto", "DroppedOutOfScopeCitation", "UncitedStatuteClaim",
                                           "UnfilledPlaceholderSlot");
}

struct OpenFactDto {
  std::string section_id;
  OpenFactReasonDto reason = OpenFactReasonDto::DroppedOutOfScopeCitation;
  std::vector<std::string> dropped_citations;
  std::vector<std::string> missing_slots;
  friend bool operator==(const OpenFactDto&, const OpenFactDto&) = default;
};
constexpr auto describe(b::Tag<OpenFactDto>) {
  using R = OpenFactDto;
  return b::record<R>("OpenFactDto", b::field("section_id", &R::section_id), b::field("reason", &R::reason),
                      b::field("dropped_citations", &R::dropped_citations), b::field("missing_slots", &R::missing_slots));
}

// `vandrel_version` is "major.minor.patch".
struct DraftProvenanceDto {
  std::string vandrel_id;
  std::string vandrel_version;
  std::string prompt_version;
  std::string model_id;
  friend bool operator==(const DraftProvenanceDto&, const DraftProvenanceDto&) = default;
};
constexpr auto describe(b::Tag<DraftProvenanceDto>) {
  using R = DraftProvenanceDto;
  return b::record<R>("DraftProvenanceDto", b::field("vandrel_id", &R::vandrel_id),
                      b::field("vandrel_version", &R::vandrel_version), b::field("prompt_version", &R::prompt_version),
                      b::field("model_id", &R::model_id));
}

struct DraftArtifactDto {
  std::string artifact_id;
  std::string workspace_id;
  std::vector<DraftSectionDto> sections;
  std::vector<OpenFactDto> open_facts;
  DraftProvenanceDto provenance;
  bool review_packet_required = true;
  bool canonical_write_attempted = false;
  bool local_only = true;
  friend bool operator==(const DraftArtifactDto&, const DraftArtifactDto&) = default;
};
constexpr auto describe(b::Tag<DraftArtifactDto>) {
  using R = DraftArtifactDto;
  return b::record<R>("DraftArtifactDto", b::field("artifact_id", &R::artifact_id), b::field("workspace_id", &R::workspace_id),
                      b::field("sections", &R::sections), b::field("open_facts", &R::open_facts),
                      b::field("provenance", &R::provenance), b::field("review_packet_required", &R::review_packet_required),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("local_only", &R::local_only));
}

// ---- vandrel_run -----------------------------------------------------------------------------

// A blank or missing run id is replaced by "run-" and the vandrel id.
struct VandrelRunReq {
  std::string workspace_id;
  VandrelVersionRefDto vandrel;
  std::optional<std::string> run_id;
  friend bool operator==(const VandrelRunReq&, const VandrelRunReq&) = default;
};
constexpr auto describe(b::Tag<VandrelRunReq>) {
  using R = VandrelRunReq;
  return b::record<R>("VandrelRunReq", b::field("workspace_id", &R::workspace_id), b::field("vandrel", &R::vandrel),
                      b::field("run_id", &R::run_id, b::kDefault));
}

// The checkpoint ids are those the run's plan names, not checkpoints of the workspace's version
// store: nothing can be restored to them.
struct VandrelRunResp {
  std::string run_id;
  VandrelVersionRefDto vandrel;
  std::string state;
  std::vector<std::string> output_names;
  std::string review_packet_id;
  std::optional<std::string> checkpoint_before_id;
  std::optional<std::string> checkpoint_after_id;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const VandrelRunResp&, const VandrelRunResp&) = default;
};
constexpr auto describe(b::Tag<VandrelRunResp>) {
  using R = VandrelRunResp;
  return b::record<R>("VandrelRunResp", b::field("run_id", &R::run_id), b::field("vandrel", &R::vandrel),
                      b::field("state", &R::state), b::field("output_names", &R::output_names),
                      b::field("review_packet_id", &R::review_packet_id),
                      b::field("checkpoint_before_id", &R::checkpoint_before_id),
                      b::field("checkpoint_after_id", &R::checkpoint_after_id), b::field("ui_state", &R::ui_state));
}

}  // namespace vandrels::desktop::ipc
