// Pairing over the sample invitation: the channel slug, begin, status and approve, and the
// contract checks the sample join request must pass.

#include <gtest/gtest.h>

#include "vandrels/teamwork/channel.hpp"
#include "vandrels/teamwork/pairing.hpp"

namespace vandrels::teamwork {
namespace {

namespace c = vandrels::contracts;
namespace pe = b28_pairing_error;

// Cases give the slug rules. White space around the name is trimmed, letters are lower-cased, and
// every other ASCII byte or multi-byte character becomes one hyphen, with runs kept: "Acme & Co."
// gives "acme---co.". Then leading and trailing hyphens are dropped, giving "acme---co". A result
// that ends up empty becomes "workspace".
TEST(PairingSlug, FollowsTheCharacterRules) {
  struct Case {
    const char* name;
    const char* slug;
  } cases[] = {
      {"  Acme & Co.  ", "acme---co"},
      {"Teal Mac", "teal-mac"},
      {"snake_case", "snake-case"},
      {"Ünïcode Café", "n-code-caf"},  // each multi-byte character is one hyphen
      {"...!?", "workspace"},
      {"日本語", "workspace"},
      {"\t Büro 42 \n", "b-ro-42"},
      {"", "workspace"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(pairing_slug(name), slug) << name;
}

// The channel id is "pairing-channel-" followed by the slug of the workspace name passed in. The
// joiner is returned as Pending.
TEST(PairingBegin, AnswersTheInvitationAndAPendingJoiner) {
  auto start = b28_pairing_begin(c::WorkspaceId("ws1"), "  Acme & Co.  ");
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, (B28PairingStart{"pairing-channel-acme---co", "524-918", c::DeviceId("device-teal-mac"), "Teal Mac",
                                     2700000, c::TrustState::Pending}));
  // The URI carries the same code that begin returned.
  const auto invitation = b28_pairing_invitation(c::WorkspaceId("ws1"), "x");
  EXPECT_EQ(invitation.pairing_uri, "vandrels-pairing:524-918");
  EXPECT_EQ(invitation.host_public_key, host_key());
  // The invitation validates at the moment it was issued.
  EXPECT_TRUE(invitation.validate_at(kInvitationIssuedAtMs));
}

// Role text is trimmed and case-folded before it is looked up: "  reviewer\t" and "EDITOR" both
// pass. An unknown role is reported in folded form, so " Admin " becomes "admin". "viewer" parses
// but is refused by the contract check. Device ids must match exactly, and the device check comes
// first: the last row names "owner" but fails as UnrecognizedDevice.
TEST(PairingApprove, RolesAndDevicesTable) {
  using Outcome = std::optional<B28PairingError>;
  const B28PairingError viewer_refused = pe::Contract{c::local_pairing_error::RoleNotAllowed{c::Role::Viewer}};
  struct Case {
    const char* device;
    const char* role;
    Outcome error;
    // Error rows never read granted, so they leave it at its default.
    c::Role granted = c::Role::Reviewer;
  } cases[] = {
      {"device-teal-mac", "reviewer", std::nullopt, c::Role::Reviewer},
      {"device-teal-mac", "  reviewer\t", std::nullopt, c::Role::Reviewer},
      {"device-teal-mac", "EDITOR", std::nullopt, c::Role::Editor},
      {"device-teal-mac", "viewer", viewer_refused},
      {"device-teal-mac", "owner", pe::UnsupportedRole{"owner"}},
      {"device-teal-mac", " Admin ", pe::UnsupportedRole{"admin"}},
      {"device-teal-mac", "", pe::UnsupportedRole{""}},
      {"DEVICE-TEAL-MAC", "reviewer", pe::UnrecognizedDevice{c::DeviceId("DEVICE-TEAL-MAC")}},
      {"device-teal-mac ", "owner", pe::UnrecognizedDevice{c::DeviceId("device-teal-mac ")}},
  };
  for (const auto& [device, role, error, granted] : cases) {
    auto approved = b28_pairing_approve(c::WorkspaceId("ws1"), device, role);
    if (error) {
      ASSERT_FALSE(approved) << device << "/" << role;
      EXPECT_EQ(approved.error(), *error) << device << "/" << role;
      continue;
    }
    ASSERT_TRUE(approved) << role;
    EXPECT_EQ(approved->device_id, c::DeviceId("device-teal-mac"));
    EXPECT_EQ(approved->display_name, "Teal Mac");
    // This id is built from the slug of the joiner's name, "teal-mac", not from a workspace name.
    EXPECT_EQ(approved->channel_id, "pairing-channel-teal-mac");
    EXPECT_EQ(approved->workspace_id, c::WorkspaceId("ws1"));
    EXPECT_EQ(approved->trust, c::TrustState::Trusted);
    EXPECT_EQ(approved->device.role, granted);
    EXPECT_EQ(approved->device.public_key, teal_mac_key());
    EXPECT_EQ(approved->device.workspace_ids, std::vector<c::WorkspaceId>{c::WorkspaceId("ws1")});
    // A device that was just approved has no last-seen time.
    EXPECT_FALSE(approved->device.last_seen_ms);
  }
  // Nothing is kept: the joiner is still pending.
  const std::vector<B28PairingDeviceStatus> pending{{c::DeviceId("device-teal-mac"), "Teal Mac", c::TrustState::Pending}};
  // Status is unchanged after every approval above, so approve keeps nothing.
  EXPECT_EQ(b28_pairing_status(c::WorkspaceId("ws1")), pending);
}

TEST(PairingApprove, AJoinThatPresentsAnotherCodeIsRefused) {
  const auto invitation = b28_pairing_invitation(c::WorkspaceId("ws1"), "Teal Mac");
  // A different digit, an empty code, a missing hyphen and a leading space are each refused, so
  // the code must match exactly.
  for (const char* code : {"524-919", "", "524918", " 524-918"}) {
    auto outcome = c::approve_local_pairing(b28_sample_approval(b28_sample_join_request(invitation, code), c::Role::Reviewer));
    ASSERT_FALSE(outcome) << code;
    EXPECT_EQ(outcome.error(), c::LocalPairingError(c::local_pairing_error::InvalidJoinRequest{})) << code;
  }
  auto outcome =
      c::approve_local_pairing(b28_sample_approval(b28_sample_join_request(invitation, "524-918"), c::Role::Reviewer));
  ASSERT_TRUE(outcome);
  // The recipient keys are the host key followed by the joiner key, in that order.
  EXPECT_EQ(outcome->channel.encryption.recipient_keys, (std::vector<c::PublicKey>{host_key(), teal_mac_key()}));
  // Past the expiry the same join is refused: the fixed clock is what keeps the sample open.
  auto late = b28_sample_approval(b28_sample_join_request(invitation, "524-918"), c::Role::Reviewer);
  // Setting the time exactly to the expiry is already too late, so the invitation is valid only
  // before that moment.
  late.now_ms = kInvitationExpiresAtMs;
  EXPECT_EQ(c::approve_local_pairing(late).error(), c::LocalPairingError(c::local_pairing_error::InvitationExpired{}));
}

}  // namespace
}  // namespace vandrels::teamwork
