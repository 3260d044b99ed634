/*
 * Brings a user's folder under the app as a workspace, either as a safe copy inside the workspace
 * root or by preparing the folder in place. adopt_workspace observes the source, settles the
 * reopen choice, plans the adoption and claims the workspace root. It then runs
 * apply_workspace_import and registers the record; a failure after the claim undoes in-place
 * changes and discards the root. A safe copy uses the git command line only inside the app's own
 * copy, cloning or copying then committing, with pushes to origin disabled. In place, libgit2
 * makes a dedicated branch and the scaffold is written without following links, each change
 * recorded in InPlaceChanges for undo_in_place_import.
 */
#include "ipc/workspaces/workspace_adopt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <variant>

#include "ipc/events.hpp"
#include "ipc/workspaces/workspace_adoption.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_git.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "ipc/workspaces/workspace_templates.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/git/command.hpp"
#include "vandrels/git/libgit2.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;
namespace plan_kind = contracts::adoption_plan;

namespace {

using ImportResult = std::expected<void, WorkspaceImportError>;

// 4 << 20 is 4 MiB, the most read from a .gitignore or exclude file.
constexpr std::size_t kMaxGitignoreBytes = 4 << 20;

// Parents come before children because make_dir_nofollow makes one level at a time and needs the
// parent to exist.
constexpr std::string_view kScaffoldDirs[] = {".vandrel", ".vandrel/local", ".vandrel/dashboards", ".vandrel/rules",
                                              ".vandrel/vandrels"};
constexpr std::string_view kSettingsFile = ".vandrel/settings.toml";
constexpr std::string_view kLocalSettingsFile = ".vandrel/settings.local.toml";
constexpr std::string_view kGitignore = ".gitignore";
// Lines added to the folder's .gitignore in place, so the local folder and local settings stay out
// of commits.
constexpr std::string_view kIgnoreEntries[] = {".vandrel/local/", ".vandrel/settings.local.toml"};
// What a safe copy's repository never reports as a change: the scaffold and the app's own folder.
constexpr std::string_view kCopyExcludes[] = {".vandrel/", ".vandrels/"};

WorkspaceImportError fail(std::string text) { return WorkspaceImportError{std::move(text)}; }
std::unexpected<WorkspaceImportError> failed(std::string text) { return std::unexpected(fail(std::move(text))); }

std::string display_path(const fs::path& path) { return path_text(path); }

// git percent-decodes the path of a file:// URL, so a folder named "x%41y" would otherwise be
// read as "xAy": a different folder. Percent signs, control bytes and bytes that are not UTF-8
// are encoded; everything else stays as the folder's own bytes.
std::string file_url(const fs::path& path) {
  const std::string& bytes = path.native();
  std::string url = "file://";
  std::size_t at = 0;
  // Writes "%" and two uppercase hex digits, so the byte 0x25 ("%") becomes "%25".
  auto encode = [&url](unsigned char byte) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%%%02X", byte);
    url += buffer;
  };
  while (at < bytes.size()) {
    auto decoded = base::decode_utf8_at(bytes, at);
    // A byte that starts no valid UTF-8 sequence is encoded alone and the walk resumes at the next
    // byte.
    if (!decoded) {
      encode(static_cast<unsigned char>(bytes[at++]));
      continue;
    }
    char32_t c = decoded->code_point;
    // These are all single-byte characters, so encoding bytes[at] covers the whole sequence.
    // "x%41y" becomes "x%2541y", which git decodes back to "x%41y".
    if (c == U'%' || c < 0x20 || c == 0x7F) {
      encode(static_cast<unsigned char>(bytes[at]));
    } else {
      // Every other character, multi-byte ones included, is copied as its own bytes.
      url.append(bytes, at, decoded->length);
    }
    at += decoded->length;
  }
  return url;
}

std::unexpected<WorkspaceImportError> io_error(std::string_view op, const fs::path& path, int err) {
  return failed(std::string(op) + " " + display_path(path) + ": " + std::strerror(err));
}

// These names are written after "adoption gap: " and matched back in
// workspace_import_error_message, so the two must stay in step.
std::string_view gap_name(contracts::AdoptionGapReason reason) {
  switch (reason) {
    case contracts::AdoptionGapReason::DirtyWorktree: return "DirtyWorktree";
    case contracts::AdoptionGapReason::DetachedHead: return "DetachedHead";
    case contracts::AdoptionGapReason::UnbornHead: return "UnbornHead";
    case contracts::AdoptionGapReason::OperationInProgress: return "OperationInProgress";
  }
  // A value outside the listed enumerators falls back to DirtyWorktree.
  return "DirtyWorktree";
}

ImportResult validate_local_path(const fs::path& path) {
  // Empty, relative or ".." paths are refused before the filesystem is touched.
  if (path.empty() || !path.is_absolute() || base::has_parent_component(path)) return failed("unsafe path: " + display_path(path));
  return {};
}

std::expected<fs::path, WorkspaceImportError> canonical_existing_dir(const fs::path& path) {
  TRYV(validate_local_path(path));
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return io_error("canonicalize", path, ec.value());
  // A path that resolves to something other than a folder is reported as not existing.
  if (!fs::is_directory(canonical, ec)) return failed("source path does not exist: " + display_path(path));
  return canonical;
}

// lstat does not follow links, so a link counts as present even when it dangles.
bool exists_nofollow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// ---- git, through the command line, only inside the app's own copy ----

ImportResult run_git(const fs::path& cwd, std::vector<std::string> args, std::string logged, std::vector<std::string>& log,
                     std::chrono::milliseconds timeout = git::kCommandTimeout) {
  git::Command command = git::hardened_git_command();
  command.args = std::move(args);
  // A fixed author and committer let commits in the copy succeed without depending on the user's
  // git identity.
  command.env.set("GIT_AUTHOR_NAME", "vandrels").set("GIT_AUTHOR_EMAIL", "vandrels@localhost");
  command.env.set("GIT_COMMITTER_NAME", "vandrels").set("GIT_COMMITTER_EMAIL", "vandrels@localhost");
  command.cwd = cwd;
  command.timeout = timeout;
  // args must not be empty; its first word names the step in error messages.
  const std::string& step = command.args.front();
  auto run = git::run(command);
  // A command that could not be run adds no log line; once it ran, its line is logged even if it
  // then failed.
  if (!run) return failed("git " + step + " failed: " + run.error().message);
  log.push_back(std::move(logged));
  if (!run->status.success())
    return failed("git " + step + " failed: " + std::string(base::trim(base::utf8_lossy(run->err))));
  return {};
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  // Arguments are joined with single spaces and not quoted; the text is only for the report's log.
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

ImportResult run_git_logged(const fs::path& cwd, std::vector<std::string> args, std::vector<std::string>& log) {
  std::string line = joined(args);
  return run_git(cwd, std::move(args), std::move(line), log);
}

// ---- libgit2, for everything done in the user's own folder ----

std::expected<git::Repository, WorkspaceImportError> open_repo(const fs::path& folder, std::string_view step) {
  auto repo = git::open_repository(folder);
  if (!repo) return failed("git " + std::string(step) + " failed: " + base::utf8_lossy(repo.error()));
  return std::move(*repo);
}

// A symbolic HEAD gives its target name, such as "refs/heads/main"; a detached one gives the
// commit's hex id. undo_in_place_import tells them apart by the "refs/" prefix.
std::optional<std::string> head_target(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return std::nullopt;
  git::Reference head(raw);
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) return std::string(git_reference_symbolic_target(head.get()));
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, git_reference_target(head.get()));
  return std::string(hex);
}

// `checkout -b` on the commit HEAD is at: the work tree and index are not touched.
ImportResult create_and_switch_branch(git_repository* repo, const std::string& branch, InPlaceChanges& changes) {
  const std::string ref_name = "refs/heads/" + branch;
  // The old HEAD is recorded before anything changes so undo can put it back.
  changes.previous_head = head_target(repo);
  git_oid head_oid;
  // When HEAD resolves to a commit, the branch is made at that commit; force 0 makes an existing
  // branch of that name fail.
  if (git_reference_name_to_id(&head_oid, repo, "HEAD") == 0) {
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo, &head_oid) != 0) return failed("git checkout failed: " + libgit2_error_text());
    git::Commit commit(raw_commit);
    git_reference* raw_branch = nullptr;
    if (git_branch_create(&raw_branch, repo, branch.c_str(), commit.get(), 0) != 0)
      return failed("git checkout failed: " + libgit2_error_text());
    git::Reference created(raw_branch);
    // The branch is recorded as soon as it exists, so undo deletes it even if moving HEAD then
    // fails.
    changes.created_branch = ref_name;
    if (git_repository_set_head(repo, ref_name.c_str()) != 0) return failed("git checkout failed: " + libgit2_error_text());
    return {};
  }
  // No commit yet: the branch comes into being with the first commit, as with the command line.
  git_reference* raw_head = nullptr;
  // With no commit, HEAD is pointed at the not-yet-existing branch (force 1 replaces HEAD);
  // created_branch stays unset since no ref was made.
  if (git_reference_symbolic_create(&raw_head, repo, "HEAD", ref_name.c_str(), 1, "checkout -b") != 0)
    return failed("git checkout failed: " + libgit2_error_text());
  git::Reference head(raw_head);
  return {};
}

// ---- files ----

// Copies everything but ".git" entries; a link anywhere refuses the copy.
ImportResult copy_plain_folder(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return io_error("create_dir_all", destination, ec.value());
  base::CopyOptions options;
  // A symlink or special file anywhere refuses the whole copy rather than being skipped.
  options.symlinks = base::Unsupported::refuse;
  options.special = base::Unsupported::refuse;
  std::string last;
  // The last walked path is kept so a failure can name the entry; ".git" is excluded at every
  // depth.
  options.exclude = [&](const base::WalkEntry& entry) {
    last = entry.path;
    return entry.name() == ".git";
  };
  auto copied = base::copy_tree(source, destination, options);
  if (copied) return {};
  fs::path entry = source / last;
  // ELOOP and ENOTSUP become the link and file-type texts that workspace_import_error_message
  // matches.
  if (copied.error().code == ELOOP) return failed("symlink is not allowed: " + display_path(entry));
  if (copied.error().code == ENOTSUP) return failed("unsupported file type: " + display_path(entry));
  return failed("copy " + display_path(entry) + ": " + copied.error().message);
}

std::unexpected<WorkspaceImportError> link_refused(const fs::path& path) {
  return failed("symlink is not allowed: " + display_path(path));
}

// Makes root/rel (one level; its parent exists) without following a link at any level.
ImportResult make_dir_nofollow(int root_fd, const fs::path& root, std::string_view rel, InPlaceChanges* changes) {
  fs::path full = root / rel;
  fs::path rel_path(rel);
  base::Fd parent_holder;
  int parent_fd = root_fd;
  // The parent is opened without following links; top-level names use root_fd directly.
  if (rel_path.has_parent_path()) {
    auto parent = base::openat_nofollow(root_fd, rel_path.parent_path().native(), O_RDONLY | O_DIRECTORY);
    if (!parent) return parent.error().code == ELOOP ? link_refused(root / rel_path.parent_path())
                                                     : io_error("create_dir_all", full, parent.error().code);
    parent_holder = std::move(*parent);
    parent_fd = parent_holder.get();
  }
  // Only folders made here are recorded, so undo never removes a folder the user already had.
  if (::mkdirat(parent_fd, rel_path.filename().c_str(), 0755) == 0) {
    if (changes) changes->created_paths.push_back(full);
    return {};
  }
  // For EEXIST, the entry is examined without following it; a link is refused and a non-folder
  // fails with ENOTDIR.
  if (errno != EEXIST) return io_error("create_dir_all", full, errno);
  struct stat st {};
  if (::fstatat(parent_fd, rel_path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return io_error("create_dir_all", full, errno);
  if (S_ISLNK(st.st_mode)) return link_refused(full);
  if (!S_ISDIR(st.st_mode)) return io_error("create_dir_all", full, ENOTDIR);
  return {};
}

// Writes a new file at root/rel only when nothing is there; never through a link.
ImportResult write_if_absent(int root_fd, const fs::path& root, std::string_view rel, std::string_view content,
                             InPlaceChanges* changes) {
  fs::path full = root / rel;
  fs::path rel_path(rel);
  // Every caller passes a rel with a parent folder under ".vandrel", which make_dir_nofollow has
  // already made.
  auto parent = base::openat_nofollow(root_fd, rel_path.parent_path().native(), O_RDONLY | O_DIRECTORY);
  if (!parent) return parent.error().code == ELOOP ? link_refused(root / rel_path.parent_path())
                                                   : io_error("write", full, parent.error().code);
  struct stat st {};
  // Anything already there is left untouched; only a link is refused.
  if (::fstatat(parent->get(), rel_path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return link_refused(full);
    return {};
  }
  // O_EXCL and O_NOFOLLOW make a file or link that appears meanwhile fail the open instead of
  // being written through.
  int fd = ::openat(parent->get(), rel_path.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == ELOOP ? link_refused(full) : io_error("write", full, errno);
  base::Fd file(fd);
  // The file is recorded before writing, so undo removes a partly written one.
  if (changes) changes->created_paths.push_back(full);
  std::size_t done = 0;
  // write may write less than asked or be interrupted; the loop continues until all bytes are
  // written.
  while (done < content.size()) {
    ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("write", full, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Matches whole lines, ignoring a trailing "\r" and surrounding spaces, so "  .vandrel/local/\r"
// lists ".vandrel/local/".
bool lists_entry(std::string_view text, std::string_view entry) {
  std::size_t start = 0;
  // start may equal the size, so a text ending in "\n", or an empty text, still checks one final
  // empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (base::trim(line) == entry) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

ImportResult update_gitignore(int root_fd, const fs::path& root, InPlaceChanges* changes) {
  fs::path full = root / kGitignore;
  struct stat st {};
  std::optional<std::string> old;
  if (::fstatat(root_fd, std::string(kGitignore).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return link_refused(full);
    // The read is capped at kMaxGitignoreBytes and must be valid UTF-8, otherwise EILSEQ.
    auto read = base::read_file_at(root_fd, kGitignore, kMaxGitignoreBytes);
    if (!read) return io_error("read_to_string", full, read.error().code);
    if (!base::is_valid_utf8(*read)) return io_error("read_to_string", full, EILSEQ);
    old = std::move(*read);
  }
  std::string text = old.value_or("");
  // A final newline is added first so an appended entry never joins the last existing line.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  for (std::string_view entry : kIgnoreEntries)
    if (!lists_entry(old.value_or(""), entry)) (text += entry) += '\n';
  // When nothing was missing, nothing is written or recorded, so undo leaves the file alone.
  if (text == old.value_or("")) return {};
  if (changes) {
    // The old content, or its absence, is recorded before the write so undo can restore or remove
    // the file.
    changes->previous_gitignore = old;
    changes->gitignore_written = true;
  }
  base::WriteOptions options;
  options.sync = false;
  auto written = base::atomic_write_at(root_fd, kGitignore, text, options);
  if (!written) return written.error().code == ELOOP ? link_refused(full) : io_error("write", full, written.error().code);
  return {};
}

ImportResult write_scaffold(const fs::path& root, std::string_view workspace_id, InPlaceChanges* changes, bool gitignore) {
  // The root is opened once; every scaffold step works relative to that descriptor.
  auto root_fd = base::open_dir(root);
  if (!root_fd) return io_error("create_dir_all", root, root_fd.error().code);
  for (std::string_view dir : kScaffoldDirs) TRYV(make_dir_nofollow(root_fd->get(), root, dir, changes));
  TRYV(write_if_absent(root_fd->get(), root, kSettingsFile,
                       "schema_version = 1\nworkspace_id = \"" + std::string(workspace_id) + "\"\n", changes));
  TRYV(write_if_absent(root_fd->get(), root, kLocalSettingsFile,
                       "# Local machine state for this workspace. Secret values stay under .vandrel/local/.\n", changes));
  // Safe copies pass false and keep the source's .gitignore; their repository ignores the scaffold
  // through write_copy_excludes.
  if (gitignore) TRYV(update_gitignore(root_fd->get(), root, changes));
  return {};
}

// Lists the same scaffold paths and ignore entries for both modes, whether each was created or
// already present.
void fill_scaffold_report(WorkspaceImportReport& report) {
  for (std::string_view dir : kScaffoldDirs) report.scaffold_paths.emplace_back(dir);
  report.scaffold_paths.emplace_back(kSettingsFile);
  report.scaffold_paths.emplace_back(kLocalSettingsFile);
  report.scaffold_paths.emplace_back(kGitignore);
  for (std::string_view entry : kIgnoreEntries) report.ignore_entries.emplace_back(entry);
}

// The copy's .git/info/exclude hides the scaffold and the app's folder from the copy's repository
// without touching its tracked files.
ImportResult write_copy_excludes(const fs::path& copy) {
  fs::path exclude = copy / ".git" / "info" / "exclude";
  std::error_code ec;
  fs::create_directories(exclude.parent_path(), ec);
  if (ec) return io_error("create_dir_all", exclude.parent_path(), ec.value());
  std::string text;
  // A missing or unreadable exclude file starts from empty text.
  if (auto old = base::read_file(exclude, kMaxGitignoreBytes)) text = std::move(*old);
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  for (std::string_view entry : kCopyExcludes)
    if (!lists_entry(text, entry)) (text += entry) += '\n';
  base::WriteOptions options;
  options.sync = false;
  if (auto written = base::atomic_write(exclude, text, options); !written) return io_error("write", exclude, written.error().code);
  return {};
}

// Where a destination would be once made: its nearest existing ancestor canonicalised, then
// the missing names.
std::expected<fs::path, WorkspaceImportError> resolve_destination(const fs::path& destination) {
  std::vector<fs::path> missing;
  fs::path cursor = destination;
  std::error_code ec;
  // symlink_status stops the walk at a dangling link too; canonical then fails on it.
  while (!fs::exists(fs::symlink_status(cursor, ec))) {
    // Reaching "/" or a path without a name before finding anything that exists is refused.
    if (cursor.filename().empty() || !cursor.has_parent_path() || cursor.parent_path() == cursor)
      return failed("unsafe path: " + display_path(destination));
    missing.push_back(cursor.filename());
    cursor = cursor.parent_path();
  }
  fs::path resolved = fs::canonical(cursor, ec);
  if (ec) return io_error("canonicalize", cursor, ec.value());
  if (!fs::is_directory(resolved, ec)) return failed("unsafe path: " + display_path(destination));
  // The missing names go back in their first order: "/a/b/c" with only "/a" existing gives
  // canonical("/a")/"b"/"c".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved;
}

std::expected<WorkspaceImportReport, WorkspaceImportError> apply_safe_copy(const fs::path& source, const fs::path& destination,
                                                                           std::string_view workspace_id) {
  TRYV(validate_local_path(destination));
  // The ".git" check comes first so that case gets its own message before the general existence
  // check.
  if (exists_nofollow(destination / ".git"))
    return failed("destination contains .git and would be clobbered: " + display_path(destination));
  if (exists_nofollow(destination)) return failed("destination already exists: " + display_path(destination));
  fs::path resolved = TRY(resolve_destination(destination));
  // The resolved form is compared, so a destination reached through a link into the source is
  // refused too.
  if (base::path_is_within(resolved, source))
    return failed("destination must not equal or live under source: source=" + display_path(source) +
                  " destination=" + display_path(resolved));
  std::error_code ec;
  // Only the parent is made; the destination itself is made by the copy or the clone.
  if (!fs::exists(resolved.parent_path(), ec)) {
    fs::create_directories(resolved.parent_path(), ec);
    if (ec) return io_error("create_dir_all", resolved.parent_path(), ec.value());
  }

  WorkspaceImportReport report;
  const std::string url = file_url(source);
  // A plain folder is copied, given a new repository and pointed at the source as origin.
  if (!source_is_git_repo(source)) {
    TRYV(copy_plain_folder(source, resolved));
    TRYV(run_git_logged(resolved, {"init"}, report.git_commands));
    TRYV(run_git_logged(resolved, {"remote", "add", "origin", url}, report.git_commands));
  } else {
    // Cleanliness through libgit2: the command line would run the folder's own filters.
    auto state = observe_repo_state(source);
    if (!state) return failed("git status failed: " + state.error().internal_message());
    if (!state->worktree_clean) return failed("worktree is dirty: " + display_path(source));
    std::vector<std::string> args = {"clone", "--no-recurse-submodules", "--origin", "origin", url, resolved.native()};
    // The clone runs from the current folder with the longer clone timeout; its log line shows
    // "<local-path>" instead of the destination.
    TRYV(run_git(fs::current_path(ec), args, "clone --no-recurse-submodules --origin origin " + url + " <local-path>",
                 report.git_commands, git::kCloneTimeout));
  }
  // Both branches set origin's push URL to kDisabledPushUrl so pushing from the copy cannot reach
  // the source.
  TRYV(run_git_logged(resolved, {"remote", "set-url", "--push", "origin", std::string(kDisabledPushUrl)}, report.git_commands));
  TRYV(write_scaffold(resolved, workspace_id, nullptr, /*gitignore=*/false));
  TRYV(write_copy_excludes(resolved));
  // Only plain-folder copies get a first commit, allowed to be empty so an empty folder still gets
  // one; the exclude file keeps the scaffold out of it.
  if (!source_is_git_repo(source)) {
    TRYV(run_git_logged(resolved, {"add", "-A"}, report.git_commands));
    TRYV(run_git_logged(resolved, {"commit", "-q", "--allow-empty", "-m", std::string(kImportSavePointName)},
                        report.git_commands));
  }
  fill_scaffold_report(report);
  report.folder = resolved;
  report.origin_url = url;
  report.in_place = false;
  return report;
}

std::expected<WorkspaceImportReport, WorkspaceImportError> apply_in_place(const fs::path& source_arg, const std::string& branch,
                                                                          std::string_view workspace_id) {
  // The source is canonicalised and checked before any change is made.
  fs::path source = TRY(canonical_existing_dir(source_arg));
  if (!safe_adoption_branch(branch)) return failed("unsafe branch name: " + branch);
  WorkspaceImportReport report;
  report.changes.folder = source;
  // Reverses whatever report.changes has recorded; failures before any change return directly
  // instead.
  auto undo_on_error = [&](WorkspaceImportError error) -> std::expected<WorkspaceImportReport, WorkspaceImportError> {
    undo_in_place_import(report.changes);
    return std::unexpected(std::move(error));
  };

  if (!exists_nofollow(source / ".git")) {
    git::initialize();
    git_repository* raw = nullptr;
    // A failed init has recorded nothing, so there is nothing to undo.
    if (git_repository_init(&raw, source.c_str(), 0) != 0) return failed("git init failed: " + libgit2_error_text());
    git::Repository repo(raw);
    // Recorded so undo removes the whole new ".git".
    report.changes.initialised_repository = true;
    report.git_commands.push_back("init");
    if (auto switched = create_and_switch_branch(repo.get(), branch, report.changes); !switched)
      return undo_on_error(switched.error());
    report.git_commands.push_back("checkout -b " + branch);
  } else {
    auto state = observe_repo_state(source);
    if (!state) return failed("git status failed: " + state.error().internal_message());
    report.git_commands.push_back("status --porcelain --untracked-files=all");
    if (!state->worktree_clean) return failed("worktree is dirty: " + display_path(source));
    git::Repository repo = TRY(open_repo(source, "show-ref"));
    report.git_commands.push_back("show-ref --verify --quiet refs/heads/<dedicated>");
    git_reference* raw = nullptr;
    // An existing branch of that name is refused before any change, so a branch of the user's is
    // never reused or moved.
    if (git_reference_lookup(&raw, repo.get(), ("refs/heads/" + branch).c_str()) == 0) {
      git::Reference existing(raw);
      return failed("branch already exists: " + branch);
    }
    if (auto switched = create_and_switch_branch(repo.get(), branch, report.changes); !switched)
      return undo_on_error(switched.error());
    report.git_commands.push_back("checkout -b " + branch);
  }
  // The in-place scaffold records its changes and updates .gitignore.
  if (auto written = write_scaffold(source, workspace_id, &report.changes, /*gitignore=*/true); !written)
    return undo_on_error(written.error());
  fill_scaffold_report(report);
  report.folder = source;
  report.branch = branch;
  report.in_place = true;
  return report;
}

}  // namespace

// For id "notes" this gives "vandrels/notes".
std::string adoption_branch_name(std::string_view workspace_id) { return "vandrels/" + std::string(workspace_id); }

// Refuses, among others, "-x", "a..b", "a//b", "a/", "x.lock" and names that are not UTF-8.
bool safe_adoption_branch(std::string_view branch) {
  if (base::trim(branch).empty()) return false;
  if (branch.starts_with('-')) return false;
  if (branch.find("..") != std::string_view::npos || branch.find("//") != std::string_view::npos) return false;
  if (branch.ends_with('/') || branch.ends_with(".lock")) return false;
  auto decoded = base::decode_utf8(branch);
  if (!decoded) return false;
  for (char32_t c : *decoded)
    if (base::is_white_space(c) || std::u32string_view(U"*:?[\\^~").find(c) != std::u32string_view::npos) return false;
  return true;
}

std::expected<void, WorkspaceImportError> materialize_vandrel_dir(const fs::path& root, std::string_view workspace_id,
                                                                  InPlaceChanges* changes) {
  return write_scaffold(root, workspace_id, changes, /*gitignore=*/true);
}

// Undoes in order: .gitignore, then created paths newest first so files go before their folders,
// then the repository. Errors along the way are ignored.
void undo_in_place_import(const InPlaceChanges& changes) {
  const fs::path& folder = changes.folder;
  if (changes.gitignore_written) {
    base::WriteOptions options;
    options.sync = false;
    if (changes.previous_gitignore)
      (void)base::atomic_write(folder / kGitignore, *changes.previous_gitignore, options);
    else
      (void)::unlink((folder / kGitignore).c_str());
  }
  for (auto it = changes.created_paths.rbegin(); it != changes.created_paths.rend(); ++it) {
    struct stat st {};
    if (::lstat(it->c_str(), &st) != 0) continue;
    // rmdir removes only an empty folder, so a scaffold folder the user has filled since is kept.
    if (S_ISDIR(st.st_mode))
      (void)::rmdir(it->c_str());
    else
      (void)::unlink(it->c_str());
  }
  // Removing a ".git" made here also removes its branch and HEAD, so nothing more is needed.
  if (changes.initialised_repository) {
    (void)base::remove_tree(folder / ".git");
    return;
  }
  if (!changes.previous_head && !changes.created_branch) return;
  auto repo = git::open_repository(folder);
  if (!repo) return;
  if (changes.previous_head) {
    git_oid oid;
    // A "refs/" target is restored as a symbolic HEAD; anything else is read as a commit id for a
    // detached HEAD.
    if (changes.previous_head->starts_with("refs/")) {
      git_reference* head = nullptr;
      if (git_reference_symbolic_create(&head, repo->get(), "HEAD", changes.previous_head->c_str(), 1, "undo adoption") == 0)
        git_reference_free(head);
    } else if (git_oid_fromstr(&oid, changes.previous_head->c_str()) == 0) {
      (void)git_repository_set_head_detached(repo->get(), &oid);
    }
  }
  // HEAD is put back before the branch is deleted, so HEAD is not left naming the deleted branch.
  if (changes.created_branch) {
    git_reference* branch = nullptr;
    if (git_reference_lookup(&branch, repo->get(), changes.created_branch->c_str()) == 0) {
      (void)git_reference_delete(branch);
      git_reference_free(branch);
    }
  }
}

std::expected<WorkspaceImportReport, WorkspaceImportError> apply_workspace_import(WorkspaceImportRequest request) {
  // Reopen and Gap plans are never imported here; each yields an error text.
  if (std::holds_alternative<plan_kind::Reopen>(request.plan)) return failed("reopen is handled by the caller");
  if (const auto* gap = std::get_if<plan_kind::Gap>(&request.plan))
    return failed("adoption gap: " + std::string(gap_name(gap->reason)));
  if (const auto* copy = std::get_if<plan_kind::SafeCopy>(&request.plan)) {
    fs::path source = TRY(canonical_existing_dir(request.source));
    // The plan's origin and the request's source must resolve to the same folder.
    fs::path origin = TRY(canonical_existing_dir(fs::path(copy->managed_origin)));
    if (source != origin)
      return failed("safe-copy source mismatch: plan=" + display_path(origin) + " request=" + display_path(source));
    if (!request.destination) return failed("safe-copy requires a managed path");
    return apply_safe_copy(source, *request.destination, request.workspace_id);
  }
  // The remaining case is read as UseInPlace, with the branch the plan chose.
  const auto& in_place = std::get<plan_kind::UseInPlace>(request.plan);
  return apply_in_place(request.source, in_place.branch, request.workspace_id);
}

// Turns the texts made by fail() into messages for the user by their prefixes, which must match
// the texts written above.
std::string workspace_import_error_message(const WorkspaceImportError& error) {
  const std::string& text = error.text;
  if (text.starts_with("adoption gap: ")) {
    std::string_view name = std::string_view(text).substr(std::string_view("adoption gap: ").size());
    using R = contracts::AdoptionGapReason;
    for (R reason : {R::DirtyWorktree, R::DetachedHead, R::UnbornHead, R::OperationInProgress})
      if (gap_name(reason) == name) return std::string(adoption_gap_message(reason));
  }
  if (text.starts_with("destination must not equal or live under source: "))
    return "The chosen folder overlaps the app's own storage. Choose a folder outside it.";
  if (text.starts_with("symlink is not allowed: "))
    return "This folder contains links that point outside it, which can't be copied safely. Remove them or choose a "
           "different folder.";
  if (text.starts_with("worktree is dirty: "))
    return std::string(adoption_gap_message(contracts::AdoptionGapReason::DirtyWorktree));
  if (text.starts_with("branch already exists: "))
    return "This folder was already prepared for a workspace with this name. Pick a different workspace name, or open the "
           "existing workspace from the Library.";
  // Any other text is shown after a general lead-in.
  return "This folder could not be opened as a workspace: " + text;
}

std::expected<WorkspaceAdoptResp, IpcErrorDto> adopt_workspace(const webview::App* app, AppRuntime& runtime,
                                                               const WorkspaceAdoptReq& req) {
  using Resolution = WorkspaceReopenResolutionDto;
  AdoptionObservation observation = TRY(observe_adoption_source(runtime, req.source_path));
  const bool existing = observation.existing_workspace.has_value();
  // Opening an existing workspace that the fresh observation no longer finds is refused, asking
  // the user to check again.
  if (!existing && req.reopen == Resolution::OpenExisting)
    return std::unexpected(IpcErrorDto::internal(
        "The workspace you chose to open is no longer available for this folder. Check the folder again to see the current "
        "choices."));
  if (existing) {
    if (req.reopen == Resolution::OpenExisting) {
      WorkspaceAdoptResp resp;
      resp.workspace = to_dto(std::move(*observation.existing_workspace));
      resp.outcome = WorkspaceAdoptOutcomeDto::Reopened;
      return resp;
    }
    // A folder that is already a workspace needs an explicit choice before anything is done.
    if (!req.reopen)
      return std::unexpected(IpcErrorDto::internal(
          "This folder is already a workspace here. Choose whether to open the existing workspace or make a separate copy."));
    // A duplicate of an existing workspace may only be a safe copy.
    if (req.source_mode == WorkspaceSourceModeDto::ReferenceInPlace)
      return std::unexpected(IpcErrorDto::internal(
          "This folder is already a workspace here, so a duplicate must be a safe copy. Choose Keep a safe copy, or open the "
          "existing workspace."));
  }

  contracts::RepoState state = observation.repo;
  // The marker is cleared so the plan is made as for a folder not yet marked as a workspace.
  state.has_workspace_marker = false;
  const bool in_place = req.source_mode == WorkspaceSourceModeDto::ReferenceInPlace;
  std::optional<std::string> branch;
  // Only in-place adoption has a branch; a safe copy is planned with none.
  if (in_place) branch = adoption_branch_name(req.workspace_id);
  contracts::AdoptionPlan plan = contracts::plan_adoption(state, branch);
  if (const auto* gap = std::get_if<plan_kind::Gap>(&plan))
    return std::unexpected(IpcErrorDto::internal(std::string(adoption_gap_message(gap->reason))));

  fs::path workspace_root = TRY(workspace_root_for(runtime, req.workspace_id));
  // Leftover discarded roots are swept before the new root is claimed.
  sweep_discarded_workspace_roots(workspace_root.parent_path());
  // From here on every failure goes through discard, which removes the claimed root.
  TRYV(claim_workspace_root(runtime, workspace_root, req.workspace_id));

  std::optional<InPlaceChanges> in_place_changes;
  auto discard = [&](IpcErrorDto error) -> std::expected<WorkspaceAdoptResp, IpcErrorDto> {
    if (in_place_changes) undo_in_place_import(*in_place_changes);
    discard_workspace_root(workspace_root);
    return std::unexpected(std::move(error));
  };

  WorkspaceImportRequest import;
  import.workspace_id = req.workspace_id;
  import.source = observation.source_path;
  import.plan = plan;
  // A copy goes into the managed source folder under the workspace root; in place there is no
  // destination.
  if (!in_place) import.destination = workspace_root / kManagedSourceFolder;
  auto report = apply_workspace_import(import);
  if (!report) return discard(IpcErrorDto::internal(workspace_import_error_message(report.error())));

  fs::path managed_path = observation.source_path;
  if (in_place) {
    // Set only after a successful import; a failed in-place import has already undone its own
    // changes.
    in_place_changes = report->changes;
  } else {
    std::error_code ec;
    // Copy-in stores the canonical path, matching what the payload reader compares against the
    // store root.
    managed_path = fs::canonical(*import.destination, ec);
    if (ec) return discard(IpcErrorDto::internal("canonicalize managed source: " + ec.message()));
  }
  auto record = finalize_workspace_registration(
      runtime, req.workspace_id, req.display_name, workspace_root, managed_path,
      in_place ? WorkspaceSourceModeDto::ReferenceInPlace : WorkspaceSourceModeDto::CopyIn, observation.source_path);
  if (!record) return discard(std::move(record).error());

  if (app != nullptr)
    emit_workspace_runtime_event(*app, kWorkspaceListChanged, record->workspace_id, std::nullopt, kWorkspaceCreatedDetail);
  WorkspaceAdoptResp resp;
  resp.workspace = to_dto(std::move(*record));
  // The outcome follows the chosen mode: in place or a safe copy.
  resp.outcome = in_place ? WorkspaceAdoptOutcomeDto::AdoptedInPlace : WorkspaceAdoptOutcomeDto::CreatedSafeCopy;
  return resp;
}

}  // namespace vandrels::desktop::ipc
