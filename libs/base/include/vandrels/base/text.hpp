#pragma once
// UTF-8 text: strict validation and decoding, the Unicode White_Space set, trimming and lower
// casing. Every user-facing text in the system is UTF-8; the helpers here never guess an
// encoding and never repair malformed input silently.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vandrels::base {

// Where validation stopped: the longest valid prefix ends at `valid_up_to`.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::string message;  // e.g. "invalid UTF-8 sequence at byte 3"
};

// One decoded scalar value and the number of bytes its encoding took.
struct DecodedCodePoint {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the sequence that starts at `text[offset]`. Refuses (nullopt) overlong forms,
// surrogates, values above U+10FFFF, stray continuation bytes and truncated sequences, and an
// offset at or past the end.
std::optional<DecodedCodePoint> decode_utf8_at(std::string_view text, std::size_t offset);

std::expected<void, Utf8Error> validate_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);
std::expected<std::u32string, Utf8Error> decode_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF is not a
// scalar value and is written as U+FFFD so the output always stays valid.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// The Unicode White_Space property. U+200B and U+FEFF are not in it.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The text with every ill-formed sequence replaced by one U+FFFD per maximal ill-formed
// subpart (the usual decoder practice: a sequence that breaks off after two good bytes is one
// replacement, a stray byte is one replacement). Valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence,
// for cutting a text to a byte limit without leaving half a character behind.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Trimming removes White_Space code points. Malformed bytes are never white space, so trimming
// stops at them and never splits a sequence.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// Simple lower-case mapping per code point (one code point in, one out). Malformed bytes are
// copied unchanged.
std::string to_lower(std::string_view text);

// ASCII helpers: locale-independent, unlike <cctype>.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_to_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }
constexpr char ascii_to_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 32) : c; }
std::string ascii_to_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace vandrels::base
