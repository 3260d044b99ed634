// The adoption preview on real folders and repositories: what it decides for each state, how it
// finds the workspace that already manages a folder, and that looking changes nothing and runs
// nothing the folder names.
#include "ipc/workspaces/workspace_adoption.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/record.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::git_run;
using testing::listing;
using testing::make_repo;
using testing::write_file;
using Mode = WorkspaceSourceModeDto;

class AdoptionPreviewTest : public testing::RuntimeFixture {
 protected:
  std::expected<WorkspaceAdoptionPreviewResp, IpcErrorDto> preview(const fs::path& path, Mode mode = Mode::CopyIn) {
    return preview_workspace_adoption(runtime(), {path.string(), mode});
  }
  std::string preview_json(const fs::path& path, Mode mode = Mode::CopyIn) {
    auto resp = preview(path, mode);
    return resp ? base::to_json_text(*resp) : "error " + debug_form(resp.error());
  }
};

std::string expected_json(const std::string& decision, const std::string& reason, bool is_git, int count,
                          const std::string& reopen_id = "null", const std::string& reopen_name = "null",
                          bool marker = false) {
  return R"({"decision":")" + decision + R"(","blockedReason":)" + reason + R"(,"isGit":)" + (is_git ? "true" : "false") +
         R"(,"hasWorkspaceMarker":)" + (marker ? "true" : "false") + R"(,"quarantinedConnectionCount":)" +
         std::to_string(count) + R"(,"reopenWorkspaceId":)" + reopen_id + R"(,"reopenDisplayName":)" + reopen_name +
         R"(,"uiState":"success"})";
}

TEST_F(AdoptionPreviewTest, DecisionForEachFolderStateAndMode) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    Mode mode;
    std::string expected;
  };
  auto clean_with_remotes = [](const fs::path& dir) {
    make_repo(dir, {{"a.txt", "a\n"}});
    git(dir, {"remote", "add", "origin", "https://user:secret@example.invalid/a.git"});
    git(dir, {"remote", "add", "upstream", "https://example.invalid/b.git"});
  };
  auto merging = [](const fs::path& dir) {
    make_repo(dir, {{"a.txt", "base\n"}});
    git(dir, {"checkout", "-q", "-b", "other"});
    write_file(dir / "a.txt", "other\n");
    git(dir, {"commit", "-q", "-am", "other"});
    git(dir, {"checkout", "-q", "main"});
    write_file(dir / "a.txt", "main\n");
    git(dir, {"commit", "-q", "-am", "main"});
    EXPECT_FALSE(git_run(dir, {"merge", "other"}).status.success());  // a conflict leaves the merge under way
  };
  auto unborn = [](const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
  };
  auto detached_and_dirty = [](const fs::path& dir) {
    make_repo(dir, {{"a.txt", "a\n"}});
    git(dir, {"checkout", "-q", "--detach"});
    write_file(dir / "a.txt", "changed\n");
  };
  auto untracked_only = [](const fs::path& dir) {
    make_repo(dir, {{"a.txt", "a\n"}});
    write_file(dir / "new.txt", "n\n");
  };
  auto plain = [](const fs::path& dir) { write_file(dir / "notes.txt", "n\n"); };
  const Case cases[] = {
      {"clean-copy", clean_with_remotes, Mode::CopyIn, expected_json("ready-safe-copy", "null", true, 2)},
      {"clean-in-place", clean_with_remotes, Mode::ReferenceInPlace, expected_json("ready-use-in-place", "null", true, 2)},
      {"merging", merging, Mode::CopyIn, expected_json("blocked", R"("operation-in-progress")", true, 0)},
      {"unborn", unborn, Mode::ReferenceInPlace, expected_json("blocked", R"("unborn-head")", true, 0)},
      {"detached", detached_and_dirty, Mode::CopyIn, expected_json("blocked", R"("detached-head")", true, 0)},
      {"untracked", untracked_only, Mode::CopyIn, expected_json("blocked", R"("dirty-worktree")", true, 0)},
      {"plain-copy", plain, Mode::CopyIn, expected_json("ready-safe-copy", "null", false, 0)},
      {"plain-in-place", plain, Mode::ReferenceInPlace, expected_json("ready-use-in-place", "null", false, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = in(c.name);
    c.make(dir);
    auto before = listing(dir);
    EXPECT_EQ(preview_json(dir, c.mode), c.expected);
    // Looking twice gives the same answer and leaves every byte of the folder, .git included.
    EXPECT_EQ(preview_json(dir, c.mode), c.expected);
    EXPECT_EQ(listing(dir), before);
  }
}

TEST_F(AdoptionPreviewTest, FindsTheActiveWorkspaceThatManagesTheFolder) {
  write_file(in("src") / "a.txt", "a");
  ASSERT_TRUE(create_workspace_with_source_mode(runtime(), "ws-b", "Second", in("src"), Mode::CopyIn));
  ASSERT_TRUE(create_workspace_with_source_mode(runtime(), "ws-a", "First", in("src"), Mode::CopyIn));
  // Both record the folder; the smaller id is reported.
  EXPECT_EQ(preview_json(in("src")), expected_json("reopen", "null", false, 0, R"("ws-a")", R"("First")"));
  EXPECT_EQ(preview_json(in("src"), Mode::ReferenceInPlace),
            expected_json("reopen", "null", false, 0, R"("ws-a")", R"("First")"));

  // Archived workspaces are not searched.
  ASSERT_TRUE(update_workspace_state(runtime(), "ws-a", kWorkspaceStateActive, kWorkspaceStateArchived));
  ASSERT_TRUE(update_workspace_state(runtime(), "ws-b", kWorkspaceStateActive, kWorkspaceStateArchived));
  EXPECT_EQ(preview_json(in("src")), expected_json("ready-safe-copy", "null", false, 0));

  // A row without a recorded source matches through its managed path only: the folder it
  // manages reopens, the folder it came from does not.
  write_file(in("own") / "b.txt", "b");
  fs::create_directories(store() / "workspaces" / "ws-c");
  ASSERT_TRUE(finalize_workspace_registration(runtime(), "ws-c", "In place", store() / "workspaces" / "ws-c", in("own"),
                                              Mode::ReferenceInPlace, std::nullopt));
  EXPECT_EQ(preview_json(in("own")), expected_json("reopen", "null", false, 0, R"("ws-c")", R"("In place")"));
}

TEST_F(AdoptionPreviewTest, MarkerAndRefusedPaths) {
  fs::create_directories(in("marked") / ".vandrel");
  write_file(in("marker-file") / ".vandrel", "not a folder");
  EXPECT_EQ(preview_json(in("marked")), expected_json("ready-safe-copy", "null", false, 0, "null", "null", true));
  EXPECT_EQ(preview_json(in("marker-file")), expected_json("ready-safe-copy", "null", false, 0));

  write_file(in("file.txt"), "x");
  fs::create_symlink(in("marked"), in("link"));
  fs::create_directories(store() / "inner");
  struct Case {
    fs::path path;
    IpcErrorDto error;
  };
  const Case cases[] = {
      {store(), IpcErrorDto::forbidden()},
      {store() / "inner", IpcErrorDto::forbidden()},
      {temp_.path(), IpcErrorDto::forbidden()},  // holds the store
      {"relative/path", IpcErrorDto::forbidden()},
      {in("marked") / ".." / "marked", IpcErrorDto::forbidden()},
      {in("link"), IpcErrorDto::forbidden()},
      {in("file.txt"), IpcErrorDto::not_found()},
      {in("missing"), IpcErrorDto::not_found()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto resp = preview(c.path);
    ASSERT_FALSE(resp);
    EXPECT_EQ(debug_form(resp.error()), debug_form(c.error));
  }
}

TEST_F(AdoptionPreviewTest, AHostileRepositoryConfigurationRunsNothing) {
  const fs::path marker = temp_ / "ran";
  testing::make_hostile_repo(in("hostile"), marker);
  for (Mode mode : {Mode::CopyIn, Mode::ReferenceInPlace}) {
    auto resp = preview(in("hostile"), mode);
    ASSERT_TRUE(resp) << debug_form(resp.error());
    EXPECT_TRUE(resp->is_git);
  }
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
