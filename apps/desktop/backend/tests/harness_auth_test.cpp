/*
 * Checks how the sign-in status command reports a coding harness, using stub shell programs in a
 * temporary HOME instead of anything installed on the machine. AuthFixture builds that HOME, a
 * PATH holding one well-behaved claude stub, and several misbehaving stubs beside it. status_of
 * runs harness_auth_status with the fixture's environment on a fresh runtime. Table tests vary the
 * environment, the sign-in file and the executable path, and compare every field of the answer;
 * the sign-in helpers are also tested directly on parsed JSON. Login and settings tests put
 * recording stubs named xterm and gio on PATH and read their NUL-separated arguments back through
 * recorded_args.
 */
#include "ipc/harness/harness_auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ipc/harness/harness_runtime.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/platform/account.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;
using State = HarnessAuthStateDto;

// The version line every working stub prints; answers are expected to echo it trimmed.
constexpr std::string_view kVersion = "2.1.0 (Claude Code)";

// Writes a shell script and gives it mode 0755 so that a probe can run it.
void write_program(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// A temporary HOME and a PATH holding only stub programs: nothing of this machine is probed.
class AuthFixture {
 public:
  // Only bin/ is on PATH, and it holds the one well-behaved claude stub, which pads its version
  // with spaces. The other stubs sit beside bin/ and are reached only by absolute path: one prints
  // a version but exits 1, one prints nothing, and one sleeps. There are also a directory and a
  // symlink to a file without execute permission. The environment holds only PATH and HOME, and
  // the 1500 ms probe timeout bounds the sleeping stub.
  AuthFixture() {
    fs::create_directories(home());
    fs::create_directories(bin());
    write_program(bin() / "claude", "echo '  " + std::string(kVersion) + "  '\n");
    write_program(dir_ / "claude-fails", "echo '" + std::string(kVersion) + "'\nexit 1\n");
    write_program(dir_ / "claude-silent", "exit 0\n");
    // Never exits on its own: the probe must give up on it.
    write_program(dir_ / "claude-hangs", "exec /bin/sleep 600\n");
    fs::create_directories(dir_ / "claude-dir");
    // Written without the execute bit; claude-link points at it.
    write_file(dir_ / "not-executable", "#!/bin/sh\necho 1.0\n");
    fs::create_symlink(dir_ / "not-executable", dir_ / "claude-link");
    where.env = base::Env::empty().set("PATH", bin().string()).set("HOME", home().string());
    where.probe_timeout = 1500ms;
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  // Paths beside bin/, so a PATH search never finds them.
  fs::path operator/(const std::string& rel) const { return dir_ / rel; }
  // Writes the sign-in file that the status reads from the fake HOME.
  void sign_in(const std::string& json) const { write_file(home() / ".claude.json", json); }

  test_support::TempDir dir_{"vandrels-auth"};
  // The environment and timeout every call sees; tests overlay entries on it and restore the saved
  // copy afterwards.
  AuthEnvironment where;
};

// A fresh HarnessRuntime per call carries the live opt-in flag. A failed call records the error
// and returns a default answer, so the table keeps checking.
HarnessAuthStatusResp status_of(const AuthFixture& fx, std::string harness_id, std::optional<std::string> executable = {},
                                bool live = true, HarnessAuthActionDto action = HarnessAuthActionDto::Probe) {
  HarnessRuntime harness(live);
  auto resp = harness_auth_status(harness, HarnessAuthStatusReq{std::move(harness_id), action, std::move(executable)}, fx.where);
  EXPECT_TRUE(resp) << (resp ? "" : base::debug_string(resp.error()));
  return resp ? *resp : HarnessAuthStatusResp{};
}

// A non-blank UTF-8 API key, or a subscription in a well-formed sign-in file, counts as a
// credential. With the stub found, that gives Connected, and live_ready also needs the live
// opt-in; without a credential the status is NeedsLogin. A path that runs but exits non-zero,
// prints nothing or outlasts the timeout is reported as not found with no version, yet the API key
// is still detected. A path that is not an executable file, or is neither "claude" nor absolute,
// is refused with its own message.
TEST(HarnessAuthStatus, ClaudeDecisionTable) {
  AuthFixture fx;
  struct Case {
    std::string name;
    std::optional<std::string> executable;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> sign_in;
    bool live;
    State status;
    UiStateDto ui;
    std::string detail;
    bool installed;
    bool api_key;
    bool subscription;
    bool ready;
  };
  const std::string subscribed = R"({"hasAvailableSubscription": true})";
  const std::string refused_relative =
      "Claude Code CLI path refused: it must be \"claude\" or an absolute path to an executable file";
  const std::string refused_file = "Claude Code CLI path refused: it does not name an executable file";
  const std::vector<Case> cases = {
      {"api key, live on", {}, {{"ANTHROPIC_API_KEY", "sk-test"}}, {}, true, State::Connected, UiStateDto::Success,
       "Live runtime ready", true, true, false, true},
      {"subscription, live off", {}, {}, subscribed, false, State::Connected, UiStateDto::Success,
       "Connected; live runtime opt-in is off", true, false, true, false},
      {"no credential", {}, {}, {}, true, State::NeedsLogin, UiStateDto::NeedsReview, "Run login or provide an API key", true,
       false, false, false},
      {"api key of spaces only", {}, {{"ANTHROPIC_API_KEY", " \t "}}, {}, true, State::NeedsLogin, UiStateDto::NeedsReview,
       "Run login or provide an API key", true, false, false, false},
      {"api key not UTF-8", {}, {{"ANTHROPIC_API_KEY", "\xff\xfe"}}, {}, true, State::NeedsLogin, UiStateDto::NeedsReview,
       "Run login or provide an API key", true, false, false, false},
      {"malformed sign-in file", {}, {}, std::string("{\"hasAvailableSubscription\": true"), true, State::NeedsLogin,
       UiStateDto::NeedsReview, "Run login or provide an API key", true, false, false, false},
      {"absolute path that prints and exits 1", (fx / "claude-fails").string(), {{"ANTHROPIC_API_KEY", "k"}}, {}, true,
       State::Unavailable, UiStateDto::Stale, "Claude Code CLI not found", false, true, false, false},
      {"absolute path that prints nothing", (fx / "claude-silent").string(), {{"ANTHROPIC_API_KEY", "k"}}, {}, true,
       State::Unavailable, UiStateDto::Stale, "Claude Code CLI not found", false, true, false, false},
      {"a probe that never exits", (fx / "claude-hangs").string(), {{"ANTHROPIC_API_KEY", "k"}}, {}, true,
       State::Unavailable, UiStateDto::Stale, "Claude Code CLI not found", false, true, false, false},
      {"a directory", (fx / "claude-dir").string(), {{"ANTHROPIC_API_KEY", "k"}}, {}, true, State::Unavailable,
       UiStateDto::Stale, refused_file, false, true, false, false},
      {"a symlink to a non-executable", (fx / "claude-link").string(), {{"ANTHROPIC_API_KEY", "k"}}, {}, true,
       State::Unavailable, UiStateDto::Stale, refused_file, false, true, false, false},
      {"a missing file", (fx / "nothing-here").string(), {}, {}, true, State::Unavailable, UiStateDto::Stale, refused_file,
       false, false, false, false},
      {"a relative path", std::string("bin/claude"), {}, {}, true, State::Unavailable, UiStateDto::Stale, refused_relative,
       false, false, false, false},
      {"another bare name", std::string("sh"), {}, {}, true, State::Unavailable, UiStateDto::Stale, refused_relative, false,
       false, false, false},
      {"a leading dash", std::string("--help"), {}, {}, true, State::Unavailable, UiStateDto::Stale, refused_relative, false,
       false, false, false},
      {"claude not on PATH", {}, {{"PATH", "/nonexistent"}}, {}, true, State::Unavailable, UiStateDto::Stale,
       "Claude Code CLI not found", false, false, false, false},
  };
  for (const Case& c : cases) {
    // Removing the sign-in file first keeps one row's sign-in from leaking into the next.
    fs::remove(fx.home() / ".claude.json");
    if (c.sign_in) fx.sign_in(*c.sign_in);
    // Row entries are laid over the fixture environment for one call only, then the saved copy is
    // restored.
    const base::Env saved = fx.where.env;
    for (const auto& [key, value] : c.env) fx.where.env.set(key, value);
    const HarnessAuthStatusResp resp = status_of(fx, "claude-code", c.executable, c.live);
    fx.where.env = saved;

    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.ui_state, c.ui) << c.name;
    EXPECT_EQ(resp.detail, c.detail) << c.name;
    EXPECT_EQ(resp.cli_installed, c.installed) << c.name;
    // The version, trimmed of the stub's padding, is reported exactly when the program counted as
    // installed.
    EXPECT_EQ(resp.cli_version, c.installed ? std::optional<std::string>(kVersion) : std::nullopt) << c.name;
    EXPECT_EQ(resp.api_key_present, c.api_key) << c.name;
    EXPECT_EQ(resp.subscription_login_present, c.subscription) << c.name;
    EXPECT_EQ(resp.live_ready, c.ready) << c.name;
    EXPECT_EQ(resp.live_opt_in, c.live) << c.name;
    EXPECT_EQ(resp.provider, HarnessAuthProviderDto::Anthropic) << c.name;
    // The path echoes the one given, or "claude" when none was given.
    EXPECT_EQ(resp.executable_path, c.executable.value_or("claude")) << c.name;
    // The local account name is filled for this harness in every row, installed or not.
    EXPECT_EQ(resp.account_name, platform::local_account_name()) << c.name;
    EXPECT_FALSE(resp.login_launched) << c.name;
    // No secret reaches the answer.
    EXPECT_EQ(base::to_json_text(resp).find("sk-test"), std::string::npos) << c.name;
  }
}

// A whitespace-only path falls back to "claude". Spaces and a trailing newline are trimmed from a
// real path before it is probed, so the stub still answers with its version.
TEST(HarnessAuthStatus, ExecutablePathIsTrimmedAndBlankMeansClaude) {
  AuthFixture fx;
  EXPECT_EQ(status_of(fx, "claude-code", std::string(" \t ")).executable_path, "claude");
  const std::string path = (fx.bin() / "claude").string();
  const HarnessAuthStatusResp resp = status_of(fx, "claude-code", "  " + path + "\n");
  EXPECT_EQ(resp.executable_path, path);
  EXPECT_EQ(resp.cli_version, std::optional<std::string>(kVersion));
}

// Each row puts its listed stubs in a tools directory on PATH. The "cursor" id is found through a
// program named "agent", not "cursor", and needs a key. The "gemini" id accepts either key
// variable, but not a blank one. A case-changed id, "local" and an empty id are all unsupported.
TEST(HarnessAuthStatus, OtherToolsTable) {
  AuthFixture fx;
  struct Case {
    std::string id;
    std::vector<std::string> on_path;
    std::vector<std::pair<std::string, std::string>> env;
    State status;
    UiStateDto ui;
    std::string detail;
    bool installed;
  };
  const std::string selectable = "CLI detected \xE2\x80\x94 selectable";
  const std::vector<Case> cases = {
      {"codex", {"codex"}, {}, State::Connected, UiStateDto::Success, selectable, true},
      {"opencode", {"opencode"}, {}, State::Connected, UiStateDto::Success, selectable, true},
      {"codex", {}, {}, State::Unavailable, UiStateDto::Stale, "CLI not found on PATH", false},
      {"cursor", {"cursor"}, {{"CURSOR_API_KEY", "k"}}, State::Unavailable, UiStateDto::Stale, "CLI not found on PATH", false},
      {"cursor", {"agent"}, {{"CURSOR_API_KEY", "k"}}, State::Connected, UiStateDto::Success, selectable, true},
      {"cursor", {"agent"}, {}, State::NeedsLogin, UiStateDto::NeedsReview, "Sign in or set an API key", false},
      {"gemini", {"gemini"}, {{"GOOGLE_API_KEY", "k"}}, State::Connected, UiStateDto::Success, selectable, true},
      {"gemini", {"gemini"}, {{"GEMINI_API_KEY", "k"}}, State::Connected, UiStateDto::Success, selectable, true},
      {"gemini", {"gemini"}, {{"GEMINI_API_KEY", "  "}}, State::NeedsLogin, UiStateDto::NeedsReview,
       "Sign in or set an API key", false},
      {"gemini", {"gemini"}, {{"PATH", ""}}, State::Unavailable, UiStateDto::Stale, "CLI not found on PATH", false},
      {"Claude-Code", {}, {}, State::Unsupported, UiStateDto::Stale, "Controller pending", false},
      {"local", {}, {}, State::Unsupported, UiStateDto::Stale, "Controller pending", false},
      {"", {}, {}, State::Unsupported, UiStateDto::Stale, "Controller pending", false},
  };
  for (const Case& c : cases) {
    const fs::path tools = fx / ("tools-" + c.id + std::to_string(c.on_path.size()) + std::to_string(c.env.size()));
    fs::create_directories(tools);
    for (const std::string& name : c.on_path) write_program(tools / name, "exit 0\n");
    const base::Env saved = fx.where.env;
    fx.where.env.set("PATH", "relative:" + tools.string() + ":" + fx.bin().string());
    fx.where.env.set("ANTHROPIC_API_KEY", "sk-test");
    // The Claude key and a signed-in file are present in every row, so the checks below show that
    // these facts are not reported for other ids.
    fx.sign_in(R"({"oauthAccount": {"email": "a@b.c"}, "hasAvailableMaxSubscription": true})");
    // Row entries are applied after PATH, so the row with an empty PATH replaces the value just
    // set.
    for (const auto& [key, value] : c.env) fx.where.env.set(key, value);
    const HarnessAuthStatusResp resp = status_of(fx, c.id);
    fx.where.env = saved;
    // Ids repeat across rows, so the label adds the stub count.
    const std::string name = c.id + " " + std::to_string(c.on_path.size());
    EXPECT_EQ(resp.status, c.status) << name;
    EXPECT_EQ(resp.ui_state, c.ui) << name;
    EXPECT_EQ(resp.detail, c.detail) << name;
    EXPECT_EQ(resp.cli_installed, c.installed) << name;
    // The Claude facts are not reported for another tool.
    EXPECT_EQ(resp.provider, HarnessAuthProviderDto::Unknown) << name;
    EXPECT_EQ(resp.cli_version, std::nullopt) << name;
    EXPECT_FALSE(resp.api_key_present || resp.subscription_login_present || resp.live_ready) << name;
    EXPECT_EQ(resp.plan_label, std::nullopt) << name;
    EXPECT_EQ(resp.account_label, std::nullopt) << name;
    EXPECT_EQ(resp.account_name, std::nullopt) << name;
    EXPECT_EQ(resp.account_avatar, std::nullopt) << name;
    // Other ids still report the default "claude" executable path, and live_opt_in follows the
    // runtime flag that status_of sets to true.
    EXPECT_EQ(resp.executable_path, "claude") << name;
    EXPECT_TRUE(resp.live_opt_in) << name;
  }
}

// The settings path lies under HOME whichever id is asked, and settings_exists tracks the file.
// With HOME unset, the path is shown as "~/.claude/settings.json" and no subscription is reported.
TEST(HarnessAuthStatus, SettingsPathAndExistence) {
  AuthFixture fx;
  const fs::path settings = fx.home() / ".claude" / "settings.json";
  HarnessAuthStatusResp resp = status_of(fx, "codex");
  EXPECT_EQ(resp.settings_path, settings.string());
  EXPECT_FALSE(resp.settings_exists);
  write_file(settings, "{}");
  EXPECT_TRUE(status_of(fx, "claude-code").settings_exists);
  fx.where.env.unset("HOME");
  resp = status_of(fx, "claude-code");
  EXPECT_EQ(resp.settings_path, "~/.claude/settings.json");
  EXPECT_EQ(resp.subscription_login_present, false);
}

// oauthAccount counts only as a non-empty object, and the two subscription flags only as literal
// true. The first-token entry counts only as a non-blank string, and a top-level array counts as
// nothing.
TEST(SignInFile, SubscriptionKeyRules) {
  struct Case {
    std::string json;
    bool present;
  };
  const std::vector<Case> cases = {
      {R"({"oauthAccount": {}})", false},
      {R"({"oauthAccount": {"x": null}})", true},
      {R"({"oauthAccount": []})", false},
      {R"({"hasAvailableSubscription": true})", true},
      {R"({"hasAvailableSubscription": "true"})", false},
      {R"({"hasAvailableMaxSubscription": true})", true},
      {R"({"hasAvailableMaxSubscription": false})", false},
      {R"({"claudeCodeFirstTokenDate": "2025-01-01"})", true},
      {R"({"claudeCodeFirstTokenDate": "  "})", false},
      {R"({"claudeCodeFirstTokenDate": 20250101})", false},
      {R"([{"hasAvailableSubscription": true}])", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    auto json = base::parse_json(c.json);
    ASSERT_TRUE(json) << c.json;
    EXPECT_EQ(claude_subscription_login_present(*json), c.present) << c.json;
  }
}

// Each bad file yields a fixed reason and no document. No API key is set, so the one good file is
// also the only content that makes a credential present here.
TEST(SignInFile, ReadWithBoundAndReason) {
  AuthFixture fx;
  EXPECT_FALSE(read_claude_sign_in_file(fx.where.env).problem);  // missing: not signed in, nothing wrong
  struct Case {
    std::string content;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {R"({"hasAvailableSubscription": true})", std::nullopt},
      {"{\"a\": 1} trailing", "the sign-in file is not valid JSON"},
      {"", "the sign-in file is not valid JSON"},
      {"{\"a\": \"\xff\"}", "the sign-in file is not UTF-8 text"},
      {std::string(kMaxClaudeSignInFileBytes + 1, ' '), "the sign-in file is too large"},
  };
  for (const Case& c : cases) {
    fx.sign_in(c.content);
    const ClaudeSignInFile file = read_claude_sign_in_file(fx.where.env);
    // Messages show only the first 40 characters, because one row is longer than the bound.
    EXPECT_EQ(file.problem, c.problem) << c.content.substr(0, 40);
    EXPECT_EQ(file.document.has_value(), !c.problem) << c.content.substr(0, 40);
    EXPECT_EQ(claude_credential_present(fx.where.env), !c.problem) << c.content.substr(0, 40);
  }
  // A parsed but empty file is no credential. A non-blank API key is enough on its own, a blank
  // one is not, and an empty environment has neither.
  fx.sign_in("{}");
  EXPECT_FALSE(claude_credential_present(fx.where.env));
  EXPECT_TRUE(claude_credential_present(base::Env(fx.where.env).set("ANTHROPIC_API_KEY", "k")));
  EXPECT_FALSE(claude_credential_present(base::Env(fx.where.env).set("ANTHROPIC_API_KEY", " ")));
  EXPECT_FALSE(claude_credential_present(base::Env::empty()));
}

// The account label comes from the first non-blank, trimmed name field, and the org label likewise
// from the org fields; non-string or blank values are skipped. An oauthAccount that is a string
// gives nothing. The max-subscription flag outranks a tier naming another plan, and a non-string
// tier is passed over. When the deciding tier names no plan, only the subscription flag or a
// subscription billing type supplies a label.
TEST(SignInFile, AccountMetadataAndPlanRules) {
  struct Case {
    std::string json;
    ClaudeAccountMetadata expected;
  };
  const std::vector<Case> cases = {
      {R"({"oauthAccount": {"email": 7, "username": "  ada  ", "organizationName": " ", "org": "Kanzlei"}})",
       {std::nullopt, "Kanzlei", "ada"}},
      {R"({"oauthAccount": {"displayName": "D", "accountUuid": "u-1", "workspaceName": "W"}})", {std::nullopt, "W", "D"}},
      {R"({"oauthAccount": "ada@example.org"})", {}},
      {R"({"hasAvailableMaxSubscription": true, "claudeMaxTier": "claude_pro"})", {"Max", std::nullopt, std::nullopt}},
      {R"({"claudeMaxTier": "none", "hasAvailableSubscription": true})", {"Subscription", std::nullopt, std::nullopt}},
      {R"({"claudeMaxTier": "TEAM_TIER"})", {"Team", std::nullopt, std::nullopt}},
      {R"({"claudeMaxTier": 5, "oauthAccount": {"seatTier": "pro_seat"}})", {"Pro", std::nullopt, std::nullopt}},
      // The first qualifying tier value decides even when it names no plan.
      {R"({"oauthAccount": {"userRateLimitTier": "enterprise", "seatTier": "team"}, "hasAvailableSubscription": true})",
       {"Subscription", std::nullopt, std::nullopt}},
      {R"({"oauthAccount": {"userRateLimitTier": "enterprise", "seatTier": "team"}})", {}},
      {R"({"oauthAccount": {"userRateLimitTier": " ", "billingType": "stripe_subscription"}})",
       {"Subscription", std::nullopt, std::nullopt}},
      {R"({"oauthAccount": {"organizationRateLimitTier": "default_claude_max_20x"}})", {"Max", std::nullopt, std::nullopt}},
      {R"([1, 2])", {}},
  };
  for (const Case& c : cases) {
    auto json = base::parse_json(c.json);
    ASSERT_TRUE(json) << c.json;
    const ClaudeAccountMetadata got = claude_account_metadata(*json);
    EXPECT_EQ(got.plan_label, c.expected.plan_label) << c.json;
    EXPECT_EQ(got.org_label, c.expected.org_label) << c.json;
    EXPECT_EQ(got.account_label, c.expected.account_label) << c.json;
  }
}

// Matching ignores case, as "PRO" and "TEAM_TIER" show. "teampro" maps to Team, so team is looked
// for before pro. "enterprise", "None" and a blank token give no label.
TEST(SignInFile, PlanTokenExamples) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"claude_pro", "Pro"},         {"TEAM_TIER", "Team"},      {"default_claude_max_20x", "Max"},
      {"max_team", "Max"},           {"enterprise", std::nullopt}, {"  ", std::nullopt},
      {"None", std::nullopt},        {" not_max ", std::nullopt}, {"not_max_really", "Max"},
      {"Subscription", "Subscription"}, {"PRO", "Pro"},          {"teampro", "Team"},
  };
  for (const auto& [token, label] : cases) EXPECT_EQ(claude_plan_label_from_token(token), label) << token;
}

// Keys are tried in order, and missing, null, blank and non-string values are passed over. The
// first hit is returned trimmed, and a non-object gives nothing.
TEST(SignInFile, FirstStringValueRule) {
  auto json = base::parse_json(R"({"a": null, "b": "  ", "c": ["x"], "d": " dee ", "e": "e"})");
  ASSERT_TRUE(json);
  EXPECT_EQ(first_string_value(*json, {"missing", "a", "b", "c", "d", "e"}), std::optional<std::string>("dee"));
  EXPECT_EQ(first_string_value(*json, {"a", "b", "c"}), std::nullopt);
  EXPECT_EQ(first_string_value(base::Json("text"), {"a"}), std::nullopt);
}

// Renders an EmptyResp result as "ok" or as its error JSON, for the settings command.
std::string error_json(const std::expected<EmptyResp, IpcErrorDto>& result) {
  return result ? "ok" : base::to_json_text(result.error());
}

// The stub terminal writes each argument it receives, NUL-terminated, to a record file.
std::vector<std::string> recorded_args(const fs::path& record) {
  // printf '%s\0' ends each argument with a NUL, so splitting at every NUL yields all of them;
  // bytes after the last NUL would be dropped.
  const std::string bytes = read_file(record);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

// The xterm stub on PATH records its argv. The program paths hold spaces, quotes, a backslash, a
// leading dash and shell substitutions. For both ids, the login must pass each one as a single
// argument after -e, followed by "/login". The marker file must never appear, which shows no shell
// expanded the path.
TEST(HarnessAuthLogin, TerminalGetsTheProgramAndLoginAsSingleArguments) {
  AuthFixture fx;
  const fs::path record = fx / "terminal-args";
  write_program(fx.bin() / "xterm", "printf '%s\\0' \"$@\" > '" + record.string() + "'\n");
  const fs::path marker = fx / "marker";
  const std::vector<std::string> hostile = {
      "with space/claude",
      "it's \"quoted\"/claude",
      "back\\slash/claude",
      "-dash/claude",
      "$(touch " + marker.string() + ")/claude",
      "`touch " + marker.string() + "`; touch " + marker.string() + "/claude",
  };
  for (const std::string& rel : hostile) {
    const fs::path program = fx / "hostile" / rel;
    fs::create_directories(program.parent_path());
    // Each hostile stub prints a version, so it passes the probe and the login goes ahead.
    write_program(program, "echo 9.9.9\n");
    // The record is cleared once per path; each harness call overwrites it, so the check reads
    // only that call's arguments.
    fs::remove(record);
    for (const std::string harness : {"claude-code", "cursor"}) {
      const HarnessAuthStatusResp resp = status_of(fx, harness, program.string(), true, HarnessAuthActionDto::Login);
      EXPECT_TRUE(resp.login_launched) << rel;
      EXPECT_EQ(recorded_args(record), (std::vector<std::string>{"-e", program.string(), "/login"})) << rel;
    }
    EXPECT_FALSE(fs::exists(marker)) << rel;
  }
}

// Stubs that fail, non-executable files, a refused name and a stub that never exits are not
// launched, and the terminal is never started.
TEST(HarnessAuthLogin, NothingLaunchedWithoutAVersionOrAPermittedProgram) {
  AuthFixture fx;
  const fs::path record = fx / "terminal-args";
  write_program(fx.bin() / "xterm", "printf '%s\\0' \"$@\" > '" + record.string() + "'\n");
  for (const std::string& program : {(fx / "claude-fails").string(), (fx / "claude-dir").string(),
                                     (fx / "claude-link").string(), std::string("$(id)"), (fx / "claude-hangs").string()}) {
    const HarnessAuthStatusResp resp = status_of(fx, "claude-code", program, true, HarnessAuthActionDto::Login);
    EXPECT_FALSE(resp.login_launched) << program;
    EXPECT_FALSE(fs::exists(record)) << program;
  }
  // The answer reflects the state before the login.
  const HarnessAuthStatusResp resp = status_of(fx, "claude-code", {}, true, HarnessAuthActionDto::Login);
  EXPECT_TRUE(resp.login_launched);
  EXPECT_EQ(resp.status, State::NeedsLogin);
  // With no path given, the terminal receives the absolute location of the stub found on PATH, not
  // the bare name.
  EXPECT_EQ(recorded_args(record), (std::vector<std::string>{"-e", (fx.bin() / "claude").string(), "/login"}));
}

// No terminal stub is on PATH, so a login request for a working program fails as an error rather
// than as an answer with login_launched false.
TEST(HarnessAuthLogin, NoTerminalIsAnInternalError) {
  AuthFixture fx;
  HarnessRuntime harness(true);
  auto resp = harness_auth_status(harness, HarnessAuthStatusReq{"claude-code", HarnessAuthActionDto::Login, {}}, fx.where);
  ASSERT_FALSE(resp);
  const std::string text = base::debug_string(resp.error());
  EXPECT_NE(text.find("launch Claude login: no terminal found on PATH"), std::string::npos) << text;
}

// Without HOME, without the .claude folder, without the file, or with a folder in its place, the
// answer is notFound, the handler never runs and nothing is created. With the file present, the
// gio stub receives "open" and the path; once gio is gone, the call fails with an error naming the
// missing handler.
TEST(OpenClaudeSettings, NotFoundAndOpenedWithTheDefaultHandler) {
  AuthFixture fx;
  const fs::path record = fx / "gio-args";
  write_program(fx.bin() / "gio", "printf '%s\\0' \"$@\" > '" + record.string() + "'\n");
  EXPECT_EQ(error_json(open_claude_settings(base::Env(fx.where.env).unset("HOME"))), R"({"kind":"notFound"})");
  EXPECT_EQ(error_json(open_claude_settings(fx.where.env)), R"({"kind":"notFound"})");
  fs::create_directories(fx.home() / ".claude");
  EXPECT_EQ(error_json(open_claude_settings(fx.where.env)), R"({"kind":"notFound"})");
  EXPECT_FALSE(fs::exists(fx.home() / ".claude" / "settings.json"));  // nothing is created
  fs::create_directories(fx.home() / ".claude" / "settings.json");   // a folder in its place
  EXPECT_EQ(error_json(open_claude_settings(fx.where.env)), R"({"kind":"notFound"})");
  EXPECT_FALSE(fs::exists(record));

  fs::remove(fx.home() / ".claude" / "settings.json");
  write_file(fx.home() / ".claude" / "settings.json", "{}");
  auto opened = open_claude_settings(fx.where.env);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->ui_state, UiStateDto::Success);
  EXPECT_EQ(recorded_args(record), (std::vector<std::string>{"open", (fx.home() / ".claude" / "settings.json").string()}));

  fs::remove(fx.bin() / "gio");
  auto failed = open_claude_settings(fx.where.env);
  ASSERT_FALSE(failed);
  EXPECT_NE(base::debug_string(failed.error()).find("open Claude settings: no default handler found on PATH"), std::string::npos);
}

// A default answer serialises every key in this fixed order, with nulls for absent optionals and
// lowercase enum values.
TEST(HarnessAuthRecords, ResponseKeysInOrderWithNulls) {
  HarnessAuthStatusResp resp;
  resp.harness_id = "local";
  resp.detail = "Controller pending";
  EXPECT_EQ(base::to_json_text(resp),
            R"({"harnessId":"local","provider":"unknown","cliInstalled":false,"cliVersion":null,"executablePath":"",)"
            R"("apiKeyPresent":false,"subscriptionLoginPresent":false,"planLabel":null,"orgLabel":null,"accountLabel":null,)"
            R"("accountName":null,"accountAvatar":null,"settingsPath":"","settingsExists":false,"liveOptIn":false,)"
            R"("liveReady":false,"loginLaunched":false,"status":"unsupported","detail":"Controller pending","uiState":"stale"})");
  // Unknown request keys are ignored and the executable path is optional, while the action value
  // is case-sensitive and harnessId is required.
  auto req = base::from_request_text<HarnessAuthStatusReq>(R"({"harnessId":"codex","action":"login","extra":1})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->action, HarnessAuthActionDto::Login);
  EXPECT_EQ(req->executable_path, std::nullopt);
  EXPECT_FALSE(base::from_request_text<HarnessAuthStatusReq>(R"({"harnessId":"codex","action":"Login"})"));
  EXPECT_FALSE(base::from_request_text<HarnessAuthStatusReq>(R"({"action":"probe"})"));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
