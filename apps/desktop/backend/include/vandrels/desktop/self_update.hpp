#pragma once
// Keeps the installed application up to date from a signed update feed.
//
// At start-up the live updater is attached to the runtime's updater state and a loop checks the
// feed at once and again after every interval. A found update is held in one slot and offered to
// the page; when the user's intent starts the flow, the update is downloaded over HTTPS, its
// minisign signature checked, unpacked beside the installed folder, swapped in by rename, and
// the new executable takes over this process. Each step is one line on standard error.
//
// The feed answers "latest.json" at the endpoint, with "{{target}}" and "{{arch}}" filled in
// ("linux" and the machine name, e.g. "x86_64"):
//   {"version": "0.4.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../vandrels.tar.gz", "signature": "<Base64 of the .minisig file>"}}}
// or status 204 when nothing is on offer. The artefact is a .tar.gz of the installed folder's
// contents; its signature's trusted comment must carry "version:<the offered version>", so that
// an older signed artefact cannot be offered under a newer version.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/updater_state.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::base {
class TaskPool;
}
namespace vandrels::desktop::config {
struct AppConfig;
}

namespace vandrels::desktop::self_update {

struct Settings {
  // An HTTPS address with the placeholders "{{target}}" and "{{arch}}".
  std::string endpoint;
  // The Base64 of a minisign public-key file (its comment line and its key line).
  std::string public_key;
  std::string product_name = "vandrels";
  std::string installed_version;
  // The installed folder that an update replaces, and the program inside it that is started
  // after the swap (relative to the folder).
  std::filesystem::path install_dir;
  std::filesystem::path executable;
  // Trusted instead of the system certificate store when set.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{30'000};
  long low_speed_limit = 1;  // bytes per second; slower for low_speed_time ends the transfer
  std::chrono::seconds low_speed_time{60};
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_artefact_bytes = 1ull << 30;
  std::uint64_t max_unpacked_bytes = 4ull << 30;
  std::chrono::milliseconds check_interval{1'800'000};
  // One line with its line feed; standard error when unset.
  std::function<void(std::string_view line)> log;
  // Hands the process over to the new executable, by default by exec with this process's
  // arguments. Answers why that failed; nothing means the new program has taken over.
  std::function<std::optional<std::string>(const std::filesystem::path& executable)> restart;

  // The application configuration's first update endpoint, its public key, product name and
  // version; the installed folder is found from the running executable and the build setting
  // that names the executable's place inside it (none when the build leaves that unset).
  static Settings from_config(const config::AppConfig& config);
};

struct CheckOutcome {
  enum class Kind : std::uint8_t { UpToDate, Found, Failed };
  Kind kind = Kind::UpToDate;
  std::string version;  // Found
  std::string error;    // Failed
};

// The payload of "updater:check-result".
struct UpdaterCheckResult {
  std::string status;  // "upToDate", "available" or "error"
  std::string message;
  std::optional<std::string> version;
  friend bool operator==(const UpdaterCheckResult&, const UpdaterCheckResult&) = default;
};
constexpr auto describe(base::Tag<UpdaterCheckResult>) {
  using T = UpdaterCheckResult;
  return base::record<T>("UpdaterCheckResult", base::field("status", &T::status), base::field("message", &T::message),
                         base::field("version", &T::version));
}

inline constexpr std::string_view kCheckResultEvent = "updater:check-result";

// Start-up: registers the updater with the application, attaches the live updater to the
// runtime (which must already be registered as the application's state) and starts the check
// loop on the pool, which must outlive the application's tasks. Returns at once.
void spawn_startup_check(const webview::AppHandle& app, Settings settings, base::TaskPool& pool);

// One check of the feed; a found update is held and offered to the page. Blocks on the network.
CheckOutcome check(const webview::AppHandle& app);

// The menu's "Check for Updates": checks and sends "updater:check-result". The spawn form runs
// it as its own task and returns at once.
void check_for_updates_interactive(const webview::AppHandle& app);
void spawn_interactive_check(const webview::AppHandle& app);

// Takes the held update and starts its download and install as a task. Called by the runtime's
// start hook.
void install(const webview::AppHandle& app);

// The event payload for a check's outcome.
UpdaterCheckResult check_result_event(const CheckOutcome& outcome, std::string_view product_name);
// Release notes as change lines: split at line feeds, trimmed, blank lines dropped.
std::vector<std::string> release_note_lines(std::string_view notes);
// The record offered to the page for a found update.
ipc::UpdateAvailableDto available_update(std::string_view product_name, std::string_view version,
                                         const std::optional<std::string>& notes, std::string_view installed_version);

}  // namespace vandrels::desktop::self_update
