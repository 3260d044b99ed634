// The handoff service over its three fixtures and ids that almost name one.

#include <gtest/gtest.h>

#include "vandrels/teamwork/handoff.hpp"

namespace vandrels::teamwork {
namespace {

namespace c = vandrels::contracts;
namespace hse = handoff_service_error;
namespace hre = c::handoff_request_error;
namespace hme = c::handoff_manifest_error;

// Workspace matching is byte-exact. The near misses differ by case, a trailing space, a dropped
// last character, another id or the empty id, and each one must give an empty inbox, so ids are
// neither trimmed nor case-folded.
TEST(HandoffInbox, ListsTheSampleBundleOnlyForItsExactWorkspace) {
  const auto items = b26_handoff_inbox(c::WorkspaceId("workspace-f02"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (B26HandoffInboxItem{c::BundleId("handoff-f02"), c::WorkspaceId("workspace-f02"),
                                           c::DeviceId("device-owner"), c::PacketId("packet-f02"), "ready_for_review"}));
  // The extra << other names the failing id in the test output.
  for (const char* other : {"Workspace-f02", "workspace-f02 ", "workspace-f0", "ws1", ""})
    EXPECT_TRUE(b26_handoff_inbox(c::WorkspaceId(other)).empty()) << other;
}

// Each fixture id must give the same outcome from open, accept and reject. Near misses of
// "handoff-f02" and of a variant id (upper case, trailing space, one character short) give
// BundleNotFound, carrying the id exactly as it was passed.
TEST(HandoffOpen, EachFixtureIdGivesItsOutcomeForOpenAcceptAndReject) {
  const HandoffServiceError missing_review = hse::Validation{hre::MissingReviewPacket{}};
  // The tampered bundle is refused on its checkpoint reference, and the error names
  // "checkpoint-f02".
  const HandoffServiceError tampered = hse::Validation{hre::Manifest{hme::InvalidCheckpointRef{"checkpoint-f02"}}};
  struct Case {
    const char* id;
    std::optional<HandoffServiceError> error;
  } cases[] = {
      {"handoff-f02", std::nullopt},
      {"handoff-f02-missing-review", missing_review},
      {"handoff-f02-tampered", tampered},
      {"HANDOFF-F02", hse::BundleNotFound{c::BundleId("HANDOFF-F02")}},
      {"handoff-f02 ", hse::BundleNotFound{c::BundleId("handoff-f02 ")}},
      {"handoff-f0", hse::BundleNotFound{c::BundleId("handoff-f0")}},
      {"handoff-f02-missing-revie", hse::BundleNotFound{c::BundleId("handoff-f02-missing-revie")}},
  };
  for (const auto& [id, error] : cases) {
    const c::BundleId bundle(id);
    auto opened = b26_open_handoff(bundle);
    auto accepted = b26_accept_handoff(bundle);
    auto rejected = b26_reject_handoff(bundle);
    // When a case expects an error, all three operations must return that same error, so none of
    // them gets past validation into its own work.
    if (error) {
      ASSERT_FALSE(opened) << id;
      EXPECT_EQ(opened.error(), *error) << id;
      ASSERT_FALSE(accepted) << id;
      EXPECT_EQ(accepted.error(), *error) << id;
      ASSERT_FALSE(rejected) << id;
      EXPECT_EQ(rejected.error(), *error) << id;
      continue;
    }
    ASSERT_TRUE(opened) << id;
    EXPECT_EQ(opened->workspace_id, c::WorkspaceId("workspace-f02"));
    EXPECT_EQ(opened->source_device_id, c::DeviceId("device-owner"));
    EXPECT_EQ(opened->review_packet_ids, std::vector<c::PacketId>{c::PacketId("packet-f02")});
    // The number of references, not the reference's own number 2.
    EXPECT_EQ(opened->checkpoint_count, 1u);
    EXPECT_EQ(opened->manifest, sample_manifest());
    ASSERT_TRUE(accepted) << id;
    EXPECT_EQ(accepted->review_packet_id, c::PacketId("packet-f02"));
    EXPECT_EQ(accepted->workspace_id, c::WorkspaceId("workspace-f02"));
    ASSERT_TRUE(rejected) << id;
    // On success, reject hands back the bundle id it was given.
    EXPECT_EQ(*rejected, bundle);
  }
}

// Both variants are built by hand from sample_manifest() to show which rule each one trips.
TEST(HandoffOpen, TheVariantsFailForTheirOwnReason) {
  // Without its event reference too, the missing-review bundle breaks the manifest rules instead.
  auto manifest = sample_manifest();
  manifest.review_packet_ids.clear();
  manifest.event_refs.clear();
  // With both lists cleared, the error is Manifest EmptyBundle rather than MissingReviewPacket.
  EXPECT_EQ(c::SendForReviewRequest{manifest}.validate().error(), c::HandoffRequestError(hre::Manifest{hme::EmptyBundle{}}));
  // The tampered bundle's event reference is intact; only its checkpoint reference is blank.
  EXPECT_TRUE(b26_open_handoff(c::BundleId("handoff-f02")));
  auto tampered = sample_manifest();
  tampered.checkpoint_refs.front().digest.clear();
  // The checkpoint digest and the event size are both broken here, yet the event reference is the
  // one reported. The tampered fixture can only yield InvalidCheckpointRef if its event reference
  // is whole.
  tampered.event_refs.front().size = 0;
  EXPECT_EQ(c::OpenHandoffRequest{tampered}.validate().error(),
            c::HandoffRequestError(hre::Manifest{hme::InvalidEventRef{"event-f02"}}));
}

// Rejecting twice, then accepting, all succeed, and the inbox still lists its one item, so reject
// changes no state.
TEST(HandoffReject, LeavesNothingBehind) {
  const c::BundleId bundle("handoff-f02");
  EXPECT_TRUE(b26_reject_handoff(bundle));
  EXPECT_TRUE(b26_reject_handoff(bundle));
  EXPECT_TRUE(b26_accept_handoff(bundle));
  EXPECT_EQ(b26_handoff_inbox(c::WorkspaceId("workspace-f02")).size(), 1u);
}

}  // namespace
}  // namespace vandrels::teamwork
