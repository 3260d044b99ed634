#pragma once
// Whole-file helpers for tests: writing fixtures, reading what a call wrote, and listing a tree
// to see that a call changed nothing (or exactly what it should).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vandrels::test_support {

// Writes bytes as the whole content of path, creating missing folders, and gives it exactly
// the permission bits mode (an existing file too).
inline void write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The whole content of path; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The permission bits of path itself (a link's own); 0 when it is missing.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Whether path names an entry of any kind (a dangling link too).
inline bool present(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Every entry below root: "dir", "link", "other", or "file:" and the content. With skip_git,
// entries named ".git" are left out with everything below them.
inline std::map<std::string, std::string> listing(const std::filesystem::path& root, bool skip_git = false) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (skip_git && it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    // lexically: fs::relative would resolve a link and list it under its target's name.
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      out[rel] = "link";
    else if (it->is_directory())
      out[rel] = "dir";
    else if (it->is_regular_file())
      out[rel] = "file:" + read_file(it->path());
    else
      out[rel] = "other";
  }
  return out;
}

// Everything below root as a full compare of two trees sees it (as `diff -r` would, and more):
// "dir:<mode>", "file:<mode>:<bytes>", "link:<target>" (dangling ones too), "fifo:<mode>",
// "other" for sockets and devices. Links are not followed; nothing but regular files is opened.
inline std::map<std::string, std::string> full_state(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      out[rel] = "gone";
      continue;
    }
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode))
      out[rel] = "link:" + fs::read_symlink(it->path(), ec).string();
    else if (S_ISDIR(st.st_mode))
      out[rel] = "dir:" + mode;
    else if (S_ISREG(st.st_mode))
      out[rel] = "file:" + mode + ":" + read_file(it->path());
    else if (S_ISFIFO(st.st_mode))
      out[rel] = "fifo:" + mode;
    else
      out[rel] = "other";
  }
  return out;
}

// The names in a folder, sorted; empty when it cannot be read.
inline std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vandrels::test_support
