/*
 * Records, before an apply writes anything, what each target file of the managed tree held, and
 * puts those files back when the apply fails or a killed process left it unfinished.
 * changes_of_writes reads every target without following links and gives one FileChange per
 * distinct path; write_review_apply_journal stores those changes under the workspace root's
 * ".vandrels"; put_back_files later compares each file's current hash with its earlier content and
 * with what the apply wrote, and restores only files in one of those states.
 * clear_review_apply_journal removes the record once the rows are committed or the files are back.
 * At start-up, settle_interrupted_review_packet_applies claims each workspace and calls
 * recover_interrupted_review_packet_apply, which restores files only while the workspace still
 * sits on the journal's base checkpoint.
 */
#include "ipc/review_packets/review_packet_apply_journal.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "ipc/data/workspaces_table.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/path_rules.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// The 1 GiB limit passed to every read of a file's earlier content, both when it is captured and
// when recovery reads it back from the journal folder.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

fs::path journal_path(const fs::path& root) { return root / ".vandrels" / std::string(kReviewApplyJournalName); }
// Entries in this folder are named by their index in the journal's files list, so entry 3's
// earlier content is the file "3".
fs::path journal_files_path(const fs::path& root) { return root / ".vandrels" / std::string(kReviewApplyJournalFilesName); }

// "./a//b" names "a/b": the form the descriptor-based opens take.
std::string plain_path(std::string_view path) {
  std::string out;
  for (std::string_view part : base::path_components(path)) {
    // Empty parts from doubled slashes and "." parts are dropped, so "a", "./a" and "a//" all give
    // the same key and the same descriptor-relative path.
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// What stands at a path of the managed tree, reached without following any link.
struct Entry {
  // other covers links, folders, special files and paths that cross a link or a file; mode keeps
  // 0644 for a missing entry.
  enum Kind { missing, file, other } kind = missing;
  std::string bytes;  // a file's content
  std::uint32_t mode = 0644;
};

// The folder holding rel (opened below root, no link followed): none when it is missing.
std::expected<std::optional<base::Fd>, IpcErrorDto> open_parent_of(int root, const std::string& rel, bool& unreachable) {
  // A path with no slash has the root itself as its folder; "a/b/c.txt" opens "a/b" below root,
  // with no link followed, and leaves "c.txt" as the name.
  const auto slash = rel.rfind('/');
  auto opened = slash == std::string::npos
                    ? base::Result<base::Fd, base::IoError>(base::Fd(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
                    : base::openat_nofollow(root, std::string_view(rel).substr(0, slash), O_RDONLY | O_DIRECTORY);
  if (opened && opened->valid()) return std::optional<base::Fd>(std::move(*opened));
  // A call that reports no error but gives an invalid descriptor leaves its reason in errno;
  // otherwise the code comes from the Result.
  const int code = opened ? errno : opened.error().code;
  if (code == ENOENT) return std::optional<base::Fd>();
  // A link or a file standing where a folder should be makes the path unreachable. entry_at
  // reports it as other rather than missing, so the file is never taken as absent.
  if (code == ELOOP || code == ENOTDIR) {
    unreachable = true;
    return std::optional<base::Fd>();
  }
  return std::unexpected(IpcErrorDto::internal("open folder of " + rel + ": " + std::strerror(code)));
}

std::string name_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::expected<Entry, IpcErrorDto> entry_at(int root, const std::string& rel) {
  bool unreachable = false;
  std::optional<base::Fd> parent = TRY(open_parent_of(root, rel, unreachable));
  if (unreachable) return Entry{Entry::other, {}, 0};
  if (!parent) return Entry{};
  const std::string name = name_of(rel);
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link at the name itself count as other instead of being read
  // through.
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Entry{};
    return std::unexpected(IpcErrorDto::internal("stat " + rel + ": " + std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) return Entry{Entry::other, {}, 0};
  auto bytes = base::read_file_at(parent->get(), name, kMaxFileBytes);
  if (!bytes) return std::unexpected(IpcErrorDto::internal("read " + rel + ": " + bytes.error().message));
  // Masking with 07777 keeps the setuid, setgid and sticky bits along with the permission bits, so
  // put_back_one can restore all of them.
  return Entry{Entry::file, std::move(*bytes), static_cast<std::uint32_t>(st.st_mode & 07777)};
}

// Gives rel its earlier content back (or removes it when it had none).
std::expected<void, IpcErrorDto> put_back_one(int root, const std::string& rel, const FileChange& change) {
  // A missing folder, an unreachable path or an ENOENT from the unlink all count as success, so
  // removing the same file twice does no harm.
  if (!change.before) {
    bool unreachable = false;
    std::optional<base::Fd> parent = TRY(open_parent_of(root, rel, unreachable));
    if (!parent) return {};
    int err = base::fault::inject(base::fault::Op::remove);
    // A nonzero code from the fault hook is handled exactly as if the unlink had failed with that
    // errno.
    if (err == 0 && ::unlinkat(parent->get(), name_of(rel).c_str(), 0) != 0) err = errno;
    if (err != 0 && err != ENOENT) return std::unexpected(IpcErrorDto::internal("remove " + rel + ": " + std::strerror(err)));
    return {};
  }
  // One atomic replacement: counted as the rename that makes it visible.
  if (int err = base::fault::inject(base::fault::Op::rename))
    return std::unexpected(IpcErrorDto::internal("write " + rel + ": " + std::strerror(err)));
  // The earlier permission bits exactly, not the ones a umask leaves of them.
  base::WriteOptions options{.mode = 0600, .keep_mode = false, .create_parents = true};
  if (auto written = base::atomic_write_at(root, rel, *change.before, options); !written)
    return std::unexpected(IpcErrorDto::internal("write " + rel + ": " + written.error().message));
  // The folder is opened again after the write because create_parents may have made it just now.
  bool unreachable = false;
  std::optional<base::Fd> parent = TRY(open_parent_of(root, rel, unreachable));
  if (parent && ::fchmodat(parent->get(), name_of(rel).c_str(), change.mode, 0) != 0)
    return std::unexpected(IpcErrorDto::internal("chmod " + rel + ": " + std::strerror(errno)));
  return {};
}

std::expected<base::Fd, IpcErrorDto> open_managed(const fs::path& managed_path) {
  auto root = base::open_dir(managed_path);
  if (!root) return std::unexpected(IpcErrorDto::internal("open managed tree: " + root.error().message));
  return std::move(*root);
}

// A writeback killed between staging a file and renaming it over its target leaves the staged
// copy beside it (".<name>.<key>.vandrels-apply-tmp"); only the journal's own files are looked at.
void sweep_staged_copies(const fs::path& managed_path, const std::string& rel) {
  // For "docs/a.txt" this removes files such as ".a.txt.<key>.vandrels-apply-tmp" in "docs". Any
  // error stops the scan silently, since stray copies do not decide the recovery.
  const std::string name = name_of(rel);
  const fs::path folder = (managed_path / rel).parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with("." + name + ".") && entry.ends_with(".vandrels-apply-tmp") && it->is_regular_file() &&
        !it->is_symlink())
      fs::remove(it->path(), ec);
  }
}

void report_left_alone(std::string_view workspace_id, const std::vector<std::string>& left) {
  for (const std::string& path : left)
    fmt::print(stderr, "review packets: workspace {}: {} changed since the interrupted apply; left as it is\n", workspace_id,
               path);
}

std::string error_text(const IpcErrorDto& error) {
  // Internal errors give only their message, so that messages joined with "; " read as one
  // sentence; every other kind uses debug_form.
  return std::holds_alternative<ipc_error::Internal>(error) ? std::get<ipc_error::Internal>(error).message : debug_form(error);
}

}  // namespace

IpcErrorDto put_back_after_failure(const versioning::VersioningStore& store, const WorkspaceRecord& record,
                        const std::vector<FileChange>& changes, IpcErrorDto error) {
  // The journal is cleared only after a put-back that succeeded, and the clear's own failure is
  // ignored; when the put-back fails, the journal stays for the next claim.
  auto back = put_back_files(record.managed_path, changes);
  if (!back)
    return IpcErrorDto::internal(error_text(error) + "; putting back the files failed: " + error_text(back.error()));
  (void)clear_review_apply_journal(store);
  if (back->empty()) return error;
  std::string kept;
  for (const std::string& path : *back) kept += (kept.empty() ? "" : ", ") + path;
  fmt::print(stderr, "review packets: workspace {}: changed meanwhile and left as they are: {}\n",
             record.workspace_id, kept);
  // Errors other than Internal come back unchanged so callers still see their kind, such as
  // BaseMoved or Conflict; only an Internal message gets the kept paths appended.
  if (!std::holds_alternative<ipc_error::Internal>(error)) return error;
  return IpcErrorDto::internal(error_text(error) + "; changed meanwhile and left as they are: " + kept);
}

std::expected<std::vector<FileChange>, IpcErrorDto> changes_of_writes(const fs::path& managed_path,
                                                                       const std::vector<writeback::CanonicalFileWrite>& writes) {
  base::Fd root = TRY(open_managed(managed_path));
  std::map<std::string, std::size_t> index;
  std::vector<FileChange> out;
  for (const auto& write : writes) {
    const std::string rel = plain_path(write.rel_path.text());
    // For a path written twice, the first entry keeps the content read before any write, while
    // after_hash takes the later bytes. Writes to "a" and then "./a" give one change whose
    // after_hash is that of the second write.
    if (auto seen = index.find(rel); seen != index.end()) {
      out[seen->second].after_hash = review_file_hash(write.bytes);
      continue;
    }
    Entry entry = TRY(entry_at(root.get(), rel));
    // A link, a folder or a path through a link is refused by the writeback, never written.
    if (entry.kind == Entry::other) continue;
    FileChange change{rel, std::nullopt, entry.mode, review_file_hash(write.bytes)};
    if (entry.kind == Entry::file) change.before = std::move(entry.bytes);
    index.emplace(rel, out.size());
    out.push_back(std::move(change));
  }
  return out;
}

std::expected<std::vector<std::string>, IpcErrorDto> put_back_files(const fs::path& managed_path,
                                                                     const std::vector<FileChange>& changes) {
  base::Fd root = TRY(open_managed(managed_path));
  std::vector<std::string> left_alone;
  std::optional<IpcErrorDto> failed;
  // A failing entry is recorded and the loop goes on, so every other file is still tried; the
  // first error is the one answered.
  for (const FileChange& change : changes) {
    const std::string rel = plain_path(change.path);
    auto entry = entry_at(root.get(), rel);
    if (!entry) {
      if (!failed) failed = std::move(entry).error();
      continue;
    }
    // Anything other than a file or a missing entry gets an empty hash, which matches neither hash
    // it is compared with, so it always ends up in left_alone.
    const std::string now = entry->kind == Entry::file      ? review_file_hash(entry->bytes)
                            : entry->kind == Entry::missing ? std::string(kMissingFileHash)
                                                            : std::string();
    const std::string earlier = change.before ? review_file_hash(*change.before) : std::string(kMissingFileHash);
    if (now == earlier) continue;  // never written, or already back
    // A missing file is put back even when it no longer matches after_hash, so a target that was
    // deleted since the write regains its earlier content.
    if (now != change.after_hash && entry->kind != Entry::missing) {
      left_alone.push_back(change.path);
      continue;
    }
    if (auto back = put_back_one(root.get(), rel, change); !back && !failed) failed = std::move(back).error();
  }
  if (failed) return std::unexpected(std::move(*failed));
  return left_alone;
}

std::expected<void, IpcErrorDto> write_review_apply_journal(const versioning::VersioningStore& store, ReviewApplyJournal journal,
                                                            const std::vector<FileChange>& changes) {
  const fs::path files = journal_files_path(store.workspace_root());
  auto failed = [](std::string_view step, const base::IoError& error) {
    return std::unexpected(IpcErrorDto::internal(fmt::format("write review packet apply journal: {}: {}", step, error.message)));
  };
  // What an earlier journal left is never mixed with this one's contents.
  if (auto cleared = base::remove_tree(files); !cleared) return failed("clear", cleared.error());
  if (auto made = base::make_dirs(files, 0700); !made) return failed("mkdir", made.error());
  journal.files.clear();
  // No content file is written for an entry that had no earlier file, but the index still
  // advances, so file i always belongs to journal entry i.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const FileChange& change = changes[i];
    if (change.before)
      if (auto written = base::atomic_write(files / std::to_string(i), *change.before, {.mode = 0600}); !written)
        return failed("earlier content", written.error());
    journal.files.push_back(ReviewApplyJournalFile{change.path, change.before.has_value(), change.mode, change.after_hash});
  }
  if (auto written = base::atomic_write(journal_path(store.workspace_root()), base::to_json_text(journal)); !written)
    return failed("journal", written.error());
  return {};
}

std::expected<void, IpcErrorDto> clear_review_apply_journal(const versioning::VersioningStore& store) {
  // The journal goes first: without it the contents beside it mean nothing.
  std::error_code ec;
  // remove reports no error for a journal that is already gone, so clearing twice succeeds.
  fs::remove(journal_path(store.workspace_root()), ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("remove review packet apply journal: " + ec.message()));
  if (auto removed = base::remove_tree(journal_files_path(store.workspace_root())); !removed)
    return std::unexpected(IpcErrorDto::internal("remove review packet apply journal: " + removed.error().message));
  return {};
}

std::expected<void, IpcErrorDto> recover_interrupted_review_packet_apply(AppRuntime& runtime, std::string_view workspace_id) {
  // A workspace that is no longer registered has nothing to settle, so NotFound is treated as
  // success.
  auto found = get_workspace(runtime, workspace_id);
  if (!found) {
    if (std::holds_alternative<ipc_error::NotFound>(found.error())) return {};
    return std::unexpected(std::move(found).error());
  }
  fs::path root = TRY(workspace_root_for_record(runtime, *found));
  // The journal text is read with a 16 MiB limit (1 << 24); a missing journal means there is
  // nothing to settle.
  auto text = base::read_file(journal_path(root), 1 << 24);
  if (!text) {
    if (text.error().code == ENOENT) return {};
    return std::unexpected(IpcErrorDto::internal("read review packet apply journal: " + text.error().message));
  }
  auto journal = base::from_stored_text<ReviewApplyJournal>(*text);
  if (!journal) return std::unexpected(IpcErrorDto::internal("read review packet apply journal: " + journal.error().message));
  auto opened = versioning::VersioningStore::initialize(root);
  if (!opened) return std::unexpected(map_versioning_error(std::move(opened).error()));
  // The rows move together in one transaction: a workspace still on the base never saw the
  // commit, so the apply's files go back; one that moved on completed the apply.
  if (found->current_checkpoint_id == journal->base_checkpoint_id) {
    std::vector<FileChange> changes;
    for (std::size_t i = 0; i < journal->files.size(); ++i) {
      const ReviewApplyJournalFile& file = journal->files[i];
      // Each path comes from a file on disk, so it is validated before it names anything in the
      // managed tree.
      TRYV(validate_workspace_path(file.path));
      FileChange change{file.path, std::nullopt, file.mode, file.written_hash};
      if (file.existed) {
        auto before = base::read_file(journal_files_path(root) / std::to_string(i), kMaxFileBytes);
        if (!before) return std::unexpected(IpcErrorDto::internal("read review packet apply journal: " + before.error().message));
        change.before = std::move(*before);
      }
      changes.push_back(std::move(change));
      // Staged copies are swept before anything is put back, so an interrupted writeback's
      // leftovers never stay beside a restored file.
      sweep_staged_copies(found->managed_path, plain_path(file.path));
    }
    report_left_alone(workspace_id, TRY(put_back_files(found->managed_path, changes)));
  }
  // The journal is cleared in both branches: when the rows moved, the apply completed and only the
  // record remains to remove.
  return clear_review_apply_journal(*opened);
}

void settle_interrupted_review_packet_applies(AppRuntime& runtime) {
  auto rows = list_workspace_rows(runtime);
  if (!rows) {
    fmt::print(stderr, "review packets: settling interrupted applies: {}\n", debug_form(rows.error()));
    return;
  }
  for (const WorkspaceRow& row : *rows) {
    auto claim = runtime.claim_workspace_apply(contracts::WorkspaceId(row.workspace_id));
    // A failed claim is skipped; recovery runs only while this process holds the workspace claim,
    // which recover_interrupted_review_packet_apply requires.
    if (!claim) continue;  // another process works on it and settles it first
    if (auto settled = recover_interrupted_review_packet_apply(runtime, row.workspace_id); !settled)
      fmt::print(stderr, "review packets: workspace {}: settling an interrupted apply: {}\n", row.workspace_id,
                 debug_form(settled.error()));
  }
}

}  // namespace vandrels::desktop::ipc
