// Save points, restore and diff on real workspaces: a real store folder, a real version store and,
// for the in-place cases, a real git repository as the user's folder.
#include "ipc/versioning/versioning_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ipc/helpers.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/test_support/files.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::read_file;
using testing::write_file;

// Renders an IPC error through debug_form, so a failed expectation prints the whole error next to
// it.
std::string error_text(const IpcErrorDto& e) { return debug_form(e); }

// The helpers create workspaces through the same calls the commands use and open the version store
// under a workspace's root, so tests can check what a command wrote to disk as well as what it
// answered.
class VersioningCommandsTest : public testing::RuntimeFixture {
 protected:
  // Each file is written under in(id), then a CopyIn workspace is created from that folder. EXPECT
  // is used instead of ASSERT because ASSERT cannot return from a function that returns a value.
  WorkspaceRecord make_copy(const std::string& id, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, content] : files) write_file(in(id) / rel, content);
    // When files is empty the loop writes nothing, so the source folder still has to be created
    // here.
    fs::create_directories(in(id));
    auto record = create_workspace_with_source_mode(runtime(), id, "Matter " + id, in(id), WorkspaceSourceModeDto::CopyIn);
    EXPECT_TRUE(record) << error_text(record.error());
    return *record;
  }

  // A workspace used in place: the user's own git folder is its managed path.
  WorkspaceRecord make_in_place(const std::string& id, const fs::path& folder) {
    // The bookkeeping root is claimed before registration, and the user's folder is passed as both
    // source and managed path, so restores act on that folder directly.
    const fs::path root = root_of(id);
    EXPECT_TRUE(claim_workspace_root(runtime(), root, id));
    auto record = finalize_workspace_registration(runtime(), id, "Mine", root, folder, WorkspaceSourceModeDto::ReferenceInPlace,
                                                  folder);
    EXPECT_TRUE(record) << error_text(record.error());
    return *record;
  }

  // value() throws if the workspace is gone, so only call this for workspaces known to exist.
  WorkspaceRecord reload(const std::string& id) { return get_workspace(runtime(), id).value(); }

  versioning::VersioningStore store_of(const std::string& id) {
    // Opens the store at the workspace root. value() throws if it cannot be opened.
    return versioning::VersioningStore::initialize(root_of(id)).value();
  }

  // Every comparison here only needs a count that grows when the store appends, so counting '\n'
  // characters is enough.
  std::size_t oplog_lines(const std::string& id) {
    std::string text = read_file(store_of(id).layout().oplog);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Save point names start with the given text, read back from their hex file names.
  std::vector<std::string> save_points_starting(const std::string& id, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store_of(id).layout().save_points)) {
      std::string hex = entry.path().stem().string();
      std::string name;
      // Each pair of hex digits becomes one byte, so a stem of 2n digits gives n characters. The i
      // + 1 < size bound drops an odd last digit, and stoi throws on a pair that is not hex.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
  }
};

TEST_F(VersioningCommandsTest, SavePointTrimsIsIdempotentAndRefusesAMovedLabel) {
  WorkspaceRecord ws = make_copy("ws1", {{"a.txt", "one"}});
  write_file(ws.managed_path / "a.txt", "two");

  // The label carries leading spaces and a trailing tab, and the answer's ref_id comes back
  // trimmed.
  auto saved = create_versioning_save_point(runtime(), {"ws1", "  Draft one \t"});
  ASSERT_TRUE(saved) << error_text(saved.error());
  EXPECT_EQ(saved->ref_id, "Draft one");
  const WorkspaceRecord after = reload("ws1");
  EXPECT_NE(after.current_checkpoint_id, ws.current_checkpoint_id);
  // The new checkpoint id embeds the stable short key of the trimmed label, not of the raw input.
  EXPECT_TRUE(after.current_checkpoint_id.starts_with("ws1-save-point-" + base::short_stable_key("Draft one") + "-"));
  EXPECT_EQ(store_of("ws1").read_save_point("Draft one")->checkpoint_id.text(), after.current_checkpoint_id);

  // The same label again with nothing moved: success, nothing written.
  const std::size_t lines = oplog_lines("ws1");
  // Saving the same label again while the current checkpoint is unchanged counts as success. The
  // oplog line count and the row prove nothing was written.
  auto again = create_versioning_save_point(runtime(), {"ws1", "Draft one"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ref_id, "Draft one");
  EXPECT_EQ(oplog_lines("ws1"), lines);
  EXPECT_EQ(reload("ws1").current_checkpoint_id, after.current_checkpoint_id);

  // Once the current checkpoint has moved, the label names another state: Conflict.
  ASSERT_TRUE(restore_versioning_checkpoint(runtime(), {"ws1", "initial"}));
  // After the restore, the label points at a checkpoint that is no longer current, so reusing it
  // is refused instead of moving it.
  auto moved = create_versioning_save_point(runtime(), {"ws1", "Draft one"});
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().is<ipc_error::Conflict>());
}

TEST_F(VersioningCommandsTest, LabelRule) {
  struct Case {
    std::string label;
    bool accepted;
  };
  // Trimming happens before the length check: 80 x's padded to 82 characters pass, while 81 bare
  // x's fail. A non-breaking space counts as blank, U+0085 inside a label is refused like a tab,
  // and the keyword "current" is still allowed as a label.
  const std::vector<Case> cases = {
      {std::string(80, 'x'), true},  {" " + std::string(80, 'x') + " ", true}, {std::string(81, 'x'), false},
      {"", false},                   {" \u00a0 ", false},                      {".", false},
      {"..", false},                 {"a/b", false},                           {"a\\b", false},
      {"a\tb", false},               {"a\u0085b", false},                      {"current", true},
  };
  for (const Case& c : cases) {
    auto normalized = normalize_save_point_label(c.label);
    EXPECT_EQ(normalized.has_value(), c.accepted) << base::debug_quote(c.label);
    if (!normalized) {
      EXPECT_TRUE(normalized.error().is<ipc_error::GateBlocked>()) << base::debug_quote(c.label);
    }
  }
  // A refused label is refused before anything else: even for a workspace that does not exist.
  auto refused = create_versioning_save_point(runtime(), {"nope", "a/b"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ipc_error::GateBlocked>());
}

TEST_F(VersioningCommandsTest, SavePointAndRestoreAreConflictWhileClaimedAndForArchived) {
  make_copy("ws1", {{"a.txt", "one"}});
  {
    // The apply claim lives until this block ends, and both commands below must answer Conflict
    // while it is held.
    auto claim = runtime().claim_workspace_apply(contracts::WorkspaceId("ws1"));
    ASSERT_TRUE(claim);
    auto saved = create_versioning_save_point(runtime(), {"ws1", "x"});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<ipc_error::Conflict>());
    auto restored = restore_versioning_checkpoint(runtime(), {"ws1", "initial"});
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().is<ipc_error::Conflict>());
  }
  // Released on every path: the failures above left no claim behind.
  ASSERT_TRUE(create_versioning_save_point(runtime(), {"ws1", "x"}));
  // Archiving the workspace makes save points answer Conflict, while a missing workspace answers
  // NotFound.
  ASSERT_TRUE(update_workspace_state(runtime(), "ws1", kWorkspaceStateActive, kWorkspaceStateArchived));
  auto archived = create_versioning_save_point(runtime(), {"ws1", "y"});
  ASSERT_FALSE(archived);
  EXPECT_TRUE(archived.error().is<ipc_error::Conflict>());
  auto missing = restore_versioning_checkpoint(runtime(), {"nope", "initial"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<ipc_error::NotFound>());
}

TEST_F(VersioningCommandsTest, RestoreToInitialAndBackThroughBeforeRestore) {
  WorkspaceRecord ws = make_copy("ws1", {{"a.txt", "original"}, {"docs/keep.txt", "k"}});
  write_file(ws.managed_path / "a.txt", "edited");
  write_file(ws.managed_path / "new.txt", "added");
  const auto edited = listing(ws.managed_path);

  // The reference is trimmed, so " initial " names the initial checkpoint.
  ASSERT_TRUE(restore_versioning_checkpoint(runtime(), {"ws1", " initial "}));
  EXPECT_EQ(read_file(ws.managed_path / "a.txt"), "original");
  EXPECT_FALSE(fs::exists(ws.managed_path / "new.txt"));
  EXPECT_EQ(reload("ws1").current_checkpoint_id, ws.initial_checkpoint_id);

  // Before overwriting the tree, the restore records the present state as exactly one save point
  // whose name starts with "Before restore ".
  const auto before = save_points_starting("ws1", "Before restore ");
  ASSERT_EQ(before.size(), 1u);
  const auto recovery = store_of("ws1").read_save_point(before[0]).value();
  // The recovery checkpoint id embeds the short key of the restore's target. Its label embeds the
  // short key of the recovery checkpoint itself.
  EXPECT_TRUE(recovery.checkpoint_id.text().starts_with("ws1-pre-restore-" + base::short_stable_key(ws.initial_checkpoint_id)));
  EXPECT_EQ(before[0], "Before restore " + base::short_stable_key(recovery.checkpoint_id.text()));

  // Restoring the recovery save point brings back the whole edited tree, including new.txt, and
  // makes it the current checkpoint.
  ASSERT_TRUE(restore_versioning_checkpoint(runtime(), {"ws1", before[0]}));
  EXPECT_EQ(listing(ws.managed_path), edited);
  EXPECT_EQ(reload("ws1").current_checkpoint_id, recovery.checkpoint_id.text());
}

TEST_F(VersioningCommandsTest, UnknownReferenceLeavesCurrentCheckpointAndTree) {
  WorkspaceRecord ws = make_copy("ws1", {{"a.txt", "one"}});
  write_file(ws.managed_path / "a.txt", "two");
  // These are, in order, an unknown raw id, an empty id after the prefix, and an unknown id after
  // the prefix. Each must fail without moving the row or changing a.txt.
  for (const std::string ref : {"no-such-checkpoint", "checkpoint:", "checkpoint:nope"}) {
    auto restored = restore_versioning_checkpoint(runtime(), {"ws1", ref});
    ASSERT_FALSE(restored) << ref;
    EXPECT_TRUE(restored.error().internal_message().starts_with("versioning error: ")) << error_text(restored.error());
    EXPECT_EQ(reload("ws1").current_checkpoint_id, ws.current_checkpoint_id) << ref;
    EXPECT_EQ(read_file(ws.managed_path / "a.txt"), "two");
  }
  // A target that cannot be restored is refused before the present state is recorded.
  EXPECT_TRUE(save_points_starting("ws1", "Before restore ").empty());
  // The oplog holds only the single line written when the workspace was created. None of the
  // failed restores appended anything.
  EXPECT_EQ(oplog_lines("ws1"), 1u);
  // A reference that is only whitespace is rejected as GateBlocked, before any lookup.
  auto blank = restore_versioning_checkpoint(runtime(), {"ws1", " \t"});
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().is<ipc_error::GateBlocked>());
}

TEST_F(VersioningCommandsTest, ReferenceRule) {
  WorkspaceRecord ws = make_copy("ws1", {{"a.txt", "one"}});
  // A save point can be named after a keyword, but the cases below show the keyword still wins
  // when resolving.
  ASSERT_TRUE(create_versioning_save_point(runtime(), {"ws1", "initial"}));  // a save point may take a keyword's name
  ASSERT_TRUE(create_versioning_save_point(runtime(), {"ws1", "checkpoint:x"}));
  ws = reload("ws1");
  const auto store = store_of("ws1");
  struct Case {
    std::string ref;
    std::string resolved;
  };
  // Text after "checkpoint:" is taken as-is, untrimmed and possibly empty, even when a save point
  // named "checkpoint:x" exists. "Imported original source" maps to the initial checkpoint, and
  // any other text passes through as a raw id.
  const std::vector<Case> cases = {
      {"current", ws.current_checkpoint_id},
      {" initial ", ws.initial_checkpoint_id},
      {"checkpoint:x", "x"},
      {"checkpoint: y", " y"},
      {"checkpoint:", ""},
      {"Imported original source", ws.initial_checkpoint_id},
      {"raw-id", "raw-id"},
      {"a/b", "a/b"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_versioning_diff_ref(store, ws, c.ref);
    ASSERT_TRUE(resolved) << c.ref;
    EXPECT_EQ(*resolved, c.resolved) << c.ref;
  }
  auto blank = resolve_versioning_diff_ref(store, ws, "  ");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().is<ipc_error::GateBlocked>());
}

TEST_F(VersioningCommandsTest, DiffLineCountsExistenceAndOrder) {
  WorkspaceRecord ws = make_copy("ws1", {{"b.txt", "x"}, {"gone.txt", "bye\n"}, {"same.txt", "s"}});
  struct Case {
    std::string path;
    std::string content;
    std::uint32_t new_len;
  };
  // new_len counts lines the way the diff does. "" gives 0, and "a\n" gives 1 because a final
  // newline does not start a line. "a\nb" and "\n\n" both give 2.
  const std::vector<Case> cases = {
      {"a/empty.txt", "", 0}, {"a/one.txt", "a", 1},      {"a/one-lf.txt", "a\n", 1},
      {"a/two.txt", "a\nb", 2}, {"a/two-lf.txt", "\n\n", 2}, {"b.txt", "x\ny\n", 2},
  };
  for (const Case& c : cases) write_file(ws.managed_path / c.path, c.content);
  fs::remove(ws.managed_path / "gone.txt");
  ASSERT_TRUE(create_versioning_save_point(runtime(), {"ws1", "later"}));

  auto diff = versioning_diff(runtime(), {"ws1", "initial", "later"});
  ASSERT_TRUE(diff) << error_text(diff.error());
  // Paths are in byte order: "a/one-lf.txt" sorts before "a/one.txt" because '-' sorts before '.'.
  const std::vector<std::string> order = {"a/empty.txt", "a/one-lf.txt", "a/one.txt", "a/two-lf.txt",
                                          "a/two.txt",   "b.txt",        "gone.txt"};
  EXPECT_EQ(diff->changed_paths, order);
  ASSERT_EQ(diff->files.size(), order.size());
  for (const auto& file : diff->files) {
    ASSERT_EQ(file.hunks.size(), 1u);
    const ReviewPacketHunkDto& h = file.hunks[0];
    EXPECT_TRUE(file.group_ids.empty());
    EXPECT_EQ(h.old_start, 1u);
    EXPECT_EQ(h.new_start, 1u);
    // Looks up the case that wrote this path. The removed "gone.txt" has no case, and "b.txt" is
    // checked on its own below.
    auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.path == file.path; });
    if (file.path == "gone.txt") {
      EXPECT_TRUE(h.old_exists && !h.new_exists);
      EXPECT_EQ(h.old_len, 1u);
      EXPECT_EQ(h.old_text, "bye\n");
      EXPECT_EQ(h.new_len, 0u);
    } else if (file.path == "b.txt") {
      EXPECT_TRUE(h.old_exists && h.new_exists);
      EXPECT_EQ(h.old_len, 1u);
      EXPECT_EQ(h.new_len, 2u);
      EXPECT_EQ(h.new_text, "x\ny\n");
    } else {
      ASSERT_NE(c, cases.end()) << file.path;
      EXPECT_FALSE(h.old_exists) << file.path;
      EXPECT_EQ(h.old_len, 0u);
      EXPECT_EQ(h.old_text, "");
      EXPECT_TRUE(h.new_exists);
      EXPECT_EQ(h.new_len, c->new_len) << file.path;
      EXPECT_EQ(h.new_text, c->content);
    }
  }

  // "later" is the current checkpoint, so comparing them yields no paths and no files. An empty
  // toRef is GateBlocked.
  auto self = versioning_diff(runtime(), {"ws1", "later", "current"});
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->changed_paths.empty());
  EXPECT_TRUE(self->files.empty());
  auto blank = versioning_diff(runtime(), {"ws1", "initial", ""});
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().is<ipc_error::GateBlocked>());
}

TEST_F(VersioningCommandsTest, InPlaceRestoreRewritesFilesAndLeavesFolderAndGitAlone) {
  const fs::path folder = in("mine");
  testing::make_repo(folder, {{"a.txt", "original\n"}, {"docs/b.txt", "b\n"}});
  WorkspaceRecord ws = make_in_place("mine1", folder);
  struct stat before_stat{};
  // The folder's inode is recorded so the test can later show the restore rewrote files inside
  // this folder instead of swapping in a new one.
  ASSERT_EQ(::stat(folder.c_str(), &before_stat), 0);

  // Masks the status down to permission bits, so the restore must put back a.txt's original mode
  // after the owner_all change below.
  const auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const fs::perms a_mode = mode_of(folder / "a.txt");
  write_file(folder / "a.txt", "edited\n");
  fs::permissions(folder / "a.txt", fs::perms::owner_all);
  write_file(folder / "extra/new.txt", "new\n");
  // "docs" becomes a link to a folder outside: the restore must not write through it.
  fs::remove_all(folder / "docs");
  write_file(in("outside") / "b.txt", "outside\n");
  fs::create_directory_symlink(in("outside"), folder / "docs");
  // The changes are committed so .git reaches its final state here, and the .git listing taken
  // next must match after the restore.
  testing::git(folder, {"add", "-A"});
  testing::git(folder, {"commit", "-q", "-m", "second"});
  const auto git_before = listing(folder / ".git");

  ASSERT_TRUE(restore_versioning_checkpoint(runtime(), {"mine1", "initial"}));
  EXPECT_EQ(read_file(folder / "a.txt"), "original\n");
  EXPECT_EQ(read_file(folder / "docs/b.txt"), "b\n");
  EXPECT_FALSE(fs::exists(folder / "extra"));
  EXPECT_EQ(mode_of(folder / "a.txt"), a_mode);
  EXPECT_FALSE(fs::is_symlink(folder / "docs"));
  EXPECT_EQ(read_file(in("outside") / "b.txt"), "outside\n");
  EXPECT_EQ(testing::entries_of(in("outside")), std::vector<std::string>{"b.txt"});
  struct stat after_stat{};
  ASSERT_EQ(::stat(folder.c_str(), &after_stat), 0);
  EXPECT_EQ(after_stat.st_ino, before_stat.st_ino);  // the same folder, not a swapped one
  EXPECT_EQ(listing(folder / ".git"), git_before);
  // The user's folder gets no .vandrels of its own, because the store lives under the bookkeeping
  // root.
  EXPECT_FALSE(fs::exists(folder / ".vandrels"));
  EXPECT_EQ(reload("mine1").current_checkpoint_id, ws.initial_checkpoint_id);
  // Nothing of the restore is left in the bookkeeping root besides the version store.
  EXPECT_EQ(testing::entries_of(root_of("mine1")), std::vector<std::string>{".vandrels"});
}

// The user's own repository: a committed link, an untracked one, a dangling one and a FIFO are
// never in a checkpoint, so restoring the first checkpoint must leave them all where they are.
TEST_F(VersioningCommandsTest, InPlaceRestoreKeepsLinksAndSpecialFiles) {
  const fs::path folder = in("mine");
  testing::make_repo(folder, {{"a.txt", "original\n"}, {"docs/b.txt", "b\n"}});
  // The links are committed to git before the workspace exists, while the untracked link, the
  // dangling link, the nested link and the FIFO are added after.
  fs::create_symlink("a.txt", folder / "committed-link");
  fs::create_symlink("../a.txt", folder / "docs/committed-inner");
  testing::git(folder, {"add", "-A"});
  testing::git(folder, {"commit", "-q", "-m", "links"});
  WorkspaceRecord ws = make_in_place("mine1", folder);
  fs::create_symlink("docs/b.txt", folder / "untracked-link");
  fs::create_symlink("nowhere", folder / "dangling");
  fs::create_directories(folder / "later");
  fs::create_symlink("../a.txt", folder / "later/link");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  // The expected state is taken before the edits below and leaves out .git, so the restore must
  // undo exactly those edits and nothing else.
  auto expected = test_support::full_state(folder);
  std::erase_if(expected, [](const auto& e) { return e.first.starts_with(".git"); });
  write_file(folder / "a.txt", "edited\n");
  write_file(folder / "extra/new.txt", "new\n");

  ASSERT_TRUE(restore_versioning_checkpoint(runtime(), {"mine1", "initial"}));
  auto now = test_support::full_state(folder);
  std::erase_if(now, [](const auto& e) { return e.first.starts_with(".git"); });
  // a.txt and extra/ are back to the expected state, while every link and the pipe are still in
  // place.
  EXPECT_EQ(now, expected);
  EXPECT_EQ(reload("mine1").current_checkpoint_id, ws.initial_checkpoint_id);
}

TEST_F(VersioningCommandsTest, CommandsAreRegisteredAndAnswerJson) {
  make_copy("ws1", {{"a.txt", "one"}});
  auto registry = ipc_builder();
  Call call(webview::App::create(), runtime_);
  // Finds the registered command and runs it on the parsed request. A missing command becomes an
  // ArgumentRejection, so the remaining expectations still run.
  auto run = [&](std::string_view name, std::string req) {
    const CommandEntry* entry = registry->find(name);
    EXPECT_NE(entry, nullptr) << name;
    base::Json json = base::parse_json(req).value();
    return entry ? entry->run(call, &json) : CommandOutcome{ArgumentRejection{"missing"}};
  };
  // Reduces the three possible outcomes (JSON answer, IPC error, argument rejection) to one
  // comparable string.
  auto text = [](const CommandOutcome& outcome) {
    if (const auto* json = std::get_if<base::Json>(&outcome)) return base::to_text(*json);
    if (const auto* error = std::get_if<IpcErrorDto>(&outcome)) return "error " + debug_form(*error);
    return "rejected " + std::get<ArgumentRejection>(outcome).text;
  };
  // The object form trims the label, and the answer is built from camelCase fields.
  EXPECT_EQ(text(run("versioning_create_save_point", R"({"workspaceId":"ws1","label":" L "})")),
            R"({"refId":"L","uiState":"success"})");
  // The positional array form is accepted too, and repeating label "L" with nothing moved succeeds
  // again.
  EXPECT_EQ(text(run("versioning_create_save_point", R"(["ws1","L"])")), R"({"refId":"L","uiState":"success"})");
  // No file changed since creation, so "L" has the initial tree and the diff is empty.
  EXPECT_EQ(text(run("versioning_diff", R"({"workspaceId":"ws1","fromRef":"initial","toRef":"L"})")),
            R"({"changedPaths":[],"files":[],"uiState":"success"})");
  // A successful restore answers with uiState alone.
  EXPECT_EQ(text(run("versioning_restore", R"({"workspaceId":"ws1","checkpointId":"L"})")), R"({"uiState":"success"})");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
