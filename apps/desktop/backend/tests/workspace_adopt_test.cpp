// Adopting existing folders end to end on real repositories and a real store: safe copies,
// use in place, the choices for a folder that is already a workspace, and what a failure
// leaves behind (in the store and in the user's folder).
#include "ipc/workspaces/workspace_adopt.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <mutex>

#include "ipc/workspaces/workspace_adoption.hpp"
#include "ipc/workspaces/workspace_git.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::entries_of;
using testing::git;
using testing::listing;
using testing::make_repo;
using testing::read_file;
using testing::write_file;
using Mode = WorkspaceSourceModeDto;
using Resolution = WorkspaceReopenResolutionDto;

constexpr const char* kAlreadyPrepared =
    "This folder was already prepared for a workspace with this name. Pick a different workspace name, or open the existing "
    "workspace from the Library.";

std::map<std::string, std::string> without_reflogs(std::map<std::string, std::string> entries) {
  std::erase_if(entries, [](const auto& entry) { return entry.first.starts_with(".git/logs"); });
  return entries;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class AdoptTest : public testing::RuntimeFixture {
 protected:
  std::expected<WorkspaceAdoptResp, IpcErrorDto> adopt(const std::string& id, const fs::path& source, Mode mode,
                                                       std::optional<Resolution> reopen = std::nullopt,
                                                       const std::string& name = "Adopted") {
    return adopt_workspace(nullptr, runtime(), {id, name, source.string(), mode, reopen});
  }
  std::string error_text(const std::expected<WorkspaceAdoptResp, IpcErrorDto>& r) {
    if (r) return "ok";
    return r.error().internal_message().empty() ? debug_form(r.error()) : r.error().internal_message();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto rows = list_workspace_rows(runtime());
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& row : *rows) out.push_back(row.workspace_id);
    return out;
  }
  std::string refs(const fs::path& repo) { return git(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}); }
};

TEST_F(AdoptTest, SafeCopyOfARepositoryLeavesItAloneAndCannotPushIntoIt) {
  make_repo(in("repo"), {{"a.txt", "a\n"}, {".gitignore", "build/\n"}});
  git(in("repo"), {"remote", "add", "upstream", "https://example.invalid/x.git"});
  const auto files_before = listing(in("repo"), /*skip_git=*/true);
  const std::string refs_before = refs(in("repo"));

  auto adopted = adopt("copy1", in("repo"), Mode::CopyIn);
  ASSERT_TRUE(adopted) << error_text(adopted);
  EXPECT_EQ(adopted->outcome, WorkspaceAdoptOutcomeDto::CreatedSafeCopy);
  const fs::path copy = root_of("copy1") / "source";
  EXPECT_EQ(adopted->workspace.managed_path, copy.string());
  EXPECT_EQ(adopted->workspace.source_mode, Mode::CopyIn);

  EXPECT_EQ(listing(in("repo"), true), files_before);
  EXPECT_EQ(refs(in("repo")), refs_before);
  // The copy: the user's remotes are not carried over, origin fetches from the folder and has
  // no push transport; the scaffold does not make it dirty.
  EXPECT_EQ(trimmed(git(copy, {"remote"})), "origin");
  EXPECT_EQ(trimmed(git(copy, {"remote", "get-url", "origin"})), "file://" + in("repo").string());
  EXPECT_EQ(trimmed(git(copy, {"remote", "get-url", "--push", "origin"})), std::string(kDisabledPushUrl));
  EXPECT_EQ(git(copy, {"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_EQ(read_file(copy / ".vandrel" / "settings.toml"), "schema_version = 1\nworkspace_id = \"copy1\"\n");
  EXPECT_EQ(read_file(copy / ".gitignore"), "build/\n");
  EXPECT_FALSE(testing::git_run(copy, {"push", "origin", "HEAD:refs/heads/evil"}).status.success());
  EXPECT_EQ(refs(in("repo")), refs_before);

  auto again = preview_workspace_adoption(runtime(), {in("repo").string(), Mode::CopyIn});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->decision, WorkspaceAdoptionDecisionDto::Reopen);
  EXPECT_EQ(again->reopen_workspace_id, "copy1");
}

TEST_F(AdoptTest, SafeCopyClonesTheFolderNamedNotOneItsNameDecodesTo) {
  make_repo(in("xAy"), {{"decoy.txt", "wrong folder\n"}});
  make_repo(in("x%41y"), {{"chosen.txt", "right folder\n"}});
  auto adopted = adopt("pct", in("x%41y"), Mode::CopyIn);
  ASSERT_TRUE(adopted) << error_text(adopted);
  const fs::path copy = root_of("pct") / "source";
  EXPECT_TRUE(fs::exists(copy / "chosen.txt"));
  EXPECT_FALSE(fs::exists(copy / "decoy.txt"));
  EXPECT_EQ(trimmed(git(copy, {"remote", "get-url", "origin"})), "file://" + in("x%2541y").string());
}

TEST_F(AdoptTest, SafeCopyOfAPlainFolderGetsAFirstCommitAndStaysClean) {
  write_file(in("plain") / "notes.txt", "n\n");
  write_file(in("plain") / "deep" / ".git" / "config", "nested repository data\n");
  write_file(in("plain") / ".vandrels" / "cache", "app state\n");
  auto adopted = adopt("plain1", in("plain"), Mode::CopyIn);
  ASSERT_TRUE(adopted) << error_text(adopted);
  const fs::path copy = root_of("plain1") / "source";
  EXPECT_FALSE(fs::exists(copy / "deep" / ".git"));
  EXPECT_EQ(read_file(copy / "notes.txt"), "n\n");
  EXPECT_EQ(trimmed(git(copy, {"log", "--format=%s"})), "Imported original source");
  EXPECT_EQ(trimmed(git(copy, {"ls-files"})), "notes.txt");
  EXPECT_EQ(git(copy, {"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_EQ(read_file(copy / ".git" / "info" / "exclude").find(".vandrel/\n.vandrels/\n") != std::string::npos, true);
  EXPECT_EQ(trimmed(git(copy, {"remote", "get-url", "--push", "origin"})), std::string(kDisabledPushUrl));
  // Nothing was written into the user's folder.
  EXPECT_EQ(entries_of(in("plain")), (std::vector<std::string>{".vandrels", "deep", "notes.txt"}));
}

TEST_F(AdoptTest, ResolutionForAFolderThatIsAlreadyAWorkspace) {
  make_repo(in("managed"), {{"a.txt", "a\n"}});
  make_repo(in("free"), {{"b.txt", "b\n"}});
  ASSERT_TRUE(adopt("ws1", in("managed"), Mode::CopyIn, std::nullopt, "Managed"));

  struct Case {
    const char* folder;
    std::optional<Resolution> reopen;
    Mode mode;
    const char* id;
    std::string answer;  // "outcome:<id>" or the error text
  };
  const Case cases[] = {
      {"free", Resolution::OpenExisting, Mode::CopyIn, "n1",
       "The workspace you chose to open is no longer available for this folder. Check the folder again to see the current "
       "choices."},
      {"free", Resolution::DuplicateAsNew, Mode::CopyIn, "n2", "created-safe-copy:n2"},
      {"managed", Resolution::OpenExisting, Mode::ReferenceInPlace, "other", "reopened:ws1"},
      {"managed", std::nullopt, Mode::CopyIn, "n3",
       "This folder is already a workspace here. Choose whether to open the existing workspace or make a separate copy."},
      {"managed", Resolution::DuplicateAsNew, Mode::CopyIn, "n4", "created-safe-copy:n4"},
      {"managed", Resolution::DuplicateAsNew, Mode::ReferenceInPlace, "n5",
       "This folder is already a workspace here, so a duplicate must be a safe copy. Choose Keep a safe copy, or open the "
       "existing workspace."},
      {"managed", Resolution::DuplicateAsNew, Mode::CopyIn, "ws1", "Conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.id);
    auto r = adopt(c.id, in(c.folder), c.mode, c.reopen, "Other name");
    std::string answer = r ? base::to_json(r->outcome).as_string() + ":" + r->workspace.workspace_id : error_text(r);
    EXPECT_EQ(answer, c.answer);
    if (r && r->outcome == WorkspaceAdoptOutcomeDto::Reopened) {
      EXPECT_EQ(r->workspace.display_name, "Managed");
    }
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"n2", "n4", "ws1"}));
  EXPECT_EQ(entries_of(store() / "workspaces"), (std::vector<std::string>{"n2", "n4", "ws1"}));
  // In place still needs a resolution once the folder is a workspace.
  EXPECT_EQ(error_text(adopt("n6", in("managed"), Mode::ReferenceInPlace)),
            "This folder is already a workspace here. Choose whether to open the existing workspace or make a separate copy.");
}

// What a user is expected to get wrong is answered with its own kind, on the wire as the page
// reads it; where the answer is Internal, it is the sentence that tells the user what to do.
TEST_F(AdoptTest, ExpectedMistakesAnswerTheirOwnKindAndWriteNothing) {
  make_repo(in("live"), {{"a.txt", "a\n"}});
  make_repo(in("copied"), {{"b.txt", "b\n"}});
  make_repo(in("dirty"), {{"c.txt", "c\n"}});
  write_file(in("dirty") / "c.txt", "edited\n");
  write_file(in("plain") / "n.txt", "n");
  write_file(in("a-file"), "x");
  ASSERT_TRUE(adopt("live", in("live"), Mode::ReferenceInPlace));
  ASSERT_TRUE(adopt("copied", in("copied"), Mode::CopyIn));
  const auto workspaces_before = entries_of(store() / "workspaces");
  const auto folders_before = listing(temp_ / "in");

  const std::string already =
      R"({"kind":"internal","message":"This folder is already a workspace here. Choose whether to open the existing )"
      R"(workspace or make a separate copy."})";
  const std::string duplicate_in_place =
      R"({"kind":"internal","message":"This folder is already a workspace here, so a duplicate must be a safe copy. )"
      R"(Choose Keep a safe copy, or open the existing workspace."})";
  const std::string dirty = base::to_text(base::to_json(
      IpcErrorDto::internal(std::string(adoption_gap_message(contracts::AdoptionGapReason::DirtyWorktree)))));
  struct Case {
    const char* name;
    fs::path source;
    Mode mode;
    std::optional<Resolution> reopen;
    const char* id;
    std::string answer;
  };
  const Case cases[] = {
      {"relative source", "in/plain", Mode::CopyIn, std::nullopt, "n1", R"({"kind":"forbidden"})"},
      {"relative source in place", "plain", Mode::ReferenceInPlace, std::nullopt, "n1", R"({"kind":"forbidden"})"},
      {"source with ..", in("plain") / ".." / "plain", Mode::ReferenceInPlace, std::nullopt, "n1", R"({"kind":"forbidden"})"},
      {"missing source", in("missing"), Mode::ReferenceInPlace, std::nullopt, "n1", R"({"kind":"notFound"})"},
      {"source is a file", in("a-file"), Mode::CopyIn, std::nullopt, "n1", R"({"kind":"notFound"})"},
      {"a workspace's managed copy in place", root_of("copied") / "source", Mode::ReferenceInPlace, std::nullopt, "n1",
       R"({"kind":"forbidden"})"},
      {"in place, already a workspace in place", in("live"), Mode::ReferenceInPlace, std::nullopt, "n1", already},
      {"in place, already a workspace as a copy", in("copied"), Mode::ReferenceInPlace, std::nullopt, "n1", already},
      {"duplicate in place", in("live"), Mode::ReferenceInPlace, Resolution::DuplicateAsNew, "n1", duplicate_in_place},
      {"dirty repository in place", in("dirty"), Mode::ReferenceInPlace, std::nullopt, "n1", dirty},
      {"dirty repository as a copy", in("dirty"), Mode::CopyIn, std::nullopt, "n1", dirty},
      {"workspace id in use", in("plain"), Mode::ReferenceInPlace, std::nullopt, "live", R"({"kind":"conflict"})"},
      {"workspace id not a folder name", in("plain"), Mode::ReferenceInPlace, std::nullopt, "a.b", R"({"kind":"forbidden"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = adopt(c.id, c.source, c.mode, c.reopen);
    ASSERT_FALSE(r) << base::to_json(r->outcome).as_string();
    EXPECT_EQ(base::to_text(base::to_json(r.error())), c.answer);
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"copied", "live"}));
  EXPECT_EQ(entries_of(store() / "workspaces"), workspaces_before);
  EXPECT_EQ(listing(temp_ / "in"), folders_before) << "no chosen folder was touched";
}

TEST_F(AdoptTest, InPlacePutsTheFolderOnItsOwnBranchWithTheScaffold) {
  make_repo(in("repo"), {{"a.txt", "a\n"}, {".gitignore", "/.vandrel/local"}});
  auto adopted = adopt("live", in("repo"), Mode::ReferenceInPlace);
  ASSERT_TRUE(adopted) << error_text(adopted);
  EXPECT_EQ(adopted->outcome, WorkspaceAdoptOutcomeDto::AdoptedInPlace);
  EXPECT_EQ(adopted->workspace.managed_path, in("repo").string());
  EXPECT_EQ(trimmed(git(in("repo"), {"symbolic-ref", "HEAD"})), "refs/heads/vandrels/live");
  EXPECT_EQ(read_file(in("repo") / ".gitignore"), "/.vandrel/local\n.vandrel/local/\n.vandrel/settings.local.toml\n");
  EXPECT_EQ(read_file(in("repo") / ".vandrel" / "settings.local.toml"),
            "# Local machine state for this workspace. Secret values stay under .vandrel/local/.\n");
  for (const char* dir : {"local", "dashboards", "rules", "vandrels"}) EXPECT_TRUE(fs::is_directory(in("repo") / ".vandrel" / dir));
  // The workspace root holds only the version store.
  EXPECT_FALSE(fs::exists(root_of("live") / "source"));

  // A plain folder becomes a repository on the branch.
  write_file(in("plain") / "n.txt", "n");
  ASSERT_TRUE(adopt("live2", in("plain"), Mode::ReferenceInPlace));
  EXPECT_EQ(trimmed(git(in("plain"), {"symbolic-ref", "HEAD"})), "refs/heads/vandrels/live2");
}

TEST_F(AdoptTest, AnExistingBranchIsRefusedAndLeavesNothing) {
  make_repo(in("repo"), {{"a.txt", "a\n"}});
  git(in("repo"), {"branch", "vandrels/taken"});
  const auto before = listing(in("repo"));
  auto refused = adopt("taken", in("repo"), Mode::ReferenceInPlace);
  EXPECT_EQ(error_text(refused), kAlreadyPrepared);
  EXPECT_EQ(listing(in("repo")), before);
  EXPECT_FALSE(fs::exists(root_of("taken")));
  EXPECT_TRUE(ids().empty());
}

TEST_F(AdoptTest, AFailingRegistrationLeavesNoRootAndUndoesTheFolderChanges) {
  make_repo(in("repo"), {{"a.txt", "a\n"}});
  write_file(in("plain") / "n.txt", "n");
  const auto repo_before = listing(in("repo"));
  const auto plain_before = listing(in("plain"));
  struct Case {
    const char* folder;
    Mode mode;
  };
  const Case cases[] = {{"repo", Mode::ReferenceInPlace}, {"plain", Mode::ReferenceInPlace}, {"repo", Mode::CopyIn},
                        {"plain", Mode::CopyIn}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.mode == Mode::CopyIn ? " copy" : " in place"));
    {
      base::fault::ScopedPlan plan({{base::fault::Op::write, 1, ENOSPC}});
      auto failed = adopt("boom", in(c.folder), c.mode);
      ASSERT_FALSE(failed);
      EXPECT_GE(plan.injected(), 1u);
    }
    EXPECT_TRUE(entries_of(store() / "workspaces").empty());
    EXPECT_TRUE(ids().empty());
    // Everything but the reflogs, which keep a trace of the switch and its undo.
    EXPECT_EQ(without_reflogs(listing(in("repo"))), without_reflogs(repo_before));
    EXPECT_EQ(listing(in("plain")), plain_before);
  }
  // The folder is as it was, so a retry works.
  ASSERT_TRUE(adopt("boom", in("repo"), Mode::ReferenceInPlace));
}

TEST_F(AdoptTest, ImportFailuresBecomeUserTexts) {
  make_repo(in("dirty"), {{"a.txt", "a\n"}});
  write_file(in("dirty") / "a.txt", "changed\n");
  // The gap is found before the id is looked at.
  EXPECT_EQ(error_text(adopt("not a safe id", in("dirty"), Mode::CopyIn)),
            std::string(adoption_gap_message(contracts::AdoptionGapReason::DirtyWorktree)));

  write_file(in("linked") / "a.txt", "a");
  fs::create_symlink("/etc/hostname", in("linked") / "escape");
  EXPECT_EQ(error_text(adopt("lnk", in("linked"), Mode::CopyIn)),
            "This folder contains links that point outside it, which can't be copied safely. Remove them or choose a different "
            "folder.");
  EXPECT_FALSE(fs::exists(root_of("lnk")));

  struct Case {
    std::string error;
    std::string text;
  };
  const Case cases[] = {
      {"adoption gap: UnbornHead", std::string(adoption_gap_message(contracts::AdoptionGapReason::UnbornHead))},
      {"destination must not equal or live under source: source=/a destination=/a/b",
       "The chosen folder overlaps the app's own storage. Choose a folder outside it."},
      {"worktree is dirty: /a", std::string(adoption_gap_message(contracts::AdoptionGapReason::DirtyWorktree))},
      {"branch already exists: vandrels/x", kAlreadyPrepared},
      {"git clone failed: ", "This folder could not be opened as a workspace: git clone failed: "},
  };
  for (const Case& c : cases) EXPECT_EQ(workspace_import_error_message({c.error}), c.text);
}

TEST_F(AdoptTest, ImportRuntimeRules) {
  write_file(in("src") / "a.txt", "a");
  const std::string src = in("src").string();
  auto run = [&](WorkspaceImportRequest request) {
    auto report = apply_workspace_import(std::move(request));
    return report ? std::string("ok") : report.error().text;
  };
  using namespace contracts::adoption_plan;
  fs::create_directories(in("exists") / ".git");
  fs::create_directories(in("busy"));
  const struct {
    WorkspaceImportRequest request;
    std::string answer;
  } cases[] = {
      {{"w", in("src"), std::nullopt, Reopen{}}, "reopen is handled by the caller"},
      {{"w", in("src"), std::nullopt, Gap{contracts::AdoptionGapReason::DetachedHead}}, "adoption gap: DetachedHead"},
      {{"w", in("src"), std::nullopt, SafeCopy{src}}, "safe-copy requires a managed path"},
      {{"w", in("src"), in("dst"), SafeCopy{in("exists").string()}},
       "safe-copy source mismatch: plan=" + in("exists").string() + " request=" + src},
      {{"w", "relative", in("dst"), SafeCopy{src}}, "unsafe path: relative"},
      {{"w", in("src") / "a.txt", in("dst"), SafeCopy{src}}, "source path does not exist: " + src + "/a.txt"},
      {{"w", in("src"), in("src") / "inner", SafeCopy{src}},
       "destination must not equal or live under source: source=" + src + " destination=" + src + "/inner"},
      {{"w", in("src"), in("exists"), SafeCopy{src}}, "destination contains .git and would be clobbered: " + in("exists").string()},
      {{"w", in("src"), in("busy"), SafeCopy{src}}, "destination already exists: " + in("busy").string()},
      {{"w", in("src"), std::nullopt, UseInPlace{"-x", {}}}, "unsafe branch name: -x"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.answer);

  for (const char* branch : {"a b", "-a", "a..b", "a//b", "a/", "a.lock", " ", "a:b", "a~1", "a^", "a[b", "a\\b", "a*", "a?"})
    EXPECT_FALSE(safe_adoption_branch(branch)) << branch;
  for (const char* branch : {"vandrels/ws-1", "main", "a.b/c_d"}) EXPECT_TRUE(safe_adoption_branch(branch)) << branch;
  EXPECT_FALSE(fs::exists(in("src") / ".git"));
  EXPECT_FALSE(fs::exists(in("src") / ".vandrel"));
}

TEST_F(AdoptTest, ScaffoldIsIdempotentAndNeverFollowsALink) {
  write_file(in("r") / ".gitignore", "keep");
  ASSERT_TRUE(materialize_vandrel_dir(in("r"), "w", nullptr));
  const auto once = listing(in("r"));
  EXPECT_EQ(read_file(in("r") / ".gitignore"), "keep\n.vandrel/local/\n.vandrel/settings.local.toml\n");
  const auto stamp = fs::last_write_time(in("r") / ".gitignore");
  ASSERT_TRUE(materialize_vandrel_dir(in("r"), "other", nullptr));
  EXPECT_EQ(listing(in("r")), once);
  EXPECT_EQ(fs::last_write_time(in("r") / ".gitignore"), stamp);

  // A link where a scaffold entry goes is refused, and what it points at is untouched.
  fs::create_directories(in("outside"));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string linked;
  };
  const Case cases[] = {
      {"dir", [&](const fs::path& r) { fs::create_directory_symlink(in("outside"), r / ".vandrel"); }, ".vandrel"},
      {"subdir",
       [&](const fs::path& r) {
         fs::create_directories(r / ".vandrel");
         fs::create_directory_symlink(in("outside"), r / ".vandrel" / "rules");
       },
       ".vandrel/rules"},
      {"settings",
       [&](const fs::path& r) {
         fs::create_directories(r / ".vandrel");
         fs::create_symlink(in("outside") / "settings.toml", r / ".vandrel" / "settings.toml");
       },
       ".vandrel/settings.toml"},
      {"gitignore", [&](const fs::path& r) { fs::create_symlink(in("outside") / "ignore", r / ".gitignore"); }, ".gitignore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path r = in(std::string("planted-") + c.name);
    fs::create_directories(r);
    c.plant(r);
    auto written = materialize_vandrel_dir(r, "w", nullptr);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "symlink is not allowed: " + (r / c.linked).string());
    EXPECT_TRUE(entries_of(in("outside")).empty());
  }
}

TEST_F(AdoptTest, AHostileRepositoryConfigurationRunsNothingWhenAdopted) {
  const fs::path marker = temp_ / "ran";
  testing::make_hostile_repo(in("copy-me"), marker);
  auto copied = adopt("hostile-copy", in("copy-me"), Mode::CopyIn);
  ASSERT_TRUE(copied) << error_text(copied);
  testing::make_hostile_repo(in("use-me"), marker);
  auto in_place = adopt("hostile-live", in("use-me"), Mode::ReferenceInPlace);
  ASSERT_TRUE(in_place) << error_text(in_place);
  EXPECT_FALSE(fs::exists(marker));
}

// The four commands as the page calls them: through the registry and dispatcher, watching the
// events the application receives.
class AdoptionCommandsTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    app_->mount_events(registry_->events());
    app_->manage(runtime_);
    app_->add_target([this](std::string_view name, const base::Json& payload) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(name) + " " + base::to_text(payload));
    });
  }
  void TearDown() override { pool_.shutdown(); }

  std::string call(const std::string& command, const std::string& payload) {
    std::promise<std::string> answered;
    auto future = answered.get_future();
    webview::Invocation invocation{command, webview::Payload{base::parse_json(payload).value()},
                                   webview::Responder([&](bool ok, base::Json value) {
                                     answered.set_value((ok ? "ok " : "err ") + base::to_text(value));
                                   }),
                                   {}};
    EXPECT_TRUE(dispatcher_.dispatch(std::move(invocation)));
    return future.get();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

  std::shared_ptr<CommandRegistry> registry_ = ipc_builder();
  webview::AppHandle app_ = webview::App::create();
  base::TaskPool pool_{"adoption-commands", 2};
  Dispatcher dispatcher_{registry_, app_, pool_};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(AdoptionCommandsTest, EventsOnlyWhenAWorkspaceIsCreated) {
  const std::string created_event =
      R"(workspaceRuntimeEvent {"kind":"workspace_list_changed","workspaceId":"ID","runId":null,"detail":"Workspace created"})";
  auto event_for = [&](const std::string& id) {
    std::string e = created_event;
    return e.replace(e.find("ID"), 2, id);
  };
  EXPECT_TRUE(call("workspace_start_from_list", "{}").starts_with(R"(ok {"candidates":[{"id":"empty")"));
  const std::string quick = call("workspace_create_quick_start", R"({"req":["qs","Quick",")" + in("").string() + R"(","empty"]})");
  EXPECT_TRUE(quick.starts_with(R"(ok {"workspace":{"workspaceId":"qs","displayName":"Quick")")) << quick;
  EXPECT_EQ(seen(), std::vector<std::string>{event_for("qs")});

  const std::string folder = (in("Quick")).string();
  EXPECT_EQ(call("workspace_adoption_preview", R"({"req":{"sourcePath":")" + folder + R"(","sourceMode":"copy-in"}})"),
            R"(ok {"decision":"reopen","blockedReason":null,"isGit":false,"hasWorkspaceMarker":true,)"
            R"("quarantinedConnectionCount":0,"reopenWorkspaceId":"qs","reopenDisplayName":"Quick","uiState":"success"})");
  EXPECT_EQ(call("workspace_adoption_preview", R"({"req":{"sourcePath":")" + folder + R"("}})"),
            "err \"invalid args `req` for command `workspace_adoption_preview`: missing field `sourceMode`\"");
  const std::string reopened = call("workspace_adopt", R"({"req":{"workspaceId":"x","displayName":"X","sourcePath":")" + folder +
                                                           R"(","sourceMode":"copy-in","reopen":"open-existing"}})");
  EXPECT_TRUE(reopened.find(R"("outcome":"reopened","uiState":"success"})") != std::string::npos) << reopened;
  const std::string duplicate = call("workspace_adopt", R"({"req":{"workspaceId":"dup","displayName":"D","sourcePath":")" +
                                                            folder + R"(","sourceMode":"copy-in","reopen":"duplicate-as-new"}})");
  EXPECT_TRUE(duplicate.find(R"("outcome":"created-safe-copy","uiState":"success"})") != std::string::npos) << duplicate;
  EXPECT_EQ(seen(), std::vector<std::string>{event_for("dup")});
  EXPECT_EQ(call("workspace_adopt", R"({"req":{"workspaceId":"y","displayName":"Y","sourcePath":")" + folder +
                                        R"(","sourceMode":"copy-in","reopen":null}})"),
            R"(err {"kind":"internal","message":"This folder is already a workspace here. Choose whether to open the existing workspace or make a separate copy."})");
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace vandrels::desktop::ipc
