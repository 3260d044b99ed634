#pragma once
// The one error of the Claude Code adapter: launch validation, the process runner, the stream
// parser and the controller's waiter all report through it. Callers of the controller never see
// it directly: it reaches them mapped into a SessionControllerError, or as the text of a failed
// run's closeout.

#include <expected>
#include <string>

#include "vandrels/contracts/common.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters {

// The adapter id of every Claude Code controller, live or offline.
inline constexpr std::string_view kClaudeCodeAdapterId = "claude-code";

namespace claude_runtime_error {
VANDRELS_UNIT_ALT(MissingPrompt)
VANDRELS_UNIT_ALT(MissingModel)
VANDRELS_TUPLE_ALT(UnsafeExecutable, std::string)
VANDRELS_TUPLE_ALT(UnsafeArgument, std::string)
VANDRELS_TUPLE_ALT(UnsafeCwd, std::string)
VANDRELS_UNIT_ALT(UnsupportedPermissionMode)  // no check of this adapter refuses a mode by name
VANDRELS_TUPLE_ALT(SpawnFailed, std::string)
VANDRELS_TUPLE_ALT(ParseFailed, std::string)
VANDRELS_TUPLE_ALT(ProcessFailed, std::string)
VANDRELS_UNIT_ALT(NoResultMessage)
}  // namespace claude_runtime_error

struct ClaudeRuntimeError
    : contracts::detail::VariantOf<claude_runtime_error::MissingPrompt, claude_runtime_error::MissingModel,
                                   claude_runtime_error::UnsafeExecutable, claude_runtime_error::UnsafeArgument,
                                   claude_runtime_error::UnsafeCwd, claude_runtime_error::UnsupportedPermissionMode,
                                   claude_runtime_error::SpawnFailed, claude_runtime_error::ParseFailed,
                                   claude_runtime_error::ProcessFailed, claude_runtime_error::NoResultMessage, void> {
  using variant::variant;
  friend bool operator==(const ClaudeRuntimeError&, const ClaudeRuntimeError&) = default;
};
constexpr auto describe(base::Tag<ClaudeRuntimeError>) {
  return contracts::describe_variant<ClaudeRuntimeError>(
      "ClaudeRuntimeError",
      std::array<std::string_view, 10>{"MissingPrompt", "MissingModel", "UnsafeExecutable", "UnsafeArgument", "UnsafeCwd",
                                       "UnsupportedPermissionMode", "SpawnFailed", "ParseFailed", "ProcessFailed",
                                       "NoResultMessage"});
}

template <class T>
using ClaudeResult = std::expected<T, ClaudeRuntimeError>;

// The developer-facing form that reaches users inside controller errors: the variant name, and
// for a variant with text the text quoted and escaped in parentheses, e.g. `UnsafeCwd("rel")`.
std::string diagnostic(const ClaudeRuntimeError& error);

// What the controller's callers see of an adapter error: a missing or unsafe program is "not
// installed", a refused permission mode is a policy block, anything else is the endpoint
// rejecting the request with the diagnostic form as its reason.
contracts::SessionControllerError into_harness_error(const ClaudeRuntimeError& error);

}  // namespace vandrels::adapters
