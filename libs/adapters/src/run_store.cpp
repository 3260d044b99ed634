/*
 * Stores one pretty JSON snapshot per run at <runs folder>/<workspace>/<run>.json, with both
 * components sanitized into plain file names. Saving writes atomically under the store root with
 * owner-only permissions. Loading walks the workspace folders and their files in byte order
 * through directory descriptors, never following links, and skips anything unreadable or malformed
 * with a note on stderr. Every loaded row comes back inactive, and rows that were active or
 * unfinished come back as interrupted. Removal deletes one workspace's folder.
 */
#include "vandrels/adapters/run_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include <fmt/core.h>

#include "vandrels/base/files.hpp"

namespace vandrels::adapters {

namespace b = vandrels::base;
namespace fs = std::filesystem;

namespace {

bool kept_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The names in a folder, in byte order; "." and ".." left out.
b::Result<std::vector<std::string>, b::IoError> sorted_names(int dirfd, std::string_view what) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a close-on-exec
  // duplicate is handed over and dirfd stays open for the caller's later fstatat and openat.
  const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(b::IoError::from_errno(fmt::format("list {}", what), errno));
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    const int err = errno;
    ::close(dup);
    return std::unexpected(b::IoError::from_errno(fmt::format("list {}", what), err));
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // std::string comparison gives byte order, so the listing and the loaded rows come out in a
  // stable order.
  std::sort(names.begin(), names.end());
  return names;
}

// The kind of a folder entry without following a link.
mode_t entry_kind(int dirfd, const std::string& name) {
  struct stat st {};
  // On failure, 0 matches neither S_IFDIR nor S_IFREG, so the caller skips the entry.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

void skipped(const fs::path& file, std::string_view why) {
  std::cerr << fmt::format("harness run snapshot skipped: {}: {}\n", file.string(), why);
}

std::optional<WorkerRunDto> load_one(int dirfd, const std::string& name, const fs::path& shown) {
  // O_NONBLOCK keeps the open from blocking if a FIFO took the name's place after the kind check;
  // the fstat below then rejects anything that is not a regular file.
  auto fd = b::openat_nofollow(dirfd, name, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    skipped(shown, fd.error().message);
    return std::nullopt;
  }
  struct stat st {};
  // This skip prints no message.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = b::read_fd(fd->get(), kMaxRunSnapshotBytes, name);
  if (!text) {
    skipped(shown, text.error().message);
    return std::nullopt;
  }
  auto row = b::from_stored_text<WorkerRunDto>(*text);
  if (!row) {
    skipped(shown, row.error().message);
    return std::nullopt;
  }
  // Any row loaded from disk is one whose process is no longer being watched, so an unfinished
  // state becomes Interrupted.
  if (row->active || is_unfinished(row->state)) row->state = RunStateDto::Interrupted;
  row->active = false;
  return std::move(*row);
}

}  // namespace

std::string sanitize_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kept_as_is(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // One "_" for a whole UTF-8 sequence: skip its continuation bytes.
    ++i;
    // Only lead bytes (0xC0 and above) swallow continuation bytes; a stray continuation byte
    // (0x80–0xBF) gets its own "_". Example: "é" (C3 A9) becomes "_", and "a/b" becomes "a_b".
    if (c >= 0xC0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  // An empty result, "." or ".." would name no file or step out of the folder, so each becomes
  // "_"; "..." and "a.b" are kept.
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

b::Result<void, b::IoError> save_run(const fs::path& store_root, const WorkerRunDto& row) {
  const b::Fd root = TRY(b::open_dir(store_root));
  // Distinct ids can share a path: "a/b" and "a:b" both become "a_b".
  const std::string relpath =
      fmt::format("{}/{}/{}.json", kHarnessRunsFolder, sanitize_component(row.workspace_id), sanitize_component(row.run_id));
  b::WriteOptions options;
  options.mode = 0600;
  // With keep_mode off, a replaced snapshot gets 0600 even if the old file had other permissions.
  options.keep_mode = false;
  options.create_parents = true;
  return b::atomic_write_at(root.get(), relpath, b::to_pretty_json_text(row), options);
}

std::vector<WorkerRunDto> load_runs(const fs::path& store_root) {
  std::vector<WorkerRunDto> rows;
  const fs::path runs_dir = store_root / kHarnessRunsFolder;
  auto root = b::open_dir(store_root);
  // A missing or unopenable store, or a missing runs folder, yields an empty list with no message.
  if (!root) return rows;
  auto runs = b::openat_nofollow(root->get(), kHarnessRunsFolder, O_RDONLY | O_DIRECTORY);
  if (!runs) return rows;
  auto workspaces = sorted_names(runs->get(), kHarnessRunsFolder);
  if (!workspaces) return rows;
  for (const std::string& workspace : *workspaces) {
    if (entry_kind(runs->get(), workspace) != S_IFDIR) continue;
    auto dir = b::openat_nofollow(runs->get(), workspace, O_RDONLY | O_DIRECTORY);
    if (!dir) continue;
    auto files = sorted_names(dir->get(), workspace);
    if (!files) continue;
    for (const std::string& name : *files) {
      // Only names ending in ".json" with something before the suffix are read.
      if (fs::path(name).extension() != ".json" || name == ".json") continue;
      if (entry_kind(dir->get(), name) != S_IFREG) continue;
      // The full path is built only for skip messages; the file itself is opened relative to dir.
      if (auto row = load_one(dir->get(), name, runs_dir / workspace / name)) rows.push_back(std::move(*row));
    }
  }
  return rows;
}

b::Result<void, b::IoError> remove_workspace_runs(const fs::path& store_root, std::string_view workspace_id) {
  // Uses the same sanitized name as save_run, so it removes exactly the folder that workspace's
  // snapshots were written to.
  return b::remove_tree(store_root / kHarnessRunsFolder / sanitize_component(workspace_id));
}

}  // namespace vandrels::adapters
