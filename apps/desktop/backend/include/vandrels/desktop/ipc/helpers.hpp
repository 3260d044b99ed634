#pragma once
// Small helpers that the command layers of almost every area share. Failures come back as the
// command error: the parsers as GateBlocked, the clock as Internal.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

std::expected<std::int64_t, IpcErrorDto> current_unix_millis();
std::string short_stable_key(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, IpcErrorDto> base64_decode(std::string_view text);
std::expected<SemverDto, IpcErrorDto> parse_semver(std::string_view text);

}  // namespace vandrels::desktop::ipc
