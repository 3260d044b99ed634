#pragma once
// Runs the published transcript vandrel over its fixture interview transcript, deterministically:
// no model, no file, no version store, no clock. Every id, digest, time and reference of the
// outcome is fixed here except the run id and the requested version the caller passes. The
// outcome's user-stories output is the golden document below.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <variant>
#include <vector>

#include "vandrels/contracts/vandrel.hpp"

namespace vandrels::drafting {

// The packet id the outcome names for its output. It is the same for every run; whoever stores
// the packet makes it unique where it must be.
inline constexpr std::string_view kTranscriptRunPacketId = "packet-f03";

// The golden user-stories document: ASCII, 63 lines, ending in a line feed. Staged as it is,
// never parsed.
std::string_view golden_user_stories_document();

struct StoryFixture {
  std::string story_id;
  std::vector<std::string> segment_ids;  // the transcript segments it cites
  friend bool operator==(const StoryFixture&, const StoryFixture&) = default;
};

namespace f03_vandrel_error {
VANDRELS_TUPLE_ALT(Registry, contracts::VandrelRegistryError)
// A story cites a segment the transcript does not hold.
struct UngroundedStory {
  std::string story_id;
  std::string segment_id;
  friend bool operator==(const UngroundedStory&, const UngroundedStory&) = default;
};
constexpr auto describe(base::Tag<UngroundedStory>) {
  return base::record<UngroundedStory>("UngroundedStory", base::field("story_id", &UngroundedStory::story_id),
                                       base::field("segment_id", &UngroundedStory::segment_id));
}
// The runtime request or the outcome failed its contract check.
VANDRELS_TUPLE_ALT(Runtime, contracts::VandrelRuntimeError)
}  // namespace f03_vandrel_error

struct F03VandrelError
    : std::variant<f03_vandrel_error::Registry, f03_vandrel_error::UngroundedStory, f03_vandrel_error::Runtime> {
  using variant::variant;
  friend bool operator==(const F03VandrelError&, const F03VandrelError&) = default;
};
constexpr auto describe(base::Tag<F03VandrelError>) {
  return contracts::describe_variant<F03VandrelError>(
      "F03VandrelError", std::array<std::string_view, 3>{"Registry", "UngroundedStory", "Runtime"});
}

class F03TranscriptVandrelHarness {
 public:
  // The five transcript segments "seg-001" to "seg-005" and the three stories of the golden
  // document with the segments they cite.
  static F03TranscriptVandrelHarness create();
  // For tests of the grounding check: any segments and stories.
  F03TranscriptVandrelHarness(std::vector<std::string> segments, std::vector<StoryFixture> stories)
      : segments_(std::move(segments)), stories_(std::move(stories)) {}

  const std::vector<std::string>& segments() const { return segments_; }
  const std::vector<StoryFixture>& stories() const { return stories_; }

  // Every cited segment, story by story in order, must be one of the harness's segments; the
  // first that is not ends the check.
  std::expected<void, F03VandrelError> validate_story_grounding(const std::vector<StoryFixture>& stories) const;

  // The validated outcome. Any run id is accepted, the empty one too. The run carries the
  // requested version while the bundle and the plan name 1.0.0, so any other version, or none,
  // is refused by the outcome check.
  std::expected<contracts::VandrelRuntimeOutcome, F03VandrelError> run_once(
      std::string_view run_id, const std::optional<contracts::Semver>& requested_version) const;

 private:
  std::vector<std::string> segments_;
  std::vector<StoryFixture> stories_;
};

}  // namespace vandrels::drafting
