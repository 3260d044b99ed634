#include "vandrels/git/libgit2.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string_view>

namespace vandrels::git {

namespace {

// The configuration levels libgit2 looks for in folders of its own choosing, with the file it
// looks for in each.
struct SearchedLevel {
  git_config_level_t level;
  std::string_view file;
};
constexpr SearchedLevel kSearchedLevels[] = {
    {GIT_CONFIG_LEVEL_GLOBAL, ".gitconfig"},
    {GIT_CONFIG_LEVEL_XDG, "config"},
    {GIT_CONFIG_LEVEL_SYSTEM, "gitconfig"},
};

// libgit2 takes a missing file as no configuration, and any other failure to look at it as an
// error that stops every repository from opening.
bool can_look_at(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 || errno == ENOENT || errno == ENOTDIR;
}

// Drops the folders of one level whose configuration file cannot be looked at. The search path
// is only set again when a folder was dropped.
void drop_unreadable_folders(const SearchedLevel& searched) {
  git_buf buf{};
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, searched.level, &buf) != 0) return;
  const std::string folders(buf.ptr != nullptr ? buf.ptr : "", buf.size);
  git_buf_dispose(&buf);
  std::string kept;
  bool dropped = false;
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(GIT_PATH_LIST_SEPARATOR, start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    if (!can_look_at(folder + "/" + std::string(searched.file))) {
      dropped = true;
      continue;
    }
    if (!kept.empty()) kept += GIT_PATH_LIST_SEPARATOR;
    kept += folder;
  }
  if (dropped) git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, searched.level, kept.c_str());
}

}  // namespace

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    for (const SearchedLevel& searched : kSearchedLevels) drop_unreadable_folders(searched);
  });
}

std::string last_error_message() {
  const git_error* error = git_error_last();
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string("unknown libgit2 error");
}

std::expected<Repository, std::string> open_repository(const std::filesystem::path& folder) {
  initialize();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::unexpected(last_error_message());
  return Repository(raw);
}

}  // namespace vandrels::git
