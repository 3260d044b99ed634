/*
 * Serves files from an embedded table by request path. serve strips one trailing slash and
 * percent-decodes the path into valid UTF-8. It then tries the exact key, the key plus ".html",
 * the key plus "/index.html" and finally "/index.html", so unknown paths fall back to the entry
 * document when the table has one. Lookup only compares against table keys. The content type comes
 * from the key's extension, or else from whether the first bytes start an HTML document, and
 * otherwise is a generic binary type.
 */
#include "vandrels/webview/assets.hpp"

#include <array>
#include <utility>

#include "vandrels/base/text.hpp"

namespace vandrels::webview {

namespace {

// Returns -1 for a non-hex character so the caller can keep the escape as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Re-encodes text so that every malformed sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A valid sequence is copied as its own bytes. A failure skips only one byte, so the two stray
    // bytes of "%FF%C3" become two replacement characters.
    if (auto cp = base::decode_utf8_at(bytes, i)) {
      out.append(bytes.substr(i, cp->length));
      i += cp->length;
    } else {
      base::append_utf8(out, U'\uFFFD');
      ++i;
    }
  }
  return out;
}

// Takes the text after the last dot of the last path segment. No dot, or a dot only at the start
// as in "/.hidden", gives an empty extension; "/assets/index-1.CSS" gives "CSS".
std::string_view extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Only the text is lowercased, so the prefix must already be lowercase.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Linear scan; the first entry with an equal key wins.
const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  std::string_view path = request_path;
  // Only one trailing slash goes, so "/docs/" is looked up as "/docs".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_path(path);
  // Both "" and "/" decode to empty and map to the entry document.
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::array<std::string, 4> candidates = {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& key : candidates) {
    if (const EmbeddedAsset* hit = find(key)) return ServedAsset{hit->key, hit->bytes, mime_type_for(hit->key, hit->bytes)};
  }
  // Empty only when no candidate matches, including "/index.html".
  return std::nullopt;
}

std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs two characters after '%'. "/%4" has index 1 with size 3, so 1 + 2 < 3 fails
    // and the text is kept.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]);
      int lo = hex_value(path[i + 2]);
      // A non-hex digit keeps the '%' as a literal, as in "/%g1".
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(path[i]);
  }
  // Repair comes after all escapes are joined, so a multi-byte escape such as "%C3%A9" becomes one
  // valid character.
  return lossy_utf8(raw);
}

std::string mime_type_for(std::string_view key, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kByExtension = {{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  // The extension is lowercased first, so ".CSS" and ".css" both map to text/css.
  std::string ext = base::to_lower(extension_of(key));
  for (const auto& [e, type] : kByExtension)
    if (e == ext) return std::string(type);
  // Only the first 512 bytes are checked, after base::trim_start, so leading spaces before
  // "<!DOCTYPE html" still count as HTML.
  std::string_view head = base::trim_start(bytes.substr(0, 512));
  if (starts_with_ascii_ci(head, "<!doctype html") || starts_with_ascii_ci(head, "<html")) return "text/html";
  return "application/octet-stream";
}

}  // namespace vandrels::webview
