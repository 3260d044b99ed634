/*
 * Registers seven IPC commands on the registry, each a thin lambda that forwards the decoded
 * request to its handler and returns that handler's result unchanged. The two catalog commands
 * take only the request, while the installed-state and package commands also pass the call's
 * runtime, which their `Arg::Runtime` marker declares. The third argument is the command's
 * description text, and `package_verify` alone gives an empty one.
 */
#include "ipc/areas.hpp"
#include "ipc/customize/customize_catalog.hpp"
#include "ipc/customize/installed_state.hpp"
#include "ipc/customize/package_lifecycle.hpp"

namespace vandrels::desktop::ipc {

void register_customize_commands(CommandRegistry& registry) {
  // Reading the catalog needs no runtime, because the catalog index is compiled into the
  // application.
  registry.add<CustomizeCatalogListReq, CustomizeCatalogListResp>(
      "customize_catalog_list", {Arg::Req},
      "REAL: the Customize catalog's entries, optionally of one exact section; a given workspace id must be safe.",
      [](const Call&, CustomizeCatalogListReq req) { return list_customize_catalog(req); });
  registry.add<CustomizeCatalogGetReq, CustomizeCatalogGetResp>(
      "customize_catalog_get", {Arg::Req}, "REAL: one Customize catalog entry by its exact id.",
      [](const Call&, CustomizeCatalogGetReq req) { return get_customize_catalog_entry(req); });
  // Unlike the catalog commands, this list writes as well as reads: the handler seeds the
  // workspace's store tables before reading them.
  registry.add<CustomizeInstalledStateListReq, CustomizeInstalledStateListResp>(
      "customize_installed_state_list", {Arg::Runtime, Arg::Req},
      "REAL: every installed package of the workspace with its availability; seeds the workspace's installed state on first use.",
      [](const Call& call, CustomizeInstalledStateListReq req) { return list_customize_installed_state(call.runtime(), req); });
  // `package_install` and `package_rollback` share the `PackageReq`/`PackageResp` pair; only the
  // handler differs.
  registry.add<PackageReq, PackageResp>(
      "package_install", {Arg::Runtime, Arg::Req},
      "REAL: stages a Review packet that installs the catalog pack, or updates it to its eligible offer (lifecycleAction "
      "\"upgrade\").",
      [](const Call& call, PackageReq req) { return package_install(call.runtime(), req); });
  registry.add<PackageReq, PackageResp>(
      "package_rollback", {Arg::Runtime, Arg::Req},
      "REAL: stages a Review packet that rolls the package back to its recorded rollback version.",
      [](const Call& call, PackageReq req) { return package_rollback(call.runtime(), req); });
  // Checks that the workspace exists and the catalog has a pack of that package id; stages
  // nothing. Its description carries no doc text.
  registry.add<PackageReq, PackageResp>(
      "package_verify", {Arg::Runtime, Arg::Req}, "",
      [](const Call& call, PackageReq req) { return verify_package_lifecycle_candidate(call.runtime(), req); });
  registry.add<PackageUpdateSkipReq, PackageUpdateSkipResp>(
      "package_update_skip", {Arg::Runtime, Arg::Req},
      "REAL: records an offered update version as skipped and answers the package's new state.",
      [](const Call& call, PackageUpdateSkipReq req) { return skip_package_update_offer(call.runtime(), req); });
}

}  // namespace vandrels::desktop::ipc
