#pragma once
// The page's files as built into the executable, and how a request of the page's own scheme is
// answered from them. Lookups are exact matches on the key, so no request path, however it is
// spelled ("..", percent-escapes, doubled slashes), can reach anything outside the table.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vandrels::webview {

struct EmbeddedAsset {
  std::string_view key;  // absolute path, e.g. "/assets/index-1a2b3c.js"
  std::string_view bytes;
};

struct ServedAsset {
  std::string_view key;  // the entry that answered (the entry document for unknown paths)
  std::string_view bytes;
  std::string mime_type;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  const EmbeddedAsset* find(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const EmbeddedAsset> entries() const { return entries_; }

  // Answers a request path: the path itself, then with ".html", then with "/index.html", then
  // the entry document "/index.html". Nothing when even the entry document is missing.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

 private:
  std::span<const EmbeddedAsset> entries_;
};

// Percent-decodes a URL path; malformed escapes stay as written and invalid UTF-8 becomes U+FFFD.
std::string percent_decode_path(std::string_view path);

// The content type of a file, from its extension, and from its first bytes when the extension
// says nothing.
std::string mime_type_for(std::string_view key, std::string_view bytes);

}  // namespace vandrels::webview
