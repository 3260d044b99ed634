#include <system_error>
#include <vector>

#include "vandrels/desktop/config.hpp"
#include "vandrels/desktop/self_update.hpp"

// Set by the build (see the backend's CMakeLists.txt). Empty: this build does not know where it
// is installed, so it never replaces itself.
#ifndef VANDRELS_UPDATE_EXECUTABLE
#define VANDRELS_UPDATE_EXECUTABLE ""
#endif

namespace vandrels::desktop::self_update {

namespace fs = std::filesystem;

Settings Settings::from_config(const config::AppConfig& config) {
  Settings s;
  if (!config.updater.endpoints.empty()) s.endpoint = config.updater.endpoints.front();
  s.public_key = config.updater.public_key;
  s.product_name = config.product_name;
  s.installed_version = config.version_text;
  s.executable = VANDRELS_UPDATE_EXECUTABLE;
  if (s.executable.empty()) return s;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return s;
  // The installed folder is what is left of the running program's path once the executable's
  // place inside the folder is taken off; a program found elsewhere has no installed folder.
  fs::path folder = self;
  std::vector<fs::path> parts(s.executable.begin(), s.executable.end());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (folder.filename() != *it) return s;
    folder = folder.parent_path();
  }
  s.install_dir = folder;
  return s;
}

}  // namespace vandrels::desktop::self_update
