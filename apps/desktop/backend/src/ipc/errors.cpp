/*
 * Turns store, version-store and launch failures into Internal command errors that carry display
 * text. The bare refusals all go through one helper, which writes the reason to the debug log only
 * while debug logging is on.
 */
#include "ipc/errors.hpp"

#include <string.h>

#include <fmt/core.h>
#include <string>

#include "vandrels/base/log.hpp"

namespace vandrels::desktop::ipc {

IpcErrorDto map_store_error(contracts::StoreError error) { return IpcErrorDto::internal(contracts::display(error)); }

IpcErrorDto map_versioning_error(versioning::VersioningError error) {
  return IpcErrorDto::internal("versioning error: " + error.display());
}

IpcErrorDto map_launch_error(const platform::PlatformError& error, std::string_view cannot_start,
                             std::string_view failed_with_status) {
  // A failure with no exit status never started, so only cannot_start and the cause are joined;
  // otherwise the status decides the text, as in "signal: 9 (SIGKILL)".
  if (!error.exit_status) return IpcErrorDto::internal(fmt::format("{}{}", cannot_start, error.message));
  const base::ExitStatus& status = *error.exit_status;
  std::string text;
  if (status.exited()) {
    text = fmt::format("{}exit status: {}", failed_with_status, status.code);
  } else {
    // sigabbrev_np gives the name without its "SIG" prefix, or null for a number it does not know,
    // which prints as "SIG?".
    const char* name = ::sigabbrev_np(status.signal);
    text = fmt::format("{}signal: {} (SIG{})", failed_with_status, status.signal, name != nullptr ? name : "?");
  }
  // Standard error is appended only when the launcher wrote some.
  if (!error.output.empty()) text += ": " + error.output;
  return IpcErrorDto::internal(std::move(text));
}

namespace {

IpcErrorDto refused(std::string_view what, std::string_view reason, IpcErrorDto error) {
  // The reason is only concatenated when it will be written; the returned error never carries it.
  if (base::debug_logging_enabled()) base::debug_log("ipc", std::string(what) + ": " + std::string(reason));
  return error;
}

}  // namespace

IpcErrorDto gate_blocked(std::string_view reason) { return refused("gate blocked", reason, IpcErrorDto::gate_blocked()); }
IpcErrorDto forbidden(std::string_view reason) { return refused("forbidden", reason, IpcErrorDto::forbidden()); }
IpcErrorDto not_found(std::string_view reason) { return refused("not found", reason, IpcErrorDto::not_found()); }
IpcErrorDto conflict(std::string_view reason) { return refused("conflict", reason, IpcErrorDto::conflict()); }

}  // namespace vandrels::desktop::ipc
