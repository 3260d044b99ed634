#pragma once
// A workspace's installed packages: the installed-state seed compiled into the application and
// written once per workspace, each package's availability in display form, the listing and the
// skip of an offered update.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/store/packages.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// ---- the seed document (snake_case keys) --------------------------------------------------------

struct InstalledStateSeedRow {
  std::string package_id;
  std::string catalog_entry_id;
  std::string installed_version;
  std::optional<std::string> rollback_version;
  std::string installed_via;
  std::optional<std::string> review_packet_id;
  friend bool operator==(const InstalledStateSeedRow&, const InstalledStateSeedRow&) = default;
};
constexpr auto describe(b::Tag<InstalledStateSeedRow>) {
  using R = InstalledStateSeedRow;
  return b::record<R>("InstalledStateSeedRow", b::field("package_id", &R::package_id),
                      b::field("catalog_entry_id", &R::catalog_entry_id), b::field("installed_version", &R::installed_version),
                      b::field("rollback_version", &R::rollback_version), b::field("installed_via", &R::installed_via),
                      b::field("review_packet_id", &R::review_packet_id))
      .rule(b::Rename::SnakeCase);
}

struct InstalledStateSeedOffer {
  std::string package_id;
  std::string offered_version;
  std::string channel;
  friend bool operator==(const InstalledStateSeedOffer&, const InstalledStateSeedOffer&) = default;
};
constexpr auto describe(b::Tag<InstalledStateSeedOffer>) {
  using R = InstalledStateSeedOffer;
  return b::record<R>("InstalledStateSeedOffer", b::field("package_id", &R::package_id),
                      b::field("offered_version", &R::offered_version), b::field("channel", &R::channel))
      .rule(b::Rename::SnakeCase);
}

struct InstalledStateSeedSkip {
  std::string package_id;
  std::string skipped_version;
  friend bool operator==(const InstalledStateSeedSkip&, const InstalledStateSeedSkip&) = default;
};
constexpr auto describe(b::Tag<InstalledStateSeedSkip>) {
  using R = InstalledStateSeedSkip;
  return b::record<R>("InstalledStateSeedSkip", b::field("package_id", &R::package_id),
                      b::field("skipped_version", &R::skipped_version))
      .rule(b::Rename::SnakeCase);
}

// `policy` stays text here: it is checked record by record while the seed is written.
struct InstalledStateSeedPolicy {
  std::string package_id;
  std::string policy;
  std::optional<std::string> pinned_version;
  std::optional<std::string> reason;
  friend bool operator==(const InstalledStateSeedPolicy&, const InstalledStateSeedPolicy&) = default;
};
constexpr auto describe(b::Tag<InstalledStateSeedPolicy>) {
  using R = InstalledStateSeedPolicy;
  return b::record<R>("InstalledStateSeedPolicy", b::field("package_id", &R::package_id), b::field("policy", &R::policy),
                      b::field("pinned_version", &R::pinned_version), b::field("reason", &R::reason))
      .rule(b::Rename::SnakeCase);
}

struct InstalledStateSeed {
  std::vector<InstalledStateSeedRow> installed;
  std::vector<InstalledStateSeedOffer> update_offers;
  std::vector<InstalledStateSeedSkip> skipped_versions;
  std::vector<InstalledStateSeedPolicy> org_catalog_policies;
  friend bool operator==(const InstalledStateSeed&, const InstalledStateSeed&) = default;
};
constexpr auto describe(b::Tag<InstalledStateSeed>) {
  using R = InstalledStateSeed;
  return b::record<R>("InstalledStateSeed", b::field("installed", &R::installed), b::field("update_offers", &R::update_offers),
                      b::field("skipped_versions", &R::skipped_versions),
                      b::field("org_catalog_policies", &R::org_catalog_policies))
      .rule(b::Rename::SnakeCase);
}

// The seed compiled into the application.
std::string_view installed_state_seed_text();
// Internal "parse installed-state seed: <reader's message>".
std::expected<InstalledStateSeed, IpcErrorDto> customize_installed_state_seed(std::string_view text = installed_state_seed_text());

// Writes the seed into the workspace's four package tables unless it has an installed package
// already. The count and the writes are one immediate transaction, so two callers (threads or
// processes) seed a workspace once and no reader sees half a seed; any failure leaves the
// workspace unseeded. A policy or offer already stored is kept. The workspace row must exist.
std::expected<void, IpcErrorDto> seed_installed_package_state(AppRuntime& runtime, std::string_view workspace_id,
                                                              std::string_view seed_text = installed_state_seed_text());

// ---- the page's records ---------------------------------------------------------------------------

struct CustomizeOrgPolicyDto {
  std::string policy;
  std::optional<std::string> pinned_version;
  std::optional<std::string> reason;
  friend bool operator==(const CustomizeOrgPolicyDto&, const CustomizeOrgPolicyDto&) = default;
};
constexpr auto describe(b::Tag<CustomizeOrgPolicyDto>) {
  using R = CustomizeOrgPolicyDto;
  return b::record<R>("CustomizeOrgPolicyDto", b::field("policy", &R::policy),
                      b::field("pinned_version", &R::pinned_version), b::field("reason", &R::reason));
}

struct CustomizePackageStateDto {
  std::string package_id;
  std::string catalog_entry_id;
  std::string installed_version;
  std::optional<std::string> rollback_version;
  std::string installed_via;
  std::optional<std::string> review_packet_id;
  std::optional<std::string> update_offer;
  std::vector<std::string> update_offers;
  std::vector<std::string> skipped_versions;
  std::optional<CustomizeOrgPolicyDto> org_policy;
  std::string availability;
  std::string availability_detail;
  friend bool operator==(const CustomizePackageStateDto&, const CustomizePackageStateDto&) = default;
};
constexpr auto describe(b::Tag<CustomizePackageStateDto>) {
  using R = CustomizePackageStateDto;
  return b::record<R>("CustomizePackageStateDto", b::field("package_id", &R::package_id),
                      b::field("catalog_entry_id", &R::catalog_entry_id), b::field("installed_version", &R::installed_version),
                      b::field("rollback_version", &R::rollback_version), b::field("installed_via", &R::installed_via),
                      b::field("review_packet_id", &R::review_packet_id), b::field("update_offer", &R::update_offer),
                      b::field("update_offers", &R::update_offers), b::field("skipped_versions", &R::skipped_versions),
                      b::field("org_policy", &R::org_policy), b::field("availability", &R::availability),
                      b::field("availability_detail", &R::availability_detail))
      .with_doc(
          "One package's installed state in a workspace, projected from the local store. Its availability is \"installed\", "
          "\"update-available\" or \"blocked\"; acting on an update stages a Review packet.");
}

struct CustomizeInstalledStateListReq {
  std::string workspace_id;
  friend bool operator==(const CustomizeInstalledStateListReq&, const CustomizeInstalledStateListReq&) = default;
};
constexpr auto describe(b::Tag<CustomizeInstalledStateListReq>) {
  return b::record<CustomizeInstalledStateListReq>("CustomizeInstalledStateListReq",
                                                   b::field("workspace_id", &CustomizeInstalledStateListReq::workspace_id));
}

struct CustomizeInstalledStateListResp {
  std::vector<CustomizePackageStateDto> states;
  UiStateDto ui_state = UiStateDto::Idle;
  friend bool operator==(const CustomizeInstalledStateListResp&, const CustomizeInstalledStateListResp&) = default;
};
constexpr auto describe(b::Tag<CustomizeInstalledStateListResp>) {
  using R = CustomizeInstalledStateListResp;
  return b::record<R>("CustomizeInstalledStateListResp", b::field("states", &R::states), b::field("ui_state", &R::ui_state));
}

struct PackageUpdateSkipReq {
  std::string workspace_id;
  std::string package_id;
  std::string version;
  friend bool operator==(const PackageUpdateSkipReq&, const PackageUpdateSkipReq&) = default;
};
constexpr auto describe(b::Tag<PackageUpdateSkipReq>) {
  using R = PackageUpdateSkipReq;
  return b::record<R>("PackageUpdateSkipReq", b::field("workspace_id", &R::workspace_id),
                      b::field("package_id", &R::package_id), b::field("version", &R::version));
}

struct PackageUpdateSkipResp {
  CustomizePackageStateDto state;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const PackageUpdateSkipResp&, const PackageUpdateSkipResp&) = default;
};
constexpr auto describe(b::Tag<PackageUpdateSkipResp>) {
  using R = PackageUpdateSkipResp;
  return b::record<R>("PackageUpdateSkipResp", b::field("state", &R::state), b::field("ui_state", &R::ui_state));
}

// ---- operations -------------------------------------------------------------------------------------

// The stored state in display form; availability "installed", "update-available" or "blocked".
CustomizePackageStateDto customize_installed_state_dto(const store::InstalledPackageState& state);

// The workspace's packages after seeding it, in ascending package id order, each with its
// availability. Also what staging reads to know the versions a change moves between.
std::expected<std::vector<store::InstalledPackageState>, IpcErrorDto> seeded_installed_package_states(
    AppRuntime& runtime, std::string_view workspace_id);

std::expected<CustomizeInstalledStateListResp, IpcErrorDto> list_customize_installed_state(
    AppRuntime& runtime, const CustomizeInstalledStateListReq& req);

// Records the version as skipped when it is one of the installed package's offers (NotFound
// otherwise, also after the workspace was seeded) and answers the package's new state.
std::expected<PackageUpdateSkipResp, IpcErrorDto> skip_package_update_offer(AppRuntime& runtime,
                                                                            const PackageUpdateSkipReq& req);

}  // namespace vandrels::desktop::ipc
