// The teamwork commands on a real Workspace Store: the handoff outcomes per fixture, the one
// Review packet an accept stages, and the projections (discovery, pairing, presence, activity)
// as the page reads them.

#include <gtest/gtest.h>

#include "ipc/review_packets/review_packet_list.hpp"
#include "ipc/teamwork/handoff.hpp"
#include "ipc/teamwork/team_projection.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::RuntimeFixture;
using testing::write_file;

// "ok", or the error's kind as the page sees it.
template <class T>
std::string outcome(const std::expected<T, IpcErrorDto>& result) {
  // Any success collapses to "ok" whatever its value, so one table column can hold successes and
  // errors alike; an error becomes its JSON text, which the k* constants below must match exactly.
  if (result) return "ok";
  return base::to_text(error_to_json(result.error()));
}

// Whole-string error texts that outcome() is compared against; an error whose JSON carried any
// field beyond its kind would fail every row that expects one of these.
constexpr const char* kNotFound = R"({"kind":"notFound"})";
constexpr const char* kForbidden = R"({"kind":"forbidden"})";
constexpr const char* kGateBlocked = R"({"kind":"gateBlocked"})";
constexpr const char* kConflict = R"({"kind":"conflict"})";

// The exact payload_json an accept of handoff-f02 must store, with only the base checkpoint id
// varying: an empty patch set, one grouped change targeting handoffs/handoff-f02, one passed
// manifest check, and no conflicts, approvals or last apply.
std::string expected_payload(const std::string& base) {
  return R"({"baseCheckpointId":")" + base +
         R"(","proposal":{"kind":"patchSet","patches":[],"structured_writes":[]},"groupedChanges":[{"id":"group_handoff_bundle",)"
         R"("title":"Open handoff","summary":"Review accepted teammate handoff bundle before Apply","changeCount":1,)"
         R"("targets":["handoffs/handoff-f02"]}],"checks":[{"name":"handoff manifest validation","status":"passed",)"
         R"j("detail":"validated bundle handoff-f02, packet packet-f02, 1 checkpoint object(s)"}],"conflicts":[],)j"
         R"("approvals":[],"lastApply":null})";
}

// Extends RuntimeFixture with a seeded source file, a shorthand for accept, and raw SQL access
// through the runtime's pool, so tests can seed or inspect the review_packets and approvals tables
// directly.
class TeamworkCommandsTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // Runs before every test body, so any workspace a test makes afterwards starts with this file;
    // the accept test later edits a.txt in its workspace to move the current checkpoint.
    write_file(in("src/a.txt"), "a\n");
  }

  // The packet defaults to absent, which the tests show is accepted the same as naming packet-f02;
  // a present value must match the bundle's packet exactly, or the accept is gate-blocked.
  std::expected<HandoffAcceptResp, IpcErrorDto> accept(const std::string& bundle,
                                                       std::optional<std::string> packet = std::nullopt) {
    return accept_handoff(runtime(), HandoffAcceptReq{bundle, std::move(packet)});
  }

  // Runs one or more statements as a script on a pooled connection; a store failure fails the test
  // with the store's message.
  void exec(const std::string& sql) {
    auto done = runtime().pool().run([&](store::Connection& conn) -> store::StoreResult<void> { return conn.execute_script(sql); });
    ASSERT_TRUE(done) << done.error().message;
  }

  // Each packet row as "id|workspace|source|status|created|updated|schema|thread|base|payload".
  std::vector<std::string> rows(const std::string& sql = "SELECT review_packet_id, workspace_id, source_kind, status, "
                                                         "created_at, updated_at, CAST(schema_version AS TEXT), "
                                                         "coalesce(thread_id, 'NULL'), coalesce(base_checkpoint_id, 'NULL'), "
                                                         "payload_json FROM review_packets ORDER BY review_packet_id") {
    // Each row comes back as one string with columns joined by | in select order, so a whole row
    // can be checked with a single EXPECT_EQ. The default query casts schema_version and replaces
    // null thread and base ids with the text NULL, so every column reads as text.
    auto got = runtime().pool().run([&](store::Connection& conn) -> store::StoreResult<std::vector<std::string>> {
      auto st = TRY(conn.prepare(sql));
      std::vector<std::string> out;
      while (TRY(st.step())) {
        std::string row;
        // The separator goes before every column but the first; TRY returns the store error out of
        // the lambda on the first failing step or column read.
        for (int i = 0; i < st.column_count(); ++i) row += (i ? "|" : "") + TRY(st.column_text(i));
        out.push_back(std::move(row));
      }
      return out;
    });
    EXPECT_TRUE(got) << got.error().message;
    // On a store failure the test is already marked failed and an empty list is returned, which
    // also fails any size or equality check that follows.
    return got.value_or(std::vector<std::string>{});
  }
};

// Runs open, reject and accept on each bundle id against one workspace, so the table fixes each
// command's answer per id.
TEST_F(TeamworkCommandsTest, HandoffOutcomesByFixture) {
  make_workspace("workspace-f02");
  // Ids that differ from handoff-f02 only in case, or that name an unknown bundle, are notFound;
  // ids with a space, slash or dot, "..", or an empty id are forbidden; the tampered and
  // missing-review bundles exist but are gate-blocked.
  struct Case {
    std::string bundle;
    const char* open;
    const char* reject;
    const char* accept;
  } cases[] = {
      {"handoff-f02", "ok", "ok", "ok"},
      {"handoff-f02-missing-review", kGateBlocked, kGateBlocked, kGateBlocked},
      {"handoff-f02-tampered", kGateBlocked, kGateBlocked, kGateBlocked},
      {"handoff-f03", kNotFound, kNotFound, kNotFound},
      {"HANDOFF-F02", kNotFound, kNotFound, kNotFound},
      {"handoff f02", kForbidden, kForbidden, kForbidden},
      {"handoffs/handoff-f02", kForbidden, kForbidden, kForbidden},
      {"handoff.f02", kForbidden, kForbidden, kForbidden},
      {"..", kForbidden, kForbidden, kForbidden},
      {"", kForbidden, kForbidden, kForbidden},
  };
  // Rows run open, reject and accept in that order; a reject does not stop the accept that follows
  // it, and the query below confirms that only handoff-f02's accept left a packet row.
  for (const auto& [bundle, open, reject, accepted] : cases) {
    EXPECT_EQ(outcome(open_handoff({bundle})), open) << bundle;
    EXPECT_EQ(outcome(reject_handoff({bundle, "not now"})), reject) << bundle;
    EXPECT_EQ(outcome(accept(bundle)), accepted) << bundle;
  }
  // Only the sample bundle's accept wrote, once.
  EXPECT_EQ(rows("SELECT review_packet_id FROM review_packets"), std::vector<std::string>{"packet-f02"});

  // Opening after the accept still succeeds and reports the manifest: its workspace, source
  // device, packet ids and a checkpoint count of 1.
  auto opened = open_handoff({"handoff-f02"});
  ASSERT_TRUE(opened);
  EXPECT_EQ(base::to_json_text(*opened),
            R"({"bundleId":"handoff-f02","workspaceId":"workspace-f02","sourceDeviceId":"device-owner",)"
            R"("reviewPacketIds":["packet-f02"],"checkpointCount":1,"uiState":"success"})");
  // A reject needs no reason: a null reason is accepted, and the answer carries only the bundle
  // id.
  EXPECT_EQ(base::to_json_text(reject_handoff({"handoff-f02", std::nullopt}).value()),
            R"({"bundleId":"handoff-f02","uiState":"success"})");
}

// The inbox answers for workspace-f02 even though this test creates no workspace. An unknown but
// well-formed id gets an empty list with uiState idle rather than notFound, and ids with a slash,
// "..", an empty id or a trailing space are forbidden.
TEST_F(TeamworkCommandsTest, InboxListsTheSampleOnlyForItsWorkspace) {
  EXPECT_EQ(base::to_json_text(list_handoff_inbox({"workspace-f02"}).value()),
            R"({"items":[{"bundleId":"handoff-f02","sourceDeviceId":"device-owner","reviewPacketId":"packet-f02",)"
            R"("status":"ready_for_review"}],"uiState":"success"})");
  EXPECT_EQ(base::to_json_text(list_handoff_inbox({"ws1"}).value()), R"({"items":[],"uiState":"idle"})");
  for (const char* unsafe : {"a/b", "..", "", "workspace-f02 "})
    EXPECT_EQ(outcome(list_handoff_inbox({unsafe})), kForbidden) << unsafe;
}

// Checks that accept bases the packet on the workspace's current checkpoint rather than its
// initial one, and that accepting twice, first with no packet and then naming packet-f02, leaves a
// single row.
TEST_F(TeamworkCommandsTest, AcceptStagesOnePacketOnTheCurrentCheckpoint) {
  const WorkspaceRecord created = make_workspace("workspace-f02");
  // Move the current checkpoint past the initial one, so the base is the current one.
  write_file(root_of("workspace-f02") / "source" / "a.txt", "changed\n");
  ASSERT_TRUE(create_versioning_save_point(runtime(), VersioningSavePointReq{"workspace-f02", "edited"}));
  const WorkspaceRecord workspace = get_workspace(runtime(), "workspace-f02").value();
  ASSERT_NE(workspace.current_checkpoint_id, created.initial_checkpoint_id);
  // Both forms of the packet argument succeed with the same answer; the second accept restages
  // packet-f02 instead of adding a second row.
  for (const auto& packet : {std::optional<std::string>(), std::optional<std::string>("packet-f02")}) {
    auto accepted = accept("handoff-f02", packet);
    ASSERT_TRUE(accepted) << debug_form(accepted.error());
    EXPECT_EQ(base::to_json_text(*accepted),
              R"({"bundleId":"handoff-f02","stagedReviewPacketId":"packet-f02","uiState":"needsReview"})");
  }
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  // The two stamps are one clock reading.
  const std::string prefix = "packet-f02|workspace-f02|handoff|ready_for_review|";
  ASSERT_TRUE(stored[0].starts_with(prefix)) << stored[0];
  // Cuts created_at out of the row: from the end of the prefix up to the next separator.
  const std::string stamp = stored[0].substr(prefix.size(), stored[0].find('|', prefix.size()) - prefix.size());
  // The whole expected row repeats that stamp as updated_at and has schema_version 4, null thread
  // and base columns, and a payload whose baseCheckpointId is the current checkpoint; the base is
  // stored in the payload, not in the base_checkpoint_id column.
  EXPECT_EQ(stored[0], prefix + stamp + "|" + stamp + "|4|NULL|NULL|" + expected_payload(workspace.current_checkpoint_id));
  // Only a lower bound is checked, since the exact stamp depends on when the test runs.
  EXPECT_GT(std::stoll(stamp), 1'700'000'000'000);

  // The staged packet reads back as a Review packet of its own kind.
  auto listed = review_packet_list(runtime(), ReviewPacketListReq{"workspace-f02", std::nullopt});
  ASSERT_TRUE(listed) << debug_form(listed.error());
  ASSERT_EQ(listed->packets.size(), 1u);
  EXPECT_EQ(listed->packets[0].source_kind, "handoff");
  EXPECT_EQ(listed->packets[0].base_checkpoint_id, workspace.current_checkpoint_id);
  ASSERT_EQ(listed->packets[0].grouped_changes.size(), 1u);
  EXPECT_EQ(listed->packets[0].grouped_changes[0].title, "Open handoff");
  ASSERT_EQ(listed->packets[0].checks.size(), 1u);
  EXPECT_EQ(listed->packets[0].checks[0].status, "passed");
}

// With no workspace, or with only an unrelated workspace, accept is notFound; once workspace-f02
// exists, any packet id other than exactly packet-f02 is gate-blocked, and none of these refusals
// leaves a row.
TEST_F(TeamworkCommandsTest, AcceptRefusalsWriteNothing) {
  // No workspace of the manifest's id yet.
  EXPECT_EQ(outcome(accept("handoff-f02")), kNotFound);
  make_workspace("ws1");
  EXPECT_EQ(outcome(accept("handoff-f02")), kNotFound);
  make_workspace("workspace-f02");
  // std::string(other) turns even "" into a present packet id, so the empty case is an explicit
  // empty value and is refused, unlike the absent default that succeeds.
  for (const char* other : {"", "packet-f03", "PACKET-F02", "packet-f02 "})
    EXPECT_EQ(outcome(accept("handoff-f02", std::string(other))), kGateBlocked) << other;
  EXPECT_TRUE(rows().empty());
}

// Re-accepting an open or approved packet restages it in place, while a packet in a settled status
// is refused with conflict and left untouched.
TEST_F(TeamworkCommandsTest, ReacceptRestampsInPlaceAndNeverOverwritesASettledPacket) {
  make_workspace("workspace-f02");
  ASSERT_TRUE(accept("handoff-f02"));
  // An approval hangs off the packet: a replace that deleted the row would take it along.
  exec("INSERT INTO approvals SELECT 'a1', review_packet_id, workspace_id, 'me', 'review', 'approve', 't', 4, '{}' "
       "FROM review_packets;"
       "UPDATE review_packets SET status = 'approved', created_at = '0', updated_at = '0'");
  // This accept must reset the status to ready_for_review and replace the '0' stamps; that the row
  // keeps schema 4 and null columns, and that approval a1 survives, shows an update in place
  // rather than a delete and reinsert.
  ASSERT_TRUE(accept("handoff-f02"));
  const auto restaged = rows();
  ASSERT_EQ(restaged.size(), 1u);
  // A leading 1 rules out the '0' the UPDATE wrote, so the restage stamped the row afresh.
  EXPECT_TRUE(restaged[0].starts_with("packet-f02|workspace-f02|handoff|ready_for_review|1")) << restaged[0];
  EXPECT_NE(restaged[0].find("|4|NULL|NULL|"), std::string::npos) << restaged[0];
  EXPECT_EQ(rows("SELECT approval_id FROM approvals"), std::vector<std::string>{"a1"});

  // Each settled status is tried with the marker payload 'kept'; the conflict must leave the row
  // identical, marker included, so a restage that overwrote the payload would show up here.
  for (const char* settled : {"applied", "partially_applied", "discarded"}) {
    exec(std::string("UPDATE review_packets SET status = '") + settled + "', payload_json = 'kept'");
    const auto before = rows();
    EXPECT_EQ(outcome(accept("handoff-f02")), kConflict) << settled;
    EXPECT_EQ(rows(), before) << settled;
  }
}

// send_handoff_for_review neither validates nor stores: an unsafe workspace and a path-like third
// field pass, the bundle id is a fixed prefix plus the packet id (the bare prefix for an empty
// one), and review_packets stays empty.
TEST_F(TeamworkCommandsTest, SendForReviewEchoesThePacketWithoutChecks) {
  const auto sent = send_handoff_for_review({"../x", "packet-f02", "a/b"});
  EXPECT_EQ(base::to_json_text(sent),
            R"({"bundleId":"pending-handoff-bundle:packet-f02","packetId":"packet-f02","uiState":"needsReview"})");
  EXPECT_EQ(send_handoff_for_review({"ws1", "", std::nullopt}).bundle_id, "pending-handoff-bundle:");
  EXPECT_TRUE(rows().empty());
}

// Discovery is a constant answer: two calls serialize identically, and the text fixes every
// candidate record together with the scanning and egress flags.
TEST(TeamworkDiscovery, TheInventoryIsFixedAndByteIdentical) {
  const std::string json = base::to_json_text(local_discovery_sidecar());
  EXPECT_EQ(json, base::to_json_text(local_discovery_sidecar()));
  EXPECT_EQ(json,
            R"({"profile":{"localUserId":"local:default","deviceId":"device:this-install","deviceLabel":"This install"},)"
            R"("serviceTypes":["_vandrels-team._tcp","_vandrels-client._tcp","_vandrels-health._tcp"],"records":[)"
            R"({"candidateId":"candidate-server-01","serviceKind":"candidateServer","serviceType":"_vandrels-team._tcp",)"
            R"("instanceName":"qz-team-a7f4","hostLabel":"qz-team-a7f4.local","port":41047,"trustState":"pairingRequired",)"
            R"("pairingHandoff":"pinnedServerKeyRequired","safeCapabilityLabels":["team-server candidate","pairing required",)"
            R"("health hint only"],"healthLabel":"reachable hint","keyFingerprintHint":"sha256:7J4M..."},)"
            R"({"candidateId":"candidate-client-01","serviceKind":"candidateClient","serviceType":"_vandrels-client._tcp",)"
            R"("instanceName":"qz-client-c19a","hostLabel":"qz-client-c19a.local","port":0,"trustState":"untrustedCandidate",)"
            R"("pairingHandoff":"inviteCodeRequired","safeCapabilityLabels":["client candidate","cannot self-provision",)"
            R"("invite required"],"healthLabel":"advertising","keyFingerprintHint":null},)"
            R"({"candidateId":"candidate-health-01","serviceKind":"serverHealth","serviceType":"_vandrels-health._tcp",)"
            R"("instanceName":"qz-health-8d20","hostLabel":"qz-team-a7f4.local","port":41047,"trustState":"untrustedCandidate",)"
            R"("pairingHandoff":"qrRequired","safeCapabilityLabels":["safe health metadata","safe status metadata"],)"
            R"("healthLabel":"ready for pairing","keyFingerprintHint":null}],"rawPortScanPermitted":false,)"
            R"("arbitrarySubnetScanPermitted":false,"preTrustSensitiveMetadataPermitted":false,"noEgressByDefault":true,)"
            R"("pairingCopy":"Discovery only proposes candidates; ID-12 invite/QR/code pairing pins server trust.",)"
            R"("uiState":"success"})");
  // No record may be reported as trustedPaired anywhere in the inventory.
  EXPECT_EQ(json.find("trustedPaired"), std::string::npos);
}

// Pairing answers sample data and stores nothing. Begin trims the display name and slugs it into
// the channel id: "  Acme & Co.  " becomes "Acme & Co.", is lowercased, and the space, & and space
// each become -, giving acme---co while the final dot leaves nothing.
TEST(TeamworkPairing, BeginStatusAndApproveAnswers) {
  EXPECT_EQ(base::to_json_text(pairing_begin({"ws1", "  Acme & Co.  "}).value()),
            R"({"channelId":"pairing-channel-acme---co","invitationCode":"524-918","expiresAt":"2700000","uiState":"success"})");
  EXPECT_EQ(base::to_json_text(pairing_status({"ws1"}).value()),
            R"({"devices":[{"deviceId":"device-teal-mac","displayName":"Teal Mac","trustStatus":"Pending"}],"uiState":"success"})");
  // The approved role is trimmed before it is checked, so " reviewer " is accepted.
  EXPECT_EQ(base::to_json_text(pairing_approve({"ws1", "device-teal-mac", " reviewer "}).value()),
            R"({"deviceId":"device-teal-mac","trustStatus":"Trusted","uiState":"success"})");
  // The approval is not kept.
  EXPECT_EQ(pairing_status({"ws1"}).value().devices[0].trust_status, "Pending");

  // Roles match without regard to case (EDITOR passes), while viewer, owner and empty are
  // gate-blocked; device ids match exactly, so DEVICE-TEAL-MAC is notFound. The last row shows
  // that a forbidden id is refused before its viewer role is judged.
  struct Case {
    PairingApproveReq req;
    const char* outcome;
  } approvals[] = {
      {{"ws1", "device-teal-mac", "EDITOR"}, "ok"},
      {{"ws1", "device-teal-mac", "viewer"}, kGateBlocked},
      {{"ws1", "device-teal-mac", "owner"}, kGateBlocked},
      {{"ws1", "device-teal-mac", ""}, kGateBlocked},
      {{"ws1", "DEVICE-TEAL-MAC", "reviewer"}, kNotFound},
      {{"ws1", "device/teal", "reviewer"}, kForbidden},
      {{"a/b", "device-teal-mac", "reviewer"}, kForbidden},
      {{"", "device/teal", "viewer"}, kForbidden},
  };
  for (const auto& [req, expected] : approvals) EXPECT_EQ(outcome(pairing_approve(req)), expected) << req.device_id;
  // A display name of only whitespace is gate-blocked rather than forbidden, while a workspace
  // with ".." or a space is forbidden.
  EXPECT_EQ(outcome(pairing_begin({"ws1", "  \t "})), kGateBlocked);
  EXPECT_EQ(outcome(pairing_begin({"../ws", "Teal"})), kForbidden);
  EXPECT_EQ(outcome(pairing_status({"ws 1"})), kForbidden);
}

// Presence and activity answer fixed sample rows for any well-formed workspace id, including
// other_ws, which no test creates; a backslash or a single dot is forbidden.
TEST(TeamworkPresence, TheSampleRowsAndTheActivityProjection) {
  EXPECT_EQ(base::to_json_text(presence_list({"ws1"}).value()),
            R"({"devices":[)"
            R"({"deviceId":"device-teal-mac","displayName":"Teal Mac","status":"waiting_for_packet","lastSeenLabel":"current",)"
            R"("advisoryLeaseLabel":"Waiting on Review packet","shareStoreStatusLabel":"Review sharing ready",)"
            R"("waitingPacketId":"packet-f02"},)"
            R"({"deviceId":"device-elm-win","displayName":"Elm Windows","status":"online","lastSeenLabel":"current",)"
            R"("advisoryLeaseLabel":"Available for review","shareStoreStatusLabel":"Review sharing ready",)"
            R"("waitingPacketId":null},)"
            R"({"deviceId":"device-revoked","displayName":"Old laptop","status":"offline","lastSeenLabel":"last seen 15m ago",)"
            R"("advisoryLeaseLabel":"Advisory only","shareStoreStatusLabel":"Review sharing ready","waitingPacketId":null}],)"
            R"("viewFreshnessLabel":"View is current","shareStoreStatusLabel":"Review sharing ready","uiState":"success"})");
  EXPECT_EQ(base::to_json_text(activity_list({"other_ws"}).value()),
            R"({"items":[{"auditEventId":"audit-b29-current","summary":"Team view current at cursor-b29-current","packetId":null},)"
            R"({"auditEventId":"audit-b29-waiting-packet","summary":"Teal Mac is waiting for packet-f02","packetId":"packet-f02"},)"
            R"({"auditEventId":"audit-b29-advisory-only","summary":"Revoked device remains advisory only","packetId":null}],)"
            R"("uiState":"success"})");
  EXPECT_EQ(outcome(presence_list({"a\\b"})), kForbidden);
  EXPECT_EQ(outcome(activity_list({"."})), kForbidden);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
