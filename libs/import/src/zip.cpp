#include "vandrels/import/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "vandrels/base/text.hpp"
#include "vandrels/base/zip_layout.hpp"

namespace vandrels::import {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

constexpr auto u16 = base::zip_u16;
constexpr auto u32 = base::zip_u32;

std::unexpected<ImportError> blocked() { return std::unexpected(ImportError::gate_blocked()); }

// Windows-1252 for 0x80..0x9F; its unassigned bytes keep their own number.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_cp1252(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) base::append_utf8(out, c >= 0x80 && c <= 0x9F ? kCp1252High[c - 0x80] : char32_t{c});
  return out;
}

struct Member {
  std::string name;
  Bytes data;
  std::uint32_t external_attributes = 0;
  bool is_dir = false;
};

ImportResult<std::vector<Member>> read_members(Bytes data) {
  const std::optional<std::size_t> end = base::find_zip_end_record(data);
  if (!end) return blocked();
  const std::uint16_t count = u16(data, *end + 10);
  if (count > kMaxZipRecords) return blocked();
  std::vector<Member> members;
  if (count == 0) return members;
  members.reserve(count);
  std::uint64_t at = u32(data, *end + 16);
  std::uint64_t total = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + kCentralSize > data.size() || u32(data, at) != kCentralSignature) return blocked();
    const std::uint16_t flags = u16(data, at + 8);
    const std::uint16_t method = u16(data, at + 10);
    const std::uint32_t crc = u32(data, at + 16);
    const std::uint32_t compressed = u32(data, at + 20);
    const std::uint32_t size = u32(data, at + 24);
    const std::uint16_t name_len = u16(data, at + 28);
    const std::uint16_t extra_len = u16(data, at + 30);
    const std::uint16_t comment_len = u16(data, at + 32);
    const std::uint32_t attributes = u32(data, at + 38);
    const std::uint32_t local = u32(data, at + 42);
    if (at + kCentralSize + name_len > data.size()) return blocked();
    const std::string_view raw(reinterpret_cast<const char*>(data.data() + at + kCentralSize), name_len);
    std::string name;
    if (flags & (1u << 11)) {
      if (!base::is_valid_utf8(raw)) return blocked();
      name = std::string(raw);
    } else {
      name = base::is_valid_utf8(raw) ? std::string(raw) : decode_cp1252(raw);
    }
    const bool is_dir = name.ends_with('/');
    while (name.ends_with('/')) name.pop_back();
    if (auto valid = validate_import_relative_path(name); !valid) return std::unexpected(valid.error());
    total += size;
    if (total > kMaxZipTotal) return blocked();
    Member member{std::move(name), {}, attributes, is_dir};
    if (!is_dir) {
      if (method != 0 || size > kMaxZipMember) return blocked();
      if (std::uint64_t{local} + kLocalSize > data.size() || u32(data, local) != kLocalSignature) return blocked();
      const std::uint64_t start = std::uint64_t{local} + kLocalSize + u16(data, local + 26) + u16(data, local + 28);
      if (start + compressed > data.size() || compressed != size) return blocked();
      member.data = data.subspan(start, compressed);
      if (crc32(member.data) != crc) return blocked();
    }
    members.push_back(std::move(member));
    at += kCentralSize + name_len + extra_len + comment_len;
  }
  return members;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = ::crc32(crc, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

ImportResult<void> import_zip_bytes(std::span<const std::uint8_t> data, std::string_view prefix, Accumulator& accumulator,
                                    int level) {
  if (level > kMaxZipNesting) return blocked();
  std::vector<Member> members = TRY(read_members(data));
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
  std::string base(prefix);
  while (base.ends_with('/')) base.pop_back();
  for (const Member& member : members) {
    if (member.is_dir) continue;
    const std::string path = base.empty() ? member.name : base + "/" + member.name;
    TRYV(validate_import_relative_path(path));
    if ((member.external_attributes >> 28) == 0xA) {
      accumulator.skip(path, "unsafe_symlink", 0);
    } else if (is_zip_path(member.name)) {
      TRYV(import_zip_bytes(member.data, path, accumulator, level + 1));
    } else if (auto reason = skip_reason(member.name)) {
      accumulator.skip(path, *reason, member.data.size());
    } else {
      TRYV(accumulator.import_bytes(path, std::string_view(reinterpret_cast<const char*>(member.data.data()), member.data.size())));
    }
  }
  return {};
}

}  // namespace vandrels::import
