/*
 * Tests binding_name's snake_case-to-camelCase conversion and the TypeScript produced by
 * generate_typescript_bindings for a three-command registry: method signatures, their order, call
 * bodies, doc comments, the event entry and a DTO type.
 */
#include "vandrels/desktop/ipc/bindings.hpp"

#include <gtest/gtest.h>

#include "vandrels/desktop/ipc/builder.hpp"

namespace vandrels::desktop::ipc {
namespace {

TEST(Bindings, NamesAreCamelCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"workspace_list", "workspaceList"},
      {"workspace_import_ra_micro_track_a", "workspaceImportRaMicroTrackA"},
      {"vandrel_registry_get", "vandrelRegistryGet"},
      {"active_principal_command_context_audit", "activePrincipalCommandContextAudit"},
  };
  // Each letter after an underscore is upper-cased and the underscore dropped, so the
  // single-letter segment "a" becomes "A".
  for (const auto& [in, out] : cases) EXPECT_EQ(binding_name(in), out);
}

TEST(Bindings, FollowRegistryOrderAndPassReqOnlyWhenDescribed) {
  CommandRegistry r;
  // The commands are registered as list, get, audit, yet the expected output order is audit, list,
  // get.
  r.add_without_request<EmptyResp>("workspace_list", {Arg::Runtime}, "REAL: lists",
                                   [](const Call&) -> std::expected<EmptyResp, IpcErrorDto> { return EmptyResp{}; });
  r.add<SemverDto, EmptyResp>("workspace_get", {Arg::Runtime, Arg::Req}, "REAL: reads\n second line",
                              [](const Call&, SemverDto) -> std::expected<EmptyResp, IpcErrorDto> { return EmptyResp{}; });
  r.add_without_request<EmptyResp>("active_principal_command_context_audit", {}, "",
                                   [](const Call&) -> std::expected<EmptyResp, IpcErrorDto> { return EmptyResp{}; });
  std::string ts = generate_typescript_bindings(r);
  // Commands added without a request take no parameter, while "workspace_get", declared with
  // Arg::Req, gets req and passes { req }.
  auto audit = ts.find("activePrincipalCommandContextAudit(): Promise<CommandResult<EmptyResp, IpcErrorDto | string>>");
  auto list = ts.find("workspaceList(): Promise<CommandResult<EmptyResp, IpcErrorDto | string>>");
  auto get = ts.find("workspaceGet(req: SemverDto): Promise<CommandResult<EmptyResp, IpcErrorDto | string>>");
  ASSERT_NE(audit, std::string::npos);
  ASSERT_NE(list, std::string::npos);
  ASSERT_NE(get, std::string::npos);
  EXPECT_LT(audit, list);
  EXPECT_LT(list, get);
  EXPECT_NE(ts.find(R"(return call<EmptyResp>("workspace_get", { req });)"), std::string::npos);
  EXPECT_NE(ts.find(R"(return call<EmptyResp>("workspace_list");)"), std::string::npos);
  // The second description line keeps its leading space after the "   * " prefix.
  EXPECT_NE(ts.find("   *  second line\n"), std::string::npos);
  // The runtime event entry is expected even though this registry declares no events.
  EXPECT_NE(ts.find(R"(workspaceRuntimeEvent: eventEntry<WorkspaceRuntimeEvent>("workspaceRuntimeEvent"))"), std::string::npos);
  EXPECT_NE(ts.find("export type SemverDto = {\n  major: number;\n  minor: number;\n  patch: number;\n};"), std::string::npos);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
