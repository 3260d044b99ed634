/*
 * Checks how the launch rules turn a requested model, command words, a working directory and a
 * prompt into the agent's command line. The model tests run claude_cli_model_arg_or_fallback,
 * claude_cli_model_arg and launch_model_id over blank, "auto", dated, floating and foreign names.
 * The launch tests give validate_command_atom, validate_cwd and validate_launch_inputs good and
 * bad inputs and check exactly which refusal comes back. claude_arguments is checked for its exact
 * argv order. The last test runs the installed agent's --help, when one is on PATH, to confirm it
 * still accepts those options.
 */
#include "vandrels/adapters/launch_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vandrels/adapters/replay_runner.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::adapters {
namespace {

namespace c = vandrels::contracts;
namespace e = claude_runtime_error;
using testing::live_profile;
using testing::start_run_spec;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Dated claude names pass unchanged and keep their case. Undated claude names and bare family
// words take the fallback. Any spelling of the pinned family becomes the default model, not the
// fallback. Every other name is only trimmed.
TEST(ModelRule, PinsFloatingNamesAndPassesTheRest) {
  // One row: the requested model, the fallback handed in, and the name expected on the command
  // line.
  struct Case {
    std::string model;
    std::string fallback;
    std::string launched;
  };
  // Blank or "auto" in any case and spacing takes the fallback. Dated names need the full
  // eight-digit suffix. "fable" alone and "claude-" match no rule and are kept as they are.
  const Case cases[] = {
      {"", "claude-fable-5", "claude-fable-5"},
      {"auto", "claude-fable-5", "claude-fable-5"},
      {"  AUTO  ", "claude-fable-5", "claude-fable-5"},
      {"auto", "  ", "claude-fable-5"},  // a blank fallback is the default model
      {"claude-sonnet-4-20250514", "f", "claude-sonnet-4-20250514"},
      {"Claude-Opus-4-20250101", "f", "Claude-Opus-4-20250101"},
      {"claude-sonnet-4-2025051", "f", "f"},   // seven digits: not a date
      {"claude-sonnet-4", "f", "f"},
      {"sonnet", "f", "f"},
      {"Sonnet", "f", "f"},
      {"haiku", "f", "f"},
      {"claude-3-opus-x", "f", "f"},
      {"claude-haiku-3", "f", "f"},
      {"Claude-Fable-7", "f", "claude-fable-5"},
      {"claude-fable-5", "f", "claude-fable-5"},
      {" CLAUDE-FABLE-5 ", "f", "claude-fable-5"},
      {"fable", "f", "fable"},
      {"gpt-5", "f", "gpt-5"},
      {"  My-Model  ", "f", "My-Model"},
      {"claude-", "f", "claude-"},
  };
  // The message quotes both inputs so that a failing row can be found in the table.
  for (const Case& test : cases)
    EXPECT_EQ(claude_cli_model_arg_or_fallback(test.model, test.fallback), test.launched)
        << '"' << test.model << "\" with \"" << test.fallback << '"';
  // With no settings given, a bare family word becomes the default model.
  EXPECT_EQ(claude_cli_model_arg("sonnet"), "claude-fable-5");

  // claude_family_id matches the family only as a whole dash-separated part of a name that starts
  // with "claude-". "opusx" runs on past the family word, and "opus-4" lacks the prefix.
  EXPECT_TRUE(claude_family_id("claude-opus-4", "opus"));
  EXPECT_TRUE(claude_family_id("claude-3-opus-x", "opus"));
  EXPECT_FALSE(claude_family_id("claude-opusx", "opus"));
  EXPECT_FALSE(claude_family_id("opus-4", "opus"));
}

// fallback_model and fallback_family together replace the defaults. The new family is pinned,
// "auto" and bare words take the new fallback, and the old pinned family becomes an ordinary name
// that is passed through.
TEST(ModelRule, TheFallbackModelIsASetting) {
  ClaudeLaunchSettings settings;
  settings.fallback_model = "claude-lyric-2";
  settings.fallback_family = "lyric";
  EXPECT_EQ(claude_cli_model_arg("auto", settings), "claude-lyric-2");
  // A name in the newly pinned family is replaced by the fallback, just as the default family is
  // without settings.
  EXPECT_EQ(claude_cli_model_arg("claude-lyric-9", settings), "claude-lyric-2");
  EXPECT_EQ(claude_cli_model_arg("sonnet", settings), "claude-lyric-2");
  EXPECT_EQ(claude_cli_model_arg("Claude-Fable-7", settings), "Claude-Fable-7");  // no longer the pinned family
  // The offline profile picks up the same fallback model.
  EXPECT_EQ(offline_claude_profile(settings).model_id, "claude-lyric-2");
}

// launch_model_id uses the run's trimmed model when it names a concrete model. Otherwise it falls
// back to the profile's model, which is itself resolved through the same rule.
TEST(ModelRule, TheRunsModelComesFirstThenTheProfiles) {
  auto profile = live_profile();
  // A blank run model with the live profile gives the default model.
  EXPECT_EQ(launch_model_id(profile, start_run_spec("p", 1, "  ")), "claude-fable-5");
  // A foreign run model is trimmed and kept.
  EXPECT_EQ(launch_model_id(profile, start_run_spec("p", 1, " gpt-5 ")), "gpt-5");
  profile.model_id = "claude-sonnet-4-20250514";
  EXPECT_EQ(launch_model_id(profile, start_run_spec("p", 1, "")), "claude-sonnet-4-20250514");
  // A floating run model does not override the profile: the profile's dated model is used instead.
  EXPECT_EQ(launch_model_id(profile, start_run_spec("p", 1, "opus")), "claude-sonnet-4-20250514");
  profile.model_id = "sonnet";  // the profile's own model falls back to the default
  EXPECT_EQ(launch_model_id(profile, start_run_spec("p", 1, "")), "claude-fable-5");
}

// Command words may hold spaces, dashes and single dots. They may not hold path separators, "..",
// shell metacharacters, control characters or NUL, and the refusal carries the word exactly as
// given.
TEST(LaunchRules, CommandAtomsAreBareWords) {
  for (const char* ok : {"claude", "claude code", "acceptEdits", "claude-fable-5", "x.y"})
    EXPECT_TRUE(validate_command_atom(ok).has_value()) << ok;
  // The three-argument std::string constructor keeps the embedded NUL, which a plain literal would
  // cut short.
  for (const std::string& bad : std::vector<std::string>{"", "   ", "/usr/bin/claude", "bin\\claude", "..", "a..b", "a;b", "a|b", "a&b", "$HOME", "a`b`",
                          "a<b", "a>b", "a\nb", "a\rb", std::string("a\0b", 3), "claude\n"}) {
    auto refused = validate_command_atom(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), bad);  // carried as given, not trimmed
  }
}

// validate_cwd accepts absolute paths with spaces, "." segments and backslashes. It refuses blank
// or relative paths, any "..", even inside a name, and shell or control characters.
TEST(LaunchRules, TheWorkingDirectoryIsAnAbsolutePlainPath) {
  for (const char* ok : {"/", "/tmp/work", "/tmp/my work", "/a/./b", "/a\\b"}) EXPECT_TRUE(validate_cwd(ok).has_value()) << ok;
  for (const std::string& bad : std::vector<std::string>{"", "  ", "relative/dir", "./x", "/a/../b", "/a/b..c", "/a;b", "/a\nb", "/a$b"}) {
    auto refused = validate_cwd(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    // Unlike a command atom, a bad directory comes back wrapped in UnsafeCwd inside a
    // ClaudeRuntimeError, not as the bare string.
    EXPECT_EQ(refused.error(), ClaudeRuntimeError{e::UnsafeCwd{bad}});
  }
  // Bytes that are not UTF-8 travel as replacement characters in the refusal.
  EXPECT_EQ(validate_cwd("bad\xFF").error(), ClaudeRuntimeError{e::UnsafeCwd{"bad\xEF\xBF\xBD"}});
}

// Proves the order of validate_launch_inputs' checks: hook policy, prompt, model presence,
// executable, model characters, permission mode, then working directory.
TEST(LaunchRules, InputsAreCheckedInOrder) {
  using P = c::ClaudeCodeAdapterProfile;
  struct Step {
    // Each change edits the profile or one of the three strings in place.
    std::function<void(P&, std::string& prompt, std::string& directory, std::string& model)> change;
    ClaudeRuntimeError error;
  };
  const std::vector<Step> steps = {
      {[](P& p, auto&, auto&, auto&) { p.hook_policy_ref = " "; }, e::UnsafeArgument{"EmptyHookPolicyRef"}},
      {[](P&, auto& prompt, auto&, auto&) { prompt = " \n "; }, e::MissingPrompt{}},
      {[](P&, auto&, auto&, auto& model) { model = ""; }, e::MissingModel{}},
      {[](P& p, auto&, auto&, auto&) { p.executable = "/usr/local/bin/claude"; }, e::UnsafeExecutable{"/usr/local/bin/claude"}},
      {[](P&, auto&, auto&, auto& model) { model = "m;rm"; }, e::UnsafeArgument{"m;rm"}},
      {[](P& p, auto&, auto&, auto&) { p.named_permission_mode = "plan|x"; }, e::UnsafeArgument{"plan|x"}},
      {[](P&, auto&, auto& directory, auto&) { directory = "relative"; }, e::UnsafeCwd{"relative"}},
  };
  // Each break is reported while every later one is also present: the first in the list wins.
  // Later breaks are made first, so that of two touching the same input the earlier stands.
  for (std::size_t first = 0; first < steps.size(); ++first) {
    // Every round starts again from inputs that pass.
    P profile = live_profile();
    std::string prompt = "Summarise the file", directory = "/tmp/work", model = "claude-fable-5";
    // "i-- > first" counts down from the last step to first inclusive, so step first is applied
    // last. For example, with first = 2, step 4 sets the model to "m;rm", then step 2 blanks it,
    // so MissingModel is expected.
    for (std::size_t i = steps.size(); i-- > first;) steps[i].change(profile, prompt, directory, model);
    auto refused = validate_launch_inputs(profile, start_run_spec(prompt), directory, model);
    ASSERT_FALSE(refused.has_value()) << first;
    EXPECT_EQ(refused.error(), steps[first].error) << first;
  }
  // Spaces alone do not make a model name unsafe.
  EXPECT_TRUE(validate_launch_inputs(live_profile(), start_run_spec("x"), "/tmp/work", "model with space").has_value());
}

// kMaxPromptBytes is inclusive. One byte more is refused as MissingPrompt, the same error a blank
// prompt gets.
TEST(LaunchRules, APromptMayFillItsLimitButNotPassIt) {
  const std::string at_limit(kMaxPromptBytes, 'p');
  ASSERT_EQ(at_limit.size(), 131'072u);
  EXPECT_TRUE(validate_launch_inputs(live_profile(), start_run_spec(at_limit), "/tmp", "m").has_value());
  auto over = validate_launch_inputs(live_profile(), start_run_spec(at_limit + "p"), "/tmp", "m");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), ClaudeRuntimeError{e::MissingPrompt{}});
  // Any characters at all: the prompt never meets a shell.
  EXPECT_TRUE(validate_launch_inputs(live_profile(), start_run_spec("$(rm -rf /); `x` | y\n--help"), "/tmp", "m"));
}

// claude_arguments emits the fixed print and stream options, then the model, then the permission
// mode, then "--" and the prompt. With the second start_run_spec argument at 0 the mode is plan,
// even though the profile names acceptEdits.
TEST(LaunchRules, ThePromptComesLastAfterTheEndOfTheOptions) {
  auto profile = live_profile();
  // A prompt that looks like an option still lands after "--".
  EXPECT_THAT(claude_arguments(profile, start_run_spec("--version", 1), "claude-fable-5"),
              ElementsAre("-p", "--output-format", "stream-json", "--verbose", "--model", "claude-fable-5",
                          "--permission-mode", "acceptEdits", "--", "--version"));
  EXPECT_THAT(claude_arguments(profile, start_run_spec("Plan it", 0), "m"),
              ElementsAre("-p", "--output-format", "stream-json", "--verbose", "--model", "m", "--permission-mode", "plan",
                          "--", "Plan it"));
  // With no named mode and the second argument at 1, no --permission-mode pair is passed at all.
  profile.named_permission_mode.reset();
  EXPECT_THAT(claude_arguments(profile, start_run_spec("Edit it", 1), "m"),
              ElementsAre("-p", "--output-format", "stream-json", "--verbose", "--model", "m", "--", "Edit it"));
}

// Where the real agent is installed, its own usage must still take what the launch passes: print
// mode, the options used, and a positional prompt, which "--" keeps from being read as an option.
TEST(LaunchRules, TheInstalledAgentAcceptsTheseArguments) {
  // getenv may return null, so an empty PATH is searched instead.
  const char* path = std::getenv("PATH");
  const auto claude = base::find_program("claude", path ? path : "");
  // The test is skipped, not failed, where the agent is not installed.
  if (!claude) GTEST_SKIP() << "claude is not on PATH";
  // HOME points at an empty temporary folder, so the run does not depend on files in the real home
  // directory.
  test_support::TempDir home;
  auto help = base::run_capture({.argv = {claude->string(), "--help"},
                                 .env = base::Env::current().set("HOME", home.path().string()).entries(),
                                 .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(help.has_value()) << help.error().text();
  ASSERT_TRUE(help->status.success()) << help->err;
  EXPECT_THAT(help->out, HasSubstr("[prompt]"));
  // Each option and mode the launch passes must appear literally in the usage text.
  for (const char* option : {"-p, --print", "--output-format <format>", "stream-json", "--verbose", "--model <model>",
                             "--permission-mode <mode>", "acceptEdits", "\"plan\""})
    EXPECT_THAT(help->out, HasSubstr(option));
}

}  // namespace
}  // namespace vandrels::adapters
