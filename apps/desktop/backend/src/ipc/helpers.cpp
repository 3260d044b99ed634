#include "ipc/helpers.hpp"

#include "vandrels/base/base64.hpp"
#include "vandrels/base/clock.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/semver.hpp"

namespace vandrels::desktop::ipc {

std::expected<std::int64_t, IpcErrorDto> current_unix_millis() {
  auto now = base::current_unix_millis();
  if (!now) return std::unexpected(IpcErrorDto::internal(now.error().message));
  return *now;
}

std::string short_stable_key(std::string_view text) { return base::short_stable_key(text); }

std::string base64_encode(std::span<const std::uint8_t> bytes) { return base::base64_encode(bytes); }

std::string base64_encode(std::string_view bytes) { return base::base64_encode(bytes); }

std::expected<std::vector<std::uint8_t>, IpcErrorDto> base64_decode(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return std::unexpected(IpcErrorDto::gate_blocked());
  return std::move(*bytes);
}

std::expected<SemverDto, IpcErrorDto> parse_semver(std::string_view text) {
  auto v = base::parse_semver(text);
  if (!v) return std::unexpected(IpcErrorDto::gate_blocked());
  return SemverDto{v->major, v->minor, v->patch};
}

}  // namespace vandrels::desktop::ipc

namespace vandrels::desktop::ipc {

IpcErrorDto map_store_error(contracts::StoreError error) { return IpcErrorDto::internal(contracts::display(error)); }

IpcErrorDto map_versioning_error(versioning::VersioningError error) {
  return IpcErrorDto::internal("versioning error: " + error.display());
}

}  // namespace vandrels::desktop::ipc
