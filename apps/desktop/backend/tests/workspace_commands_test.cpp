// The workspace commands as the page calls them: through the real registry and dispatcher, with
// the application's event targets watching.
#include "ipc/workspaces/workspace_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "vandrels/base/json.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// One reply as the responder received it: whether the command succeeded and the reply value turned
// back into JSON text.
struct Answer {
  bool ok = false;
  std::string json;
};

// Pushed events and command replies are both appended, under one mutex, to a single list, so a
// test can see whether an event arrived before or after its reply.
class WorkspaceCommandsTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // Mounting the registry's events on the app lets the command push them to the target added
    // below.
    app_->mount_events(registry_->events());
    app_->manage(runtime_);
    // Records each pushed event as "name payload". It takes the same lock as the responder, since
    // replies and events may arrive from pool threads.
    app_->add_target([this](std::string_view name, const base::Json& payload) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(name) + " " + base::to_text(payload));
    });
    write_file(in("src") / "a.txt", "a");
  }
  void TearDown() override { pool_.shutdown(); }

  // Unlike a req-only helper, the payload is passed whole, so tests can also send arrays, nulls
  // and malformed forms of req.
  Answer call(const std::string& command, const std::string& payload) {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    webview::Invocation invocation{command,
                                   webview::Payload{base::parse_json(payload).value()},
                                   webview::Responder([&](bool ok, base::Json value) {
                                     {
                                       std::lock_guard lock(mutex_);
                                       seen_.push_back(ok ? "answer" : "rejection");
                                     }
                                     answered.set_value({ok, base::to_text(value)});
                                   }),
                                   {}};
    EXPECT_TRUE(dispatcher_.dispatch(std::move(invocation)));
    return future.get();
  }

  // Returns everything recorded so far and clears it, so each check sees only what happened since
  // the previous one.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

  std::string create_req(const std::string& id) {
    return R"({"req":{"workspaceId":")" + id + R"(","displayName":"Matter )" + id + R"(","sourcePath":")" + in("src").string() +
           R"("}})";
  }

  // The expected DTO for a workspace made by create_req: the managed path is root_of(id)/"source",
  // the checkpoint is "<id>-initial-import", and the source mode is copy-in. Member order matters
  // because replies are compared as strings.
  std::string dto_json(const std::string& id) {
    return R"({"workspaceId":")" + id + R"(","displayName":"Matter )" + id + R"(","state":"active","managedPath":")" +
           (root_of(id) / "source").string() + R"(","initialCheckpointId":")" + id +
           R"(-initial-import","sourceMode":"copy-in"})";
  }

  std::shared_ptr<CommandRegistry> registry_ = ipc_builder();
  webview::AppHandle app_ = webview::App::create();
  base::TaskPool pool_{"workspace-commands", 2};
  Dispatcher dispatcher_{registry_, app_, pool_};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// Exactly one list-changed event comes before the answer. A refused duplicate and the read-only
// commands push no event.
TEST_F(WorkspaceCommandsTest, CreatePushesOneListChangedEventBeforeItsAnswer) {
  Answer created = call("workspace_create", create_req("ws1"));
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_EQ(created.json, R"({"workspace":)" + dto_json("ws1") + R"(,"uiState":"success"})");
  EXPECT_EQ(
      seen(),
      (std::vector<std::string>{
          R"(workspaceRuntimeEvent {"kind":"workspace_list_changed","workspaceId":"ws1","runId":null,"detail":"Workspace created"})",
          "answer"}));

  // A refused creation pushes nothing.
  Answer again = call("workspace_create", create_req("ws1"));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, R"({"kind":"conflict"})");
  EXPECT_EQ(seen(), std::vector<std::string>{"rejection"});

  // The read-only commands push nothing either.
  ASSERT_TRUE(call("workspace_list", "{}").ok);
  ASSERT_TRUE(call("workspace_get", R"({"req":{"workspaceId":"ws1"}})").ok);
  EXPECT_EQ(seen(), (std::vector<std::string>{"answer", "answer"}));
}

// A positional array is accepted in place of the object form; unknown members such as "x" are
// ignored; the reference-in-place mode is gate-blocked. An empty or unknown id in workspace_get
// gives a null workspace with idle state rather than an error.
TEST_F(WorkspaceCommandsTest, RequestForms) {
  const std::string src = in("src").string();
  struct Case {
    const char* command;
    std::string payload;
    bool ok;
    std::string answer_start;
  };
  const Case cases[] = {
      {"workspace_create", R"({"req":["arr3","Array","SRC"]})", true, R"({"workspace":{"workspaceId":"arr3",)"},
      {"workspace_create", R"({"req":["arr4","Array","SRC","copy-in"]})", true, R"({"workspace":{"workspaceId":"arr4",)"},
      {"workspace_create", R"({"req":{"workspaceId":"n","displayName":"","sourcePath":"SRC","sourceMode":null,"x":1}})", true,
       R"({"workspace":{"workspaceId":"n","displayName":"",)"},
      {"workspace_create",
       R"({"req":{"workspaceId":"gb","displayName":"","sourcePath":"SRC","sourceMode":"reference-in-place"}})", false,
       R"({"kind":"gateBlocked"})"},
      {"workspace_create", R"({"req":{"workspaceId":"m","displayName":""}})", false,
       R"("invalid args `req` for command `workspace_create`: missing field `sourcePath`")"},
      {"workspace_create", R"({"req":{"workspaceId":"m","displayName":"","sourcePath":"SRC","sourceMode":"copy"}})", false,
       R"("invalid args `req` for command `workspace_create`: unknown variant `copy`, expected `copy-in` or `reference-in-place`")"},
      {"workspace_get", R"({"req":{}})", false,
       R"("invalid args `req` for command `workspace_get`: missing field `workspaceId`")"},
      {"workspace_get", R"({"req":{"workspaceId":""}})", true, R"({"workspace":null,"uiState":"idle"})"},
      {"workspace_get", R"({"req":["gone"]})", true, R"({"workspace":null,"uiState":"idle"})"},
  };
  for (const auto& c : cases) {
    std::string payload = c.payload;
    // Replaces the first "SRC" with the real source path; each payload holds at most one.
    if (auto at = payload.find("SRC"); at != std::string::npos) payload.replace(at, 3, src);
    SCOPED_TRACE(payload);
    Answer a = call(c.command, payload);
    EXPECT_EQ(a.ok, c.ok) << a.json;
    // Only the start of the reply is compared, because the full DTO depends on the temporary
    // paths.
    EXPECT_TRUE(a.json.starts_with(c.answer_start)) << a.json;
  }
}

TEST_F(WorkspaceCommandsTest, ListShowsEveryRowAndABrokenOneWithItsProblem) {
  EXPECT_EQ(call("workspace_list", "{}").json, R"({"workspaces":[],"uiState":"success"})");
  // The workspaces are created out of order on purpose, so the listing has to sort them.
  for (const char* id : {"b", "a", "B", "c"}) ASSERT_TRUE(call("workspace_create", create_req(id)).ok) << id;

  // Byte order: upper case first.
  EXPECT_EQ(call("workspace_list", "{}").json, R"({"workspaces":[)" + dto_json("B") + "," + dto_json("a") + "," + dto_json("b") +
                                                   "," + dto_json("c") + R"(],"uiState":"success"})");

  // "a" is active and its managed copy vanished; "b" is archived and lost its copy too.
  fs::remove_all(root_of("a") / "source");
  ASSERT_TRUE(update_workspace_state(runtime(), "b", "active", "archived"));
  fs::remove_all(root_of("b") / "source");
  std::string broken_a = dto_json("a");
  // The problem member is inserted before the closing brace, making it the last member.
  broken_a.insert(broken_a.size() - 1, R"(,"problem":"canonicalize workspace managed_path: No such file or directory")");
  std::string archived_b = dto_json("b");
  archived_b.replace(archived_b.find("active"), 6, "archived");
  EXPECT_EQ(call("workspace_list", "{}").json, R"({"workspaces":[)" + dto_json("B") + "," + broken_a + "," + archived_b + "," +
                                                   dto_json("c") + R"(],"uiState":"success"})");

  // The same broken row that the list still shows makes workspace_get fail with an internal error.
  Answer get_a = call("workspace_get", R"({"req":{"workspaceId":"a"}})");
  EXPECT_FALSE(get_a.ok);
  EXPECT_EQ(get_a.json, R"({"kind":"internal","message":"canonicalize workspace managed_path: No such file or directory"})");
  EXPECT_EQ(call("workspace_get", R"({"req":{"workspaceId":"c"}})").json,
            R"({"workspace":)" + dto_json("c") + R"(,"uiState":"success"})");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
