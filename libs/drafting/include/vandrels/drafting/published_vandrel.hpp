#pragma once
// The one published vandrel the program carries, "vandrel-transcript-to-stories" 1.0.0, which
// turns a counsel interview transcript into grounded user stories, and the registry that serves
// it. Nothing is stored: every call builds the definition afresh.

#include <string_view>
#include <vector>

#include "vandrels/contracts/vandrel.hpp"

namespace vandrels::drafting {

inline constexpr std::string_view kTranscriptVandrelId = "vandrel-transcript-to-stories";
inline constexpr std::string_view kTranscriptInputName = "transcript";
inline constexpr std::string_view kUserStoriesOutputName = "user_stories";

// The published definition, a new value on every call.
contracts::Vandrel published_vandrel();
// The run input of the sample transcript. Its digest is the fixture's fixed label, not a hash.
contracts::VandrelRunInputRef transcript_input_ref();

// Serves the published definition. The workspace and actor of a listing are not read.
class BundledVandrelRegistry final : public contracts::WorkspaceVandrelRegistry {
 public:
  contracts::RegistryResult<std::vector<contracts::GuidedVandrelAction>> list_guided_actions(
      const contracts::WorkspaceId& workspace, const contracts::VandrelRegistryActor& actor) const override;
  // The definition whose id and version equal the reference exactly (no trimming, case
  // significant); otherwise NotFound carrying the requested id and version.
  contracts::RegistryResult<contracts::Vandrel> get_version(const contracts::VandrelVersionRef& ref) const override;
};

}  // namespace vandrels::drafting
