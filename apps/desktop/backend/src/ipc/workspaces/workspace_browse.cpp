/*
 * Read-only views over a workspace directory. Listings go through POSIX directory streams that
 * never follow a link below the tree root. A bounded heap keeps the smallest entries of each
 * directory, and file_tree_node recurses over them depth first while one shared budget caps the
 * number of nodes. Requested paths are canonicalized and must stay below the canonical root. File
 * previews are then reopened from the root's descriptor without following links, and reveal and
 * open-external hand the checked path to the platform layer.
 */
#include "ipc/workspaces/workspace_browse.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>
#include <system_error>

#include <fmt/format.h>

#include "ipc/errors.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/debug.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/path_rules.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/platform/applications.hpp"
#include "vandrels/platform/desktop.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// The system's description of an error followed by its number.
std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// The context text is joined directly to the OS text, so callers end their context with ": ".
IpcErrorDto internal_os(std::string_view context, int code) { return IpcErrorDto::internal(std::string(context) + os_error_text(code)); }

// Owns one directory stream. A null stream means the open failed, and errno then still holds the
// cause for the caller to report.
class DirStream {
 public:
  // Without follow, a folder swapped for a link after it was listed is refused, not walked into.
  DirStream(const fs::path& path, bool follow) {
    // O_NOFOLLOW makes open fail when the path's last component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    // If fdopendir fails, the descriptor is closed here, and errno is saved and restored so the
    // caller sees fdopendir's error rather than close's.
    if (dir_ == nullptr) {
      const int err = errno;
      ::close(fd);
      errno = err;
    }
  }
  ~DirStream() {
    // closedir also closes the descriptor taken over by fdopendir.
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

// Hidden covers filtered names and every type other than directory and regular file, such as
// links, sockets and devices.
enum class Listed : std::uint8_t { Hidden, Directory, File };

// The entry's own type, from the listing when it tells, else from lstat: links are never followed.
std::expected<Listed, IpcErrorDto> projectable_entry(DIR* dir, const dirent& entry) {
  std::string_view name(entry.d_name);
  // Names are filtered before any stat call, so a hidden entry costs no system call.
  if (!projectable_file_tree_name(name)) return Listed::Hidden;
  unsigned char type = entry.d_type;
  // Some filesystems report no type in the listing. lstat is then done relative to the stream's
  // descriptor, so the entry is looked up in the directory already opened rather than by its path
  // again.
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(internal_os("inspect workspace entry: ", errno));
    // Any other type is mapped to DT_UNKNOWN and so ends up Hidden.
    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
  }
  if (type == DT_DIR) return Listed::Directory;
  if (type == DT_REG) return Listed::File;
  return Listed::Hidden;
}

// Calls fn(entry, kind) for every shown entry; fn answers false to stop early.
template <class Fn>
std::expected<void, IpcErrorDto> for_each_shown_entry(const fs::path& directory, bool follow, Fn&& fn) {
  DirStream dir(directory, follow);
  if (dir.get() == nullptr) return std::unexpected(internal_os("read workspace tree: ", errno));
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first and only a
    // nonzero value afterwards marks a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(internal_os("read workspace entry: ", errno));
      return {};
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    Listed kind = TRY(projectable_entry(dir.get(), *entry));
    if (kind == Listed::Hidden) continue;
    // Stopping early through fn counts as success.
    if (!fn(*entry, kind)) return {};
  }
}

// Compares component by component rather than as whole strings. For example, "a/b" and "a-c"
// compare as strings with '-' (0x2D) before '/' (0x2F), but by component "a" sorts before "a-c",
// so "a/b" comes first.
bool path_components_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

// A preview or a reveal may name any entry of the tree, and the tree itself by the empty path; a
// "\" is part of a file name here, not a separator.
constexpr base::RelativePathRules kBrowsePathRules{.allow_root = true, .allow_backslash = true};

// The path is converted lossily to UTF-8, and every backslash is written as '/'.
std::string relative_text(const fs::path& rel) {
  std::string text = base::utf8_lossy(rel.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A path with a trailing separator, such as "/w/dir/", has an empty filename, so its parent's name
// "dir" is used. The root path "/" gives nothing. Names that are not valid UTF-8 also give
// nothing, leaving callers to pick a fallback.
std::optional<std::string> utf8_file_name(const fs::path& path) {
  fs::path p = path;
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

bool file_tree_entry_less(const FileTreeEntry& a, const FileTreeEntry& b) {
  // A directory sorts before a file; between two of the same kind, the next rules decide.
  if (a.is_directory != b.is_directory) return a.is_directory;
  // std::string compares char_traits<char>, which orders bytes as unsigned.
  if (a.name != b.name) return a.name < b.name;
  // Two raw names can become the same lossy name, for example when both have invalid bytes in the
  // same place; their full paths then keep the order total.
  return path_components_less(a.full_path, b.full_path);
}

bool projectable_file_tree_name(std::string_view raw_name) {
  return raw_name != "node_modules" && !base::is_reserved_name(raw_name);
}

// The priority queue is a max-heap under less, so its top is the largest entry held. With limit 2
// and files listed c, a, b, the heap holds c and a. When b arrives, truncated is set, and because
// b is less than c, c is popped and b pushed, leaving a and b. With limit 0 nothing is held, and
// any shown entry sets truncated.
std::expected<SortedEntries, IpcErrorDto> sorted_file_tree_entries(const fs::path& directory, std::size_t limit, bool follow_link) {
  auto less = [](const FileTreeEntry& a, const FileTreeEntry& b) { return file_tree_entry_less(a, b); };
  std::priority_queue<FileTreeEntry, std::vector<FileTreeEntry>, decltype(less)> heap(less);
  SortedEntries out;
  TRYV(for_each_shown_entry(directory, follow_link, [&](const dirent& entry, Listed kind) {
    FileTreeEntry e{directory / entry.d_name, base::utf8_lossy(entry.d_name), kind == Listed::Directory};
    if (heap.size() < limit) {
      heap.push(std::move(e));
      return true;
    }
    out.truncated = true;
    if (!heap.empty() && less(e, heap.top())) {
      heap.pop();
      heap.push(std::move(e));
    }
    return true;
  }));
  // Popping yields the largest first, so the vector comes out in descending order, and the sort
  // below puts it back in ascending order.
  out.entries.reserve(heap.size());
  while (!heap.empty()) {
    out.entries.push_back(heap.top());
    heap.pop();
  }
  std::stable_sort(out.entries.begin(), out.entries.end(), less);
  return out;
}

// Stops at the first shown entry rather than reading the whole directory.
std::expected<bool, IpcErrorDto> directory_has_entries(const fs::path& directory, bool follow_link) {
  bool found = false;
  TRYV(for_each_shown_entry(directory, follow_link, [&](const dirent&, Listed) {
    found = true;
    return false;
  }));
  return found;
}

std::expected<FileTreeWalk, IpcErrorDto> file_tree_node(const fs::path& tree_root, const fs::path& node_path, std::string relative_path,
                                                        std::uint16_t depth, std::uint16_t max_depth, std::size_t& budget) {
  // Only the root may be reached through a link; every other node was listed as a folder or a
  // file, and one swapped for a link since is refused rather than followed.
  const bool is_root = depth == 0;
  struct stat st {};
  // stat follows a link at the root; lstat on every other node sees the link itself.
  if ((is_root ? ::stat(node_path.c_str(), &st) : ::lstat(node_path.c_str(), &st)) != 0)
    return std::unexpected(internal_os("inspect workspace tree: ", errno));
  const bool is_dir = S_ISDIR(st.st_mode);
  // A non-root node that is now a link, or anything other than a folder or a regular file, is
  // refused as forbidden.
  if (!is_dir && !S_ISREG(st.st_mode)) return std::unexpected(IpcErrorDto::forbidden());

  FileTreeWalk walk;
  auto name = utf8_file_name(node_path);
  // When the name is not usable UTF-8, the node's relative path is shown instead, or "workspace"
  // for the root.
  walk.node.name = name ? *name : relative_path.empty() ? std::string("workspace") : relative_path;
  walk.node.path = std::move(relative_path);
  walk.node.kind = is_dir ? FileTreeNodeKindDto::Directory : FileTreeNodeKindDto::File;
  if (!is_dir) return walk;

  // At the depth limit, or with no budget left, no children are listed, and truncated only reports
  // whether any shown entry exists below.
  if (depth >= max_depth || budget == 0) {
    walk.truncated = TRY(directory_has_entries(node_path, is_root));
    return walk;
  }
  // Asking for one more than the budget lets the loop see an entry it cannot afford. With a budget
  // of 2 and three shown entries, nothing is cut in the listing, but the third entry finds the
  // budget at 0 and sets truncated; with exactly two entries, nothing is flagged.
  SortedEntries selected = TRY(sorted_file_tree_entries(node_path, budget + 1, is_root));
  walk.truncated = selected.truncated;
  for (FileTreeEntry& entry : selected.entries) {
    if (budget == 0) {
      walk.truncated = true;
      break;
    }
    // Every node path must lie below the tree root, otherwise the walk fails as forbidden.
    auto rel = base::path_below(entry.full_path, tree_root);
    if (!rel) return std::unexpected(IpcErrorDto::forbidden());
    // The budget is charged before the child recurses, so the whole pre-order subtree of an
    // earlier sibling consumes budget before a later sibling is visited.
    --budget;
    FileTreeWalk child = TRY(file_tree_node(tree_root, entry.full_path, relative_text(*rel), static_cast<std::uint16_t>(depth + 1),
                                            max_depth, budget));
    // Truncation anywhere below a node is reported at that node, and so upward to the root.
    walk.truncated = walk.truncated || child.truncated;
    walk.node.children.push_back(std::move(child.node));
  }
  return walk;
}

std::expected<fs::path, IpcErrorDto> resolve_workspace_reveal_path(const fs::path& managed_path, std::string_view requested) {
  const std::string_view trimmed = base::trim(requested);
  // The trimmed text is checked against the path rules before it touches the filesystem.
  TRYV(validate_workspace_path(trimmed, kBrowsePathRules));
  fs::path relative;
  // Empty and "." components are dropped, so "a/./b/" becomes "a/b", and "" or "." becomes the
  // empty path, which names the root.
  for (const fs::path& part : fs::path(std::string(trimmed)))
    if (!part.empty() && part != ".") relative /= part;
  std::error_code ec;
  const fs::path root = fs::canonical(managed_path, ec);
  if (ec) return std::unexpected(internal_os("canonicalize managed workspace for reveal: ", ec.value()));
  // Canonicalizing resolves links and fails for a missing entry, which is then reported as
  // not_found.
  const fs::path resolved = relative.empty() ? root : fs::canonical(root / relative, ec);
  if (ec) return std::unexpected(IpcErrorDto::not_found());
  // A link leading out of the root gives a path that is not below it and is refused.
  const std::optional<fs::path> below = base::path_below(resolved, root);
  if (!below) return std::unexpected(IpcErrorDto::forbidden());
  // A link that stays inside may still not lead into the repository or the app's folder.
  TRYV(validate_workspace_path(below->native(), kBrowsePathRules));
  return resolved;
}

std::expected<WorkspaceReadFileResp, IpcErrorDto> read_workspace_file_preview(const fs::path& managed_path, std::string_view requested) {
  const fs::path resolved = TRY(resolve_workspace_reveal_path(managed_path, requested));
  struct stat st {};
  // stat follows links here, which is acceptable because the path is canonical. A directory or any
  // other non-regular file is reported as not_found.
  if (::stat(resolved.c_str(), &st) != 0) return std::unexpected(internal_os("inspect workspace file: ", errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IpcErrorDto::not_found());

  // The resolved path is canonical, so opening it below the canonical root without following
  // any link reaches the same file, unless something was swapped in since.
  std::error_code ec;
  const fs::path root = fs::canonical(managed_path, ec);
  if (ec) return std::unexpected(internal_os("canonicalize managed workspace for reveal: ", ec.value()));
  auto rel = base::path_below(resolved, root);
  if (!rel) return std::unexpected(IpcErrorDto::forbidden());
  // The root itself is never previewed.
  if (rel->empty()) return std::unexpected(IpcErrorDto::not_found());
  auto root_fd = base::open_dir(root);
  if (!root_fd) return std::unexpected(internal_os("open workspace file: ", root_fd.error().code));
  // O_NONBLOCK keeps the open from waiting on a FIFO that was swapped in; the fstat below then
  // rejects it as not regular.
  auto fd = base::openat_nofollow(root_fd->get(), rel->native(), O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(internal_os("open workspace file: ", fd.error().code));
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(internal_os("inspect workspace file: ", errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IpcErrorDto::not_found());

  // The buffer is one byte larger than what is kept, so a file with more than kPreviewKeptBytes
  // bytes is detected without reading it whole.
  std::string bytes(kPreviewReadBytes, '\0');
  std::size_t n = 0;
  while (n < bytes.size()) {
    ssize_t got = ::read(fd->get(), bytes.data() + n, bytes.size() - n);
    if (got < 0) {
      // An interrupted read is retried; end of file or a full buffer ends the loop.
      if (errno == EINTR) continue;
      return std::unexpected(internal_os("read workspace file: ", errno));
    }
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  bytes.resize(std::min(n, kPreviewKeptBytes));

  WorkspaceReadFileResp resp;
  auto name = utf8_file_name(resolved);
  // When the name is not usable UTF-8, the untrimmed request is shown as the name.
  resp.name = name ? *name : std::string(requested);
  // The path echoes the trimmed request, with backslashes written as '/'.
  resp.path = std::string(base::trim(requested));
  std::replace(resp.path.begin(), resp.path.end(), '\\', '/');
  // The file is text only when no NUL byte appears in the kept bytes and they are valid UTF-8. For
  // example, 524289 bytes read gives a truncated text of 524288 bytes.
  if (bytes.find('\0') == std::string::npos && base::is_valid_utf8(bytes)) {
    resp.kind = WorkspaceReadFileKindDto::Text;
    resp.truncated = n > kPreviewKeptBytes;
    resp.text = std::move(bytes);
  } else {
    resp.kind = WorkspaceReadFileKindDto::Binary;
    // A binary file leaves text empty and is never marked truncated.
    resp.truncated = false;
  }
  // The size comes from the fstat of the descriptor actually opened.
  resp.size_bytes = static_cast<double>(st.st_size);
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::string bounded_text_preview(std::string_view text) {
  if (text.size() <= kTextPreviewKeptBytes) return std::string(text);
  std::size_t cut = kTextPreviewKeptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::optional<std::string> read_bounded_text_preview(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; the fstat check then refuses anything that
  // is not a regular file.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::read_fd_head(fd.get(), kTextPreviewReadBytes, path.string());
  if (!bytes) return std::nullopt;
  return bounded_text_preview(base::utf8_lossy(*bytes));
}

std::expected<WorkspaceFileTreeResp, IpcErrorDto> workspace_file_tree(AppRuntime& runtime, const WorkspaceFileTreeReq& req,
                                                                      base::TaskPool* blocking) {
  const WorkspaceRecord record = TRY(get_workspace(runtime, req.workspace_id));
  // An explicit zero is refused; only an absent value takes the default.
  if (req.max_depth == std::uint16_t{0} || req.max_entries == std::uint16_t{0}) return std::unexpected(IpcErrorDto::forbidden());
  // Requests above the limits are clamped: max_depth 20 becomes 8, and max_entries 1000 becomes
  // 256.
  const std::uint16_t depth = std::min(req.max_depth.value_or(kFileTreeDefaultDepth), kFileTreeMaxDepth);
  const std::size_t entries = std::min(req.max_entries.value_or(kFileTreeDefaultEntries), kFileTreeMaxEntries);
  // The lambda captures its own copy of the managed path and the limits, so it can run on the
  // blocking pool independently of this frame.
  auto walk = [root = record.managed_path, depth, entries]() {
    std::size_t budget = entries;
    // The walk starts at the root, at depth 0 with an empty relative path; the root is the only
    // node allowed to be a link.
    return file_tree_node(root, root, std::string(), 0, depth, budget);
  };
  std::expected<FileTreeWalk, IpcErrorDto> walked;
  if (blocking != nullptr) {
    auto joined = base::run_blocking(*blocking, walk);
    // A failure to join the task becomes an internal error, distinct from an error returned by the
    // walk itself.
    if (!joined) return std::unexpected(IpcErrorDto::internal("join workspace tree task: " + joined.error().message));
    walked = std::move(*joined);
  } else {
    walked = walk();
  }
  if (!walked) return std::unexpected(std::move(walked).error());
  WorkspaceFileTreeResp resp;
  resp.root = std::move(walked->node);
  resp.truncated = walked->truncated;
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<WorkspaceReadFileResp, IpcErrorDto> workspace_read_file(AppRuntime& runtime, const WorkspaceReadFileReq& req) {
  const WorkspaceRecord record = TRY(get_workspace(runtime, req.workspace_id));
  return read_workspace_file_preview(record.managed_path, req.path);
}

std::expected<EmptyResp, IpcErrorDto> workspace_reveal_path(AppRuntime& runtime, const WorkspaceRevealPathReq& req, const base::Env& env) {
  const WorkspaceRecord record = TRY(get_workspace(runtime, req.workspace_id));
  const fs::path resolved = TRY(resolve_workspace_reveal_path(record.managed_path, req.path));
  std::error_code ec;
  // The resolved path is canonical, so status sees the entry itself. Anything that is neither a
  // directory nor a regular file, or that cannot be inspected, is not_found.
  const fs::file_status status = fs::status(resolved, ec);
  platform::Result<void> shown;
  // A folder is opened itself; a file is shown selected in its folder.
  if (!ec && fs::is_directory(status))
    shown = platform::open_with_default_handler(resolved, env);
  else if (!ec && fs::is_regular_file(status))
    shown = platform::reveal_in_file_manager(resolved, env);
  else
    return std::unexpected(IpcErrorDto::not_found());
  // Launch failures are mapped by map_launch_error, which receives the two message prefixes.
  if (!shown)
    return std::unexpected(map_launch_error(shown.error(), "reveal workspace path in Finder: ", "Finder reveal failed with status "));
  return EmptyResp{UiStateDto::Success};
}

std::expected<EmptyResp, IpcErrorDto> workspace_open_external(AppRuntime& runtime, const WorkspaceOpenExternalReq& req,
                                                              const base::Env& env) {
  const WorkspaceRecord record = TRY(get_workspace(runtime, req.workspace_id));
  std::error_code ec;
  const fs::path root = fs::canonical(record.managed_path, ec);
  if (ec) return std::unexpected(internal_os("canonicalize managed workspace for open: ", ec.value()));
  // The canonical root must still be an existing directory before any application is started.
  if (!fs::is_directory(root, ec)) return std::unexpected(IpcErrorDto::not_found());
  auto app = platform::external_app_from_id(req.app);
  // An app id that the platform layer does not know is refused with gate_blocked, and its quoted
  // id is placed in the message.
  if (!app) return std::unexpected(gate_blocked("open external: unknown app " + base::debug_quote(req.app)));
  auto opened = platform::open_folder_in(*app, root, env);
  if (!opened)
    return std::unexpected(map_launch_error(opened.error(), "launch external app: ", "external app launch failed with status "));
  return EmptyResp{UiStateDto::Success};
}

}  // namespace vandrels::desktop::ipc
