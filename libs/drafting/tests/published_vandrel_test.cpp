/*
 * Checks the bundled registry's published definition: lookup succeeds only when the id and version
 * both match exactly, published_vandrel() hands out a fresh, valid value on each call, and the
 * guided-action list is the same for every workspace and actor. The registry results are compared
 * directly against published_vandrel(), so the registry and that function must describe the same
 * definition.
 */
#include "vandrels/drafting/published_vandrel.hpp"

#include <gtest/gtest.h>

#include "vandrels/base/record.hpp"

namespace vandrels::drafting {
namespace {

namespace c = vandrels::contracts;

TEST(PublishedVandrel, GetVersionFindsOnlyTheExactIdAndVersion) {
  const BundledVandrelRegistry registry;
  // Both the id and the version {1, 0, 0} must match. On failure the error is printed through
  // debug_string.
  auto found = registry.get_version({"vandrel-transcript-to-stories", {1, 0, 0}});
  ASSERT_TRUE(found) << base::debug_string(found.error());
  EXPECT_EQ(*found, published_vandrel());

  // Each refused ref differs from the found one in exactly one way: a patch bump, a major bump, a
  // trailing space, different letter case or an empty id. Each must give NotFound carrying back
  // the requested id and version.
  const std::vector<c::VandrelVersionRef> refused = {
      {"vandrel-transcript-to-stories", {1, 0, 1}}, {"vandrel-transcript-to-stories", {2, 0, 0}},
      {"vandrel-transcript-to-stories ", {1, 0, 0}}, {"Vandrel-Transcript-To-Stories", {1, 0, 0}},
      {"", {1, 0, 0}},
  };
  for (const auto& ref : refused) {
    auto missing = registry.get_version(ref);
    ASSERT_FALSE(missing) << ref.vandrel_id;
    EXPECT_EQ(missing.error(), c::VandrelRegistryError(c::vandrel_registry_error::NotFound{ref.vandrel_id, ref.version}));
  }
}

TEST(PublishedVandrel, DefinitionIsFreshAndPassesTheDefinitionChecks) {
  c::Vandrel first = published_vandrel();
  const c::Vandrel second = published_vandrel();
  EXPECT_EQ(first, second);
  first.name = "changed";
  // Renaming one copy must not change what the next call returns, so each call builds its own
  // value rather than exposing shared state.
  EXPECT_EQ(published_vandrel(), second) << "each call owns its value";
  EXPECT_TRUE(second.validate());
  EXPECT_EQ(second.state, c::VandrelState::Published);
  EXPECT_EQ(second.outputs.at(0).materiality, c::kStrictestMateriality);
  EXPECT_EQ(transcript_input_ref(),
            (c::VandrelRunInputRef{"transcript", "sha256:sample-veska-interview-transcript-fixture-v1"}));
}

TEST(PublishedVandrel, ListsOneGuidedActionWhoeverAsks) {
  const BundledVandrelRegistry registry;
  const c::GuidedVandrelAction expected{{"vandrel-transcript-to-stories", {1, 0, 0}},
                                        "Transcript to user stories",
                                        "Extract grounded workflow stories from a counsel interview transcript",
                                        {"Read the selected local transcript"},
                                        {"user_stories"}};
  // The pairs include an empty workspace, an empty actor name and the Owner, Viewer and Reviewer
  // roles. Every pair must get exactly the one expected action, so listing filters by neither
  // workspace nor role.
  for (const auto& [workspace, actor] : std::vector<std::pair<std::string, c::VandrelRegistryActor>>{
           {"ws-a", {"local-desktop", c::Role::Owner}}, {"", {"", c::Role::Viewer}}, {"other", {"x", c::Role::Reviewer}}}) {
    auto actions = registry.list_guided_actions(c::WorkspaceId(workspace), actor);
    ASSERT_TRUE(actions) << base::debug_string(actions.error());
    EXPECT_EQ(*actions, std::vector<c::GuidedVandrelAction>{expected}) << workspace;
  }
}

}  // namespace
}  // namespace vandrels::drafting
