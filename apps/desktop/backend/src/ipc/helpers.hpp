#pragma once
// Small helpers that the command layers of almost every area share. Failures come back as the
// command error: the parsers as GateBlocked, the clock as Internal.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/contracts/ids.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::desktop::ipc {

std::expected<std::int64_t, IpcErrorDto> current_unix_millis();
std::string short_stable_key(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, IpcErrorDto> base64_decode(std::string_view text);
std::expected<SemverDto, IpcErrorDto> parse_semver(std::string_view text);
// Every store failure becomes Internal "store error: ..."; callers that must answer NotFound or
// Conflict decide so before mapping.
IpcErrorDto map_store_error(contracts::StoreError error);
// Every version-store failure becomes Internal "versioning error: ...".
IpcErrorDto map_versioning_error(versioning::VersioningError error);

}  // namespace vandrels::desktop::ipc
