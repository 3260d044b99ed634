/*
 * Probes whether an agent command-line tool is installed and signed in, and answers the settings
 * page's status request. For kClaudeCodeHarnessId, harness_auth_status resolves the command to a
 * program and runs it with "--version". It then checks the API-key variable and the home-folder
 * sign-in file, reads plan, organization and account labels from that file, and picks one state in
 * a fixed order. For the harness ids in the table it only searches PATH and tests key variables. A
 * login request launches the program in a terminal; opening settings hands the file to the
 * desktop's default handler.
 */
#include "ipc/harness/harness_auth.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "ipc/harness/harness_runtime.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/platform/account.hpp"
#include "vandrels/platform/desktop.hpp"
#include "vandrels/platform/terminal.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// Only this exact text is looked up on PATH; any other command text must be an absolute path.
constexpr std::string_view kDefaultClaudeCommand = "claude";
// 64u << 10 is 65536 bytes, the most a version probe may capture.
constexpr std::size_t kMaxProbeOutputBytes = 64u << 10;
constexpr std::string_view kSettingsPathWithoutHome = "~/.claude/settings.json";

// A harness detected only by an executable on PATH and, for some, an API-key variable; an empty
// first key means no key is needed.
struct OtherTool {
  std::string_view harness_id;
  std::string_view executable;
  std::array<std::string_view, 2> key_variables;  // tested in order; empty entries unused
};
// harness_auth_status looks entries up by harness id; an id that is not in this table answers
// Unsupported.
constexpr OtherTool kOtherTools[] = {
    {"codex", "codex", {}},
    {"opencode", "opencode", {}},
    {"cursor", "agent", {"CURSOR_API_KEY"}},
    {"gemini", "gemini", {"GEMINI_API_KEY", "GOOGLE_API_KEY"}},
};

enum class ToolOutcome : std::uint8_t { NotFound, Ready, NeedsSignIn };

// An unset or empty HOME counts as absent, so no home-relative path is built from it.
std::optional<std::string> home_folder(const base::Env& env) {
  auto home = env.get("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

// True only for a JSON boolean true; a null pointer, a string "true" or the number 1 count as
// false.
bool is_true(const base::Json* value) { return value && value->is_bool() && value->as_bool(); }

// The error_code form makes a missing or unreadable path answer false instead of throwing; links
// are followed.
bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Walks PATH entry by entry and stops at the first absolute folder that holds a regular file of
// the executable's name. Example: PATH "bin:/usr/bin" skips "bin" and checks
// "/usr/bin/<executable>". Only existence is tested, not the execute bit.
ToolOutcome detect_other_tool(const OtherTool& tool, const base::Env& env) {
  auto path = env.get("PATH");
  if (!path) return ToolOutcome::NotFound;
  bool found = false;
  for (std::string_view rest = *path; !found;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // A relative entry would make the answer depend on the app's working folder.
    if (!dir.empty() && dir.front() == '/') found = names_regular_file(fs::path(dir) / tool.executable);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (!found) return ToolOutcome::NotFound;
  // A tool without key variables is ready once found; otherwise any one key variable set makes it
  // ready, and none set means it needs sign-in.
  if (tool.key_variables[0].empty()) return ToolOutcome::Ready;
  for (std::string_view name : tool.key_variables)
    if (!name.empty() && auth_env_present(env, name)) return ToolOutcome::Ready;
  return ToolOutcome::NeedsSignIn;
}

struct LocalAccountIdentity {
  std::optional<std::string> name;
  std::optional<std::string> avatar;
};

// Read once per process, name first; a failed lookup stays absent until the app restarts.
const LocalAccountIdentity& local_account_identity() {
  // The language makes the initialization of a local static thread-safe, so concurrent first
  // callers wait for the one lookup.
  static const LocalAccountIdentity identity = [] {
    LocalAccountIdentity found;
    found.name = platform::local_account_name();
    // The picture is kept only as its data URL; when there is no picture, avatar stays absent.
    if (auto picture = platform::local_account_picture()) found.avatar = picture->data_url();
    return found;
  }();
  return identity;
}

void set_outcome(HarnessAuthStatusResp& resp, HarnessAuthStateDto status, UiStateDto ui_state, std::string_view detail) {
  resp.status = status;
  resp.ui_state = ui_state;
  resp.detail = std::string(detail);
}

}  // namespace

bool auth_env_present(const base::Env& env, std::string_view name) {
  auto value = env.get(name);
  return value && base::is_valid_utf8(*value) && !base::is_blank(*value);
}

// Example: "  /opt/bin/x  " gives "/opt/bin/x"; "   " or no value gives the default command.
std::string probed_claude_command(const std::optional<std::string>& executable_path) {
  if (!executable_path || base::is_blank(*executable_path)) return std::string(kDefaultClaudeCommand);
  return std::string(base::trim(*executable_path));
}

// Only the exact default text is searched on PATH, which is read as empty when unset. A miss there
// yields neither a path nor a refusal, and the caller reads that as not installed.
ClaudeProgram resolve_claude_program(std::string_view command, const base::Env& env) {
  if (command == kDefaultClaudeCommand) return ClaudeProgram{base::find_program(command, env.get("PATH").value_or("")), {}};
  const fs::path path(command);
  if (!path.is_absolute())
    return ClaudeProgram{{}, "Claude Code CLI path refused: it must be \"claude\" or an absolute path to an executable file"};
  // stat follows links; the file must be regular, and access must grant execute permission to this
  // process.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
    return ClaudeProgram{{}, "Claude Code CLI path refused: it does not name an executable file"};
  return ClaudeProgram{path, {}};
}

// A launch failure, a timeout or a non-zero exit yields nothing. The captured output is converted
// with utf8_lossy and trimmed, and an empty result also counts as no answer.
std::optional<std::string> claude_cli_version(const fs::path& program, const AuthEnvironment& where) {
  base::CaptureOptions options;
  options.argv = {program.string(), "--version"};
  options.env = where.env.entries();
  options.timeout = where.probe_timeout;
  options.max_output_bytes = kMaxProbeOutputBytes;
  auto run = base::run_capture(options);
  if (!run || !run->status.success()) return std::nullopt;
  std::string version(base::trim(base::utf8_lossy(run->out)));
  if (version.empty()) return std::nullopt;
  return version;
}

ClaudeSignInFile read_claude_sign_in_file(const base::Env& env) {
  auto home = home_folder(env);
  if (!home) return {};
  const fs::path file = fs::path(*home) / ".claude.json";
  auto text = base::read_file(file, kMaxClaudeSignInFileBytes);
  if (!text) {
    // A missing file is the ordinary not-signed-in case, so it carries no problem text.
    if (text.error().code == ENOENT) return {};
    // EFBIG from the bounded read is reported as too large; any other read error counts as
    // unreadable.
    return ClaudeSignInFile{{}, text.error().code == EFBIG ? "the sign-in file is too large" : "the sign-in file cannot be read"};
  }
  if (!base::is_valid_utf8(*text)) return ClaudeSignInFile{{}, "the sign-in file is not UTF-8 text"};
  // When a key repeats, its last occurrence wins.
  auto json = base::parse_json(*text, base::DuplicateKeys::LastWins);
  if (!json) return ClaudeSignInFile{{}, "the sign-in file is not valid JSON"};
  return ClaudeSignInFile{std::move(*json), {}};
}

// Any one of three signs is enough: a non-empty account object, either subscription flag set to
// boolean true, or a non-blank first-token-date string. A document that is not an object has none
// of them.
bool claude_subscription_login_present(const base::Json& document) {
  if (!document.is_object()) return false;
  const base::Json* account = document.find("oauthAccount");
  if (account && account->is_object() && !account->as_object().empty()) return true;
  if (is_true(document.find("hasAvailableSubscription")) || is_true(document.find("hasAvailableMaxSubscription"))) return true;
  const base::Json* first_token = document.find("claudeCodeFirstTokenDate");
  return first_token && first_token->is_string() && !base::is_blank(first_token->as_string());
}

std::optional<std::string> first_string_value(const base::Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const base::Json* value = object.find(key);
    if (value && value->is_string() && !base::is_blank(value->as_string())) return std::string(base::trim(value->as_string()));
  }
  return std::nullopt;
}

// Folds ASCII letters only, then tests substrings in priority order. Example: "Plan_Max" becomes
// "plan_max" and gives "Max"; "team_pro" gives "Team" because team is tested before pro.
std::optional<std::string> claude_plan_label_from_token(std::string_view token) {
  std::string lower(base::trim(token));
  if (lower.empty()) return std::nullopt;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // These exact values mean no plan; without this test "not_max" would match "max".
  if (lower == "none" || lower == "not_max") return std::nullopt;
  const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("max")) return "Max";  // "claude_max" contains "max"
  if (has("team")) return "Team";
  if (has("pro")) return "Pro";
  if (has("subscription")) return "Subscription";
  return std::nullopt;
}

// The account and organization labels come from the first non-blank key in the account object. The
// plan label comes from the first source that yields one: the max flag, the max-tier token, the
// first rate-limit or billing token, then the general subscription flag.
ClaudeAccountMetadata claude_account_metadata(const base::Json& document) {
  ClaudeAccountMetadata metadata;
  if (!document.is_object()) return metadata;
  const base::Json* account = document.find("oauthAccount");
  const bool has_account = account && account->is_object();
  if (has_account) {
    metadata.account_label =
        first_string_value(*account, {"email", "emailAddress", "accountEmail", "username", "displayName", "accountUuid"});
    metadata.org_label = first_string_value(*account, {"organizationName", "organization", "orgName", "org", "workspaceName"});
  }
  if (is_true(document.find("hasAvailableMaxSubscription"))) {
    metadata.plan_label = "Max";
    return metadata;
  }
  if (const base::Json* tier = document.find("claudeMaxTier"); tier && tier->is_string())
    if ((metadata.plan_label = claude_plan_label_from_token(tier->as_string()))) return metadata;
  if (has_account) {
    // Only the first qualifying value is looked at, whether or not it names a plan.
    auto token = first_string_value(*account, {"userRateLimitTier", "organizationRateLimitTier", "seatTier", "billingType"});
    if (token && (metadata.plan_label = claude_plan_label_from_token(*token))) return metadata;
  }
  if (is_true(document.find("hasAvailableSubscription"))) metadata.plan_label = "Subscription";
  return metadata;
}

// Built without checking that the file exists; callers test that separately.
std::optional<fs::path> claude_settings_path(const base::Env& env) {
  auto home = home_folder(env);
  if (!home) return std::nullopt;
  return fs::path(*home) / ".claude" / "settings.json";
}

// The key is checked first, so the sign-in file is read only when no key is set.
bool claude_credential_present(const base::Env& env) {
  if (auth_env_present(env, "ANTHROPIC_API_KEY")) return true;
  ClaudeSignInFile file = read_claude_sign_in_file(env);
  return file.document && claude_subscription_login_present(*file.document);
}

// Command resolution, the version probe, the credential checks and the opt-in read all run before
// the harness id is looked at. So the executable path, settings path and opt-in fields are filled
// for every harness id.
std::expected<HarnessAuthStatusResp, IpcErrorDto> harness_auth_status(const HarnessRuntime& harness,
                                                                     const HarnessAuthStatusReq& req,
                                                                     const AuthEnvironment& where) {
  const base::Env& env = where.env;
  HarnessAuthStatusResp resp;
  resp.harness_id = req.harness_id;
  resp.executable_path = probed_claude_command(req.executable_path);

  const ClaudeProgram program = resolve_claude_program(resp.executable_path, env);
  const std::optional<std::string> version = program.path ? claude_cli_version(*program.path, where) : std::nullopt;
  const bool api_key = auth_env_present(env, "ANTHROPIC_API_KEY");
  const ClaudeSignInFile sign_in = read_claude_sign_in_file(env);
  // Only the problem text is logged, never the file's content.
  if (sign_in.problem) std::cerr << fmt::format("harness auth: not signed in: {}\n", *sign_in.problem);
  const bool subscription = sign_in.document && claude_subscription_login_present(*sign_in.document);
  // A failing opt-in read returns its error at once, before any login is launched.
  resp.live_opt_in = TRY(harness.live_runtime_enabled());

  // A login opens a terminal only when the program resolves and a second version probe answers, so
  // a binary that is present but does not run opens nothing.
  if (req.action == HarnessAuthActionDto::Login && program.path && claude_cli_version(*program.path, where)) {
    // The terminal gets the program and "/login" as separate arguments; no shell reads them.
    auto launched = platform::run_in_terminal({program.path->string(), "/login"}, env);
    if (!launched) return std::unexpected(IpcErrorDto::internal("launch Claude login: " + launched.error().text()));
    resp.login_launched = true;
  }

  const ClaudeAccountMetadata metadata = sign_in.document ? claude_account_metadata(*sign_in.document) : ClaudeAccountMetadata{};
  const auto settings = claude_settings_path(env);
  // Without HOME, the tilde form is reported as a display path.
  resp.settings_path = settings ? base::utf8_lossy(settings->string()) : std::string(kSettingsPathWithoutHome);
  resp.settings_exists = names_regular_file(resp.settings_path);

  // The state is chosen in this order: refused command, no version answer, no credential, live
  // opt-in on, else connected with opt-in off. Example: an installed CLI with only an API key and
  // opt-in off answers Connected, Success and "Connected; live runtime opt-in is off".
  if (req.harness_id == kClaudeCodeHarnessId) {
    resp.provider = HarnessAuthProviderDto::Anthropic;
    resp.cli_installed = version.has_value();
    resp.cli_version = version;
    resp.api_key_present = api_key;
    resp.subscription_login_present = subscription;
    resp.plan_label = metadata.plan_label;
    resp.org_label = metadata.org_label;
    resp.account_label = metadata.account_label;
    // The local account name and picture are reported only for this harness.
    const LocalAccountIdentity& identity = local_account_identity();
    resp.account_name = identity.name;
    resp.account_avatar = identity.avatar;
    if (program.refusal) {
      set_outcome(resp, HarnessAuthStateDto::Unavailable, UiStateDto::Stale, *program.refusal);
    } else if (!version) {
      set_outcome(resp, HarnessAuthStateDto::Unavailable, UiStateDto::Stale, "Claude Code CLI not found");
    } else if (!api_key && !subscription) {
      set_outcome(resp, HarnessAuthStateDto::NeedsLogin, UiStateDto::NeedsReview, "Run login or provide an API key");
    } else if (resp.live_opt_in) {
      resp.live_ready = true;
      set_outcome(resp, HarnessAuthStateDto::Connected, UiStateDto::Success, "Live runtime ready");
    } else {
      set_outcome(resp, HarnessAuthStateDto::Connected, UiStateDto::Success, "Connected; live runtime opt-in is off");
    }
    return resp;
  }

  resp.provider = HarnessAuthProviderDto::Unknown;
  // The first table entry whose id matches decides the answer, and the provider stays Unknown.
  for (const OtherTool& tool : kOtherTools) {
    if (req.harness_id != tool.harness_id) continue;
    switch (detect_other_tool(tool, env)) {
      case ToolOutcome::NotFound:
        set_outcome(resp, HarnessAuthStateDto::Unavailable, UiStateDto::Stale, "CLI not found on PATH");
        break;
      case ToolOutcome::Ready:
        resp.cli_installed = true;
        set_outcome(resp, HarnessAuthStateDto::Connected, UiStateDto::Success, "CLI detected \u2014 selectable");
        break;
      case ToolOutcome::NeedsSignIn:
        set_outcome(resp, HarnessAuthStateDto::NeedsLogin, UiStateDto::NeedsReview, "Sign in or set an API key");
        break;
    }
    return resp;
  }
  set_outcome(resp, HarnessAuthStateDto::Unsupported, UiStateDto::Stale, "Controller pending");
  return resp;
}

// A missing HOME or a missing settings file answers NotFound; a failure to open answers Internal
// with the platform's text.
std::expected<EmptyResp, IpcErrorDto> open_claude_settings(const base::Env& env) {
  auto path = claude_settings_path(env);
  if (!path || !names_regular_file(*path)) return std::unexpected(IpcErrorDto::not_found());
  auto opened = platform::open_with_default_handler(*path, env);
  if (!opened) return std::unexpected(IpcErrorDto::internal("open Claude settings: " + opened.error().text()));
  return EmptyResp{UiStateDto::Success};
}

}  // namespace vandrels::desktop::ipc
