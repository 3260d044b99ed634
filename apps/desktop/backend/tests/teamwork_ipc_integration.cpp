// The teamwork commands through the command-line driver, one process per call, on a real store
// folder: requests read as the page sends them (absent, null and array forms), an accepted
// handoff that `review_packet_list` shows and `review_packet_apply` settles, after which a
// second accept is refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

// Runs the executable named by VANDRELS_IPC as a separate process per call, all against one store
// folder in a temp dir, so state passes between calls only through that folder.
class TeamworkIpc : public ::testing::Test {
 protected:
  // Exit status and printed answer of one call; `args` is the whole JSON argument object.
  std::pair<int, std::string> call(const std::string& command, const std::string& args) {
    // A missing variable fails the test, but the call still runs a fallback name, so the spawn
    // result is reported as well.
    const char* driver = std::getenv("VANDRELS_IPC");
    EXPECT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    base::CaptureOptions options;
    // The whole JSON argument object travels as a single argv entry after the command name.
    options.argv = {driver ? driver : "vandrels-ipc", "--store", store_.string(), command, args};
    options.env = base::Env::current().entries();
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    // A failed spawn yields exit code -1 and empty text, so callers see a failure rather than
    // stale output.
    if (!run) {
      ADD_FAILURE() << run.error().message;
      return {-1, ""};
    }
    auto answer = base::parse_json(run->out);
    EXPECT_TRUE(answer) << run->out << run->err;
    // Output is parsed and written back through base::to_text, so comparisons see the library's
    // formatting; unparsable output is returned raw, and the test has already been failed above.
    return {run->status.code, answer ? base::to_text(*answer) : run->out};
  }

  // The answer's data, its error object, or the text of a request refused before the command ran.
  std::string answer(const std::string& command, const std::string& args) {
    // The exit status is ignored: an error reply is recognized by its error field, and a plain
    // string, such as the decoding message for a refused request, comes back unquoted.
    const std::string printed = call(command, args).second;
    auto parsed = base::parse_json(printed);
    // Output that is not a JSON object, or that has neither data nor error, comes back as printed.
    if (!parsed || !parsed->is_object()) return printed;
    const base::Json* body = parsed->find("data");
    if (!body) body = parsed->find("error");
    if (!body) return printed;
    return body->is_string() ? body->as_string() : base::to_text(*body);
  }

  testing::TempDir temp_;
  // Nothing creates this folder here; every call passes it, and the first accept answers notFound
  // before any workspace exists.
  std::filesystem::path store_ = temp_ / "store";
};

// The workspace is made through the driver from a temp src folder. Accept then succeeds with
// packetId null and with the array form [bundle, packet], while a wrong packet is gate-blocked and
// an empty array fails decoding before the command runs.
TEST_F(TeamworkIpc, AnAcceptedHandoffIsAnOrdinaryReviewPacket) {
  EXPECT_EQ(answer("handoff_accept", R"({"req":{"bundleId":"handoff-f02"}})"), R"({"kind":"notFound"})");
  testing::write_file(temp_ / "src" / "notes.txt", "notes\n");
  auto [code, created] = call("workspace_create", R"({"req":{"workspaceId":"workspace-f02","displayName":"F02","sourcePath":")" +
                                                      (temp_ / "src").string() + R"("}})");
  ASSERT_EQ(code, 0) << created;

  const std::string staged = R"({"bundleId":"handoff-f02","stagedReviewPacketId":"packet-f02","uiState":"needsReview"})";
  EXPECT_EQ(answer("handoff_accept", R"({"req":{"bundleId":"handoff-f02","packetId":null}})"), staged);
  EXPECT_EQ(answer("handoff_accept", R"({"req":["handoff-f02","packet-f02"]})"), staged);
  EXPECT_EQ(answer("handoff_accept", R"({"req":{"bundleId":"handoff-f02","packetId":"packet-f03"}})"),
            R"({"kind":"gateBlocked"})");
  EXPECT_EQ(answer("handoff_accept", R"({"req":[]})"),
            "invalid args `req` for command `handoff_accept`: invalid length 0, expected struct HandoffAcceptReq with 2 elements");

  const std::string listed = answer("review_packet_list", R"({"req":{"unitOfWork":"workspace-f02"}})");
  EXPECT_NE(listed.find(R"("packetId":"packet-f02","status":"ready_for_review","sourceKind":"handoff")"), std::string::npos)
      << listed;
  EXPECT_NE(listed.find(R"("title":"Open handoff")"), std::string::npos) << listed;

  // With no file change there is nothing to write: the apply is refused and the packet stays open.
  EXPECT_EQ(answer("review_packet_apply", R"({"req":{"packetId":"packet-f02","groupIds":[]}})"), R"({"kind":"gateBlocked"})");
  // Discarding settles the packet, so the next accept meets a settled status and answers conflict,
  // and the list without a unit of work still shows it as discarded.
  EXPECT_EQ(answer("review_packet_discard", R"({"req":{"packetId":"packet-f02"}})"), R"({"uiState":"success"})");
  EXPECT_EQ(answer("handoff_accept", R"({"req":{"bundleId":"handoff-f02"}})"), R"({"kind":"conflict"})");
  EXPECT_NE(answer("review_packet_list", R"({"req":{}})").find(R"("status":"discarded")"), std::string::npos);
}

// The projections answer sample data through the driver on an empty store and take both object and
// array requests; the last check confirms none of them wrote a packet.
TEST_F(TeamworkIpc, TheProjectionsAnswerWithoutAStoreRow) {
  EXPECT_EQ(answer("handoff_send_for_review", R"({"req":{"workspaceId":"a/b","packetId":"packet-f02"}})"),
            R"({"bundleId":"pending-handoff-bundle:packet-f02","packetId":"packet-f02","uiState":"needsReview"})");
  EXPECT_EQ(answer("pairing_begin", R"({"req":["ws1","Teal Mac"]})"),
            R"({"channelId":"pairing-channel-teal-mac","invitationCode":"524-918","expiresAt":"2700000","uiState":"success"})");
  EXPECT_EQ(answer("pairing_approve", R"({"req":{"workspaceId":"ws1","deviceId":"device-teal-mac","approvedRole":"editor"}})"),
            R"({"deviceId":"device-teal-mac","trustStatus":"Trusted","uiState":"success"})");
  EXPECT_NE(answer("pairing_status", R"({"req":{"workspaceId":"ws1"}})").find(R"("trustStatus":"Pending")"), std::string::npos);
  const std::string discovery = answer("local_discovery_sidecar", "{}");
  EXPECT_EQ(discovery, answer("local_discovery_sidecar", "{}"));
  EXPECT_NE(discovery.find(R"("noEgressByDefault":true)"), std::string::npos) << discovery;
  EXPECT_NE(answer("presence_list", R"({"req":{"workspaceId":"ws1"}})").find(R"("lastSeenLabel":"last seen 15m ago")"),
            std::string::npos);
  EXPECT_NE(answer("activity_list", R"({"req":{"workspaceId":"ws1"}})").find("audit-b29-advisory-only"), std::string::npos);
  EXPECT_TRUE(answer("review_packet_list", R"({"req":{}})").starts_with(R"({"packets":[],)"));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
