/*
 * Turns an error of the Claude Code adapter into diagnostic text, and into the harness error that
 * the controller interface answers.
 */
#include "vandrels/adapters/claude_error.hpp"

#include "vandrels/base/record.hpp"

namespace vandrels::adapters {

namespace c = contracts;
namespace e = claude_runtime_error;

std::string diagnostic(const ClaudeRuntimeError& error) { return base::debug_string(error); }

c::SessionControllerError into_harness_error(const ClaudeRuntimeError& error) {
  const c::AdapterId claude_code(kClaudeCodeAdapterId);
  c::HarnessError harness = [&]() -> c::HarnessError {
    // An executable that failed the launch checks or could not be spawned reads as not installed,
    // and a refused permission mode as a policy block. Any other error becomes an endpoint
    // rejection carrying its diagnostic.
    if (std::holds_alternative<e::UnsafeExecutable>(error) || std::holds_alternative<e::SpawnFailed>(error))
      return c::harness_error::NotAvailable{claude_code, c::HarnessAvailability::NotInstalled};
    if (std::holds_alternative<e::UnsupportedPermissionMode>(error)) return c::harness_error::PolicyBlocked{claude_code};
    return c::harness_error::EndpointRejected{std::nullopt, diagnostic(error)};
  }();
  return c::session_controller_error::Harness{std::move(harness)};
}

}  // namespace vandrels::adapters
