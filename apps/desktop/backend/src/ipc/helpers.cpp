/*
 * Each function forwards to its base namesake and, on failure, wraps the base error's message in
 * the command error, with the decode and parse messages prefixed so the caller can tell which
 * input was rejected.
 */
#include "ipc/helpers.hpp"

#include <string>

#include "vandrels/base/base64.hpp"
#include "vandrels/base/clock.hpp"
#include "vandrels/base/semver.hpp"

namespace vandrels::desktop::ipc {

std::expected<std::int64_t, IpcErrorDto> current_unix_millis() {
  auto now = base::current_unix_millis();
  if (!now) return std::unexpected(IpcErrorDto::internal(now.error().message));
  return *now;
}

std::expected<std::vector<std::uint8_t>, IpcErrorDto> base64_decode(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return std::unexpected(gate_blocked("not base64: " + bytes.error().message));
  return std::move(*bytes);
}

std::expected<SemverDto, IpcErrorDto> parse_semver(std::string_view text) {
  auto v = base::parse_semver(text);
  if (!v) return std::unexpected(gate_blocked("not a version: " + v.error().message));
  // The DTO is built from the major, minor and patch parts only.
  return SemverDto{v->major, v->minor, v->patch};
}

}  // namespace vandrels::desktop::ipc
