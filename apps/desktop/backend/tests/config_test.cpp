/*
 * Checks the fixed desktop configuration generated from an asset table, and the form check on the
 * updater's public key. The first test compares each generated field with a literal; the second
 * builds one well-formed key file and then a list of inputs that each break one rule of the form.
 */
#include "vandrels/desktop/config.hpp"

#include <gtest/gtest.h>

#include "vandrels/base/base64.hpp"

namespace vandrels::desktop::config {
namespace {

TEST(Config, FixedValues) {
  // One embedded asset is enough, because the test only checks that the generated config carries
  // that single entry.
  constexpr webview::EmbeddedAsset kAssets[] = {{"/index.html", "<!doctype html>"}};
  auto c = generate(webview::AssetTable(kAssets));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->product_name, "vandrels");
  EXPECT_EQ(c->version_text, "0.3.0");
  EXPECT_EQ(base::to_string(c->package.version), "0.3.0");
  EXPECT_EQ(c->package.name, "vandrels");
  EXPECT_EQ(c->package.package_name, "vandrels-desktop");
  EXPECT_TRUE(c->package.authors.empty());
  EXPECT_EQ(c->identifier, "app.vandrels.desktop");
  EXPECT_EQ(c->window.label, "main");
  EXPECT_EQ(c->window.url, "index.html");
  EXPECT_EQ(c->window.title, "vandrels");
  EXPECT_EQ(c->window.width, 1200u);
  EXPECT_EQ(c->window.height, 800u);
  EXPECT_EQ(c->window.min_width, 960u);
  EXPECT_EQ(c->window.min_height, 640u);
  // Every permission must be scoped to the main window and its own pages; the commands are
  // collected in order and compared as a whole list.
  std::vector<std::string> commands;
  for (const auto& p : c->permissions) {
    commands.push_back(p.command);
    EXPECT_EQ(p.window, "main");
    EXPECT_EQ(p.pages, "own");
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
                                                 "plugin:window|start_dragging"}));
  ASSERT_EQ(c->updater.endpoints.size(), 1u);
  EXPECT_TRUE(c->updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c->updater.endpoints[0].ends_with("/stable/{{target}}-{{arch}}/latest.json")) << c->updater.endpoints[0];
  EXPECT_NE(c->content_security_policy.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(c->assets.size(), 1u);
}

// A key file here is the base64 of two lines, each ended by a newline: the comment line and the
// key line.
std::string key_file(std::string_view comment, std::string_view key_line) {
  return base::base64_encode(std::string(comment) + "\n" + std::string(key_line) + "\n");
}

TEST(UpdatePublicKey, FormOfAMinisignPublicKeyFile) {
  // raw is 42 bytes: the two-byte "Ed" prefix, an 8-byte block and a 32-byte block, so its base64
  // line is 56 characters. With the 55-character comment and two newlines the file is 113 bytes,
  // whose base64 is 38 groups of 4, giving the 152 checked next.
  std::string raw = "Ed" + std::string(8, '\x11') + std::string(32, '\x22');
  std::string line = base::base64_encode(raw);
  std::string good = key_file("untrusted comment: minisign public key 1111111111111111", line);
  EXPECT_EQ(good.size(), 152u);
  EXPECT_TRUE(check_update_public_key(good));
  // Each bad input breaks one rule: empty text, text that is not base64, a comment without the
  // "untrusted comment:" prefix, a 41-byte key, the wrong two-byte prefix, a missing final
  // newline, and a third line.
  const std::string bad[] = {
      "",
      "not base64!",
      key_file("a comment without the prefix", line),
      key_file("untrusted comment: x", base::base64_encode("Ed" + std::string(39, 'x'))),
      key_file("untrusted comment: x", base::base64_encode("Xx" + std::string(40, 'x'))),
      base::base64_encode("untrusted comment: x\n" + line),  // second line not ended
      base::base64_encode("untrusted comment: x\n" + line + "\nextra\n"),
  };
  for (const auto& k : bad) EXPECT_FALSE(check_update_public_key(k)) << k;
}

}  // namespace
}  // namespace vandrels::desktop::config
