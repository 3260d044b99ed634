// The installed-state seed, the listing with each package's availability and the skip of an
// offered update, on a real Workspace Store.
#include "ipc/customize/installed_state.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "customize_test_support.hpp"
#include "ipc/customize/package_lifecycle.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::CustomizeFixture;

// True only when the result holds an error and that error is the Alt alternative.
template <class Alt, class T>
bool fails_with(const std::expected<T, IpcErrorDto>& result) {
  return !result && std::holds_alternative<Alt>(result.error());
}

// The lines with the one timestamp replaced by "T"; fails when the rows carry different ones.
std::vector<std::string> with_stamp_replaced(std::vector<std::string> lines, const std::string& stamp) {
  // After each replacement the search restarts from the start of the line, which ends because "T"
  // holds no digit and stamps are all digits. Any other stamp is left in place, so comparing with
  // kSeededRows then fails.
  for (auto& line : lines) {
    for (auto at = line.find(stamp); at != std::string::npos; at = line.find(stamp)) line.replace(at, stamp.size(), "T");
  }
  return lines;
}

// The nine rows the first listing writes for ws1: four installed packages, three update offers,
// one skipped version and one organisation policy, each timestamp shown as T. <null> sits where
// the listing reports null.
const std::vector<std::string> kSeededRows = {
    "installed|ws1|pack.concierge.deadline-cockpit|pack.concierge-shared.bundle.v1|1.0.0|0.9.2|review-packet-apply-sample|<null>|T|T|4|{}",
    "installed|ws1|pack.pm-teamwork.starter|pack.pm-teamwork.bundle.v1|1.0.0|<null>|review-packet-apply-sample|<null>|T|T|4|{}",
    "installed|ws1|skill-grounded-story-extraction|skill.grounded-story-extraction.v1|1.0.0|<null>|bundled-sample|<null>|T|T|4|{}",
    "installed|ws1|vandrel-transcript-to-stories|vandrel.transcript-to-user-stories.v1|1.0.0|0.9.0|bundled-sample|<null>|T|T|4|{}",
    "offer|ws1|pack.concierge.deadline-cockpit|1.0.1|shared_with_you|T|T|4|{}",
    "offer|ws1|pack.pm-teamwork.starter|1.1.0|org_approved|T|T|4|{}",
    "offer|ws1|vandrel-transcript-to-stories|1.1.0|bundled|T|T|4|{}",
    "skip|ws1|pack.concierge.deadline-cockpit|1.0.1|T|4|{}",
    "policy|ws1|pack.pm-teamwork.starter|pinned|1.1.0|Your organization approves exactly 1.1.0 of this pack.|T|T|4|{}",
};

// The wrappers default to workspace ws1 so most calls name only the package.
class InstalledStateTest : public CustomizeFixture {
 protected:
  std::expected<CustomizeInstalledStateListResp, IpcErrorDto> list(const std::string& ws = "ws1") {
    return list_customize_installed_state(runtime(), {ws});
  }
  std::expected<PackageUpdateSkipResp, IpcErrorDto> skip(const std::string& package, const std::string& version,
                                                         const std::string& ws = "ws1") {
    return skip_package_update_offer(runtime(), {ws, package, version});
  }
  std::string stamp() {
    auto first = package_rows().at(0);
    std::vector<std::string> parts;
    // bar starts at 0 only so the loop runs once. After the last part, start wraps to zero, but
    // the condition has already ended the loop.
    for (std::size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
      bar = first.find('|', start);
      parts.push_back(first.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    }
    // Field 8 of the first row is its first timestamp. In an installed row, fields 0 to 7 are the
    // kind, workspace, package, entry, version, rollback version, installed-via and review packet.
    return parts.at(8);
  }
};

// Seeding happens on the first listing of a workspace and only once. A second listing returns an
// equal reply and leaves the rows as they were.
TEST_F(InstalledStateTest, FirstListingSeedsNineRowsWithOneStampAndLaterListingsChangeNothing) {
  EXPECT_TRUE(package_rows().empty());
  auto first = list();
  ASSERT_TRUE(first) << debug_form(first.error());
  const std::string t = stamp();
  ASSERT_FALSE(t.empty());
  EXPECT_TRUE(std::ranges::all_of(t, [](char ch) { return ch >= '0' && ch <= '9'; })) << t;
  EXPECT_EQ(with_stamp_replaced(package_rows(), t), kSeededRows);

  const auto before = package_rows();
  auto second = list();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(package_rows(), before);

  // Another workspace is seeded on its own first call, and only then.
  add_workspace("ws2");
  EXPECT_TRUE(package_rows("ws2").empty());
  ASSERT_TRUE(list("ws2"));
  EXPECT_EQ(package_rows("ws2").size(), 9u);
  EXPECT_EQ(package_rows(), before);
}

TEST_F(InstalledStateTest, ListingAnswersEachPackageWithItsAvailability) {
  auto listed = list();
  ASSERT_TRUE(listed) << debug_form(listed.error());
  EXPECT_EQ(listed->ui_state, UiStateDto::Success);
  const std::string json = base::to_json_text(*listed);
  // updateOffer is set only for the vandrel package. The concierge package's only offer is
  // skipped, and the pinned policy turns the teamwork pack into blocked despite its unskipped
  // 1.1.0 offer.
  const std::string expected =
      R"({"states":[)"
      R"({"packageId":"pack.concierge.deadline-cockpit","catalogEntryId":"pack.concierge-shared.bundle.v1","installedVersion":"1.0.0","rollbackVersion":"0.9.2","installedVia":"review-packet-apply-sample","reviewPacketId":null,"updateOffer":null,"updateOffers":["1.0.1"],"skippedVersions":["1.0.1"],"orgPolicy":null,"availability":"installed","availabilityDetail":"Installed 1.0.0 in this workspace."},)"
      R"({"packageId":"pack.pm-teamwork.starter","catalogEntryId":"pack.pm-teamwork.bundle.v1","installedVersion":"1.0.0","rollbackVersion":null,"installedVia":"review-packet-apply-sample","reviewPacketId":null,"updateOffer":null,"updateOffers":["1.1.0"],"skippedVersions":[],"orgPolicy":{"policy":"pinned","pinnedVersion":"1.1.0","reason":"Your organization approves exactly 1.1.0 of this pack."},"availability":"blocked","availabilityDetail":"Your organization approves exactly 1.1.0; this workspace has 1.0.0. Reconciling stages a Review packet."},)"
      R"({"packageId":"skill-grounded-story-extraction","catalogEntryId":"skill.grounded-story-extraction.v1","installedVersion":"1.0.0","rollbackVersion":null,"installedVia":"bundled-sample","reviewPacketId":null,"updateOffer":null,"updateOffers":[],"skippedVersions":[],"orgPolicy":null,"availability":"installed","availabilityDetail":"Installed 1.0.0 in this workspace."},)"
      R"({"packageId":"vandrel-transcript-to-stories","catalogEntryId":"vandrel.transcript-to-user-stories.v1","installedVersion":"1.0.0","rollbackVersion":"0.9.0","installedVia":"bundled-sample","reviewPacketId":null,"updateOffer":"1.1.0","updateOffers":["1.1.0"],"skippedVersions":[],"orgPolicy":null,"availability":"update-available","availabilityDetail":"Update available: 1.1.0. Updating stages a Review packet before anything changes."})"
      R"(],"uiState":"success"})";
  EXPECT_EQ(json, expected);
}

TEST_F(InstalledStateTest, BlockedAndPinnedDetails) {
  ASSERT_TRUE(list());
  // The inserted rows follow the policy row layout: workspace, package, policy, pinned version,
  // reason, two stamps, 4 and an empty object.
  exec("INSERT INTO org_catalog_policies VALUES ('ws1', 'vandrel-transcript-to-stories', 'blocked', NULL, 'Not in this office.', 't', 't', 4, '{}');"
       "INSERT INTO org_catalog_policies VALUES ('ws1', 'skill-grounded-story-extraction', 'blocked', NULL, NULL, 't', 't', 4, '{}');"
       "UPDATE org_catalog_policies SET pinned_version = NULL WHERE package_id = 'pack.pm-teamwork.starter';");
  auto listed = list();
  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : listed->states) got.emplace_back(s.availability, s.availability_detail);
  // States come in package-id order. A pin with no version gives the incomplete-approval text, a
  // blocked row with a NULL reason gives the default text, and a blocked row with a reason shows
  // that reason.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"installed", "Installed 1.0.0 in this workspace."},
                     {"blocked",
                      "Your organization approves this by exact version, but no version is set. Ask an admin to complete the "
                      "approval."},
                     {"blocked", "Blocked by your organization's Workflow Library."},
                     {"blocked", "Not in this office."},
                 }));
}

// Malformed workspace or package ids give Forbidden, and an unknown workspace gives NotFound. An
// empty workspace id is refused here, unlike in the catalog listing. None of these refusals writes
// a row.
TEST_F(InstalledStateTest, RefusalsBeforeAnythingIsSeeded) {
  EXPECT_TRUE(fails_with<ipc_error::Forbidden>(list("a/b")));
  EXPECT_TRUE(fails_with<ipc_error::Forbidden>(list("")));
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(list("ws-none")));
  EXPECT_TRUE(fails_with<ipc_error::Forbidden>(skip("pack/x", "1.0.0")));
  EXPECT_TRUE(fails_with<ipc_error::Forbidden>(skip("..", "1.0.0")));
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(skip("pack.pm-teamwork.starter", "1.1.0", "ws-none")));
  EXPECT_TRUE(package_rows().empty());
}

TEST_F(InstalledStateTest, ASeedWithAnUnknownPolicyWritesNothing) {
  std::string seed(installed_state_seed_text());
  // 18 is the length of the quoted policy key, colon, space and quoted value; only the case of the
  // value changes.
  seed.replace(seed.find(R"("policy": "pinned")"), 18, R"("policy": "Pinned")");
  auto seeded = seed_installed_package_state(runtime(), "ws1", seed);
  ASSERT_FALSE(seeded);
  EXPECT_TRUE(std::holds_alternative<ipc_error::Internal>(seeded.error()));
  EXPECT_EQ(seeded.error().internal_message(), "installed-state seed has unknown org policy Pinned");
  // The unknown policy fails the whole seed, so not even the rows before it are kept.
  EXPECT_TRUE(package_rows().empty());

  std::string unnamed(installed_state_seed_text());
  unnamed.replace(unnamed.find(R"("package_id": "skill-grounded-story-extraction",)"), 49, "");
  auto parsed = seed_installed_package_state(runtime(), "ws1", unnamed);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().internal_message().starts_with("parse installed-state seed: missing field `package_id`"))
      << debug_form(parsed.error());
  EXPECT_TRUE(package_rows().empty());

  // The next call starts over and seeds the whole document.
  ASSERT_TRUE(list());
  EXPECT_EQ(package_rows().size(), 9u);
}

// Deleting the installed rows makes the next listing seed again; the four installed rows come
// back, while the changed offers and policy are kept rather than overwritten with the seed's
// values.
TEST_F(InstalledStateTest, AReseedKeepsEveryStoredPolicyOfferAndSkip) {
  ASSERT_TRUE(list());
  exec("UPDATE org_catalog_policies SET policy = 'blocked', reason = 'Stop.' WHERE workspace_id = 'ws1';"
       "UPDATE package_update_offers SET channel = 'relay', updated_at = 'u' WHERE workspace_id = 'ws1';"
       "DELETE FROM installed_packages WHERE workspace_id = 'ws1';");
  auto kept = rows("SELECT * FROM package_update_offers WHERE workspace_id = ?1 ORDER BY package_id", "ws1");
  auto policy = rows("SELECT * FROM org_catalog_policies WHERE workspace_id = ?1", "ws1");
  ASSERT_TRUE(list());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM installed_packages WHERE workspace_id = ?1", "ws1"), std::vector<std::string>{"4"});
  EXPECT_EQ(rows("SELECT * FROM package_update_offers WHERE workspace_id = ?1 ORDER BY package_id", "ws1"), kept);
  EXPECT_EQ(rows("SELECT * FROM org_catalog_policies WHERE workspace_id = ?1", "ws1"), policy);
}

TEST_F(InstalledStateTest, ConcurrentFirstCallsSeedOnce) {
  constexpr int kCallers = 4;
  // The latch releases all four callers together, so each can reach the first-call seeding at the
  // same moment.
  std::latch start(kCallers);
  std::vector<std::thread> callers;
  std::vector<bool> ok(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      // Odd callers list and even callers skip the same vandrel offer, so two skips of one version
      // race.
      ok[i] = i % 2 ? list().has_value() : skip("vandrel-transcript-to-stories", "1.1.0").has_value();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, std::vector<bool>(kCallers, true));
  // 9 seeded rows plus one skip row make 10; the two skips of the same version leave a single row.
  EXPECT_EQ(package_rows().size(), 10u);  // the nine seeded rows and the one skip
}

// Skipping the vandrel's only offer clears updateOffer and moves the package from update-available
// back to installed.
TEST_F(InstalledStateTest, SkippingAnOfferedVersion) {
  auto skipped = skip("vandrel-transcript-to-stories", "1.1.0");
  ASSERT_TRUE(skipped) << debug_form(skipped.error());
  EXPECT_EQ(skipped->state.availability, "installed");
  EXPECT_EQ(skipped->state.update_offer, std::nullopt);
  EXPECT_EQ(skipped->state.skipped_versions, std::vector<std::string>{"1.1.0"});
  EXPECT_EQ(skipped->ui_state, UiStateDto::Success);

  // Skipped by the seed already: the row and its first stamp stay.
  const auto before = rows("SELECT * FROM package_skipped_versions WHERE workspace_id = ?1 AND package_id = 'pack.concierge.deadline-cockpit'", "ws1");
  auto again = skip("pack.concierge.deadline-cockpit", "1.0.1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state.skipped_versions, std::vector<std::string>{"1.0.1"});
  EXPECT_EQ(rows("SELECT * FROM package_skipped_versions WHERE workspace_id = ?1 AND package_id = 'pack.concierge.deadline-cockpit'", "ws1"), before);

  // A pinned package's offer can be skipped; the pin still decides.
  auto pinned = skip("pack.pm-teamwork.starter", "1.1.0");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->state.availability, "blocked");
}

// Versions must match an offered version exactly: spaces, a leading zero, the installed version, a
// package with no offers and an unknown package all give NotFound. Each call still seeds first,
// and no skip row is added.
TEST_F(InstalledStateTest, SkippingWhatIsNotOfferedIsNotFoundButStillSeeds) {
  for (const char* version : {"1.2.0", " 1.1.0", "1.1.0 ", "1.01.0", "1.0.0"}) {
    EXPECT_TRUE(fails_with<ipc_error::NotFound>(skip("vandrel-transcript-to-stories", version))) << version;
  }
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(skip("skill-grounded-story-extraction", "1.0.0")));
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(skip("pack.not-installed", "1.0.0")));
  EXPECT_EQ(with_stamp_replaced(package_rows(), stamp()), kSeededRows);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
