#pragma once
// Whether an agent command-line tool is installed and signed in, for the harness settings and the
// identity row; launching the Claude Code login in a terminal; opening the Claude settings file.
// Secrets are tested for presence only: no API-key value and nothing of the sign-in file beyond
// the labels below is read into an answer or a log line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class HarnessRuntime;

enum class HarnessAuthActionDto : std::uint8_t { Probe, Login };
constexpr auto describe(b::Tag<HarnessAuthActionDto>) {
  return b::enumeration<HarnessAuthActionDto>("HarnessAuthActionDto", "Probe", "Login");
}

enum class HarnessAuthProviderDto : std::uint8_t { Anthropic, Unknown };
constexpr auto describe(b::Tag<HarnessAuthProviderDto>) {
  return b::enumeration<HarnessAuthProviderDto>("HarnessAuthProviderDto", "Anthropic", "Unknown");
}

enum class HarnessAuthStateDto : std::uint8_t { Connected, NeedsLogin, Unavailable, Unsupported, Error };
constexpr auto describe(b::Tag<HarnessAuthStateDto>) {
  return b::enumeration<HarnessAuthStateDto>("HarnessAuthStateDto", "Connected", "NeedsLogin", "Unavailable", "Unsupported",
                                             "Error");
}

struct HarnessAuthStatusReq {
  std::string harness_id;
  HarnessAuthActionDto action = HarnessAuthActionDto::Probe;
  std::optional<std::string> executable_path;
};
constexpr auto describe(b::Tag<HarnessAuthStatusReq>) {
  using R = HarnessAuthStatusReq;
  return b::record<R>("HarnessAuthStatusReq", b::field("harness_id", &R::harness_id), b::field("action", &R::action),
                      b::field("executable_path", &R::executable_path));
}

struct HarnessAuthStatusResp {
  std::string harness_id;
  HarnessAuthProviderDto provider = HarnessAuthProviderDto::Unknown;
  bool cli_installed = false;
  std::optional<std::string> cli_version;
  std::string executable_path;
  bool api_key_present = false;
  bool subscription_login_present = false;
  std::optional<std::string> plan_label;
  std::optional<std::string> org_label;
  std::optional<std::string> account_label;
  std::optional<std::string> account_name;
  std::optional<std::string> account_avatar;
  std::string settings_path;
  bool settings_exists = false;
  bool live_opt_in = false;
  bool live_ready = false;
  bool login_launched = false;
  HarnessAuthStateDto status = HarnessAuthStateDto::Unsupported;
  std::string detail;
  UiStateDto ui_state = UiStateDto::Stale;
  friend bool operator==(const HarnessAuthStatusResp&, const HarnessAuthStatusResp&) = default;
};
constexpr auto describe(b::Tag<HarnessAuthStatusResp>) {
  using R = HarnessAuthStatusResp;
  using Text = std::optional<std::string>;
  return b::record<R>(
      "HarnessAuthStatusResp", b::field("harness_id", &R::harness_id), b::field("provider", &R::provider),
      b::field("cli_installed", &R::cli_installed), b::field("cli_version", &R::cli_version),
      b::field("executable_path", &R::executable_path), b::field("api_key_present", &R::api_key_present),
      b::field("subscription_login_present", &R::subscription_login_present), b::field("plan_label", &R::plan_label),
      b::field("org_label", &R::org_label), b::field("account_label", &R::account_label),
      b::FieldDesc<R, Text>{"account_name", &R::account_name, b::kNoFlags, {},
                            "Local (macOS) account full name — the rail identity row prefers this\n"
                            "over the email. Local directory data only; nothing leaves the machine."},
      b::FieldDesc<R, Text>{"account_avatar", &R::account_avatar, b::kNoFlags, {},
                            "Local account picture as a data URL (JPEG), when the OS has one."},
      b::field("settings_path", &R::settings_path), b::field("settings_exists", &R::settings_exists),
      b::field("live_opt_in", &R::live_opt_in), b::field("live_ready", &R::live_ready),
      b::field("login_launched", &R::login_launched), b::field("status", &R::status), b::field("detail", &R::detail),
      b::field("ui_state", &R::ui_state));
}

// How long a probe ("--version") may run before it counts as no answer.
inline constexpr std::chrono::milliseconds kAuthProbeTimeout{10'000};
// The sign-in file is small; a larger one is not read.
inline constexpr std::size_t kMaxClaudeSignInFileBytes = 4u << 20;

// What the checks look at: the environment (HOME, PATH, the API-key variables) and the probe's
// time limit. The commands use this process's environment.
struct AuthEnvironment {
  base::Env env = base::Env::current();
  std::chrono::milliseconds probe_timeout = kAuthProbeTimeout;
};

// Set, valid UTF-8 and not blank after trimming; the value itself is dropped at once.
bool auth_env_present(const base::Env& env, std::string_view name);

// The Claude Code command a request names: the trimmed text, or "claude" when absent or blank.
std::string probed_claude_command(const std::optional<std::string>& executable_path);

// The program a command text may run: the bare name "claude" found on PATH, or an absolute path
// naming an existing regular executable file (links followed). A bare "claude" not on PATH is
// nothing (not installed); anything else is refused with the reason, and nothing runs.
struct ClaudeProgram {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> refusal;
};
ClaudeProgram resolve_claude_program(std::string_view command, const base::Env& env);

// `<program> --version` run without a shell under the time limit: the trimmed standard output of
// an exit with status 0, when not empty. A probe that fails, hangs or prints nothing is nothing.
std::optional<std::string> claude_cli_version(const std::filesystem::path& program, const AuthEnvironment& where);

// "$HOME/.claude.json" read with a size bound: the document when it is one valid JSON value of
// valid UTF-8, else nothing, with the reason when the file exists but could not be used. A missing
// file or an unset HOME has no reason.
struct ClaudeSignInFile {
  std::optional<base::Json> document;
  std::optional<std::string> problem;
};
ClaudeSignInFile read_claude_sign_in_file(const base::Env& env);

bool claude_subscription_login_present(const base::Json& document);

struct ClaudeAccountMetadata {
  std::optional<std::string> plan_label;
  std::optional<std::string> org_label;
  std::optional<std::string> account_label;
  friend bool operator==(const ClaudeAccountMetadata&, const ClaudeAccountMetadata&) = default;
};
ClaudeAccountMetadata claude_account_metadata(const base::Json& document);

// The first of `keys` present in `object` whose value is a non-blank string, trimmed.
std::optional<std::string> first_string_value(const base::Json& object, std::initializer_list<std::string_view> keys);
// "Max", "Team", "Pro", "Subscription" from a plan or tier token, or nothing.
std::optional<std::string> claude_plan_label_from_token(std::string_view token);

// "$HOME/.claude/settings.json"; nothing when HOME is not set.
std::optional<std::filesystem::path> claude_settings_path(const base::Env& env);

// A non-blank ANTHROPIC_API_KEY or a subscription login in the sign-in file; run start asks
// this before it uses the installed agent. Never fails.
bool claude_credential_present(const base::Env& env = base::Env::current());

std::expected<HarnessAuthStatusResp, IpcErrorDto> harness_auth_status(const HarnessRuntime& harness,
                                                                     const HarnessAuthStatusReq& req,
                                                                     const AuthEnvironment& where = {});
std::expected<EmptyResp, IpcErrorDto> open_claude_settings(const base::Env& env = base::Env::current());

}  // namespace vandrels::desktop::ipc
