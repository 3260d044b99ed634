#include "vandrels/platform/launch.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/core.h>
#include <memory>
#include <system_error>
#include <thread>

#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::platform {

namespace {

std::string search_path(const base::Env& env) {
  if (auto path = env.get("PATH")) return *path;
  const char* own = std::getenv("PATH");
  return own != nullptr ? own : "";
}

// A file with no name, for a launcher's standard error. Appending, so that whatever still holds
// it writes after what is there, wherever we have moved our offset to read it.
base::Result<base::Fd, base::IoError> unnamed_file() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) return base::Fd(fd);
  // File systems without O_TMPFILE: a unique name, removed at once.
  std::string name = (folder / "vandrels-launch-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::IoError::from_errno("create a file for the launcher's errors", errno));
  ::unlink(name.c_str());
  return base::Fd(fd);
}

// The launcher's own words from its standard error, trimmed and bounded.
std::string launcher_output(const base::Fd& file) {
  if (::lseek(file.get(), 0, SEEK_SET) < 0) return {};
  auto head = base::read_fd_head(file.get(), max_launcher_output_bytes, "the launcher's errors");
  if (!head) return {};
  return std::string(base::trim(base::utf8_lossy(base::utf8_prefix(*head, max_launcher_output_bytes))));
}

// The program outlives the launch. It is never killed by us; a thread waits for its end so it
// leaves no zombie behind. Without a thread it is only given up.
void reap_in_background(base::Process process) {
  auto owned = std::make_shared<base::Process>(std::move(process));
  try {
    std::thread([owned] {
      while (true) {
        auto ended = owned->wait_for(std::chrono::hours(24));
        if (!ended) break;
        if (*ended) return;
      }
      owned->detach();
    }).detach();
  } catch (const std::system_error&) {
    owned->detach();
  }
}

}  // namespace

std::optional<std::filesystem::path> find_first_program(std::span<const std::string_view> names,
                                                        const base::Env& env) {
  const std::string path = search_path(env);
  for (std::string_view name : names)
    if (auto found = base::find_program(name, path)) return found;
  return std::nullopt;
}

Result<void> launch_detached(const LaunchCommand& command, const base::Env& env, std::chrono::milliseconds wait) {
  const std::string program = command.program.string();
  auto fail = [&](std::string why, int code) -> Result<void> {
    return std::unexpected(PlatformError{PlatformError::Kind::LaunchFailed, fmt::format("launch {}: {}", program, why), code});
  };
  if (!command.program.is_absolute()) return fail("the program path is not absolute", EINVAL);
  if (!base::find_program(program, "")) return fail("not an executable file", ENOENT);
  auto errors = unnamed_file();
  if (!errors) return fail(errors.error().message, errors.error().code);

  base::SpawnOptions options{
      .argv = {program},
      .env = env.entries(),
      .cwd = command.cwd,
      .in = base::Stdio::null,
      .out = base::Stdio::inherit,
      .err = base::Stdio::descriptor,
      .err_fd = errors->get(),
      .new_session = true,
  };
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  auto child = base::Process::spawn(options);
  if (!child) return fail(child.error().message, child.error().code);

  auto status = child->wait_for(wait);
  if (!status || !*status) {
    reap_in_background(std::move(*child));
    if (!status) return fail(status.error().message, status.error().code);
    return {};
  }
  const base::ExitStatus ended = **status;
  if (ended.success()) return {};
  std::string output = launcher_output(*errors);
  PlatformError error{PlatformError::Kind::LaunchFailed,
                      fmt::format("launch {}: ended with {}{}{}", program, ended.describe(), output.empty() ? "" : ": ", output),
                      0, ended, output};
  return std::unexpected(std::move(error));
}

}  // namespace vandrels::platform
