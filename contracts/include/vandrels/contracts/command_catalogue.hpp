#pragma once
// The command catalogue: every command of the command surface once, in registry order, with the
// scope it acts in and the lowest workspace role that may call it. The policies are reported to
// the page, never enforced: the dispatcher routes by name alone and no command consults them.
//
// One list below is the single source of the enumeration, the wire names, the scope lookup and
// the authority rules; the source file proves at compile time that the list holds exactly the
// catalogue's 74 distinct names and its counts per scope and per role.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vandrels/contracts/ids.hpp"

namespace vandrels::contracts {

// The scope in which a command acts. No behaviour is attached to it; it is only reported.
enum class IpcCommandScope : std::uint8_t {
  Global,
  ActivePrincipalScoped,
  TeamAccountScoped,
  OwnerAdminScoped,
  DeveloperAdminScoped,
};
constexpr auto describe(b::Tag<IpcCommandScope>) {
  return b::enumeration<IpcCommandScope>("IpcCommandScope", "Global", "ActivePrincipalScoped", "TeamAccountScoped",
                                         "OwnerAdminScoped", "DeveloperAdminScoped");
}

// X(identifier, wire name, scope, minimum workspace role or None), in registry order.
#define VANDRELS_IPC_COMMANDS(X) \
  X(ActivePrincipalCommandContextAudit, "active_principal_command_context_audit", Global, None) \
  X(WorkspaceList, "workspace_list", ActivePrincipalScoped, Viewer) \
  X(WorkspaceGet, "workspace_get", ActivePrincipalScoped, Viewer) \
  X(WorkspaceCreate, "workspace_create", TeamAccountScoped, Editor) \
  X(WorkspaceCreateQuickStart, "workspace_create_quick_start", TeamAccountScoped, Editor) \
  X(WorkspaceStartFromList, "workspace_start_from_list", ActivePrincipalScoped, Viewer) \
  X(WorkspaceAdoptionPreview, "workspace_adoption_preview", TeamAccountScoped, Editor) \
  X(WorkspaceAdopt, "workspace_adopt", TeamAccountScoped, Editor) \
  X(WorkspaceImportRaMicroTrackA, "workspace_import_ra_micro_track_a", TeamAccountScoped, Editor) \
  X(MatterMetadataCandidate, "matter_metadata_candidate", TeamAccountScoped, Editor) \
  X(WorkspaceFileTree, "workspace_file_tree", ActivePrincipalScoped, Viewer) \
  X(WorkspaceReadFile, "workspace_read_file", ActivePrincipalScoped, Viewer) \
  X(WorkspaceRevealPath, "workspace_reveal_path", ActivePrincipalScoped, Viewer) \
  X(WorkspaceOpenExternal, "workspace_open_external", ActivePrincipalScoped, Viewer) \
  X(WorkspaceArchive, "workspace_archive", TeamAccountScoped, Editor) \
  X(WorkspaceReclaim, "workspace_reclaim", TeamAccountScoped, Editor) \
  X(WorkspaceDeletePermanently, "workspace_delete_permanently", OwnerAdminScoped, Owner) \
  X(WorkspaceRecover, "workspace_recover", TeamAccountScoped, Editor) \
  X(WorkspaceListArchives, "workspace_list_archives", TeamAccountScoped, Viewer) \
  X(ReviewPacketList, "review_packet_list", ActivePrincipalScoped, Viewer) \
  X(ReviewPacketGet, "review_packet_get", ActivePrincipalScoped, Viewer) \
  X(ReviewPacketApply, "review_packet_apply", TeamAccountScoped, Reviewer) \
  X(ReviewPacketApplySelected, "review_packet_apply_selected", TeamAccountScoped, Reviewer) \
  X(ReviewPacketDiscard, "review_packet_discard", TeamAccountScoped, Reviewer) \
  X(ReviewPacketTransition, "review_packet_transition", TeamAccountScoped, Reviewer) \
  X(VersioningCreateSavePoint, "versioning_create_save_point", TeamAccountScoped, Editor) \
  X(VersioningRestore, "versioning_restore", TeamAccountScoped, Editor) \
  X(VersioningDiff, "versioning_diff", TeamAccountScoped, Editor) \
  X(TabularCreateGrid, "tabular_create_grid", ActivePrincipalScoped, Editor) \
  X(TabularRunColumn, "tabular_run_column", TeamAccountScoped, Editor) \
  X(TabularConfirmCell, "tabular_confirm_cell", TeamAccountScoped, Editor) \
  X(TabularSetVerdict, "tabular_set_verdict", TeamAccountScoped, Editor) \
  X(HarnessAuthStatus, "harness_auth_status", DeveloperAdminScoped, None) \
  X(AuthSessionBoundary, "auth_session_boundary", ActivePrincipalScoped, None) \
  X(LocalDiscoverySidecar, "local_discovery_sidecar", ActivePrincipalScoped, None) \
  X(HarnessOpenClaudeSettings, "harness_open_claude_settings", DeveloperAdminScoped, None) \
  X(HarnessGetLiveRuntime, "harness_get_live_runtime", DeveloperAdminScoped, None) \
  X(HarnessSetLiveRuntime, "harness_set_live_runtime", DeveloperAdminScoped, None) \
  X(HarnessStartRun, "harness_start_run", TeamAccountScoped, Editor) \
  X(HarnessListRuns, "harness_list_runs", ActivePrincipalScoped, Viewer) \
  X(HarnessCancelRun, "harness_cancel_run", TeamAccountScoped, Editor) \
  X(UpdateStatus, "update_status", Global, None) \
  X(UpdateSubmitIntent, "update_submit_intent", DeveloperAdminScoped, None) \
  X(CustomizeCatalogList, "customize_catalog_list", Global, None) \
  X(CustomizeCatalogGet, "customize_catalog_get", Global, None) \
  X(VandrelRegistryList, "vandrel_registry_list", Global, None) \
  X(VandrelRegistryGet, "vandrel_registry_get", Global, None) \
  X(VandrelRun, "vandrel_run", TeamAccountScoped, Editor) \
  X(DraftGenerate, "draft_generate", TeamAccountScoped, Editor) \
  X(DraftValidateForm, "draft_validate_form", TeamAccountScoped, Editor) \
  X(DraftExportDocx, "draft_export_docx", TeamAccountScoped, Editor) \
  X(DraftReimportDocx, "draft_reimport_docx", TeamAccountScoped, Editor) \
  X(ReconcilePayments, "reconcile_payments", TeamAccountScoped, Editor) \
  X(ReconciliationLeaveGrid, "reconciliation_leave_grid", TeamAccountScoped, Editor) \
  X(StudioCreateFromTranscript, "studio_create_from_transcript", TeamAccountScoped, Editor) \
  X(StudioDraftFromBuildBrief, "studio_draft_from_build_brief", TeamAccountScoped, Editor) \
  X(StudioDryRun, "studio_dry_run", TeamAccountScoped, Editor) \
  X(StudioAdversarialCheck, "studio_adversarial_check", TeamAccountScoped, Editor) \
  X(StudioPublishToPersonalRegistry, "studio_publish_to_personal_registry", TeamAccountScoped, Editor) \
  X(HandoffInboxList, "handoff_inbox_list", ActivePrincipalScoped, Viewer) \
  X(HandoffOpen, "handoff_open", ActivePrincipalScoped, Viewer) \
  X(HandoffAccept, "handoff_accept", TeamAccountScoped, Editor) \
  X(HandoffReject, "handoff_reject", TeamAccountScoped, Editor) \
  X(HandoffSendForReview, "handoff_send_for_review", TeamAccountScoped, Editor) \
  X(PairingBegin, "pairing_begin", DeveloperAdminScoped, None) \
  X(PairingApprove, "pairing_approve", DeveloperAdminScoped, None) \
  X(PairingStatus, "pairing_status", DeveloperAdminScoped, None) \
  X(PresenceList, "presence_list", DeveloperAdminScoped, Viewer) \
  X(ActivityList, "activity_list", DeveloperAdminScoped, Viewer) \
  X(PackageInstall, "package_install", DeveloperAdminScoped, Editor) \
  X(PackageVerify, "package_verify", DeveloperAdminScoped, Viewer) \
  X(PackageRollback, "package_rollback", DeveloperAdminScoped, Editor) \
  X(CustomizeInstalledStateList, "customize_installed_state_list", Global, Viewer) \
  X(PackageUpdateSkip, "package_update_skip", DeveloperAdminScoped, Editor)

enum class IpcCommand : std::uint8_t {
#define VANDRELS_IPC_ENUMERATOR(ident, wire, scope, role) ident,
  VANDRELS_IPC_COMMANDS(VANDRELS_IPC_ENUMERATOR)
#undef VANDRELS_IPC_ENUMERATOR
};

inline constexpr std::size_t kIpcCommandCount = 0
#define VANDRELS_IPC_COUNT(ident, wire, scope, role) +1
    VANDRELS_IPC_COMMANDS(VANDRELS_IPC_COUNT)
#undef VANDRELS_IPC_COUNT
    ;

// Written as its wire name; debugged as its identifier.
constexpr auto describe(b::Tag<IpcCommand>) {
#define VANDRELS_IPC_IDENT_NAME(ident, wire, scope, role) , #ident
  return b::enumeration<IpcCommand>("IpcCommand" VANDRELS_IPC_COMMANDS(VANDRELS_IPC_IDENT_NAME)).rule(b::Rename::SnakeCase);
#undef VANDRELS_IPC_IDENT_NAME
}

// One row of the constant authority-rule table; row i covers the command at position i.
struct IpcAuthorityRule {
  IpcCommand command = IpcCommand::ActivePrincipalCommandContextAudit;
  std::optional<Role> minimum_workspace_role;
  friend bool operator==(const IpcAuthorityRule&, const IpcAuthorityRule&) = default;
};
constexpr auto describe(b::Tag<IpcAuthorityRule>) {
  return b::record<IpcAuthorityRule>("IpcAuthorityRule", b::field("command", &IpcAuthorityRule::command),
                                     b::field("minimum_workspace_role", &IpcAuthorityRule::minimum_workspace_role));
}

// The policy of one command as the lookups answer it.
struct IpcCommandPolicy {
  IpcCommand command = IpcCommand::ActivePrincipalCommandContextAudit;
  IpcCommandScope scope = IpcCommandScope::Global;
  std::optional<Role> minimum_workspace_role;
  friend bool operator==(const IpcCommandPolicy&, const IpcCommandPolicy&) = default;
};
constexpr auto describe(b::Tag<IpcCommandPolicy>) {
  using R = IpcCommandPolicy;
  return b::record<R>("IpcCommandPolicy", b::field("command", &R::command), b::field("scope", &R::scope),
                      b::field("minimum_workspace_role", &R::minimum_workspace_role));
}

namespace ipc_catalogue {

#define VANDRELS_IPC_ROLE_None std::nullopt
#define VANDRELS_IPC_ROLE_Viewer Role::Viewer
#define VANDRELS_IPC_ROLE_Reviewer Role::Reviewer
#define VANDRELS_IPC_ROLE_Editor Role::Editor
#define VANDRELS_IPC_ROLE_Owner Role::Owner

inline constexpr std::array<IpcCommand, kIpcCommandCount> kCommands = {
#define VANDRELS_IPC_COMMAND_VALUE(ident, wire, scope, role) IpcCommand::ident,
    VANDRELS_IPC_COMMANDS(VANDRELS_IPC_COMMAND_VALUE)
#undef VANDRELS_IPC_COMMAND_VALUE
};

inline constexpr std::array<std::string_view, kIpcCommandCount> kWireNames = {
#define VANDRELS_IPC_WIRE_NAME(ident, wire, scope, role) std::string_view(wire),
    VANDRELS_IPC_COMMANDS(VANDRELS_IPC_WIRE_NAME)
#undef VANDRELS_IPC_WIRE_NAME
};

// The identifiers as written, so the source file can prove each matches its wire name.
inline constexpr std::array<std::string_view, kIpcCommandCount> kIdentifiers = {
#define VANDRELS_IPC_IDENTIFIER(ident, wire, scope, role) std::string_view(#ident),
    VANDRELS_IPC_COMMANDS(VANDRELS_IPC_IDENTIFIER)
#undef VANDRELS_IPC_IDENTIFIER
};

inline constexpr std::array<IpcCommandScope, kIpcCommandCount> kScopes = {
#define VANDRELS_IPC_SCOPE(ident, wire, scope, role) IpcCommandScope::scope,
    VANDRELS_IPC_COMMANDS(VANDRELS_IPC_SCOPE)
#undef VANDRELS_IPC_SCOPE
};

inline constexpr std::array<IpcAuthorityRule, kIpcCommandCount> kAuthorityRules = {{
#define VANDRELS_IPC_RULE(ident, wire, scope, role) {IpcCommand::ident, VANDRELS_IPC_ROLE_##role},
    VANDRELS_IPC_COMMANDS(VANDRELS_IPC_RULE)
#undef VANDRELS_IPC_RULE
}};

#undef VANDRELS_IPC_ROLE_None
#undef VANDRELS_IPC_ROLE_Viewer
#undef VANDRELS_IPC_ROLE_Reviewer
#undef VANDRELS_IPC_ROLE_Editor
#undef VANDRELS_IPC_ROLE_Owner

}  // namespace ipc_catalogue

// Every command, in registry order.
constexpr const std::array<IpcCommand, kIpcCommandCount>& all_ipc_commands() { return ipc_catalogue::kCommands; }

// The command's wire name, the name the dispatcher registers it under. A value outside the
// enumeration has no name and answers the empty text.
constexpr std::string_view name(IpcCommand command) {
  const auto index = static_cast<std::size_t>(command);
  return index < kIpcCommandCount ? ipc_catalogue::kWireNames[index] : std::string_view();
}

// The command registered under exactly this wire name (bytes compared whole, case-sensitive).
std::optional<IpcCommand> ipc_command_from_name(std::string_view wire_name);

// The policy of one command. A value outside the enumeration is a broken invariant and ends the
// process.
IpcCommandPolicy ipc_command_policy(IpcCommand command);

// The policies of all commands in registry order; a new list on every call.
std::vector<IpcCommandPolicy> all_ipc_command_policies();

}  // namespace vandrels::contracts
