#pragma once
// A temporary folder for one test (or one suite), removed with everything in it at the end of
// its scope.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vandrels::test_support {

class TempDir {
 public:
  // "<prefix>-XXXXXX" in the system's temporary folder, or in another folder (a second file
  // system, say).
  explicit TempDir(const std::string& prefix = "vandrels-test",
                   const std::filesystem::path& in = std::filesystem::temp_directory_path()) {
    std::string pattern = (in / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Canonical, so that paths reported by code under test compare equal to ours.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Folders a test made read-only must not stop the clean-up.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace vandrels::test_support
