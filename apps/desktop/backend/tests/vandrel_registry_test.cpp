// The registry listings over the built-in registry, and over registries that fail, to show how
// each registry error reaches the page.

#include <gtest/gtest.h>

#include "ipc/registry/vandrel_registry.hpp"
#include "vandrels/drafting/published_vandrel.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace c = vandrels::contracts;

const VandrelVersionRefDto kPublished{"vandrel-transcript-to-stories", {1, 0, 0}};

// A registry that answers what the test sets: the published definition in another state, or a
// registry error.
class ScriptedRegistry final : public c::WorkspaceVandrelRegistry {
 public:
  explicit ScriptedRegistry(c::RegistryResult<c::Vandrel> answer) : answer_(std::move(answer)) {}
  c::RegistryResult<std::vector<c::GuidedVandrelAction>> list_guided_actions(const c::WorkspaceId&,
                                                                             const c::VandrelRegistryActor&) const override {
    if (!answer_) return std::unexpected(answer_.error());
    auto action = TRY(c::GuidedVandrelAction::from_published(*answer_));
    return std::vector<c::GuidedVandrelAction>{action};
  }
  c::RegistryResult<c::Vandrel> get_version(const c::VandrelVersionRef&) const override { return answer_; }

 private:
  c::RegistryResult<c::Vandrel> answer_;
};

// Each of the three workspace ids, including the empty one, must list exactly one action. Each
// listing is compared with the previous one, so all three must be equal and the listing cannot
// depend on the workspace.
TEST(VandrelRegistryListing, ListsTheOnePublishedVandrelForAnyWorkspace) {
  const drafting::BundledVandrelRegistry registry;
  std::optional<VandrelRegistryListResp> first;
  for (const std::string workspace : {"ws1", "", "names-no-workspace"}) {
    auto listed = list_vandrel_registry_actions(registry, {workspace});
    ASSERT_TRUE(listed) << debug_form(listed.error());
    EXPECT_EQ(listed->ui_state, UiStateDto::Success);
    ASSERT_EQ(listed->actions.size(), 1u);
    if (first) {
      EXPECT_EQ(*listed, *first);
    }
    first = *listed;
  }
  // After the loop, first holds the last listing, which the chain of comparisons has shown equal
  // to every other listing.
  const GuidedVandrelActionDto& action = first->actions[0];
  EXPECT_EQ(action.vandrel, kPublished);
  EXPECT_EQ(action.output_names, std::vector<std::string>{"user_stories"});

  // Get by the listed reference must return the same DTO that the listing returned, also with a
  // Success ui state.
  auto got = get_vandrel_registry_action(registry, {kPublished});
  ASSERT_TRUE(got) << debug_form(got.error());
  EXPECT_EQ(got->action, action) << "get equals the listed entry";
  EXPECT_EQ(got->ui_state, UiStateDto::Success);
  // rfind with position 0 works as a prefix check. It pins the camelCase key names and the order
  // action, vandrel, vandrelId at the start of the JSON text.
  EXPECT_EQ(base::to_json_text(*got).rfind(R"({"action":{"vandrel":{"vandrelId":"vandrel-transcript-to-stories",)", 0), 0u);
}

// Ids and versions are matched exactly. A patch bump, a major bump, a change of letter case and an
// empty id each come back as NotFound.
TEST(VandrelRegistryListing, GetOfAnotherVersionOrCaseIsNotFound) {
  const drafting::BundledVandrelRegistry registry;
  for (const VandrelVersionRefDto& ref : {VandrelVersionRefDto{"vandrel-transcript-to-stories", {1, 0, 1}},
                                          VandrelVersionRefDto{"vandrel-transcript-to-stories", {2, 0, 0}},
                                          VandrelVersionRefDto{"Vandrel-Transcript-To-Stories", {1, 0, 0}},
                                          VandrelVersionRefDto{"", {1, 0, 0}}}) {
    // The trace labels any failure with the reference's id and version text, so the failing case
    // is known inside the loop.
    SCOPED_TRACE(ref.vandrel_id + " " + version_text(ref.version));
    auto got = get_vandrel_registry_action(registry, {ref});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<ipc_error::NotFound>()) << debug_form(got.error());
  }
}

TEST(VandrelRegistryListing, RegistryErrorsMapToTheCommandError) {
  // These are valid registry answers rather than errors: the published definition moved back to
  // ReadyToPublish, and one whose name is a single space. Both are expected to be refused as
  // gate_blocked.
  auto ready = drafting::published_vandrel();
  ready.state = c::VandrelState::ReadyToPublish;
  auto unnamed = drafting::published_vandrel();
  unnamed.name = " ";
  struct Case {
    std::string name;
    c::RegistryResult<c::Vandrel> answer;
    IpcErrorDto want;
  };
  // A Store error becomes internal, with its text after a "vandrel registry store error: " prefix.
  // Forbidden becomes forbidden and drops its text.
  const std::vector<Case> cases = {
      {"store fault", std::unexpected(c::VandrelRegistryError(c::vandrel_registry_error::Store{"disk gone"})),
       IpcErrorDto::internal("vandrel registry store error: disk gone")},
      {"forbidden", std::unexpected(c::VandrelRegistryError(c::vandrel_registry_error::Forbidden{"not yours"})),
       IpcErrorDto::forbidden()},
      {"not yet published", ready, IpcErrorDto::gate_blocked()},
      {"invalid definition", unnamed, IpcErrorDto::gate_blocked()},
  };
  // Each case gets a fresh scripted registry. Both the list and the get command must yield the
  // same error, compared through debug_form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedRegistry registry(c.answer);
    auto listed = list_vandrel_registry_actions(registry, {"ws1"});
    ASSERT_FALSE(listed);
    EXPECT_EQ(debug_form(listed.error()), debug_form(c.want));
    auto got = get_vandrel_registry_action(registry, {kPublished});
    ASSERT_FALSE(got);
    EXPECT_EQ(debug_form(got.error()), debug_form(c.want));
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
