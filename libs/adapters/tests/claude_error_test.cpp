/*
 * Checks two views of each runtime error: diagnostic gives the kind's name, followed by its text
 * quoted and escaped in parentheses when the kind carries text, and into_harness_error sorts each
 * kind into the harness error that callers see.
 */
#include "vandrels/adapters/claude_error.hpp"

#include <gtest/gtest.h>

#include "vandrels/base/record.hpp"

namespace vandrels::adapters {
namespace {

namespace c = vandrels::contracts;
namespace e = claude_runtime_error;

TEST(ClaudeRuntimeError, DiagnosticFormsQuoteAndEscapeTheirText) {
  const std::pair<ClaudeRuntimeError, std::string> cases[] = {
      {e::MissingPrompt{}, "MissingPrompt"},
      {e::NoResultMessage{}, "NoResultMessage"},
      {e::UnsafeCwd{"rel"}, R"(UnsafeCwd("rel"))"},
      {e::UnsafeArgument{"say \"hi\"\\\n"}, R"(UnsafeArgument("say \"hi\"\\\n"))"},
      {e::ProcessFailed{"bell\x07"}, R"(ProcessFailed("bell\u{7}"))"},
  };
  for (const auto& [error, form] : cases) EXPECT_EQ(diagnostic(error), form);
}

TEST(ClaudeRuntimeError, CallersSeeAHarnessErrorByKind) {
  const c::AdapterId claude_code("claude-code");
  const auto not_installed = c::SessionControllerError{
      c::session_controller_error::Harness{c::harness_error::NotAvailable{claude_code, c::HarnessAvailability::NotInstalled}}};
  const auto rejected = [](std::string why) {
    return c::SessionControllerError{
        c::session_controller_error::Harness{c::harness_error::EndpointRejected{std::nullopt, std::move(why)}}};
  };
  // Executable and spawn failures read as not installed and the permission mode as blocked by
  // policy; every other kind shown here is rejected with no endpoint, with its diagnostic form as
  // the reason.
  const std::pair<ClaudeRuntimeError, c::SessionControllerError> cases[] = {
      {e::UnsafeExecutable{"/bin/claude"}, not_installed},
      {e::SpawnFailed{"spawn claude: not found on PATH"}, not_installed},
      {e::UnsupportedPermissionMode{},
       c::SessionControllerError{c::session_controller_error::Harness{c::harness_error::PolicyBlocked{claude_code}}}},
      {e::MissingPrompt{}, rejected("MissingPrompt")},
      {e::UnsafeCwd{"rel"}, rejected(R"(UnsafeCwd("rel"))")},
      {e::ProcessFailed{"killed"}, rejected(R"(ProcessFailed("killed"))")},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(into_harness_error(error), expected) << diagnostic(error);
}

}  // namespace
}  // namespace vandrels::adapters
