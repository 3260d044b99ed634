// The file tree, the preview, reveal and open, called as the page calls them: through the real
// registry and dispatcher, on a real workspace whose managed copy the tests fill and change.
#include "ipc/workspaces/workspace_browse.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <optional>

#include <fmt/format.h>

#include "../../../../libs/platform/tests/standin.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/platform/desktop.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// One reply as the responder received it: whether the command succeeded, and the reply value
// turned back into JSON text so that tests can compare exact strings, member order included.
struct Answer {
  bool ok = false;
  std::string json;
};

// Replaces PATH for the commands, which look the desktop programs up in this process's environment.
class ScopedPath {
 public:
  // Keeps the previous PATH, if there was one, and then replaces it with bin alone. Only programs
  // placed in bin can then be found by name.
  explicit ScopedPath(const fs::path& bin) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", bin.c_str(), 1);
  }
  // Puts the earlier PATH back, or unsets it if none was set, so that the next case starts from
  // the same environment.
  ~ScopedPath() {
    if (old_)
      ::setenv("PATH", old_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  // Empty when PATH was unset at construction, which tells "unset" apart from "set to an empty
  // string".
  std::optional<std::string> old_;
};

// Each test starts with one workspace "ws" created in copy-in mode. The fixture then deletes the
// seed file from the managed copy, so every test begins with an empty managed directory and sees
// only what it writes there itself.
class WorkspaceBrowseTest : public testing::RuntimeFixture {
 protected:
  // Registers runtime_ and pools_ with the same app handle that dispatcher_ was built with, before
  // any command is dispatched. The source folder gets one file before the workspace is created
  // from it, and that file is removed from the copy afterwards.
  void SetUp() override {
    RuntimeFixture::SetUp();
    app_->manage(runtime_);
    app_->manage(pools_);
    write_file(in("src") / "seed.txt", "seed");
    auto record = create_workspace_with_source_mode(runtime(), "ws", "Browse", in("src"), WorkspaceSourceModeDto::CopyIn);
    ASSERT_TRUE(record) << debug_form(record.error());
    managed_ = record->managed_path;
    fs::remove(managed_ / "seed.txt");
  }
  void TearDown() override { pool_.shutdown(); }

  // Wraps req as {"req": ...}, the form the page sends. future.get() blocks until the responder
  // has set the promise, so the promise captured by reference stays alive for as long as the
  // responder uses it. A command that never answers would leave the test waiting.
  Answer call(const std::string& command, const std::string& req) {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    webview::Invocation invocation{
        command, webview::Payload{base::parse_json(R"({"req":)" + req + "}").value()},
        webview::Responder([&](bool ok, base::Json value) { answered.set_value({ok, base::to_text(value)}); }), {}};
    EXPECT_TRUE(dispatcher_.dispatch(std::move(invocation)));
    return future.get();
  }

  template <class Resp>
  std::optional<Resp> answer_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    if (!answer.ok) return std::nullopt;
    auto decoded = base::from_json<Resp>(base::parse_json(answer.json).value());
    EXPECT_TRUE(decoded) << decoded.error().message;
    if (!decoded) return std::nullopt;
    return *decoded;
  }

  // Removes every entry inside the managed copy but keeps the directory itself, because the
  // workspace record still points at it.
  void clear_managed() {
    for (const auto& entry : fs::directory_iterator(managed_)) fs::remove_all(entry.path());
  }

  // Members are built in declaration order, so registry_, app_ and pool_ all exist before
  // dispatcher_ is constructed from them.
  std::shared_ptr<CommandRegistry> registry_ = ipc_builder();
  webview::AppHandle app_ = webview::App::create();
  std::shared_ptr<base::TaskPools> pools_ = std::make_shared<base::TaskPools>(2, 2);
  base::TaskPool pool_{"browse-commands", 2};
  Dispatcher dispatcher_{registry_, app_, pool_};
  fs::path managed_;
};

// Every node below the root in walk order, directories marked with a trailing "/".
void flatten(const FileTreeNodeDto& node, std::vector<std::string>& out) {
  for (const auto& child : node.children) {
    out.push_back(child.path + (child.kind == FileTreeNodeKindDto::Directory ? "/" : ""));
    flatten(child, out);
  }
}

// numbered("f", 3) gives f000, f001, f002. The three-digit padding makes byte order match numeric
// order, so these lists line up with the sorted tree.
std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(fmt::format("{}{:03}", prefix, i));
  return names;
}

// Each case rebuilds the managed copy, asks for the tree with the given limits, and then compares
// the flattened listing and the truncated flag.
TEST_F(WorkspaceBrowseTest, TreeOrderAndBudget) {
  struct Case {
    std::string name;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::string limits;  // JSON members after the workspace id
    std::vector<std::string> shown;
    bool truncated;
  };
  // Builds ten nested directories, each entry holding the full path: "l1", "l1/l2", and so on up
  // to "l1/l2/…/l10". The string deep accumulates each new level.
  std::vector<std::string> chain;
  std::string deep;
  for (int i = 1; i <= 10; ++i) chain.push_back(deep += (i > 1 ? "/l" : "l") + std::to_string(i));
  // The first `levels` nested directories, each with a trailing slash. The walk should show
  // exactly this many levels before it stops.
  auto chain_shown = [&](int levels) {
    std::vector<std::string> out;
    for (int i = 0; i < levels; ++i) out.push_back(chain[i] + "/");
    return out;
  };
  // Byte order puts "C" ahead of "a" and "A.md" ahead of "z.txt". With a budget of 2, depth-first
  // order spends it on "a/" and "a/x", so the root file "f" is cut and truncated is set. At depth
  // 1, children that would be hidden anyway do not count as cut, but a visible file below does.
  // Requests for 1000 entries or depth 100 are clamped to 256 and 8, and null limits fall back to
  // depth 4.
  const std::vector<Case> cases = {
      {"directories first, then bytes", {"b", "a", "C"}, {"z.txt", "A.md"}, "", {"C/", "a/", "b/", "A.md", "z.txt"}, false},
      {"first directory takes the budget", {"a"}, {"a/x", "f"}, R"(,"maxEntries":2)", {"a/", "a/x"}, true},
      {"depth 1, only hidden names below", {"d", "d/node_modules", "d/.git"}, {}, R"(,"maxDepth":1)", {"d/"}, false},
      {"depth 1, a file below", {"d", "d/node_modules", "d/.git"}, {"d/k"}, R"(,"maxDepth":1)", {"d/"}, true},
      {"300 files, budget clamped to 256", {}, numbered("f", 300), R"(,"maxEntries":1000)", numbered("f", 256), true},
      {"exactly the budget", {}, numbered("f", 256), R"(,"maxEntries":256)", numbered("f", 256), false},
      {"depth 100 is 8", chain, {}, R"(,"maxDepth":100)", chain_shown(8), true},
      {"null depth is 4", chain, {}, R"(,"maxDepth":null,"maxEntries":null)", chain_shown(4), true},
      {"empty root", {}, {}, "", {}, false},
      {"version store, git and packages hidden; dot files shown",
       {".vandrels/worktrees/t", ".git", "node_modules"},
       {".vandrels/worktrees/t/x", ".env"},
       "",
       {".env"},
       false},
      {"git and version store hidden in any case; names that only begin like them shown",
       {".Git", ".VANDRELS/worktrees", ".github"},
       {".github/ci.yml", ".gitignore", ".Git/config"},
       "",
       {".github/", ".github/ci.yml", ".gitignore"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the one workspace, so the previous case's files must go first.
    clear_managed();
    // create_directories also makes the parents, so "d/node_modules" creates "d" as well. Files
    // are written after the directories they sit in.
    for (const auto& d : c.dirs) fs::create_directories(managed_ / d);
    for (const auto& f : c.files) write_file(managed_ / f, "x");
    // An empty limits string leaves both limits at their defaults.
    auto resp = answer_of<WorkspaceFileTreeResp>(call("workspace_file_tree", R"({"workspaceId":"ws")" + c.limits + "}"));
    ASSERT_TRUE(resp);
    std::vector<std::string> shown;
    flatten(resp->root, shown);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(resp->truncated, c.truncated);
    // Whatever the case, the root has an empty path and is named after the last component of the
    // managed directory.
    EXPECT_EQ(resp->root.path, "");
    EXPECT_EQ(resp->root.name, managed_.filename().string());
  }
}

// The link to a file, the link to a directory and the named pipe are all left out, so real.txt is
// the only child. The exact string comparison also checks that a file carries an empty children
// array and that the members come in a fixed order.
TEST_F(WorkspaceBrowseTest, TreeShowsNoLinksOrSpecialFilesAndRefusesZeroLimits) {
  write_file(managed_ / "real.txt", "r");
  fs::create_symlink(managed_ / "real.txt", managed_ / "link-to-file");
  fs::create_directory_symlink(fs::temp_directory_path(), managed_ / "link-to-dir");
  ASSERT_EQ(::mkfifo((managed_ / "pipe").c_str(), 0600), 0);
  Answer tree = call("workspace_file_tree", R"({"workspaceId":"ws"})");
  ASSERT_TRUE(tree.ok) << tree.json;
  EXPECT_EQ(tree.json, R"({"root":{"name":")" + managed_.filename().string() +
                           R"(","path":"","kind":"directory","children":[{"name":"real.txt","path":"real.txt","kind":"file",)"
                           R"("children":[]}]},"truncated":false,"uiState":"success"})");

  struct Refusal {
    std::string req;
    std::string json;
  };
  // The third request names an unknown workspace and also asks for depth 0, yet the answer is
  // notFound. So the workspace is looked up before the limits are checked.
  for (const Refusal& r : std::vector<Refusal>{
           {R"({"workspaceId":"ws","maxDepth":0})", R"({"kind":"forbidden"})"},
           {R"({"workspaceId":"ws","maxEntries":0})", R"({"kind":"forbidden"})"},
           {R"({"workspaceId":"nope","maxDepth":0})", R"({"kind":"notFound"})"},
       }) {
    Answer answer = call("workspace_file_tree", r.req);
    EXPECT_FALSE(answer.ok) << r.req;
    EXPECT_EQ(answer.json, r.json) << r.req;
  }
  // A negative depth fails while the request is being decoded, with an invalid-args message,
  // rather than as forbidden.
  Answer negative = call("workspace_file_tree", R"({"workspaceId":"ws","maxDepth":-1})");
  EXPECT_FALSE(negative.ok);
  EXPECT_NE(negative.json.find("invalid args `req` for command `workspace_file_tree`"), std::string::npos) << negative.json;

  // An archived workspace is still looked up when its managed copy is gone; the walk reports it.
  ASSERT_TRUE(update_workspace_state(runtime(), "ws", kWorkspaceStateActive, kWorkspaceStateArchived));
  // Only the managed copy is removed. The record stays, so the lookup still succeeds and the
  // failure comes from the walk itself.
  fs::remove_all(managed_);
  Answer gone = call("workspace_file_tree", R"({"workspaceId":"ws"})");
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.json.find(R"x("message":"inspect workspace tree: No such file or directory (os error 2)")x"), std::string::npos)
      << gone.json;
}

// A folder listed as a folder and swapped for a link before the walk reaches it is refused; the
// root alone may be reached through a link.
TEST(FileTreeNode, OnlyTheRootIsFollowedThroughALink) {
  testing::TempDir dir;
  write_file(dir / "real/inner/x.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "root-link");
  fs::create_directory_symlink(dir / "real/inner", dir / "real/swapped");
  std::size_t budget = 10;
  // The call starts at depth 0 on the link itself. The root is followed, and "swapped" inside it
  // is a link, so it is not listed, which leaves "inner" as the only child.
  auto via_link = file_tree_node(dir / "root-link", dir / "root-link", "", 0, 4, budget);
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->node.name, "root-link");
  ASSERT_EQ(via_link->node.children.size(), 1u);
  EXPECT_EQ(via_link->node.children[0].path, "inner");
  // The budget is reset because the first walk may have spent some of it.
  budget = 10;
  // The same link is refused with Forbidden when it is reached as an entry at depth 1 instead of
  // as the root.
  auto swapped = file_tree_node(dir / "real", dir / "real/swapped", "swapped", 1, 4, budget);
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().is<ipc_error::Forbidden>());
  // Listing the link path directly fails with a not-a-directory error rather than listing the
  // contents of inner.
  auto listing = sorted_file_tree_entries(dir / "real/swapped", 10);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().internal_message(), "read workspace tree: Not a directory (os error 20)");
}

TEST_F(WorkspaceBrowseTest, PreviewBoundaries) {
  constexpr std::size_t K = kPreviewKeptBytes;
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string bytes;
    std::string kind;
    std::size_t text_bytes;  // of the answer's text, when it is "text"
    bool truncated;
  };
  // The zero byte sits at index K, one past the kept bytes, so the kept part holds none and the
  // file previews as truncated text.
  std::string nul_late = std::string(K, 'a') + '\0' + "tail";
  std::string nul_early = std::string(K + 10, 'a');
  // The zero byte is the last kept byte, so the file counts as binary.
  nul_early[K - 1] = '\0';
  // K-1 'a' bytes plus a two-byte character make K+1 bytes, and a cut at K splits that character,
  // so the file is reported as binary with truncated false. With K-2 'a' bytes, the character ends
  // exactly at K, so the file is text of K bytes and truncated.
  const std::vector<Case> cases = {
      {"empty", "", "text", 0, false},
      {"exactly the limit", std::string(K, 'a'), "text", K, false},
      {"one byte over, cut on a boundary", std::string(K + 1, 'a'), "text", K, true},
      {"one byte over, cut inside a character", std::string(K - 1, 'a') + e_acute, "binary", 0, false},
      {"two-byte character just before the cut", std::string(K - 2, 'a') + e_acute + "b", "text", K, true},
      {"zero byte before the cut", nul_early, "binary", 0, false},
      {"zero byte only after the cut", nul_late, "text", K, true},
      {"invalid UTF-8", "ok \xFF\xFE", "binary", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(managed_ / "f.bin", c.bytes);
    auto resp = answer_of<WorkspaceReadFileResp>(call("workspace_read_file", R"({"workspaceId":"ws","path":"f.bin"})"));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->kind == WorkspaceReadFileKindDto::Text ? "text" : "binary", c.kind);
    EXPECT_EQ(resp->truncated, c.truncated);
    // sizeBytes is the whole file's size, not the kept size, carried as a JSON number.
    EXPECT_EQ(resp->size_bytes, static_cast<double>(c.bytes.size()));
    if (c.kind == "text") {
      ASSERT_TRUE(resp->text);
      EXPECT_EQ(resp->text->size(), c.text_bytes);
      EXPECT_EQ(*resp->text, c.bytes.substr(0, c.text_bytes));
    } else {
      EXPECT_FALSE(resp->text);
    }
  }
}

TEST_F(WorkspaceBrowseTest, PreviewPathsLinksAndRefusals) {
  write_file(managed_ / "docs/target.md", "inside");
  // The backslash is part of a single file name here, not a directory separator.
  write_file(managed_ / "docs\\readme.md", "backslash name");
  write_file(managed_ / ".git/config", "[core]");
  write_file(managed_ / ".Vandrels/state", "app");
  testing::TempDir outside;
  write_file(outside / "secret.txt", "secret");
  // A relative link that resolves to a file inside the managed copy.
  fs::create_symlink("docs/target.md", managed_ / "inner-link");
  fs::create_symlink(".git/config", managed_ / "link-into-git");
  fs::create_symlink(outside / "secret.txt", managed_ / "outer-link");
  fs::create_directory_symlink(outside.path(), managed_ / "outer-dir");
  ASSERT_EQ(::mkfifo((managed_ / "pipe").c_str(), 0600), 0);

  Answer inner = call("workspace_read_file", R"({"workspaceId":"ws","path":"inner-link"})");
  EXPECT_EQ(inner.json,
            R"({"path":"inner-link","name":"target.md","kind":"text","text":"inside","sizeBytes":6.0,"truncated":false,"uiState":"success"})");
  // The blanks around the path are trimmed. The answer's path shows the backslash as a slash,
  // while the name and text come from the file whose name holds the backslash.
  Answer backslash = call("workspace_read_file", R"({"workspaceId":"ws","path":"  docs\\readme.md "})");
  EXPECT_EQ(backslash.json,
            R"({"path":"docs/readme.md","name":"docs\\readme.md","kind":"text","text":"backslash name","sizeBytes":14.0,"truncated":false,"uiState":"success"})");

  struct Refusal {
    std::string path;
    std::string kind;
  };
  // Links leading out, ".." steps, absolute paths, and the git and version-store folders (matched
  // in any case, and also through a link) are all forbidden. The empty path, ".", a directory, a
  // missing file and the pipe are notFound.
  for (const Refusal& r : std::vector<Refusal>{
           {"outer-link", "forbidden"},
           {"outer-dir/secret.txt", "forbidden"},
           {"../x", "forbidden"},
           {"docs/../../x", "forbidden"},
           {"/etc/hostname", "forbidden"},
           {".git/config", "forbidden"},
           {".Vandrels/state", "forbidden"},
           {"link-into-git", "forbidden"},
           {"", "notFound"},
           {".", "notFound"},
           {"docs", "notFound"},
           {"missing.txt", "notFound"},
           {"pipe", "notFound"},  // answered without opening it, so nothing waits for a writer
       }) {
    Answer answer = call("workspace_read_file", R"({"workspaceId":"ws","path":")" + r.path + R"("})");
    EXPECT_FALSE(answer.ok) << r.path;
    EXPECT_EQ(answer.json, R"({"kind":")" + r.kind + R"("})") << r.path;
  }
}

TEST(BoundedTextPreview, CutsOnCharacterBoundaries) {
  const std::string e_acute = "\xC3\xA9";
  // Text exactly at the limit is kept whole.
  EXPECT_EQ(bounded_text_preview(std::string(kTextPreviewKeptBytes, 'a')).size(), kTextPreviewKeptBytes);
  // 65537 bytes whose byte at 65536 continues the character begun just before it.
  const std::string split = std::string(kTextPreviewKeptBytes - 1, 'a') + e_acute;
  // Unlike the read command, which reports such a file as binary, this helper backs off to K-1
  // bytes so the partial character is dropped.
  EXPECT_EQ(bounded_text_preview(split), std::string(kTextPreviewKeptBytes - 1, 'a'));

  testing::TempDir dir;
  write_file(dir / "long.txt", std::string(70000, 'b'));
  write_file(dir / "bad.txt", "a\xFFz");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The 70000-byte file is read only up to the kept limit.
  EXPECT_EQ(read_bounded_text_preview(dir / "long.txt"), std::string(kTextPreviewKeptBytes, 'b'));
  // The invalid byte comes back as the bytes shown, rather than making the read fail.
  EXPECT_EQ(read_bounded_text_preview(dir / "bad.txt"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(read_bounded_text_preview(dir / "missing.txt"), std::nullopt);
  // Returning at all shows the pipe is not waited on; a missing file and a pipe both give nullopt.
  EXPECT_EQ(read_bounded_text_preview(dir / "pipe"), std::nullopt);
}

TEST_F(WorkspaceBrowseTest, RevealAndOpenArgumentVectors) {
  namespace pt = platform::testing;
  write_file(managed_ / "docs/a.txt", "a");
  fs::create_symlink("docs/a.txt", managed_ / "link");
  testing::TempDir outside;
  write_file(outside / "o.txt", "o");
  fs::create_symlink(outside / "o.txt", managed_ / "out");
  const fs::path file = managed_ / "docs/a.txt";
  // The argv expected for a file reveal through the file manager's ShowItems call, using the URI
  // of the real file. A link to a file inside the copy is revealed as this target file, not as the
  // link.
  const std::vector<std::string> show_file = {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                              "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                                              "--timeout", "10", "['" + platform::file_uri(file) + "']", "''"};

  struct Case {
    std::string name;
    std::string command;
    std::string req;
    std::string program;  // the stand-in that must run, or "" when none may
    std::vector<std::string> args;
    std::string answer;
  };
  const std::string ok = R"({"uiState":"success"})";
  // Directories, including the root, are opened with gio, and files go through gdbus. ".Git" is
  // refused by name, even though nothing by that name exists in this test. The app id is trimmed
  // but matched case-sensitively. "finder" maps to gio open on the managed root. "cursor" fails
  // because PATH holds only the three programs installed here.
  const std::vector<Case> cases = {
      {"reveal the root", "workspace_reveal_path", R"("path":"")", "gio", {"open", managed_.string()}, ok},
      {"reveal a folder", "workspace_reveal_path", R"("path":"docs")", "gio", {"open", (managed_ / "docs").string()}, ok},
      {"reveal a file", "workspace_reveal_path", R"("path":"docs/a.txt")", "gdbus", show_file, ok},
      {"reveal a link to a file inside", "workspace_reveal_path", R"("path":"link")", "gdbus", show_file, ok},
      {"reveal a link leading out", "workspace_reveal_path", R"("path":"out")", "", {}, R"({"kind":"forbidden"})"},
      {"reveal a missing path", "workspace_reveal_path", R"("path":"nope")", "", {}, R"({"kind":"notFound"})"},
      {"reveal the repository folder", "workspace_reveal_path", R"("path":".Git")", "", {}, R"({"kind":"forbidden"})"},
      {"open with blanks around the id", "workspace_open_external", R"("app":" vscode ")", "code", {managed_.string()}, ok},
      {"open in the file manager", "workspace_open_external", R"("app":"finder")", "gio", {"open", managed_.string()}, ok},
      {"open with the id in another case", "workspace_open_external", R"("app":"VSCode")", "", {}, R"({"kind":"gateBlocked"})"},
      {"open in an application not installed", "workspace_open_external", R"("app":"cursor")", "", {},
       R"x({"kind":"internal","message":"launch external app: Cursor is not installed (looked for cursor on PATH)"})x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set of programs for each case, with PATH reduced to their folder.
    pt::StandIns standins;
    standins.install("gio");
    standins.install("gdbus");
    standins.install("code");
    ScopedPath path(standins.bin());
    Answer answer = call(c.command, R"({"workspaceId":"ws",)" + c.req + "}");
    EXPECT_EQ(answer.json, c.answer);
    // For a refused case, none of the three programs may have run; settle() is called before those
    // checks.
    if (c.program.empty()) {
      standins.settle();
      for (const char* program : {"gio", "gdbus", "code"}) EXPECT_FALSE(standins.ran(program)) << program;
      continue;
    }
    // wait_for gives the recorded run; its args exclude the program name.
    auto ran = standins.wait_for(c.program);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->args, c.args);
  }
}

TEST_F(WorkspaceBrowseTest, RevealAndOpenFailures) {
  namespace pt = platform::testing;
  write_file(managed_ / "a.txt", "a");
  {
    // The file manager's service refuses and no default handler is there to fall back on.
    pt::StandIns standins;
    // gdbus exits with status 1 and the given text on stderr. No gio is installed, so nothing else
    // can be tried, and the answer carries the gdbus text under the "in Finder" prefix.
    standins.install("gdbus", 1, "no such service");
    ScopedPath path(standins.bin());
    Answer answer = call("workspace_reveal_path", R"({"workspaceId":"ws","path":"a.txt"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.json.find(R"("message":"reveal workspace path in Finder: )"), std::string::npos) << answer.json;
    EXPECT_NE(answer.json.find("no such service"), std::string::npos) << answer.json;
  }
  // A launcher that runs and fails is the answer, with its status and its own words.
  const std::string no_app = "Failed to find default application for content type \u2018inode/directory\u2019";
  // Each case lists which programs fail; the expected message shows that a launcher's status and
  // stderr are passed through as they are.
  struct Launcher {
    std::string name;
    std::string command;
    std::string req;
    std::vector<std::string> failing;  // stand-ins that exit 1 with no_app on stderr
    std::string message;
  };
  const std::vector<Launcher> launchers = {
      {"reveal a folder", "workspace_reveal_path", R"("path":"")", {"gio"},
       "Finder reveal failed with status exit status: 1: " + no_app},
      {"reveal a file, the service and its fallback fail", "workspace_reveal_path", R"("path":"a.txt")", {"gdbus", "gio"},
       "Finder reveal failed with status exit status: 1: org.freedesktop.FileManager1 ShowItems ended with exit code 1: " +
           no_app + "; " + no_app},
      {"open in the file manager", "workspace_open_external", R"("app":"finder")", {"gio"},
       "external app launch failed with status exit status: 1: " + no_app},
      {"open in the terminal", "workspace_open_external", R"("app":"terminal")", {"x-terminal-emulator"},
       "external app launch failed with status exit status: 1: " + no_app},
      {"open in an editor killed at start", "workspace_open_external", R"("app":"vscode")", {},
       "external app launch failed with status signal: 9 (SIGKILL)"},
  };
  for (const Launcher& c : launchers) {
    SCOPED_TRACE(c.name);
    pt::StandIns standins;
    for (const std::string& program : c.failing) standins.install(program, 1, no_app);
    // Every case also gets a "code" script that sends itself SIGKILL. Only the vscode case runs
    // it, which is why that message reports signal 9 and has no stderr part.
    write_file(standins.bin() / "code", "#!/bin/sh\nkill -9 $$\n");
    // The script needs execute permission to be found and run through PATH.
    fs::permissions(standins.bin() / "code", fs::perms::owner_all);
    ScopedPath path(standins.bin());
    Answer answer = call(c.command, R"({"workspaceId":"ws",)" + c.req + "}");
    EXPECT_FALSE(answer.ok);
    // Building the expected JSON with to_text makes the escaping of the quote characters in no_app
    // match the reply.
    EXPECT_EQ(answer.json, base::to_text(base::Json::object({{"kind", "internal"}, {"message", c.message}})));
  }
  // A removed managed copy (of an archived workspace, which is still looked up) is reported
  // before the application id is looked at.
  ASSERT_TRUE(update_workspace_state(runtime(), "ws", kWorkspaceStateActive, kWorkspaceStateArchived));
  fs::remove_all(managed_);
  // The id "not-an-app" is not valid, yet the answer is the canonicalize failure. So the managed
  // copy is resolved before the app id is checked.
  Answer gone = call("workspace_open_external", R"({"workspaceId":"ws","app":"not-an-app"})");
  EXPECT_EQ(gone.json,
            R"x({"kind":"internal","message":"canonicalize managed workspace for open: No such file or directory (os error 2)"})x");
  Answer unknown = call("workspace_open_external", R"({"workspaceId":"nope","app":"finder"})");
  // An unknown workspace is notFound, whatever the app.
  EXPECT_EQ(unknown.json, R"({"kind":"notFound"})");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
