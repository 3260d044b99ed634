// The workspace payload, its reader's rules and the statements on `workspaces`, against a real
// store folder and its SQLite file.
#include <gtest/gtest.h>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/store/connection.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::RuntimeFixture;
namespace fs = std::filesystem;

// Prefers the internal message and falls back to the debug form when that message is empty, so
// each assertion below compares a single string.
std::string message_of(const IpcErrorDto& e) { return e.internal_message().empty() ? debug_form(e) : e.internal_message(); }

// SetUp creates the managed copy at ws1/source inside the store, plus a "user-folder" outside the
// store for the in-place and outside-store cases.
class WorkspaceRecordTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    managed_ = root_of("ws1") / "source";
    fs::create_directories(managed_);
    fs::create_directories(in("user-folder"));
  }

  // Inserts a row with a payload written by hand.
  void put_row(const std::string& id, const std::string& payload) {
    // ASSERT_TRUE inside a void helper only returns from the helper; the calling test keeps
    // running after a failed insert.
    ASSERT_TRUE(insert_workspace_row(runtime(), id, "Name " + id, payload));
  }

  std::string stored_payload(const std::string& id) {
    // Reads the raw payload_json column through the runtime's pool. TRY and TRYV turn any prepare,
    // bind or step failure into an error result instead of text.
    auto text = runtime().pool().run([&](store::Connection& c) -> store::StoreResult<std::string> {
      auto st = TRY(c.prepare("SELECT payload_json FROM workspaces WHERE workspace_id = ?1"));
      TRYV(st.bind_text(1, id));
      TRY(st.step());
      return st.column_text(0);
    });
    // A failed read is reported here, and value_or("") then returns an empty string that cannot
    // match any expected payload.
    EXPECT_TRUE(text);
    return text.value_or("");
  }

  fs::path managed_;
};

TEST_F(WorkspaceRecordTest, PayloadReaderRules) {
  const std::string m = managed_.string();
  // gone is never created. in_store_folder is a workspace root inside the store, which an in-place
  // workspace may not point at.
  const std::string gone = (root_of("gone") / "source").string();
  const std::string outside = in("user-folder").string();
  const std::string in_store_folder = root_of("ws1").string();
  struct Case {
    const char* name;
    std::string json;
    bool active;
    // An empty error means the payload must read; current and mode are then compared with the
    // defaults below unless a row sets them.
    std::string error;  // empty: reads
    std::string current = {};
    WorkspaceSourceModeDto mode = WorkspaceSourceModeDto::CopyIn;
  };
  // Wraps a body in braces so each row writes only its keys.
  auto j = [](const std::string& body) { return "{" + body + "}"; };
  // The rows set out the reader's rules. A null or blank current_checkpoint_id falls back to the
  // initial one, a blank initial is refused, and unknown keys such as "x" are ignored. An active
  // copy-in path must exist, while an archived one may be gone but must still lie inside the
  // store. An in-place path must lie outside the store and may be gone. Any ".." component is
  // refused. A source_path need not exist.
  const Case cases[] = {
      {"no source_mode reads as copy-in", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1")"), true, "", "c1"},
      {"null current", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1","current_checkpoint_id":null)"), true, "",
       "c1"},
      {"blank current", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1","current_checkpoint_id":"  ")"), true, "",
       "c1"},
      {"current kept", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1","current_checkpoint_id":"c2","x":1)"),
       true, "", "c2"},
      {"blank initial", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"   ")"), true,
       "workspace payload missing initial checkpoint"},
      {"missing initial", j(R"("managed_path":")" + m + R"(")"), true,
       "parse workspace payload: missing field `initial_checkpoint_id` at line 1 column 77"},
      {"repeated key", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1","initial_checkpoint_id":"c2")"), true,
       "parse workspace payload: duplicate field `initial_checkpoint_id` at line 1 column 129"},
      {"relative managed path", j(R"("managed_path":"rel/source","initial_checkpoint_id":"c1")"), true,
       "workspace payload managed_path is not a stable absolute path"},
      {"active copy gone", j(R"("managed_path":")" + gone + R"(","initial_checkpoint_id":"c1")"), true,
       "canonicalize workspace managed_path: No such file or directory"},
      {"archived copy gone", j(R"("managed_path":")" + gone + R"(","initial_checkpoint_id":"c1")"), false, "", "c1"},
      {"archived copy gone with ..",
       j(R"("managed_path":")" + root_of("x").string() + R"(/../gone/source","initial_checkpoint_id":"c1")"), false,
       "workspace payload managed_path is outside store root"},
      {"copy outside store", j(R"("managed_path":")" + outside + R"(","initial_checkpoint_id":"c1")"), true,
       "workspace payload managed_path is outside store root"},
      {"archived copy outside store", j(R"("managed_path":")" + outside + R"(","initial_checkpoint_id":"c1")"), false,
       "workspace payload managed_path is outside store root"},
      {"in place outside store",
       j(R"("managed_path":")" + outside + R"(","initial_checkpoint_id":"c1","source_mode":"reference-in-place")"), true, "",
       "c1", WorkspaceSourceModeDto::ReferenceInPlace},
      {"in place folder gone",
       j(R"("managed_path":")" + in("gone").string() + R"(","initial_checkpoint_id":"c1","source_mode":"reference-in-place")"),
       true, "", "c1", WorkspaceSourceModeDto::ReferenceInPlace},
      {"in place inside store",
       j(R"("managed_path":")" + in_store_folder + R"(","initial_checkpoint_id":"c1","source_mode":"reference-in-place")"), true,
       "in-place workspace payload managed_path is invalid"},
      {"in place with ..",
       j(R"("managed_path":")" + outside + R"(/../x","initial_checkpoint_id":"c1","source_mode":"reference-in-place")"), true,
       "workspace payload managed_path is not a stable absolute path"},
      {"unknown mode", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1","source_mode":"copy")"), true,
       "parse workspace payload: unknown variant `copy`, expected `copy-in` or `reference-in-place` at line 1 column 126"},
      {"source path with ..", j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1","source_path":"/a/../b")"), true,
       "workspace payload source_path is not a stable absolute path"},
      {"missing source folder is fine",
       j(R"("managed_path":")" + m + R"(","initial_checkpoint_id":"c1","source_path":"/no/such")"), true, "", "c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The active flag decides whether a copy-in managed_path has to exist, as the "active copy
    // gone" and "archived copy gone" rows show.
    auto r = workspace_payload_from_json(c.json, store(), c.active);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << message_of(r.error());
      EXPECT_EQ(r->current_checkpoint_id, c.current);
      EXPECT_EQ(r->source_mode, c.mode);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(message_of(r.error()), c.error);
    }
  }
}

TEST_F(WorkspaceRecordTest, WrittenPayloadHasItsKeysInOrder) {
  // Keys come out in a fixed order, and current_checkpoint_id starts equal to the initial one. The
  // invalid byte 0xFF in the source path is written as U+FFFD (EF BF BD).
  EXPECT_EQ(workspace_payload_json(managed_, "c1", WorkspaceSourceModeDto::CopyIn, fs::path("/src/f\xFFx")),
            R"({"managed_path":")" + managed_.string() +
                R"(","initial_checkpoint_id":"c1","current_checkpoint_id":"c1","source_mode":"copy-in","source_path":"/src/f)"
                "\xEF\xBF\xBD"
                R"(x"})");
  // Without a source path the source_path key is left out entirely rather than written as null.
  EXPECT_EQ(workspace_payload_json(managed_, "c1", WorkspaceSourceModeDto::ReferenceInPlace, std::nullopt),
            R"({"managed_path":")" + managed_.string() +
                R"(","initial_checkpoint_id":"c1","current_checkpoint_id":"c1","source_mode":"reference-in-place"})");
}

TEST_F(WorkspaceRecordTest, LookupStateChangeDeleteAndCurrentCheckpoint) {
  put_row("ws1", workspace_payload_json(managed_, "c1", WorkspaceSourceModeDto::CopyIn, fs::path("/src")));

  auto found = get_workspace(runtime(), "ws1");
  ASSERT_TRUE(found) << message_of(found.error());
  // The display name "Name ws1" and the state "active" come from the row that put_row inserted.
  EXPECT_EQ(*found, (WorkspaceRecord{"ws1", "Name ws1", "active", managed_, "c1", "c1", WorkspaceSourceModeDto::CopyIn}));
  EXPECT_TRUE(get_workspace(runtime(), "nope").error().is<ipc_error::NotFound>());

  // Compare-and-set of the state.
  EXPECT_TRUE(update_workspace_state(runtime(), "ws1", "active", "archived"));
  // The state is already "archived", so the same active-to-archived change no longer matches and
  // reports Conflict, not success.
  EXPECT_TRUE(update_workspace_state(runtime(), "ws1", "active", "archived").error().is<ipc_error::Conflict>());
  // An unknown id gives NotFound rather than Conflict.
  EXPECT_TRUE(update_workspace_state(runtime(), "nope", "active", "archived").error().is<ipc_error::NotFound>());
  EXPECT_TRUE(update_workspace_state(runtime(), "ws1", "archived", "active"));

  // The current checkpoint moves; every other stored key stays, the record passed in does not change.
  ASSERT_TRUE(update_workspace_current_checkpoint(runtime(), *found, "c2"));
  EXPECT_EQ(stored_payload("ws1"), R"({"managed_path":")" + managed_.string() +
                                       R"(","initial_checkpoint_id":"c1","current_checkpoint_id":"c2","source_mode":"copy-in",)"
                                       R"("source_path":"/src"})");
  EXPECT_EQ(get_workspace(runtime(), "ws1")->current_checkpoint_id, "c2");
  EXPECT_EQ(found->current_checkpoint_id, "c1");

  WorkspaceRecord missing = *found;
  missing.workspace_id = "nope";
  // An update for an id with no row surfaces as a store error with this text, not as NotFound.
  EXPECT_EQ(message_of(update_workspace_current_checkpoint(runtime(), missing, "c3").error()),
            "store error: no rows returned by a query that expected to return at least one row");

  EXPECT_TRUE(delete_workspace_row(runtime(), "ws1"));
  // A second delete finds no row and gives NotFound.
  EXPECT_TRUE(delete_workspace_row(runtime(), "ws1").error().is<ipc_error::NotFound>());
}

TEST_F(WorkspaceRecordTest, RootClaimConflictsOnRowOrFolder) {
  // A row whose payload no longer reads still holds its id.
  put_row("held", "{}");
  // Conflict comes before any folder is made, so nothing appears on disk.
  EXPECT_TRUE(claim_workspace_root(runtime(), root_of("held"), "held").error().is<ipc_error::Conflict>());
  EXPECT_FALSE(fs::exists(root_of("held")));

  fs::create_directories(root_of("leftover"));
  // A folder already on disk conflicts even when no row exists.
  EXPECT_TRUE(claim_workspace_root(runtime(), root_of("leftover"), "leftover").error().is<ipc_error::Conflict>());

  // A successful claim leaves an empty root folder, and claiming it again conflicts.
  ASSERT_TRUE(claim_workspace_root(runtime(), root_of("fresh"), "fresh"));
  EXPECT_TRUE(fs::is_directory(root_of("fresh")));
  EXPECT_TRUE(fs::is_empty(root_of("fresh")));
  EXPECT_TRUE(claim_workspace_root(runtime(), root_of("fresh"), "fresh").error().is<ipc_error::Conflict>());

  // The filesystem root has no parent to create under, so the claim fails with this message.
  EXPECT_EQ(message_of(claim_workspace_root(runtime(), "/", "x").error()), "workspace root has no parent");
  testing::write_file(in("plain-file"), "x");
  // The parent path runs through a plain file, so creating the directories fails with the system's
  // "Not a directory" text.
  EXPECT_EQ(message_of(claim_workspace_root(runtime(), in("plain-file") / "ws", "ws").error()),
            "create workspaces root: Not a directory");
}

TEST_F(WorkspaceRecordTest, WorkspaceRoots) {
  EXPECT_EQ(*workspace_root_for(runtime(), "ws1"), root_of("ws1"));
  // The id is checked with the segment rules, and "a.b" contains a dot.
  EXPECT_TRUE(workspace_root_for(runtime(), "a.b").error().is<ipc_error::Forbidden>());

  WorkspaceRecord copy_in{"ws1", "", "active", managed_, "c1", "c1", WorkspaceSourceModeDto::CopyIn};
  // A copy-in root is the parent of managed_path. A trailing slash gives the same root, and "/"
  // has no parent to return.
  EXPECT_EQ(*workspace_root_for_record(runtime(), copy_in), root_of("ws1"));
  copy_in.managed_path = managed_.string() + "/";
  EXPECT_EQ(*workspace_root_for_record(runtime(), copy_in), root_of("ws1"));
  copy_in.managed_path = "/";
  EXPECT_EQ(message_of(workspace_root_for_record(runtime(), copy_in).error()), "workspace managed source has no parent");

  // The version store of an in-place workspace never lies in the user's folder.
  WorkspaceRecord in_place{"mine", "", "active", in("user-folder"), "c1", "c1", WorkspaceSourceModeDto::ReferenceInPlace};
  // The root comes from the workspace id ("mine"), not from the user's folder.
  EXPECT_EQ(*workspace_root_for_record(runtime(), in_place), root_of("mine"));
}

TEST(WorkspaceText, InvalidSequencesBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // The rows follow the maximal-subpart rule. E2 82 is a valid prefix cut short, so it becomes one
  // replacement. After ED the byte A0 is not allowed, so each of the three bytes is replaced. F0
  // 9F 98 ends early and becomes one replacement. C0 can never start a sequence, so C0 AF becomes
  // two.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"a\xE2\x82"
       "b",
       "a" + r + "b"},              // a truncated three-byte sequence is one replacement
      {"\xED\xA0\x80", r + r + r},  // a surrogate: the second byte already does not fit
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(std::filesystem::path(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace vandrels::desktop::ipc
