// The Studio and the registry listings through the command-line driver, one process per call,
// on a real store folder: a user's whole road from the candidate to an applied publish, and the
// registry requests as the page sends them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;

// Fixture id that the driver builds the candidate, dry-run and adversarial ids from, as the
// expected texts below show.
constexpr std::string_view kFixtureId = "interview-to-user-stories.veska-sample.v1";

class StudioIpc : public ::testing::Test {
 protected:
  // Runs the executable named by VANDRELS_IPC once, with --store, the command and the request
  // wrapped as {"req": ...}, inheriting the current environment. It returns the exit code and
  // stdout with trailing newlines removed, or -1 and empty text if the process could not run.
  std::pair<int, std::string> call(const std::string& command, const std::string& req) {
    const char* driver = std::getenv("VANDRELS_IPC");
    // EXPECT rather than ASSERT, so the failure is reported and the call still goes ahead with a
    // fallback name.
    EXPECT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    base::CaptureOptions options;
    options.argv = {driver ? driver : "vandrels-ipc", "--store", store_.string(), command, R"({"req":)" + req + "}"};
    options.env = base::Env::current().entries();
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    if (!run) {
      ADD_FAILURE() << run.error().message;
      return {-1, ""};
    }
    std::string out = run->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {run->status.code, out};
  }

  // Requires exit code 0 and an ok envelope, and returns the whole answer so callers can compare
  // bytes.
  std::string ok(const std::string& command, const std::string& req) {
    auto [code, out] = call(command, req);
    EXPECT_EQ(code, 0) << command << ": " << out;
    EXPECT_TRUE(out.starts_with(R"({"status":"ok")")) << out;
    return out;
  }

  // Creates the workspace over a source folder that holds one notes file. The id also serves as
  // the display name.
  void create_workspace(const std::string& id) {
    testing::write_file(temp_ / "src" / "notes.txt", "notes\n");
    ok("workspace_create",
       R"({"workspaceId":")" + id + R"(","displayName":")" + id + R"(","sourcePath":")" + (temp_ / "src").string() + R"("})");
  }

  testing::TempDir temp_;
  // Declared after temp_, so it is initialized from the already created temporary folder.
  fs::path store_ = temp_ / "store";
};

TEST_F(StudioIpc, FromTheCandidateToAnAppliedPublish) {
  create_workspace("matter-1");
  const std::string candidate = ok("studio_create_from_transcript", R"({"workspaceId":"matter-1","transcriptArtifactId":null})");
  EXPECT_NE(candidate.find(R"("candidateId":"studio-candidate:interview-to-user-stories.veska-sample.v1")"), std::string::npos);
  // The same request given positionally as an array must give an identical answer.
  EXPECT_EQ(ok("studio_create_from_transcript", R"(["matter-1"])"), candidate) << "array form, same bytes";

  const std::string dry = ok("studio_dry_run", R"({"workspaceId":"matter-1","candidateId":"studio-candidate:)" +
                                                   std::string(kFixtureId) + R"("})");
  EXPECT_NE(dry.find(R"("runId":"studio-dry-run:interview-to-user-stories.veska-sample.v1")"), std::string::npos) << dry;
  // The workspaceId key appears twice. The later value, matter-1, is used, so the answer equals
  // the earlier dry run.
  EXPECT_EQ(ok("studio_dry_run", R"({"workspaceId":"nobody","workspaceId":"matter-1","candidateId":"studio-candidate:)" +
                                     std::string(kFixtureId) + R"("})"),
            dry)
      << "in a request the last of repeated keys wins";
  ok("studio_adversarial_check", R"(["matter-1","studio-build-brief-candidate:BB-FIXTURE-001"])");
  ok("studio_draft_from_build_brief",
     R"({"workspaceId":"matter-1","buildBriefId":"BB-FIXTURE-001","authoringPath":"agent_self_serve"})");
  // Candidate, dry run, adversarial check and draft store no packet, so the list is still empty at
  // this point.
  EXPECT_EQ(ok("review_packet_list", "{}"), R"({"status":"ok","data":{"packets":[],"uiState":"success"}})")
      << "nothing before the publish is stored";

  const std::string publish_req =
      R"({"workspaceId":"matter-1","candidateId":"studio-candidate:)" + std::string(kFixtureId) +
      R"(","dryRunId":"studio-dry-run:)" + std::string(kFixtureId) + R"(","adversarialCheckId":"studio-adversarial:)" +
      std::string(kFixtureId) +
      R"(","humanSignoffId":"human-signoff:local-reviewer","capabilityGrantId":"capability-grant:personal-registry",)"
      R"("changelog":"Erste Fassung"})";
  // A publish without the dry-run, check, sign-off and grant ids is refused with exit 1 and a bare
  // gateBlocked error.
  auto [blocked_code, blocked] = call("studio_publish_to_personal_registry",
                                      R"({"workspaceId":"matter-1","candidateId":"studio-candidate:)" +
                                          std::string(kFixtureId) + R"(","changelog":"x"})");
  EXPECT_EQ(blocked_code, 1);
  EXPECT_EQ(blocked, R"({"status":"error","error":{"kind":"gateBlocked"}})");

  const std::string published = ok("studio_publish_to_personal_registry", publish_req);
  // The packet id ends with the short stable key of the workspace id, so the test computes it the
  // same way.
  const std::string packet = "packet-studio-publish-veska-sample-v1-" + base::short_stable_key("matter-1");
  EXPECT_NE(published.find(R"("reviewPacketId":")" + packet + "\""), std::string::npos) << published;

  ok("review_packet_apply", R"({"packetId":")" + packet + R"(","groupIds":[]})");
  // The record is written inside the workspace's source folder, at
  // personal-registry/vandrels/<vandrel id>.json under the canonical store path.
  const fs::path written = fs::canonical(store_) / "workspaces" / "matter-1" / "source" / "personal-registry" / "vandrels" /
                           "vandrel-transcript-to-stories.json";
  const std::string record = testing::read_file(written);
  // Record keys come in alphabetical order, so the record starts with adversarialCheckId and ends
  // with vandrelId and version.
  EXPECT_TRUE(record.starts_with(R"({"adversarialCheckId":"studio-adversarial:)")) << record;
  EXPECT_TRUE(record.ends_with(R"("vandrelId":"vandrel-transcript-to-stories","version":"1.0.0"})")) << record;
  EXPECT_NE(record.find(R"("changelog":"Erste Fassung")"), std::string::npos);
}

TEST_F(StudioIpc, RegistryRequestsAsThePageSendsThem) {
  // A workspace id that does not exist still lists the registry successfully.
  const std::string listed = ok("vandrel_registry_list", R"({"workspaceId":"no-such-workspace"})");
  const std::string got = ok("vandrel_registry_get", R"({"vandrel":["vandrel-transcript-to-stories",[1,0,0]]})");
  // Returns one key of the answer's data object as JSON text, or empty text when the key is
  // absent.
  const auto action_of = [](const std::string& answer, std::string_view key) {
    const auto json = base::parse_json(answer).value();
    const base::Json* data = json.find("data");
    const base::Json* found = data ? data->find(std::string(key)) : nullptr;
    return found ? base::to_text(*found) : std::string();
  };
  // The list holds one action, equal to the one get returns. Wrapping get's action in brackets
  // therefore reproduces the list's actions array.
  EXPECT_EQ("[" + action_of(got, "action") + "]", action_of(listed, "actions")) << "get equals the list entry";
  EXPECT_TRUE(listed.ends_with(R"("uiState":"success"}})")) << listed;

  // A version that does not exist and an id in other case both answer notFound with exit 1, so the
  // id match is case-sensitive.
  for (const std::string& req : {std::string(R"({"vandrel":{"vandrelId":"vandrel-transcript-to-stories","version":[1,0,1]}})"),
                                 std::string(R"({"vandrel":["VANDREL-TRANSCRIPT-TO-STORIES",[1,0,0]]})")}) {
    auto [code, out] = call("vandrel_registry_get", req);
    EXPECT_EQ(code, 1) << req;
    EXPECT_EQ(out, R"({"status":"error","error":{"kind":"notFound"}})") << req;
  }
  // A negative version part, a part beyond 32 bits and a missing version all fail argument parsing
  // rather than the lookup, with a nonzero exit and an invalid args message.
  for (const std::string& req : {std::string(R"({"vandrel":["vandrel-transcript-to-stories",[1,-1,0]]})"),
                                 std::string(R"({"vandrel":["vandrel-transcript-to-stories",[1,4294967296,0]]})"),
                                 std::string(R"({"vandrel":{"vandrelId":"vandrel-transcript-to-stories"}})")}) {
    auto [code, out] = call("vandrel_registry_get", req);
    EXPECT_NE(code, 0) << req;
    EXPECT_TRUE(out.starts_with(R"({"status":"error","error":"invalid args `req`)")) << out;
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
