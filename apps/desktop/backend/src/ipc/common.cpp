/*
 * Helpers for the command layer's error and version types: an Internal error's text, JSON and
 * debug forms, and versions printed like 1.4.0.
 */
#include "vandrels/desktop/ipc/common.hpp"

#include <fmt/format.h>

namespace vandrels::desktop::ipc {

const std::string& IpcErrorDto::internal_message() const {
  // Static, so the returned reference stays valid for every other error alternative.
  static const std::string empty;
  if (auto* internal = std::get_if<ipc_error::Internal>(this)) return internal->message;
  return empty;
}

base::Json error_to_json(const IpcErrorDto& error) { return base::to_json(error); }

std::string debug_form(const IpcErrorDto& error) { return base::debug_string(error); }

std::string version_text(const SemverDto& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

}  // namespace vandrels::desktop::ipc
