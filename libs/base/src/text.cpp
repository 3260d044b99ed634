#include "vandrels/base/text.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace vandrels::base {
namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::optional<DecodedCodePoint> decode_utf8_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t avail = text.size() - offset;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return DecodedCodePoint{b0, 1};

  // The second byte's range depends on the lead byte: that is where overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4) are excluded.
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;  // continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (avail < length) return std::nullopt;
  if (p[1] < lo || p[1] > hi) return std::nullopt;
  value = (value << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(p[i])) return std::nullopt;
    value = (value << 6) | (p[i] & 0x3F);
  }
  return DecodedCodePoint{value, length};
}

std::expected<void, Utf8Error> validate_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Eight ASCII bytes at a time: most of any markup is ASCII.
    std::uint64_t word = 0;
    while (pos + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += sizeof word;
    }
    if (pos >= text.size()) break;
    auto decoded = decode_utf8_at(text, pos);
    if (!decoded) {
      return std::unexpected(Utf8Error{pos, fmt::format("invalid UTF-8 sequence at byte {}", pos)});
    }
    pos += decoded->length;
  }
  return {};
}

bool is_valid_utf8(std::string_view text) { return validate_utf8(text).has_value(); }

std::expected<std::u32string, Utf8Error> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decode_utf8_at(text, pos);
    if (!decoded) {
      return std::unexpected(Utf8Error{pos, fmt::format("invalid UTF-8 sequence at byte {}", pos)});
    }
    out.push_back(decoded->code_point);
    pos += decoded->length;
  }
  return out;
}

namespace {

// How many bytes from `offset` form the maximal ill-formed subpart that one U+FFFD replaces:
// the lead byte and the continuation bytes that could still have completed it. At least 1.
std::size_t ill_formed_length(std::string_view text, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t avail = text.size() - offset;
  const unsigned char b0 = p[0];
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) need = 2, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
  else if (b0 >= 0xF0 && b0 <= 0xF4) need = 3, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
  std::size_t length = 1;
  while (length <= need && length < avail) {
    const unsigned char next = p[length];
    if (length == 1 ? (next < lo || next > hi) : !is_continuation(next)) break;
    ++length;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (auto decoded = decode_utf8_at(bytes, pos)) {
      out.append(bytes.substr(pos, decoded->length));
      pos += decoded->length;
    } else {
      out += "\xEF\xBF\xBD";
      pos += ill_formed_length(bytes, pos);
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // A sequence is at most four bytes long, so at most three continuation bytes sit before the
  // cut; past that the text is not UTF-8 anyway and is cut where asked.
  for (int back = 0; back < 3 && end > 0 && is_continuation(static_cast<unsigned char>(text[end])); ++back) --end;
  if (is_continuation(static_cast<unsigned char>(text[end]))) end = max_bytes;
  return text.substr(0, end);
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (auto decoded = decode_utf8_at(text, pos)) {
    if (!is_white_space(decoded->code_point)) break;
    pos += decoded->length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last sequence; a sequence has at most three
    // continuation bytes, so anything longer is malformed and ends the trim.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    auto decoded = decode_utf8_at(text.substr(0, end), start);
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decode_utf8_at(text, pos);
    if (!decoded) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    auto lowered = utf8proc_tolower(static_cast<utf8proc_int32_t>(decoded->code_point));
    append_utf8(out, static_cast<char32_t>(lowered));
    pos += decoded->length;
  }
  return out;
}

std::string ascii_to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_lower(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_to_lower(a[i]) != ascii_to_lower(b[i])) return false;
  }
  return true;
}

}  // namespace vandrels::base
