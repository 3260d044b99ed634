#include "vandrels/platform/launch.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/core.h>

namespace vandrels::platform {

namespace {

std::string search_path(const base::Env& env) {
  if (auto path = env.get("PATH")) return *path;
  const char* own = std::getenv("PATH");
  return own != nullptr ? own : "";
}

// setsid is part of how we launch, not something the caller chose, so a PATH meant to steer the
// choice of editor or terminal does not have to carry it.
std::optional<std::filesystem::path> find_setsid(const base::Env& env) {
  if (auto found = base::find_program("setsid", search_path(env))) return found;
  return base::find_program("setsid", "/usr/bin:/bin");
}

}  // namespace

std::optional<std::filesystem::path> find_first_program(std::span<const std::string_view> names,
                                                        const base::Env& env) {
  const std::string path = search_path(env);
  for (std::string_view name : names)
    if (auto found = base::find_program(name, path)) return found;
  return std::nullopt;
}

Result<void> launch_detached(const LaunchCommand& command, const base::Env& env) {
  const std::string program = command.program.string();
  auto fail = [&](std::string why, int code) -> Result<void> {
    return std::unexpected(PlatformError{PlatformError::Kind::LaunchFailed, fmt::format("launch {}: {}", program, why), code});
  };
  if (!command.program.is_absolute()) return fail("the program path is not absolute", EINVAL);
  // The forked program's own exec failure would go unseen, so check what can be checked first.
  if (!base::find_program(program, "")) return fail("not an executable file", ENOENT);
  auto setsid = find_setsid(env);
  if (!setsid) return fail("setsid not found", ENOENT);

  base::SpawnOptions options{
      .argv = {setsid->string(), "--fork", "--", program},
      .env = env.entries(),
      .cwd = command.cwd,
      .in = base::Stdio::null,
      .out = base::Stdio::inherit,
      .err = base::Stdio::inherit,
      .own_process_group = true,
  };
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  auto child = base::Process::spawn(options);
  if (!child) return fail(child.error().message, child.error().code);

  // setsid forks the program off and exits at once; this wait is for that exit, not the program's.
  auto status = child->wait_for(std::chrono::seconds(10));
  if (!status) return fail(status.error().message, status.error().code);
  if (!*status) {
    (void)child->terminate_then_kill(std::chrono::milliseconds(500));
    return fail("setsid did not return", ETIMEDOUT);
  }
  if (!(*status)->success()) return fail(fmt::format("setsid ended with {}", (*status)->describe()), 0);
  return {};
}

}  // namespace vandrels::platform
