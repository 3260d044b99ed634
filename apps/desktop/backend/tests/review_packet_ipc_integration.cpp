// Apply and discard through vandrels-ipc processes that are killed at chosen moments or run two
// at a time on one workspace: what a user meets after a crash or with a script running beside
// the app. The driver's path comes from VANDRELS_IPC.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "vandrels/test_support/files.hpp"
#include "checkpoint_tree_support.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class ReviewPacketIpcIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp's ASSERT stops the test before any process is started when the variable is unset, so
    // every later run has a driver path.
    const char* driver = std::getenv("VANDRELS_IPC");
    ASSERT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    driver_ = driver;
  }

  base::Captured run(const fs::path& store, const std::string& command, const std::string& payload,
                     const std::string& kill_at = "") {
    base::CaptureOptions options;
    // The payload goes as one argv entry, so quoting inside the JSON reaches the driver unchanged
    // and no shell is involved.
    options.argv = {driver_.string(), "--store", store.string(), command, payload};
    options.env = base::Env::current().entries();
    // The child inherits the whole test environment; the extra variable asks the driver to kill
    // itself at the named point, for example "rename:3".
    if (!kill_at.empty()) options.env.push_back("VANDRELS_IPC_KILL_AT=" + kill_at);
    options.timeout = std::chrono::minutes(2);
    auto done = base::run_capture(options);
    EXPECT_TRUE(done) << (done ? "" : done.error().message);
    // On a failed launch the test is already marked failed, and an empty Captured comes back so
    // the caller's find on its empty output fails too instead of crashing.
    return done.value_or(base::Captured{});
  }
  std::string answer(const fs::path& store, const std::string& command, const std::string& payload) {
    // Only stdout is kept; exit status and stderr are dropped, so callers judge success by the
    // JSON text alone.
    auto done = run(store, command, payload);
    return done.out;
  }

  // A copy-in workspace "ws" with three files, the entries no checkpoint holds, a save point over
  // them, and an approved packet "p" that changes a.txt and adds new/n.txt.
  fs::path prepare(const fs::path& store) {
    // The source tree sits beside the store, for example "store-1-src" for "store-1", so each
    // store in a loop gets its own copy-in source.
    const fs::path src = store.parent_path() / (store.filename().string() + "-src");
    write_file(src / "a.txt", "alpha\n");
    write_file(src / "b.txt", "bee\n");
    write_file(src / "keep.txt", "untouched\n");
    EXPECT_NE(answer(store, "workspace_create",
                     R"({"req":{"workspaceId":"ws","displayName":"ws","sourcePath":")" + src.string() + R"("}})")
                  .find(R"("status":"ok")"),
              std::string::npos);
    // A runtime opened on the same store reads the workspace row the driver process just wrote.
    auto rt = AppRuntime::initialize(store).value();
    WorkspaceRecord ws = get_workspace(*rt, "ws").value();
    // The links, the fifo and the empty folder are made after creation, straight in the managed
    // folder, so they are the entries the comment above says no checkpoint holds until the save
    // point.
    fs::create_symlink("keep.txt", ws.managed_path / "to-keep");
    fs::create_symlink("nowhere", ws.managed_path / "dangling");
    EXPECT_EQ(::mkfifo((ws.managed_path / "pipe").c_str(), 0600), 0);
    fs::create_directories(ws.managed_path / "empty");
    EXPECT_NE(answer(store, "versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":"start"}})").find(R"("status":"ok")"),
              std::string::npos);
    // The workspace is read again because the save point moved its current checkpoint, and the
    // packet must be based on that new one.
    ws = get_workspace(*rt, "ws").value();
    PersistedReviewPacketPayload p;
    p.base_checkpoint_id = ws.current_checkpoint_id;
    // The expected old hash pins a.txt to "alpha\n"; the missing-file hash for new/n.txt requires
    // that path not to exist before apply.
    PersistedFilePatch a{"a.txt", review_file_hash("alpha\n"), "ALPHA\n"};
    PersistedFilePatch n{"new/n.txt", std::string(kMissingFileHash), "new\n"};
    p.proposal = PersistedPatchSetProposal{{a, n}, {}};
    p.grouped_changes = {PersistedChangeGroup{"g1", "A", "Change", 1, {"a.txt", "new/n.txt"}}};
    p.checks = {PersistedCheckResult{"build", "passed", ""}};
    auto staged = rt->pool().run([&](store::Connection& c) -> store::StoreResult<void> {
      // The row is written straight into the table as already "approved", skipping any review
      // flow; its base column stays NULL while the payload carries the real base.
      auto st = TRY(c.prepare(
          "INSERT INTO review_packets (review_packet_id, workspace_id, thread_id, base_checkpoint_id, source_kind, status, "
          "created_at, updated_at, schema_version, payload_json) VALUES ('p', 'ws', NULL, NULL, 'agent_run', 'approved', "
          "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 4, ?1)"));
      TRYV(st.bind_text(1, write_review_packet_payload(p)));
      return st.run();
    });
    EXPECT_TRUE(staged);
    return ws.managed_path;
  }

  std::string status_of(const fs::path& store) {
    auto rt = AppRuntime::initialize(store).value();
    return rt->pool()
        .run([](store::Connection& c) -> store::StoreResult<std::string> {
          auto st = TRY(c.prepare("SELECT status FROM review_packets WHERE review_packet_id = 'p'"));
          // A missing row yields an empty string rather than an error, so a deleted packet shows
          // up as a status mismatch.
          if (!TRY(st.step())) return std::string();
          return TRY(st.column_text(0));
        })
        .value();
  }

  testing::TempDir temp_;
  fs::path driver_;
};

constexpr const char* kApply = R"({"req":{"packetId":"p","groupIds":[]}})";

TEST_F(ReviewPacketIpcIntegration, KilledApplyIsSettledAtStartUpKeepingEverythingTheUserMade) {
  bool completed = false;
  // Each round kills the driver one rename later in a fresh store; the loop stops at the first
  // round whose process exits normally, because by then every rename has been passed.
  for (int nth = 1; nth <= 10 && !completed; ++nth) {
    SCOPED_TRACE("killed at rename " + std::to_string(nth));
    const fs::path store = temp_ / ("store-" + std::to_string(nth));
    const fs::path managed = prepare(store);
    // The snapshot taken before the killed apply is what settlement must restore, plus the edits
    // made after the crash.
    std::map<std::string, std::string> expected = test_support::full_state(managed);

    auto killed = run(store, "review_packet_apply", kApply, "rename:" + std::to_string(nth));
    // No signal means the driver reached its end before the nth rename, so this and later rounds
    // have nothing left to interrupt.
    if (killed.status.signal == 0) {
      EXPECT_EQ(killed.status.code, 0) << killed.out;
      completed = true;
      break;
    }
    ASSERT_EQ(killed.status.signal, SIGKILL);
    // After the crash the user goes on working, in and outside the packet's files.
    write_file(managed / "later.txt", "made after the crash\n");
    write_file(managed / "keep.txt", "edited after the crash\n");
    fs::create_symlink("later.txt", managed / "later-link");
    expected["later.txt"] = "file:420:made after the crash\n";
    expected["keep.txt"] = "file:420:edited after the crash\n";
    expected["later-link"] = "link:later.txt";
    // Only if the killed apply had already created the new folder does the expectation include it,
    // with the mode it actually has.
    if (fs::exists(managed / "new")) expected["new"] = "dir:" + std::to_string(test_support::mode_of(managed / "new"));  // a folder the apply made stays, empty

    // A read-only command's start-up settles the apply before anything else happens.
    EXPECT_NE(answer(store, "workspace_get", R"({"req":{"workspaceId":"ws"}})").find(R"("status":"ok")"), std::string::npos);
    EXPECT_EQ(test_support::full_state(managed), expected);
    // Settlement leaves the row at "approved", so the packet can be applied again below.
    EXPECT_EQ(status_of(store), "approved");
    // And every command works on.
    EXPECT_NE(answer(store, "review_packet_apply", kApply).find(R"("status":"ok")"), std::string::npos);
    EXPECT_EQ(testing::read_file(managed / "a.txt"), "ALPHA\n");
    EXPECT_NE(answer(store, "review_packet_discard", R"({"req":{"packetId":"p"}})").find(R"("status":"ok")"), std::string::npos);
    EXPECT_EQ(testing::read_file(managed / "a.txt"), "alpha\n");
    EXPECT_NE(answer(store, "versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":"after"}})").find(R"("status":"ok")"),
              std::string::npos);
  }
  EXPECT_TRUE(completed) << "some rename past the apply's own lets it finish";
}

TEST_F(ReviewPacketIpcIntegration, TwoProcessesOnOneWorkspaceNeverLeaveRowAndFilesApart) {
  struct Pair {
    const char* name;
    std::string first_command, first_payload, second_command, second_payload;
  };
  const std::string save = R"({"req":{"workspaceId":"ws","label":"race"}})";
  const std::vector<Pair> pairs = {
      {"apply and apply", "review_packet_apply", kApply, "review_packet_apply", kApply},
      {"apply and discard", "review_packet_apply", kApply, "review_packet_discard", R"({"req":{"packetId":"p"}})"},
      {"apply and save point", "review_packet_apply", kApply, "versioning_create_save_point", save},
  };
  for (const Pair& pair : pairs) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(pair.name) + " #" + std::to_string(round));
      // The character at index 5 is replaced, so "apply and discard" with round 0 gives the folder
      // name "apply_and discard0"; each pair and round gets its own store.
      const fs::path store = temp_ / (std::string(pair.name).replace(5, 1, "_") + std::to_string(round));
      const fs::path managed = prepare(store);
      // Both lambdas capture store and pair by reference; this is sound only because both futures
      // are joined on the next line, before this iteration's locals go out of scope.
      auto one = std::async(std::launch::async, [&] { return run(store, pair.first_command, pair.first_payload); });
      auto two = std::async(std::launch::async, [&] { return run(store, pair.second_command, pair.second_payload); });
      const auto a = one.get(), b = two.get();
      for (const auto* done : {&a, &b})
        EXPECT_TRUE(done->out.find(R"("status":"ok")") != std::string::npos ||
                    done->out.find(R"("kind":"conflict")") != std::string::npos ||
                    done->out.find(R"("kind":"gateBlocked")") != std::string::npos ||
                    done->out.find(R"("kind":"baseMoved")") != std::string::npos)  // the other one ran first
            << done->out << done->err;
      // The row and the files agree: applied means the applied content, anything else the old.
      const std::string status = status_of(store);
      // Whichever process won, the packet row and a.txt must tell the same story, and the current
      // checkpoint's tree must match the live files.
      const std::string a_text = testing::read_file(managed / "a.txt");
      if (status == "applied")
        EXPECT_EQ(a_text, "ALPHA\n");
      else
        EXPECT_EQ(a_text, "alpha\n") << status;
      EXPECT_EQ(testing::checkpoint_tree(store, "ws", "current"), testing::live_tree(store, "ws"));
    }
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
