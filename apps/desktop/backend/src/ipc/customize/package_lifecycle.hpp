#pragma once
// Package install, update and rollback of a catalog pack, staged as a Review packet of the
// package lifecycle kind, and the verify that checks a pack could be staged. The staged change
// names the versions it really moves between: from the installed version to the catalog's
// version (install), to the best eligible offer (update) or to the recorded rollback version
// (rollback). A package the organisation's policy blocks is never staged.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/customize/customize_catalog.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

struct PackageReq {
  std::string workspace_id;
  std::string package_id;
  std::optional<std::string> lifecycle_action;
  friend bool operator==(const PackageReq&, const PackageReq&) = default;
};
constexpr auto describe(b::Tag<PackageReq>) {
  using R = PackageReq;
  return b::record<R>("PackageReq", b::field("workspace_id", &R::workspace_id), b::field("package_id", &R::package_id),
                      b::field("lifecycle_action", &R::lifecycle_action));
}

struct PackageResp {
  std::string package_id;
  std::optional<std::string> review_packet_id;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const PackageResp&, const PackageResp&) = default;
};
constexpr auto describe(b::Tag<PackageResp>) {
  using R = PackageResp;
  return b::record<R>("PackageResp", b::field("package_id", &R::package_id),
                      b::field("review_packet_id", &R::review_packet_id), b::field("ui_state", &R::ui_state));
}

// Non-empty, not "." or "..", only ASCII letters, digits, "-", "." and "_"; Forbidden otherwise.
std::expected<std::string, IpcErrorDto> safe_package_segment(std::string_view text);

// vandrel for a badge with "workflow" or "vandrel", connector for "connector", compliance for
// "compliance" (badges lower-cased first), in that order; [vertical] when none matches.
std::vector<contracts::PackKind> package_affected_members(const CustomizeCatalogEntryDto& entry);
std::string package_lifecycle_changelog(contracts::PackageLifecycleAction action, const CustomizeCatalogEntryDto& entry,
                                        const contracts::Semver& target);

// "packet-cc28-package-<slug>-<stable key of workspace id ':' package id>".
std::string package_packet_id(contracts::PackageLifecycleAction action, std::string_view workspace_id,
                              std::string_view package_id);

// Stages the action as one Review packet in status "ready_for_review" and answers its id with
// uiState needsReview. Reads (and on first use seeds) the workspace's installed state; writes
// only the packet row, never over a settled packet (Conflict).
std::expected<PackageResp, IpcErrorDto> stage_package_lifecycle_review_packet(AppRuntime& runtime, const PackageReq& req,
                                                                              contracts::PackageLifecycleAction action);

// package_install: install when no action is named, else install or update; switch, rollback
// and unknown texts are GateBlocked before anything else is checked.
std::expected<PackageResp, IpcErrorDto> package_install(AppRuntime& runtime, const PackageReq& req);
// package_rollback: always a rollback; the named action is not read.
std::expected<PackageResp, IpcErrorDto> package_rollback(AppRuntime& runtime, const PackageReq& req);
// The workspace exists and the catalog has a pack of that id; writes nothing.
std::expected<PackageResp, IpcErrorDto> verify_package_lifecycle_candidate(AppRuntime& runtime, const PackageReq& req);

}  // namespace vandrels::desktop::ipc
