/*
 * Converts between bytes and standard base64 text with '=' padding. The encoder emits four
 * characters per three bytes and pads the last group. The decoder is strict: after trimming
 * surrounding white space it accepts only whole groups with padding at the very end, and it
 * reports the first bad byte by its offset in the untrimmed text.
 */
#include "vandrels/base/base64.hpp"

#include <fmt/format.h>

#include <array>

#include "vandrels/base/text.hpp"

namespace vandrels::base {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotInAlphabet = -1;

// Built at compile time: each alphabet character maps to its index 0 to 63, and every other byte,
// '=' included, maps to kNotInAlphabet.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}
constexpr std::array<std::int8_t, 256> kValues = make_values();

// The cast to unsigned char keeps bytes above 127 from indexing with a negative value.
std::int8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two leftover bytes become a padded last group; for the single byte 0x4D, n is 0x4D0000,
  // the indexes are 19 and 16, and the output is "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  const std::string_view body = trim(text);
  if (body.empty()) return std::unexpected(Base64Error{"empty text"});
  if (body.size() % 4 != 0) {
    return std::unexpected(
        Base64Error{fmt::format("length {} is not a multiple of 4", body.size())});
  }
  // The offset of body within text, so that reported positions count from the caller's text; for "
  // TQ==" it is 2.
  const std::size_t lead = static_cast<std::size_t>(body.data() - text.data());
  auto refuse_at = [&](std::size_t index) {
    return std::unexpected(Base64Error{fmt::format("invalid character at byte {}", lead + index)});
  };

  std::vector<std::uint8_t> out;
  // An upper bound; padding makes the real size up to two bytes smaller.
  out.reserve(body.size() / 4 * 3);
  for (std::size_t g = 0; g < body.size(); g += 4) {
    const std::int8_t v0 = value_of(body[g]);
    const std::int8_t v1 = value_of(body[g + 1]);
    const std::int8_t v2 = value_of(body[g + 2]);
    const std::int8_t v3 = value_of(body[g + 3]);
    if (v0 == kNotInAlphabet) return refuse_at(g);
    if (v1 == kNotInAlphabet) return refuse_at(g + 1);
    // Because '=' also maps to kNotInAlphabet, these flags tell padding apart from a bad
    // character; only the last two positions may hold it, and a pad in the third needs one in the
    // fourth, so "QQ=A" is refused at its last byte.
    const bool pad2 = body[g + 2] == '=';
    const bool pad3 = body[g + 3] == '=';
    if (v2 == kNotInAlphabet && !pad2) return refuse_at(g + 2);
    if (v3 == kNotInAlphabet && !pad3) return refuse_at(g + 3);
    if (pad2 && !pad3) return refuse_at(g + 3);
    // Only canonical input comes from our own page, where padding can only end the text; a
    // padded group in the middle means two texts were glued together, so it is refused rather
    // than decoded group by group.
    if ((pad2 || pad3) && g + 4 != body.size()) {
      return std::unexpected(
          Base64Error{fmt::format("padding before the end at byte {}", lead + g + (pad2 ? 2 : 3))});
    }

    // Unused low bits of the last character are dropped, not checked: non-canonical input
    // decodes like its canonical form.
    const std::uint32_t n = (std::uint32_t(v0) << 18) | (std::uint32_t(v1) << 12) |
                            (pad2 ? 0 : std::uint32_t(v2) << 6) | (pad3 ? 0 : std::uint32_t(v3));
    // Each group yields three bytes, less one per pad: "TQ==" gives one byte and "TWE=" gives two.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (!pad2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (!pad3) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace vandrels::base
