#pragma once
// The byte layout of the store's binary records (the stat cache, the file lists): numbers in
// the machine's own order, texts as a 32-bit length and their bytes, all read back with bounds
// checks, and a header of a magic, the body's length and its CRC-32.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/base/hash.hpp"

namespace vandrels::versioning::detail {

class RecordWriter {
 public:
  template <class T>
  void number(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
  }
  void text(std::string_view value) {
    number(static_cast<std::uint32_t>(value.size()));
    out.append(value);
  }
  std::string out;
};

class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : rest_(bytes) {}
  template <class T>
  bool number(T& value) {
    if (rest_.size() < sizeof(T)) return false;
    std::memcpy(&value, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return true;
  }
  bool text(std::string& value) {
    std::uint32_t size = 0;
    if (!number(size) || rest_.size() < size) return false;
    value.assign(rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
  }
  bool bytes(void* into, std::size_t size) {
    if (rest_.size() < size) return false;
    std::memcpy(into, rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
  }
  bool done() const { return rest_.empty(); }
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

inline constexpr std::size_t kRecordHeaderBytes = 8 + 8 + 4;  // magic, body length, CRC-32 of the body

// magic (8 bytes), the body's length and CRC-32, then the body.
inline std::string seal_record(std::string_view magic, std::string_view body) {
  RecordWriter out;
  out.out.reserve(kRecordHeaderBytes + body.size());
  out.out.append(magic);
  out.number(static_cast<std::uint64_t>(body.size()));
  out.number(base::crc32(body));
  out.out += body;
  return std::move(out.out);
}

// The body of a sealed record, when its magic, length and checksum all agree.
inline std::optional<std::string_view> open_record(std::string_view magic, std::string_view bytes) {
  if (bytes.size() < kRecordHeaderBytes || bytes.substr(0, magic.size()) != magic) return std::nullopt;
  RecordReader header(bytes.substr(magic.size(), kRecordHeaderBytes - magic.size()));
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  if (!header.number(length) || !header.number(crc) || length != bytes.size() - kRecordHeaderBytes) return std::nullopt;
  const std::string_view body = bytes.substr(kRecordHeaderBytes);
  if (base::crc32(body) != crc) return std::nullopt;
  return body;
}

}  // namespace vandrels::versioning::detail
