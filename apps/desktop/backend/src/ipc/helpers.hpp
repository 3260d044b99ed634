#pragma once
// Small helpers that the command layers of almost every area share. Failures come back as the
// command error: the parsers as GateBlocked, the clock as Internal. The conversions of other
// failures into the command error come with this header (errors.hpp).

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "ipc/errors.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

std::expected<std::int64_t, IpcErrorDto> current_unix_millis();
std::expected<std::vector<std::uint8_t>, IpcErrorDto> base64_decode(std::string_view text);
std::expected<SemverDto, IpcErrorDto> parse_semver(std::string_view text);

}  // namespace vandrels::desktop::ipc
