/*
 * These tests check the parts of self-update one by one. They cover semantic version parsing and
 * precedence, splitting release notes into lines, filling the feed URL template, building Settings
 * from the app configuration, and the checks Client::create makes. They also check reading a
 * minisign public key and signature file, each refusal carrying its reason.
 */
#include <gtest/gtest.h>

#include "self_update/client.hpp"
#include "self_update/minisign.hpp"
#include "self_update/version.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/desktop/config.hpp"
#include "vandrels/desktop/self_update.hpp"

namespace vandrels::desktop::self_update {
namespace {

// A parse failure is recorded as a test failure, but a default Version is still returned so the
// comparisons can go on.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

// The chain shows the precedence rules. A prerelease sorts below its release. Numeric identifiers
// compare as numbers (beta.2 < beta.11) and sort below alphanumeric ones (alpha.1 < alpha.beta). A
// longer prerelease sorts above the shorter one it extends. Each part holds the full unsigned
// 64-bit range.
TEST(UpdateVersion, OrdersByPrecedence) {
  // Each is below the next.
  const char* ascending[] = {"0.2.9",           "0.3.0-alpha",  "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta",
                             "0.3.0-beta.2",    "0.3.0-beta.11", "0.3.0-rc.1",   "0.3.0",            "0.3.1",
                             "0.10.0",          "1.0.0",         "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1]));
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  // Build metadata takes no part in comparison.
  EXPECT_EQ(v("0.4.0+build.1"), v("0.4.0+build.2"));
  EXPECT_FALSE(v("0.4.0+build.1") > v("0.4.0"));
}

TEST(UpdateVersion, RefusesWhatIsNotASemanticVersion) {
  // These are refused: a "v" prefix, the wrong number of parts, leading zeros in numeric parts or
  // in numeric prerelease identifiers, an empty prerelease, identifier or build, an underscore,
  // leading space, and a value one past the 64-bit maximum.
  for (const char* text : {"", "v0.4.0", "0.4", "0.4.0.1", "00.4.0", "0.04.0", "0.4.0-", "0.4.0-01", "0.4.0-a..b", "0.4.0+",
                           "0.4.0-a_b", " 0.4.0", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(text);
    auto r = parse_version(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "`" + std::string(text) + "` is not a semantic version");
  }
}

// Notes split on both "\n" and "\r\n". Each line is trimmed and blank lines are dropped.
TEST(UpdateReleaseNotes, BecomeTrimmedNonBlankLines) {
  struct Case {
    const char* notes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\r\n \n\t\n", {}},
      {"one", {"one"}},
      {"  one  \r\n\r\ntwo\n\n  three\r\n", {"one", "two", "three"}},
      {"a\u00a0\nb", {"a", "b"}},  // no-break space is white space too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes);
    EXPECT_EQ(release_note_lines(c.notes), c.lines);
  }
  // With no notes, an update has no change lines and is not marked offline-only.
  EXPECT_EQ(available_update("vandrels", "0.4.0", std::nullopt, "0.3.0").changes, std::vector<std::string>{});
  EXPECT_FALSE(available_update("vandrels", "0.4.0", std::nullopt, "0.3.0").offline_only);
}

TEST(UpdateFeedUrl, FillsBothPlaceholdersEverywhere) {
  // Every occurrence of both placeholders is replaced, and a template without them is left as it
  // is.
  EXPECT_EQ(feed_url("https://h/stable/{{target}}-{{arch}}/latest.json", "linux", "aarch64"),
            "https://h/stable/linux-aarch64/latest.json");
  EXPECT_EQ(feed_url("https://h/{{arch}}/{{arch}}{{target}}", "linux", "x86_64"), "https://h/x86_64/x86_64linux");
  EXPECT_EQ(feed_url("https://h/latest.json", "linux", "x86_64"), "https://h/latest.json");
}

TEST(UpdateSettings, ComeFromTheConfigurationAndNeedAnInstalledFolder) {
  config::AppConfig cfg;
  cfg.product_name = "vandrels";
  cfg.version_text = "0.3.0";
  cfg.updater.endpoints = {"https://updates.example/stable/{{target}}-{{arch}}/latest.json"};
  // The key setting is Base64 of a whole minisign key file, whose second line is itself Base64 of
  // "Ed" plus 40 bytes, 42 bytes in all.
  cfg.updater.public_key = base::base64_encode("untrusted comment: k\n" + base::base64_encode(std::string("Ed") + std::string(40, 'k')) + "\n");
  Settings s = Settings::from_config(cfg);
  EXPECT_EQ(s.endpoint, cfg.updater.endpoints[0]);
  EXPECT_EQ(s.public_key, cfg.updater.public_key);
  EXPECT_EQ(s.product_name, "vandrels");
  EXPECT_EQ(s.installed_version, "0.3.0");
  // This test program does not sit where an installed executable would.
  EXPECT_TRUE(s.install_dir.empty());
  auto client = Client::create(s);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "this program does not know the installed folder it would replace");

  s.install_dir = "/opt/vandrels";
  s.executable = "bin/vandrels_desktop";
  auto ready = Client::create(s);
  ASSERT_TRUE(ready) << ready.error().message;
  // The target placeholder becomes "linux", and the arch placeholder comes from machine_arch().
  EXPECT_EQ(ready->url(), "https://updates.example/stable/linux-" + machine_arch() + "/latest.json");
  s.installed_version = "0.3";
  // The installed version is checked only when the client is created, not when Settings are built.
  EXPECT_EQ(Client::create(s).error().message, "the installed version `0.3` is not a semantic version");
}

TEST(UpdateKeys, MalformedKeysAndSignaturesAreRefusedWithTheirReason) {
  const std::string key_line = base::base64_encode(std::string("Ed") + std::string(40, 'k'));
  const std::string good = "untrusted comment: minisign public key 6B6B6B6B6B6B6B6B\n" + key_line + "\n";
  auto parsed = parse_public_key_setting(base::base64_encode(good));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(key_id_text(parsed->key_id), "6B6B6B6B6B6B6B6B");
  // Printed as the signing tool prints it: no leading zeros.
  EXPECT_EQ(key_id_text(KeyId{0x2A, 0x0D, 0x80, 0xF0, 0x5F, 0xA3, 0x67, 0x04}), "467A35FF0800D2A");

  struct Case {
    std::string setting;
    std::string error;
  };
  // Each refusal is checked by prefix, because the Base64 error carries a detail after its reason.
  // A key file without its comment line is not a key file. "Ed" plus 20 bytes makes 22, not 42.
  // The "RW" prefix marks a different algorithm.
  const Case keys[] = {
      {"", "no update public key is set in this build"},
      {"not base64!", "the update public key setting is not Base64: "},
      {base::base64_encode(key_line + "\n"), "the update public key is not a minisign public-key file"},
      {base::base64_encode("untrusted comment: x\n" + base::base64_encode(std::string("Ed") + std::string(20, 'k')) + "\n"),
       "the update public key holds 22 bytes, expected 42"},
      {base::base64_encode("untrusted comment: x\n" + base::base64_encode(std::string("RW") + std::string(40, 'k')) + "\n"),
       "the update public key is not an Ed25519 minisign key"},
  };
  for (const auto& c : keys) {
    SCOPED_TRACE(c.setting);
    auto r = parse_public_key_setting(c.setting);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }

  // The signature line is "ED" plus 72 bytes and the global signature is 64 bytes; a signature
  // with the "ED" prefix must be read as prehashed.
  const std::string sig_line = base::base64_encode(std::string("ED") + std::string(72, 's'));
  const std::string global = base::base64_encode(std::string(64, 'g'));
  auto sig = parse_signature_file("untrusted comment: u\n" + sig_line + "\ntrusted comment: version:0.4.0\tfile:x\n" + global + "\n");
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_TRUE(sig->prehashed);
  // The version is the value after "version:" in the trusted comment, whether a tab or a space
  // ends it. It is empty when there is none.
  EXPECT_EQ(signed_version(sig->trusted_comment), "0.4.0");
  EXPECT_EQ(signed_version("timestamp:1 version:1.2.3-rc.1 file:x"), "1.2.3-rc.1");
  EXPECT_EQ(signed_version("timestamp:1\tfile:x"), "");

  // A file without a trusted comment line is not a signature file, "XX" is no known algorithm, and
  // a global signature of 5 bytes is refused by its length.
  const Case sigs[] = {
      {"untrusted comment: u\n" + sig_line + "\n" + global + "\n", "the update signature is not a minisign signature file"},
      {"untrusted comment: u\n" + base::base64_encode(std::string("XX") + std::string(72, 's')) + "\ntrusted comment: t\n" + global,
       "the update signature uses an unknown algorithm"},
      {"untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n" + base::base64_encode("short"),
       "the trusted comment's signature holds 5 bytes, expected 64"},
  };
  for (const auto& c : sigs) {
    SCOPED_TRACE(c.setting);
    auto r = parse_signature_file(c.setting);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
}  // namespace vandrels::desktop::self_update
