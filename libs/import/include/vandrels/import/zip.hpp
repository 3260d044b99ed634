#pragma once
// The RA-Micro ZIP reader: stored members only, every member's CRC-32 checked, bounded in records,
// sizes and nesting. A member that is itself a ZIP archive is read the same way, as a view into
// the bytes of the archive that holds it.

#include <cstdint>
#include <span>
#include <string_view>

#include "vandrels/import/entries.hpp"

namespace vandrels::import {

inline constexpr std::uint32_t kMaxZipRecords = 2048;
inline constexpr std::uint64_t kMaxZipMember = 64ull << 20;
inline constexpr std::uint64_t kMaxZipTotal = 256ull << 20;
// A top-level archive is level 1; an archive inside an archive at this level is refused.
inline constexpr int kMaxZipNesting = 16;

// CRC-32 as ZIP uses it (zlib's).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Parses the whole central directory first (any structural fault: GateBlocked; an unsafe name:
// Forbidden), then hands the members to the accumulator in the byte order of their names, each
// member's CRC-32 checked as it is read. A CRC mismatch anywhere answers GateBlocked whatever
// else the archive holds, and a refused archive leaves the accumulator as it found it. `prefix`
// is the archive's own import path, empty for a ZIP source; `level` is its nesting level.
ImportResult<void> import_zip_bytes(std::span<const std::uint8_t> data, std::string_view prefix, Accumulator& accumulator,
                                    int level = 1);

// The same for an archive read from a descriptor with pread, a piece at a time: memory stays
// bounded by one nested archive (at most one member) and a read buffer, whatever the archive's
// size. A failed read is Internal, `read_error` followed by the system's text.
ImportResult<void> import_zip_descriptor(int fd, std::string_view prefix, Accumulator& accumulator, std::string_view read_error);

}  // namespace vandrels::import
