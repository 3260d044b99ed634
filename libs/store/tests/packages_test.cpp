/*
 * Checks that list_installed_package_states reads one workspace's installed packages together with
 * their update offers, skipped versions and org catalog policy, in a fixed order. It also checks
 * that the workspace id matches byte for byte and that rows which cannot be decoded fail the whole
 * listing with a message naming the package and the column. The fixture adds workspaces w1 and w2
 * to the base fixture's store, and the tests write rows with raw SQL through ok or exec. The
 * policy text conversions are checked on their own at the end.
 */
#include "vandrels/store/packages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_test_support.hpp"

namespace vandrels::store {

// Failure output shows the records' debug forms.
void PrintTo(const InstalledPackageState& state, std::ostream* out) { *out << base::debug_string(state); }

namespace {

using testing::exec;

// Every test starts with the two workspaces that its package rows refer to.
class PackagesTest : public testing::MigratedStore {
 protected:
  void SetUp() override {
    MigratedStore::SetUp();
    ok("INSERT INTO workspaces VALUES ('w1', 'One', 'active', 't0', 't0', 4, '{}');"
       "INSERT INTO workspaces VALUES ('w2', 'Two', 'active', 't0', 't0', 4, '{}');");
  }

  StoreResult<std::vector<InstalledPackageState>> list(std::string_view workspace) {
    return list_installed_package_states(pool_, workspace);
  }
};

// Builds the expected record for a plain seeded package: catalog_entry_id follows the "entry.<id>"
// naming of the rows the tests insert, and the other fields keep their defaults.
InstalledPackageState package(std::string workspace, std::string id, std::string version) {
  InstalledPackageState state;
  state.workspace_id = std::move(workspace);
  state.package_id = std::move(id);
  state.catalog_entry_id = "entry." + state.package_id;
  state.installed_version = std::move(version);
  state.installed_via = "seed";
  return state;
}

// The w2 rows use the same package id "alpha" with different offers, skips and policy; none of
// them may appear in w1's listing.
TEST_F(PackagesTest, ListsEachPackageWithItsOffersSkipsAndPolicy) {
  ok(R"sql(
    INSERT INTO installed_packages VALUES
      ('w1', 'zeta', 'entry.zeta', '2.0.0', '1.9.0', 'review-packet', 'rp-7', 't1', 't1', 4, '{}'),
      ('w1', 'alpha', 'entry.alpha', '1.0.0', NULL, 'seed', NULL, 't1', 't1', 4, '{}'),
      ('w1', 'Beta', 'entry.Beta', '0.1.0', NULL, 'seed', NULL, 't1', 't1', 4, '{}'),
      ('w1', 'mid', 'entry.mid', '3.0.0', NULL, 'seed', NULL, 't1', 't1', 4, '{}'),
      ('w2', 'alpha', 'entry.alpha', '9.9.9', NULL, 'seed', NULL, 't1', 't1', 4, '{}');
    INSERT INTO package_update_offers VALUES
      ('w1', 'alpha', '1.9.0', 'stable', '2026-02-01', 't1', 4, '{}'),
      ('w1', 'alpha', '1.10.0', 'stable', '2026-02-01', 't1', 4, '{}'),
      ('w1', 'alpha', '3.0.0', 'beta', '2026-01-01', 't1', 4, '{}'),
      ('w2', 'alpha', '10.0.0', 'stable', '2026-01-01', 't1', 4, '{}');
    INSERT INTO package_skipped_versions VALUES
      ('w1', 'alpha', '1.9.0', 't1', 4, '{}'),
      ('w1', 'alpha', '1.10.0', 't1', 4, '{}'),
      ('w2', 'alpha', '0.0.1', 't1', 4, '{}');
    INSERT INTO org_catalog_policies VALUES
      ('w1', 'alpha', 'pinned', NULL, NULL, 't1', 't1', 4, '{}'),
      ('w1', 'zeta', 'blocked', NULL, 'licence review', 't1', 't1', 4, '{}'),
      ('w1', 'mid', 'allowed', '3.0.0', NULL, 't1', 't1', 4, '{}'),
      ('w2', 'alpha', 'blocked', NULL, NULL, 't1', 't1', 4, '{}');
  )sql");

  auto beta = package("w1", "Beta", "0.1.0");  // upper case sorts before lower case
  auto alpha = package("w1", "alpha", "1.0.0");
  alpha.update_offers = {"3.0.0", "1.10.0", "1.9.0"};  // by time, then by text
  alpha.skipped_versions = {"1.10.0", "1.9.0"};
  // A pinned row with a NULL pinned_version reads back as a Pinned policy with no version.
  alpha.org_policy = OrgCatalogPolicy{OrgCatalogPolicyKind::Pinned, std::nullopt, std::nullopt};
  auto mid = package("w1", "mid", "3.0.0");
  // The pinned_version column is read back even when the kind is allowed, so 3.0.0 stays in the
  // record.
  mid.org_policy = OrgCatalogPolicy{OrgCatalogPolicyKind::Allowed, "3.0.0", std::nullopt};
  auto zeta = package("w1", "zeta", "2.0.0");
  // Filled from the fifth column of the zeta row; the review packet id comes from the seventh.
  zeta.rollback_version = "1.9.0";
  zeta.installed_via = "review-packet";
  zeta.review_packet_id = "rp-7";
  zeta.org_policy = OrgCatalogPolicy{OrgCatalogPolicyKind::Blocked, std::nullopt, "licence review"};

  auto listed = list("w1");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  // Package ids come back in byte order: "Beta" (0x42) sorts before "alpha" (0x61), then "mid",
  // then "zeta". The offers are also ordered by text where their publication values are equal,
  // which is why "1.10.0" comes before "1.9.0": '1' is less than '9' at the third character.
  EXPECT_EQ(*listed, (std::vector<InstalledPackageState>{beta, alpha, mid, zeta}));
}

TEST_F(PackagesTest, AWorkspaceWithoutPackagesListsNothing) {
  // A workspace that does not exist is no error; it lists nothing, the same as an empty one.
  for (std::string_view workspace : {"w1", "never-created"}) {
    auto listed = list(workspace);
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_TRUE(listed->empty());
  }
}

TEST_F(PackagesTest, WorkspaceIdsAreComparedByEveryByte) {
  // The length argument keeps the bytes after the NUL; a plain literal would stop at "w1".
  const std::string with_nul("w1\0x", 4);
  auto seeded = pool_.run([&](Connection& db) -> StoreResult<void> {
    auto ws = TRY(db.prepare("INSERT INTO workspaces VALUES (?1, 'Nul', 'active', 't0', 't0', 4, '{}')"));
    // bind_text binds the whole four-byte string, so the stored id includes the NUL and the "x".
    TRYV(ws.bind_text(1, with_nul));
    TRYV(ws.run());
    auto pkg = TRY(db.prepare(
        "INSERT INTO installed_packages VALUES (?1, 'only-here', 'e', '1', NULL, 'seed', NULL, 't', 't', 4, '{}')"));
    TRYV(pkg.bind_text(1, with_nul));
    return pkg.run();
  });
  ASSERT_TRUE(seeded.has_value()) << seeded.error().message;
  ok("INSERT INTO installed_packages VALUES ('w1', 'plain', 'e', '1', NULL, 'seed', NULL, 't', 't', 4, '{}')");

  auto nul_listing = list(with_nul);
  ASSERT_TRUE(nul_listing.has_value()) << nul_listing.error().message;
  ASSERT_EQ(nul_listing->size(), 1u);
  EXPECT_EQ((*nul_listing)[0].package_id, "only-here");
  EXPECT_EQ((*nul_listing)[0].workspace_id, with_nul);

  // "w1" must not match "w1\0x", which would happen if the comparison stopped at the NUL.
  auto plain = list("w1");
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_EQ((*plain)[0].package_id, "plain");
}

// Rows another program could have written (the check on `policy` switched off): a policy that
// cannot be read must fail the listing, never pass as "no policy".
TEST_F(PackagesTest, UnreadableRowsFailTheListing) {
  // A context prefix such as "org catalog policy of package `p`: " goes before the column decode
  // message; a bad installed_packages row has no prefix.
  struct Case {
    const char* name;
    const char* rows;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a policy in another spelling",
       "INSERT INTO org_catalog_policies VALUES ('w1', 'p', 'Blocked', NULL, NULL, 't', 't', 4, '{}')",
       "org catalog policy of package `p`: unknown policy \"Blocked\""},
      {"a policy stored as bytes",
       "INSERT INTO org_catalog_policies VALUES ('w1', 'p', CAST('blocked' AS BLOB), NULL, NULL, 't', 't', 4, '{}')",
       "org catalog policy of package `p`: column `policy` (index 0): expected TEXT, found BLOB"},
      {"a pinned version stored as bytes",
       "INSERT INTO org_catalog_policies VALUES ('w1', 'p', 'pinned', x'31', NULL, 't', 't', 4, '{}')",
       "org catalog policy of package `p`: column `pinned_version` (index 1): expected TEXT, found BLOB"},
      {"an offered version stored as bytes",
       "INSERT INTO package_update_offers VALUES ('w1', 'p', x'32', 'stable', 't', 't', 4, '{}')",
       "update offers of package `p`: column `offered_version` (index 0): expected TEXT, found BLOB"},
      {"a skipped version stored as bytes",
       "INSERT INTO package_skipped_versions VALUES ('w1', 'p', x'32', 't', 4, '{}')",
       "skipped versions of package `p`: column `skipped_version` (index 0): expected TEXT, found BLOB"},
      {"an installed version stored as bytes",
       "UPDATE installed_packages SET installed_version = x'31' WHERE package_id = 'p'",
       "column `installed_version` (index 3): expected TEXT, found BLOB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from package p alone, so only the one unreadable row can cause the failure.
    ok("DELETE FROM installed_packages; DELETE FROM org_catalog_policies; DELETE FROM package_update_offers;"
       "DELETE FROM package_skipped_versions;"
       "INSERT INTO installed_packages VALUES ('w1', 'p', 'e', '1', NULL, 'seed', NULL, 't', 't', 4, '{}')");
    // CHECK constraints are off only around the single write, so the bad row can be stored and the
    // listing itself runs with the constraints back on.
    ok("PRAGMA ignore_check_constraints = ON");
    auto written = exec(pool_, c.rows);
    ok("PRAGMA ignore_check_constraints = OFF");
    ASSERT_TRUE(written.has_value()) << written.error().message;

    auto listed = list("w1");
    // gtest builds the streamed message only on failure, and a failure here means listed holds a
    // value, so dereferencing it is valid.
    ASSERT_FALSE(listed.has_value()) << ::testing::PrintToString(*listed);
    EXPECT_EQ(listed.error().message, c.message);
    // The conversion to the contract error keeps the message unchanged.
    EXPECT_EQ(listed.error().to_contract().message, c.message);
  }
}

// Only the exact lower-case words map to a kind; a different case, a trailing space and the empty
// string give nullopt. Each kind's text converts back to the same word.
TEST(OrgCatalogPolicyTextTest, OnlyTheExactLowerCaseTextsAreKinds) {
  const std::vector<std::pair<std::string, std::optional<OrgCatalogPolicyKind>>> cases = {
      {"allowed", OrgCatalogPolicyKind::Allowed}, {"pinned", OrgCatalogPolicyKind::Pinned},
      {"blocked", OrgCatalogPolicyKind::Blocked}, {"BLOCKED", std::nullopt},
      {"blocked ", std::nullopt},                 {"", std::nullopt},
  };
  for (const auto& [text, kind] : cases) {
    EXPECT_EQ(org_catalog_policy_from_text(text), kind) << text;
    if (kind) {
      EXPECT_EQ(org_catalog_policy_text(*kind), text);
    }
  }
}

}  // namespace
}  // namespace vandrels::store
