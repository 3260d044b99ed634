// `vandrel_run` through the command-line driver, one process per call, on a real store folder:
// the run stages a packet that `review_packet_get` shows and `review_packet_apply` writes.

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

// Expected hex SHA-256 of the user-stories file once the packet is applied. Any change to the
// golden document's bytes breaks this check.
constexpr std::string_view kGoldenSha256 = "b25ce9811265640ad832fd88d13af9aa9fda6ea43ed80c5f8077500a595c652c";

// Each call runs the executable named by VANDRELS_IPC as a separate process on store_. State
// carries from one call to the next only through that store folder.
class VandrelRunIpc : public ::testing::Test {
 protected:
  // The answer of one call: exit status and the printed JSON.
  std::pair<int, base::Json> call(const std::string& command, const std::string& req) {
    // If VANDRELS_IPC is unset, the expectation fails but the call still runs, using the bare name
    // vandrels-ipc.
    const char* driver = std::getenv("VANDRELS_IPC");
    EXPECT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    base::CaptureOptions options;
    // The request text is pasted into {"req": ...} unescaped, so every req built below must
    // already be valid JSON.
    options.argv = {driver ? driver : "vandrels-ipc", "--store", store_.string(), command, R"({"req":)" + req + "}"};
    // The child process runs with the test's own environment.
    options.env = base::Env::current().entries();
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    // A process that cannot be started records a failure and returns -1 with an empty Json. The
    // caller's checks then fail instead of crashing.
    if (!run) {
      ADD_FAILURE() << run.error().message;
      return {-1, base::Json()};
    }
    // If stdout is not JSON, both stdout and stderr go into the failure message and an empty Json
    // is returned.
    auto answer = base::parse_json(run->out);
    EXPECT_TRUE(answer) << run->out << run->err;
    return {run->status.code, answer.value_or(base::Json())};
  }

  // Expects exit status 0. Returns the reply serialized back to text, which the tests compare
  // whole or search in.
  std::string ok_text(const std::string& command, const std::string& req) {
    auto [code, answer] = call(command, req);
    EXPECT_EQ(code, 0) << command << ": " << base::to_text(answer);
    return base::to_text(answer);
  }

  // Writes the source file first and then creates the workspace from that folder. The id is used
  // both as the workspace id and as its display name.
  void create_workspace(const std::string& id) {
    testing::write_file(temp_ / "src" / "notes.txt", "notes\n");
    ok_text("workspace_create",
            R"({"workspaceId":")" + id + R"(","displayName":")" + id + R"(","sourcePath":")" + (temp_ / "src").string() + R"("})");
  }

  // The defaults name the published vandrel at 1.0.0. The version is raw JSON text, so a test can
  // send any version object.
  std::string run_req(const std::string& workspace, const std::string& vandrel_id = "vandrel-transcript-to-stories",
                      const std::string& version = R"({"major":1,"minor":0,"patch":0})") {
    return R"({"workspaceId":")" + workspace + R"(","vandrel":{"vandrelId":")" + vandrel_id + R"(","version":)" + version + "}}";
  }

  // Comparing this text before and after a call shows whether any packet row was added or changed.
  std::string packets() { return ok_text("review_packet_list", "{}"); }

  testing::TempDir temp_;
  // temp_ is declared before store_, so it is built first and store_ can be derived from it.
  fs::path store_ = temp_ / "store";
};

TEST_F(VandrelRunIpc, RunStagesAPacketThatAppliesTheGoldenDocument) {
  create_workspace("matter-1");
  // Computes the packet id the same way the run does: "packet-f03-" followed by short_stable_key
  // of the workspace id.
  const std::string packet = "packet-f03-" + base::short_stable_key("matter-1");
  // No runId is sent, so the reply's runId is "run-" followed by the vandrel id. The whole reply
  // is compared as text, key order included.
  EXPECT_EQ(ok_text("vandrel_run", run_req("matter-1")),
            R"({"status":"ok","data":{"runId":"run-vandrel-transcript-to-stories","vandrel":{"vandrelId":)"
            R"("vandrel-transcript-to-stories","version":{"major":1,"minor":0,"patch":0}},"state":"Completed",)"
            R"("outputNames":["user_stories"],"reviewPacketId":")" +
                packet +
                R"(","checkpointBeforeId":"checkpoint-f03-pre","checkpointAfterId":"checkpoint-f03-run","uiState":"needsReview"}})");

  // The staged packet must show its source kind and the path it would write.
  const std::string shown = ok_text("review_packet_get", R"({"packetId":")" + packet + R"("})");
  EXPECT_NE(shown.find(R"("sourceKind":"vandrel_run")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("vandrel-runs/veska/user-stories.json"), std::string::npos) << shown;

  // Applies the packet with an empty groupIds list.
  ok_text("review_packet_apply", R"({"packetId":")" + packet + R"(","groupIds":[]})");
  // fs::canonical resolves the store folder, and throws if it does not exist, before the
  // workspace's source subpath is appended.
  const fs::path written = fs::canonical(store_) / "workspaces" / "matter-1" / "source" / "vandrel-runs/veska/user-stories.json";
  EXPECT_EQ(base::to_hex(base::sha256(testing::read_file(written)).value()), kGoldenSha256);

  // The applied packet is never restaged.
  const std::string before = packets();
  // Running again after the apply must exit 1 with a conflict and leave the packet list text
  // unchanged.
  auto [code, again] = call("vandrel_run", run_req("matter-1"));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(base::to_text(again), R"({"status":"error","error":{"kind":"conflict"}})");
  EXPECT_EQ(packets(), before);
}

TEST_F(VandrelRunIpc, RefusalsWriteNoRowAndWorkspacesKeepTheirOwnPackets) {
  create_workspace("ws-a");
  create_workspace("ws-b");
  const std::string not_found = R"({"status":"error","error":{"kind":"notFound"}})";
  // Each of these is refused with exit 1 and a notFound error: patch 1.0.1, an upper-case id, a
  // trailing space, and an unknown workspace.
  for (const std::string& req : {run_req("ws-a", "vandrel-transcript-to-stories", R"({"major":1,"minor":0,"patch":1})"),
                                 run_req("ws-a", "VANDREL-TRANSCRIPT-TO-STORIES"), run_req("ws-a", "vandrel-transcript-to-stories "),
                                 run_req("ws-unknown")}) {
    auto [code, answer] = call("vandrel_run", req);
    EXPECT_EQ(code, 1) << req;
    EXPECT_EQ(base::to_text(answer), not_found) << req;
  }
  // An empty list after all four refusals shows that none of them wrote a row.
  EXPECT_EQ(packets(), R"({"status":"ok","data":{"packets":[],"uiState":"success"}})");

  // Runs in two workspaces must leave both packet ids in the list, one for each workspace.
  ok_text("vandrel_run", run_req("ws-a"));
  ok_text("vandrel_run", run_req("ws-b"));
  const std::string listed = packets();
  for (const char* ws : {"ws-a", "ws-b"})
    EXPECT_NE(listed.find("packet-f03-" + base::short_stable_key(ws)), std::string::npos) << listed;
}

}  // namespace
}  // namespace vandrels::desktop::ipc
