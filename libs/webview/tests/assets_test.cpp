/*
 * Tests AssetTable's fallback order, percent decoding and content-type choice against a small
 * constant table.
 */
#include "vandrels/webview/assets.hpp"

#include <gtest/gtest.h>

namespace vandrels::webview {
namespace {

// The table has the entry document, so unknown paths fall back to it. The last key holds a
// two-byte UTF-8 character to test multi-byte escapes.
constexpr EmbeddedAsset kTable[] = {
    {"/index.html", "<!doctype html><title>entry</title>"},
    {"/assets/index-AbC123.js", "console.log(1)"},
    {"/assets/index-XyZ789.css", "body{}"},
    {"/guide.html", "<!doctype html>guide"},
    {"/docs/index.html", "<!doctype html>docs"},
    {"/assets/caf\xc3\xa9.txt", "accent"},
};

TEST(AssetTable, ServesByTheFallbackRules) {
  AssetTable table(kTable);
  struct Case {
    const char* request;
    const char* key;
  };
  // "..%2F" decodes to "../", which is not a key and falls back. "%00" decodes to a NUL byte that
  // matches no key, and "%ZZ" stays literal.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/assets/index-AbC123.js", "/assets/index-AbC123.js"},
      {"/assets/%69ndex-AbC123%2Ejs", "/assets/index-AbC123.js"},  // percent-encoded letters
      {"/guide", "/guide.html"},                                    // with ".html"
      {"/docs", "/docs/index.html"},                                // with "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/settings/general", "/index.html"},  // a view name
      {"/assets/missing.js", "/index.html"},
      {"/assets/caf%C3%A9.txt", "/assets/caf\xc3\xa9.txt"},
      // Traversal and odd spellings never reach anything outside the table.
      {"/../../etc/passwd", "/index.html"},
      {"/assets/..%2F..%2Fetc%2Fpasswd", "/index.html"},
      {"//assets/index-AbC123.js", "/index.html"},
      {"/assets/index-AbC123.js%00", "/index.html"},
      {"/assets/%ZZ", "/index.html"},
  };
  for (const auto& c : cases) {
    auto served = table.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    // The served bytes must be the table's own bytes for the expected key.
    EXPECT_EQ(served->bytes, table.find(c.key)->bytes) << c.request;
  }
}

TEST(AssetTable, WithoutAnEntryDocumentUnknownPathsAreNotFound) {
  constexpr EmbeddedAsset kNoEntry[] = {{"/assets/a.js", "x"}};
  AssetTable table(kNoEntry);
  // Without "/index.html" there is no fallback, so an unknown path gives nothing.
  EXPECT_FALSE(table.serve("/nothing"));
  EXPECT_TRUE(table.serve("/assets/a.js"));
}

TEST(PercentDecode, MalformedEscapesStayAndInvalidUtf8IsReplaced) {
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  // A '%' without two following characters stays as written.
  EXPECT_EQ(percent_decode_path("/100%"), "/100%");
  EXPECT_EQ(percent_decode_path("/%4"), "/%4");
  EXPECT_EQ(percent_decode_path("/%g1"), "/%g1");
  // Each stray byte becomes its own replacement character.
  EXPECT_EQ(percent_decode_path("/%FF%C3"), "/\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xc3\xa9");
}

TEST(MimeType, ByExtensionThenByContent) {
  struct Case {
    const char* key;
    const char* bytes;
    const char* type;
  };
  // "/.hidden" has no extension under the leading-dot rule, so its content is sniffed. Bytes with
  // no HTML start give the generic binary type.
  const Case cases[] = {
      {"/index.html", "", "text/html"},
      {"/assets/index-1.js", "", "text/javascript"},
      {"/assets/index-1.CSS", "", "text/css"},
      {"/logo.svg", "", "image/svg+xml"},
      {"/font.woff2", "", "font/woff2"},
      {"/data.json", "", "application/json"},
      {"/noext", "  <!DOCTYPE html><p>", "text/html"},
      {"/noext", "\x89PNG", "application/octet-stream"},
      {"/.hidden", "<html>", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key, c.bytes), c.type) << c.key;
}

}  // namespace
}  // namespace vandrels::webview
