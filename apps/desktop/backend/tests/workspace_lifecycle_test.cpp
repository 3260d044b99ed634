// Archive, recover, archive listing, reclaim and permanent delete on real workspaces: a real store
// folder and version store, real git repositories for the gate's flags and for folders used in
// place, and the commands driven through the registry and dispatcher where events matter.
#include "ipc/workspaces/workspace_lifecycle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <mutex>

#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_git.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::listing;
using testing::write_file;

// Renders an IpcErrorDto with debug_form for assertion messages.
std::string error_text(const IpcErrorDto& e) { return debug_form(e); }

using W = ArchiveWarningDto;

class WorkspaceLifecycleTest : public testing::RuntimeFixture {
 protected:
  // Writes the given files into a fresh source folder named after id and creates a copy-in
  // workspace from it; the display name "Matter <id>" is what the archive label check expects.
  WorkspaceRecord make_copy(const std::string& id, const std::map<std::string, std::string>& files) {
    fs::create_directories(in(id));
    for (const auto& [rel, content] : files) write_file(in(id) / rel, content);
    auto record = create_workspace_with_source_mode(runtime(), id, "Matter " + id, in(id), WorkspaceSourceModeDto::CopyIn);
    EXPECT_TRUE(record) << error_text(record.error());
    return *record;
  }

  // A managed copy cloned from a repository whose clone then gets an untracked file and two
  // commits that its upstream (the source folder) does not have.
  WorkspaceRecord make_git_copy_with_local_work(const std::string& id) {
    // The source repository has a single commit. The two commits below go into the managed copy
    // only, so its upstream lacks them (unpushed work), and the untracked file is never captured.
    testing::make_repo(in(id), {{"a.txt", "a\n"}});
    auto record = create_workspace_with_source_mode(runtime(), id, "Repo", in(id), WorkspaceSourceModeDto::CopyIn);
    EXPECT_TRUE(record) << error_text(record.error());
    for (const char* n : {"1", "2"}) {
      write_file(record->managed_path / (std::string("c") + n + ".txt"), n);
      git(record->managed_path, {"add", "-A"});
      git(record->managed_path, {"commit", "-q", "-m", n});
    }
    write_file(record->managed_path / "untracked.txt", "u");
    return *record;
  }

  WorkspaceRecord make_in_place(const std::string& id, const fs::path& folder) {
    // Claims the workspace's root first, then registers the user's own folder in
    // reference-in-place mode; no copy is made.
    const fs::path root = root_of(id);
    EXPECT_TRUE(claim_workspace_root(runtime(), root, id));
    auto record = finalize_workspace_registration(runtime(), id, "Mine", root, folder, WorkspaceSourceModeDto::ReferenceInPlace,
                                                  folder);
    EXPECT_TRUE(record) << error_text(record.error());
    return *record;
  }

  // value() throws when the row is gone, which fails the test; use has_row to check for absence.
  WorkspaceRecord reload(const std::string& id) { return get_workspace(runtime(), id).value(); }
  bool has_row(const std::string& id) { return get_workspace(runtime(), id).has_value(); }
  versioning::VersioningStore store_of(const std::string& id) {
    // Opens the version store kept under the workspace's root.
    return versioning::VersioningStore::initialize(root_of(id)).value();
  }
};

TEST_F(WorkspaceLifecycleTest, ArchiveRecoverAndListOfAPlainFolderCopy) {
  WorkspaceRecord ws = make_copy("ws1", {{"a.txt", "a"}});
  auto listed = list_workspace_archives(runtime(), "ws1");
  ASSERT_TRUE(listed);
  // A new workspace starts with no archives.
  EXPECT_TRUE(listed->archive_ids.empty());

  auto archived = archive_workspace(runtime(), "ws1", std::nullopt);
  ASSERT_TRUE(archived) << error_text(archived.error());
  // The archive id is the current checkpoint id plus "-archive", e.g. "ws1-initial-import" gives
  // "ws1-initial-import-archive".
  EXPECT_EQ(archived->archive_id, ws.initial_checkpoint_id + "-archive");
  EXPECT_TRUE(archived->warnings.empty());
  EXPECT_EQ(reload("ws1").state, "archived");
  // Archiving leaves the copy's files where they are.
  EXPECT_EQ(testing::read_file(ws.managed_path / "a.txt"), "a");
  auto record = store_of("ws1").read_workspace_archive(archived->archive_id).value();
  // With no label given, the record takes the display name.
  EXPECT_EQ(record.label, "Matter ws1");
  EXPECT_EQ(record.oplog_id.text(), "ws1-import-oplog");

  auto twice = archive_workspace(runtime(), "ws1", std::nullopt);
  ASSERT_FALSE(twice);
  // Archiving a workspace that is already archived is a conflict.
  EXPECT_TRUE(twice.error().is<ipc_error::Conflict>());

  ASSERT_TRUE(recover_workspace(runtime(), "ws1"));
  EXPECT_EQ(reload("ws1").state, "active");
  // Recovering a workspace that is already active is a conflict.
  auto active = recover_workspace(runtime(), "ws1");
  ASSERT_FALSE(active);
  EXPECT_TRUE(active.error().is<ipc_error::Conflict>());

  // Archiving again at the same checkpoint reuses the record.
  auto again = archive_workspace(runtime(), "ws1", std::string("kept as given"));
  ASSERT_TRUE(again);
  // The new label does not change the id: it is keyed by checkpoint.
  EXPECT_EQ(again->archive_id, archived->archive_id);

  auto missing = list_workspace_archives(runtime(), "nope");
  ASSERT_FALSE(missing);
  // An unknown id is NotFound, not an empty list.
  EXPECT_TRUE(missing.error().is<ipc_error::NotFound>());
}

TEST_F(WorkspaceLifecycleTest, ArchiveIdsListInByteOrderAndABadLabelChangesNothing) {
  make_copy("ws1", {{"a.txt", "a"}});
  // The save point "z" moves the current checkpoint, so the archive below is keyed to it;
  // restoring "initial" then moves it back to the initial import.
  ASSERT_TRUE(create_versioning_save_point(runtime(), {"ws1", "z"}));
  ASSERT_TRUE(archive_workspace(runtime(), "ws1", std::nullopt));
  ASSERT_TRUE(recover_workspace(runtime(), "ws1"));
  ASSERT_TRUE(restore_versioning_checkpoint(runtime(), {"ws1", "initial"}));
  // The version store rejects a label containing "/"; the row stays active.
  auto bad = archive_workspace(runtime(), "ws1", std::string("a/b"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().internal_message().starts_with("versioning error: ")) << error_text(bad.error());
  EXPECT_EQ(reload("ws1").state, "active");
  ASSERT_TRUE(archive_workspace(runtime(), "ws1", std::nullopt));
  auto listed = list_workspace_archives(runtime(), "ws1").value();
  ASSERT_EQ(listed.archive_ids.size(), 2u);
  // The listing is sorted, and the initial import's archive sorts first.
  EXPECT_LT(listed.archive_ids[0], listed.archive_ids[1]);
  EXPECT_EQ(listed.archive_ids[0], "ws1-initial-import-archive");
}

TEST_F(WorkspaceLifecycleTest, GateFlagsAreObservedAndWarningsKeepTheirOrder) {
  WorkspaceRecord local = make_git_copy_with_local_work("repo1");
  // The clone with local commits still has a recovery point and a work state git can report.
  auto observed = observe_archive_state(runtime(), local);
  EXPECT_TRUE(observed.has_recovery_point);
  EXPECT_TRUE(observed.work_state_known);

  // A fresh clone is not born dirty, even once the app keeps its folder inside it.
  testing::make_repo(in("clean"), {{"a.txt", "a\n"}});
  auto clean = create_workspace_with_source_mode(runtime(), "clean1", "C", in("clean"), WorkspaceSourceModeDto::CopyIn).value();
  // A file under .vandrels inside a fresh clone is not counted as uncaptured work: delete gives no
  // warnings and removes the whole root.
  fs::create_directories(clean.managed_path / ".vandrels" / "sessions");
  write_file(clean.managed_path / ".vandrels" / "sessions" / "s.json", "{}");
  auto clean_plan = delete_workspace_permanently(runtime(), "clean1");
  ASSERT_TRUE(clean_plan) << error_text(clean_plan.error());
  EXPECT_TRUE(clean_plan->warnings.empty());
  EXPECT_FALSE(fs::exists(root_of("clean1")));

  // No recovery point: the current checkpoint's manifest is gone from the store.
  WorkspaceRecord plain = make_copy("plain1", {{"a.txt", "a"}});
  // Removing the current checkpoint's folder from the store takes away the recovery point; archive
  // is then blocked and the row unchanged.
  fs::remove_all(store_of("plain1").layout().checkpoints / plain.current_checkpoint_id);
  EXPECT_FALSE(observe_archive_state(runtime(), plain).has_recovery_point);
  auto blocked = archive_workspace(runtime(), "plain1", std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().internal_message(), kNoRecoveryPointText);
  EXPECT_EQ(reload("plain1").state, "active");

  // Delete is refused with the long text and leaves everything; archive only warns.
  auto refused = delete_workspace_permanently(runtime(), "repo1");
  ASSERT_FALSE(refused);
  // Delete refuses uncommitted and unpushed work outright and touches nothing; archive, below,
  // goes ahead with warnings.
  EXPECT_EQ(refused.error().internal_message(), kWorkOnlyHereText);
  EXPECT_TRUE(has_row("repo1"));
  EXPECT_TRUE(fs::exists(local.managed_path / "untracked.txt"));
  auto archived = archive_workspace(runtime(), "repo1", std::nullopt);
  ASSERT_TRUE(archived);
  // Warnings keep this order, uncaptured changes before unpushed work, and serialize as camelCase
  // strings in the same order.
  EXPECT_EQ(archived->warnings, (std::vector<W>{W::UncapturedChanges, W::UnpushedWork}));
  EXPECT_EQ(base::to_json_text(archived->warnings), R"(["uncapturedChanges","unpushedWork"])");
}

TEST_F(WorkspaceLifecycleTest, ReclaimThenRecoverIsByteIdenticalToTheCheckpoint) {
  // Binary bytes, including a NUL and 0xff, and a folder holding an empty file check that the
  // round trip is byte-exact.
  WorkspaceRecord ws = make_copy("ws1", {{"a.txt", "a"}, {"docs/b.bin", std::string("\0\xff\n", 3)}, {"empty/.keep", ""}});
  // A file written after the last checkpoint: the reclaim must capture it.
  write_file(ws.managed_path / "edited.txt", "not yet captured");
  const auto before = listing(ws.managed_path);

  // Reclaim takes a new checkpoint named "ws1-reclaim-...", archives it and removes the managed
  // copy, leaving only .vandrels under the root.
  auto reclaimed = reclaim_workspace(runtime(), "ws1", std::nullopt);
  ASSERT_TRUE(reclaimed) << error_text(reclaimed.error());
  const WorkspaceRecord after = reload("ws1");
  EXPECT_EQ(after.state, "archived");
  EXPECT_TRUE(after.current_checkpoint_id.starts_with("ws1-reclaim-"));
  EXPECT_EQ(reclaimed->archive_id, after.current_checkpoint_id + "-archive");
  EXPECT_FALSE(fs::exists(ws.managed_path));
  EXPECT_EQ(testing::entries_of(root_of("ws1")), std::vector<std::string>{".vandrels"});
  EXPECT_EQ(list_workspace_archives(runtime(), "ws1")->archive_ids, std::vector<std::string>{reclaimed->archive_id});
  // A reclaimed workspace is already archived, so a second reclaim is a conflict.
  auto again = reclaim_workspace(runtime(), "ws1", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<ipc_error::Conflict>());

  ASSERT_TRUE(recover_workspace(runtime(), "ws1"));
  // Recover rebuilds the copy to match the listing taken before the reclaim, edited.txt included,
  // and the tree hash matches the checkpoint manifest.
  EXPECT_EQ(listing(ws.managed_path), before);
  const auto manifest = store_of("ws1").read_checkpoint_manifest(versioning::CheckpointId(after.current_checkpoint_id)).value();
  EXPECT_EQ(versioning::hash_tree(ws.managed_path).value(), manifest.file_tree_ref);
  auto record = store_of("ws1").read_workspace_archive(reclaimed->archive_id).value();
  // The archive record is marked Recovered and points at the recover audit entry.
  EXPECT_EQ(record.state, versioning::WorkspaceArchiveState::Recovered);
  EXPECT_EQ(record.recovered_audit_ref->text(), "ws1-recover-audit");
  EXPECT_EQ(reload("ws1").state, "active");
}

// A plain folder's files, and what can happen to them after the workspace's last checkpoint.
const std::map<std::string, std::string> kPlainFiles{{"a.txt", "a"}, {"docs/b.txt", "b"}};
// A named change made to a copy's folder after its last checkpoint.
struct Change {
  std::string name;
  std::function<void(const fs::path&)> apply;
};
// One edit, one addition and one removal: each gives a tree that no checkpoint holds.
const std::vector<Change> kChanges{
    {"edited", [](const fs::path& copy) { write_file(copy / "a.txt", "edited"); }},
    {"added", [](const fs::path& copy) { write_file(copy / "docs" / "new.txt", "new"); }},
    {"removed", [](const fs::path& copy) { fs::remove(copy / "docs" / "b.txt"); }},
};

TEST_F(WorkspaceLifecycleTest, PlainFolderChangesNotCapturedAreWarnedAndNeverLost) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;  // empty: none
    bool save_point_after = false;
    bool uncaptured = false;
  };
  // "unchanged" expects no warning, each change in kChanges expects UncapturedChanges, and "saved"
  // edits and then takes a save point, so nothing is left uncaptured.
  std::vector<Case> cases{{"unchanged", {}, false, false}};
  for (const Change& c : kChanges) cases.push_back({c.name, c.apply, false, true});
  cases.push_back({"saved", kChanges[0].apply, true, false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "p-" + c.name;
    WorkspaceRecord ws = make_copy(id, kPlainFiles);
    // Applied after the create, so the initial import checkpoint does not hold the change.
    if (c.change) c.change(ws.managed_path);
    if (c.save_point_after) {
      ASSERT_TRUE(create_versioning_save_point(runtime(), {id, "kept"}));
    }
    // The live tree, which archive, refused delete, reclaim and recover must each leave or bring
    // back.
    const auto live = listing(ws.managed_path);
    const auto expected = c.uncaptured ? std::vector<W>{W::UncapturedChanges} : std::vector<W>{};

    auto archived = archive_workspace(runtime(), id, std::nullopt);
    ASSERT_TRUE(archived) << error_text(archived.error());
    EXPECT_EQ(archived->warnings, expected);
    EXPECT_EQ(listing(ws.managed_path), live);
    ASSERT_TRUE(recover_workspace(runtime(), id));

    if (c.uncaptured) {
      // While a change is uncaptured, delete refuses and leaves the row and the copy as they were.
      auto refused = delete_workspace_permanently(runtime(), id);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().internal_message(), kWorkOnlyHereText);
      EXPECT_TRUE(has_row(id));
      EXPECT_EQ(listing(ws.managed_path), live);
    }

    // The reclaim captures what the copy holds, so recovering brings the change back.
    auto reclaimed = reclaim_workspace(runtime(), id, std::nullopt);
    ASSERT_TRUE(reclaimed) << error_text(reclaimed.error());
    EXPECT_EQ(reclaimed->warnings, expected);
    EXPECT_FALSE(fs::exists(ws.managed_path));
    ASSERT_TRUE(recover_workspace(runtime(), id));
    EXPECT_EQ(listing(ws.managed_path), live);
  }

  // A repository's ignored file is clean to git and still not captured.
  testing::make_repo(in("ignores"), {{".gitignore", "*.log\n"}, {"a.txt", "a\n"}});
  auto repo = create_workspace_with_source_mode(runtime(), "ignores", "R", in("ignores"), WorkspaceSourceModeDto::CopyIn).value();
  write_file(repo.managed_path / "notes.log", "only here");
  // git counts notes.log as clean because .gitignore matches *.log, yet archive still warns that
  // it is not captured.
  EXPECT_TRUE(observe_repo_state(repo.managed_path).value().worktree_clean);
  auto repo_archived = archive_workspace(runtime(), "ignores", std::nullopt);
  ASSERT_TRUE(repo_archived) << error_text(repo_archived.error());
  EXPECT_EQ(repo_archived->warnings, std::vector<W>{W::UncapturedChanges});

  // A plain folder used in place warns too; its reclaim removes nothing of it.
  write_file(in("mine") / "a.txt", "a");
  make_in_place("mine", in("mine"));
  // The folder is edited after registration, so its current contents are not in the workspace's
  // checkpoint.
  write_file(in("mine") / "a.txt", "edited");
  const auto mine = listing(in("mine"));
  auto mine_archived = archive_workspace(runtime(), "mine", std::nullopt);
  ASSERT_TRUE(mine_archived) << error_text(mine_archived.error());
  EXPECT_EQ(mine_archived->warnings, std::vector<W>{W::UncapturedChanges});
  ASSERT_TRUE(recover_workspace(runtime(), "mine"));
  auto mine_reclaimed = reclaim_workspace(runtime(), "mine", std::nullopt);
  ASSERT_TRUE(mine_reclaimed) << error_text(mine_reclaimed.error());
  EXPECT_EQ(mine_reclaimed->warnings, std::vector<W>{W::UncapturedChanges});
  // Reclaiming an in-place workspace drops its row but leaves the user's folder listing unchanged.
  EXPECT_FALSE(has_row("mine"));
  EXPECT_EQ(listing(in("mine")), mine);
}

TEST_F(WorkspaceLifecycleTest, ReclaimRefusesACopyThatChangedAfterItsCapture) {
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.name);
    // How many files a clean reclaim of the same tree writes; its last is the archive record,
    // after the copy was captured.
    std::uint64_t writes = 0;
    make_copy("twin-" + c.name, kPlainFiles);
    {
      // A plan with no entries only counts operations.
      base::fault::ScopedPlan counting;
      ASSERT_TRUE(reclaim_workspace(runtime(), "twin-" + c.name, std::nullopt));
      writes = counting.count(base::fault::Op::write);
    }
    const fs::path expected_tree = in("expected-" + c.name);
    for (const auto& [rel, content] : kPlainFiles) write_file(expected_tree / rel, content);
    // expected_tree is the source files with the same change applied, to compare against once the
    // reclaim is refused.
    c.apply(expected_tree);

    const std::string id = "late-" + c.name;
    WorkspaceRecord ws = make_copy(id, kPlainFiles);
    {
      // Someone else writes into the copy once the reclaim has captured it.
      base::fault::ScopedPlan plan({{.op = base::fault::Op::write, .nth = writes, .run = [&] { c.apply(ws.managed_path); }}});
      auto refused = reclaim_workspace(runtime(), id, std::nullopt);
      // Exactly one injection, so the change really happened during the reclaim.
      ASSERT_EQ(plan.injected(), 1u);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().is<ipc_error::Conflict>()) << error_text(refused.error());
    }
    // The refused reclaim keeps the late change in the copy and leaves both the copy and .vandrels
    // under the root.
    EXPECT_EQ(listing(ws.managed_path), listing(expected_tree));
    EXPECT_EQ((testing::entries_of(root_of(id))), (std::vector<std::string>{".vandrels", "source"}));
    const WorkspaceRecord after = reload(id);
    EXPECT_EQ(after.state, "active");
    // The row is still active, and the archive state now reports uncommitted changes.
    EXPECT_EQ(observe_archive_state(runtime(), after).has_uncommitted_changes, true);

    // Asked again, the reclaim captures the change and gives it back on recover.
    auto reclaimed = reclaim_workspace(runtime(), id, std::nullopt);
    ASSERT_TRUE(reclaimed) << error_text(reclaimed.error());
    EXPECT_FALSE(fs::exists(ws.managed_path));
    ASSERT_TRUE(recover_workspace(runtime(), id));
    EXPECT_EQ(listing(ws.managed_path), listing(expected_tree));
  }
}

TEST_F(WorkspaceLifecycleTest, RecoverRefusesFilesThatAreNotTheReclaimedCheckpoint) {
  WorkspaceRecord ws = make_copy("ws1", {{"a.txt", "a"}});
  ASSERT_TRUE(reclaim_workspace(runtime(), "ws1", std::nullopt));
  // Something else appears under the copy's name: it is not what was archived.
  write_file(ws.managed_path / "a.txt", "someone else's");
  auto recovered = recover_workspace(runtime(), "ws1");
  ASSERT_FALSE(recovered);
  // Recover checks the folder against the checkpoint, refuses, and leaves both the row and the
  // foreign file as they were.
  EXPECT_NE(recovered.error().internal_message().find("do not match checkpoint"), std::string::npos) << error_text(recovered.error());
  EXPECT_EQ(reload("ws1").state, "archived");
  EXPECT_EQ(testing::read_file(ws.managed_path / "a.txt"), "someone else's");

  // The archive record of the current checkpoint gone: the recovery fails and the row stays.
  fs::remove_all(ws.managed_path);
  // Removing every archive record leaves recover nothing to read; it fails with a versioning error
  // and the row stays archived.
  for (const auto& entry : fs::directory_iterator(store_of("ws1").layout().workspace_archives)) fs::remove(entry.path());
  auto no_record = recover_workspace(runtime(), "ws1");
  ASSERT_FALSE(no_record);
  EXPECT_TRUE(no_record.error().internal_message().starts_with("versioning error: ")) << error_text(no_record.error());
  EXPECT_EQ(reload("ws1").state, "archived");
}

TEST_F(WorkspaceLifecycleTest, InPlaceReclaimAndDeleteLeaveTheUsersFolderAsItWas) {
  // The same setup runs once through reclaim and once through delete, each on its own id and
  // repository with an uncommitted file.
  for (const bool reclaim : {true, false}) {
    const std::string id = reclaim ? "mine-r" : "mine-d";
    const fs::path folder = in(id);
    testing::make_repo(folder, {{"a.txt", "a\n"}});
    write_file(folder / "uncommitted.txt", "mine");
    make_in_place(id, folder);
    const auto before = listing(folder);
    // The folder's inode is kept to prove afterwards that the folder itself was not removed and
    // made again.
    struct stat st_before{};
    ASSERT_EQ(::stat(folder.c_str(), &st_before), 0);

    std::vector<W> warnings;
    if (reclaim) {
      auto r = reclaim_workspace(runtime(), id, std::string("label"));
      ASSERT_TRUE(r) << error_text(r.error());
      // An in-place reclaim makes no archive, so its archive id is empty even though a label was
      // given.
      EXPECT_EQ(r->archive_id, "");
      warnings = r->warnings;
    } else {
      auto d = delete_workspace_permanently(runtime(), id);
      ASSERT_TRUE(d) << error_text(d.error());
      warnings = d->warnings;
    }
    // The uncommitted file gives UncapturedChanges, yet the folder keeps its listing and inode,
    // and only the row and the workspace's root go away.
    EXPECT_EQ(warnings, std::vector<W>{W::UncapturedChanges}) << id;
    EXPECT_EQ(listing(folder), before) << id;
    struct stat st_after{};
    ASSERT_EQ(::stat(folder.c_str(), &st_after), 0);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
    EXPECT_FALSE(has_row(id));
    EXPECT_FALSE(fs::exists(root_of(id)));
  }
}

TEST_F(WorkspaceLifecycleTest, RemovalsReachOnlyTheRootTheRuleGives) {
  WorkspaceRecord victim = make_copy("victim", {{"a.txt", "keep me"}});
  // A payload naming another workspace's copy: passes the reader (it is inside the store) but
  // is not this workspace's copy.
  const std::string payload =
      workspace_payload_json(victim.managed_path, victim.initial_checkpoint_id, WorkspaceSourceModeDto::CopyIn, std::nullopt);
  ASSERT_TRUE(claim_workspace_root(runtime(), root_of("evil"), "evil"));
  ASSERT_TRUE(insert_workspace_row(runtime(), "evil", "Evil", payload));
  // Each of reclaim, delete and archive must refuse with the same message, keep evil's row and
  // leave the victim's file untouched.
  for (const std::string op : {"reclaim", "delete", "archive"}) {
    std::expected<void, IpcErrorDto> result;
    if (op == "reclaim") {
      auto r = reclaim_workspace(runtime(), "evil", std::nullopt);
      if (!r) result = std::unexpected(r.error());
    } else if (op == "delete") {
      auto r = delete_workspace_permanently(runtime(), "evil");
      if (!r) result = std::unexpected(r.error());
    } else {
      auto r = archive_workspace(runtime(), "evil", std::nullopt);
      if (!r) result = std::unexpected(r.error());
    }
    ASSERT_FALSE(result) << op;
    EXPECT_EQ(result.error().internal_message(), "workspace payload managed_path is not this workspace's managed copy") << op;
    EXPECT_EQ(testing::read_file(victim.managed_path / "a.txt"), "keep me") << op;
    EXPECT_TRUE(has_row("evil")) << op;
  }

  // The bookkeeping removal refuses any root outside the store or around the user's folder.
  WorkspaceRecord in_place;
  in_place.managed_path = in("user");
  in_place.source_mode = WorkspaceSourceModeDto::ReferenceInPlace;
  fs::create_directories(in("user"));
  write_file(in("user") / "x.txt", "x");
  // The user's folder, its parent, the store itself, a path that starts in the store but climbs
  // out through "..", and the filesystem root: each is refused.
  for (const fs::path& root : {in("user"), temp_.path() / "in", store(), store() / ".." / "in" / "user", fs::path("/")}) {
    auto removed = remove_in_place_bookkeeping_root(root, in_place, store());
    ASSERT_FALSE(removed) << root;
    EXPECT_EQ(removed.error().internal_message(), kBookkeepingOutsideStoreText) << root;
  }
  EXPECT_TRUE(fs::exists(in("user") / "x.txt"));
}

TEST_F(WorkspaceLifecycleTest, EveryCommandTakesTheClaim) {
  make_copy("ws1", {{"a.txt", "a"}});
  // While the apply claim is held, each lifecycle command must fail to take it.
  auto claim = runtime().claim_workspace_apply(contracts::WorkspaceId("ws1"));
  ASSERT_TRUE(claim);
  std::vector<std::pair<std::string, IpcErrorDto>> errors;
  if (auto r = archive_workspace(runtime(), "ws1", std::nullopt); !r) errors.emplace_back("archive", r.error());
  if (auto r = recover_workspace(runtime(), "ws1"); !r) errors.emplace_back("recover", r.error());
  if (auto r = reclaim_workspace(runtime(), "ws1", std::nullopt); !r) errors.emplace_back("reclaim", r.error());
  if (auto r = delete_workspace_permanently(runtime(), "ws1"); !r) errors.emplace_back("delete", r.error());
  // All four refused, each with Conflict, and the state is still active.
  ASSERT_EQ(errors.size(), 4u);
  for (const auto& [op, error] : errors) EXPECT_TRUE(error.is<ipc_error::Conflict>()) << op << " " << error_text(error);
  EXPECT_EQ(reload("ws1").state, "active");
}

TEST_F(WorkspaceLifecycleTest, DeleteOfReclaimedCopyAndOfAMissingRoot) {
  make_copy("ws1", {{"a.txt", "a"}});
  ASSERT_TRUE(reclaim_workspace(runtime(), "ws1", std::nullopt));
  auto deleted = delete_workspace_permanently(runtime(), "ws1");
  ASSERT_TRUE(deleted) << error_text(deleted.error());
  // Deleting a reclaimed workspace removes its root and row; no workspace folders are left.
  EXPECT_FALSE(fs::exists(root_of("ws1")));
  EXPECT_FALSE(has_row("ws1"));
  EXPECT_EQ(testing::entries_of(store() / "workspaces"), std::vector<std::string>{});

  make_copy("ws2", {{"a.txt", "a"}});
  ASSERT_TRUE(archive_workspace(runtime(), "ws2", std::nullopt));
  // The root is removed by hand after archiving; delete still succeeds and drops the row.
  fs::remove_all(root_of("ws2"));
  ASSERT_TRUE(delete_workspace_permanently(runtime(), "ws2"));
  EXPECT_FALSE(has_row("ws2"));
}

// Through the registry and dispatcher, with the application's event targets watching.
class WorkspaceLifecycleCommandsTest : public WorkspaceLifecycleTest {
 protected:
  // Connects the registry's events to the app and hands it the runtime; the target records each
  // event as "name payload" under the mutex, since commands run on pool threads.
  void SetUp() override {
    WorkspaceLifecycleTest::SetUp();
    app_->mount_events(registry_->events());
    app_->manage(runtime_);
    app_->add_target([this](std::string_view name, const base::Json& payload) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(name) + " " + base::to_text(payload));
    });
  }
  // Stops the pool first, so no command is still running while the fixture is torn down.
  void TearDown() override { pool_.shutdown(); }

  // Wraps req in {"req": ...}, dispatches it and blocks until the responder answers; waiting
  // before returning keeps the responder's reference to the local promise valid.
  std::pair<bool, std::string> call(const std::string& command, const std::string& req) {
    std::promise<std::pair<bool, std::string>> answered;
    auto future = answered.get_future();
    webview::Invocation invocation{command, webview::Payload{base::parse_json(R"({"req":)" + req + "}").value()},
                                   webview::Responder([&](bool ok, base::Json value) {
                                     answered.set_value({ok, base::to_text(value)});
                                   }),
                                   {}};
    EXPECT_TRUE(dispatcher_.dispatch(std::move(invocation)));
    return future.get();
  }
  // Takes the recorded events and clears them, so each step sees only its own.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  // The text the target records for a workspace_list_changed event with the given detail.
  static std::string event(const std::string& id, const std::string& detail) {
    return R"(workspaceRuntimeEvent {"kind":"workspace_list_changed","workspaceId":")" + id + R"(","runId":null,"detail":")" +
           detail + R"("})";
  }

  std::shared_ptr<CommandRegistry> registry_ = ipc_builder();
  webview::AppHandle app_ = webview::App::create();
  base::TaskPool pool_{"workspace-lifecycle", 2};
  // Declared after registry_, app_ and pool_ because it is built from them and members are
  // initialized in declaration order.
  Dispatcher dispatcher_{registry_, app_, pool_};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(WorkspaceLifecycleCommandsTest, OneEventPerSuccessAndNoneOnFailure) {
  make_copy("ws1", {{"a.txt", "a"}});
  struct Step {
    std::string command;
    std::string req;
    bool ok;
    std::string answer;
    std::vector<std::string> events;
  };
  const std::string id = R"({"workspaceId":"ws1"})";
  // Each step gives the command, its request, whether it succeeds, the expected answer (empty: not
  // compared) and the exact events it must raise.
  const std::vector<Step> steps = {
      {"workspace_archive", R"({"workspaceId":"ws1","label":null})", true,
       R"({"archiveId":"ws1-initial-import-archive","warnings":[],"uiState":"success"})", {event("ws1", "Workspace archived")}},
      {"workspace_archive", R"(["ws1"])", false, R"({"kind":"conflict"})", {}},
      {"workspace_list_archives", id, true, R"({"archiveIds":["ws1-initial-import-archive"],"uiState":"success"})", {}},
      {"workspace_recover", id, true, R"({"uiState":"success"})", {event("ws1", "Workspace recovered")}},
      {"workspace_recover", id, false, R"({"kind":"conflict"})", {}},
      {"workspace_reclaim", id, true, "", {event("ws1", "Workspace reclaimed")}},
      {"workspace_reclaim", id, false, R"({"kind":"conflict"})", {}},
      {"workspace_delete_permanently", id, true, R"({"warnings":[],"uiState":"success"})", {event("ws1", "Workspace deleted")}},
      {"workspace_delete_permanently", id, false, R"({"kind":"notFound"})", {}},
  };
  for (const Step& s : steps) {
    auto [ok, answer] = call(s.command, s.req);
    EXPECT_EQ(ok, s.ok) << s.command << " " << answer;
    if (!s.answer.empty()) {
      EXPECT_EQ(answer, s.answer) << s.command;
    }
    // A success raises exactly its one event, a failure none.
    EXPECT_EQ(seen(), s.events) << s.command;
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
