#pragma once
// The little-endian fields of a ZIP archive and the search for its end record, shared by the
// archive readers. Callers check that a field lies inside the bytes before reading it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vandrels::base {

inline constexpr std::uint32_t kZipEndSignature = 0x06054b50;
inline constexpr std::size_t kZipEndSize = 22;
// The longest archive comment; the end record is looked for no further back than that.
inline constexpr std::size_t kZipMaxComment = 65535;

inline std::uint16_t zip_u16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

inline std::uint32_t zip_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(zip_u16(data, at)) | (static_cast<std::uint32_t>(zip_u16(data, at + 2)) << 16);
}

// The offset of the end record: the last position, from input length minus 22 back to at most
// 65,535 bytes before it, that holds its signature. None for shorter input or no signature.
inline std::optional<std::size_t> find_zip_end_record(std::span<const std::uint8_t> data) {
  if (data.size() < kZipEndSize) return std::nullopt;
  const std::size_t highest = data.size() - kZipEndSize;
  const std::size_t lowest = highest > kZipMaxComment ? highest - kZipMaxComment : 0;
  for (std::size_t at = highest + 1; at-- > lowest;)
    if (zip_u32(data, at) == kZipEndSignature) return at;
  return std::nullopt;
}

}  // namespace vandrels::base
