// The command and type description of the real registry, as the page's bindings are generated
// from it: every command in registry order, every type once, and the JSON shapes it fixes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ipc/studio/studio_fixture.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/type_description.hpp"
#include "vandrels/desktop/ipc/builder.hpp"

namespace vandrels::desktop::ipc {
namespace {

// The registry's description, built the way the application builds it, with both exports writing
// into the one shared TypeRegistry.
struct Exported {
  std::shared_ptr<CommandRegistry> registry = ipc_builder();
  // Declared before events and commands because their initialisers write into it, and members
  // initialise in declaration order.
  base::TypeRegistry types{"vandrels_desktop_lib::ipc"};
  // As at start-up: the event payload first, then the commands.
  std::vector<std::pair<std::string, base::TypeExpr>> events = registry->export_events(types);
  // Runs after export_events has filled types, so command types join the event payload types
  // already registered.
  std::vector<CommandDescription> commands = registry->export_commands(types);

  // Looks a command up by name. An unknown name throws out_of_range, which fails the calling test
  // instead of returning an invalid reference.
  const CommandDescription& command(std::string_view name) const {
    auto it = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
    if (it == commands.end()) throw std::out_of_range(std::string(name));
    return *it;
  }
};

// Every program type the description holds once all commands answer.
const char* const kProgramTypes[] = {
    "ActivePrincipalCommandContextAuditResp", "ActivePrincipalCommandPolicyDto", "ActivePrincipalCommandScopeDto", "ActivityItemDto",
    "ActivityListReq", "ActivityListResp", "ArchiveWarningDto", "AuthCustomerIdentityDto", "AuthLocalActivePrincipalDto",
    "AuthProductSessionDto", "AuthProductSessionStateDto", "AuthProviderConnectionDto", "AuthRuntimeReadinessStateDto",
    "AuthSessionBoundaryResp", "CriticalOutputCheckDto", "CriticalOutputKindDto", "CustomizeCatalogEntryDto", "CustomizeCatalogGetReq",
    "CustomizeCatalogGetResp", "CustomizeCatalogGuardDto", "CustomizeCatalogListReq", "CustomizeCatalogListResp",
    "CustomizeCatalogProvenanceDto", "CustomizeCatalogRefDto", "CustomizeCatalogRefFieldDto", "CustomizeInstalledStateListReq",
    "CustomizeInstalledStateListResp", "CustomizeOrgPolicyDto", "CustomizePackageStateDto", "DraftArtifactDto", "DraftDocxPartDto",
    "DraftExportDocxReq", "DraftExportDocxResp", "DraftGenerateReq", "DraftGenerationAuditEventDto", "DraftGenerationErrorDto",
    "DraftGenerationOutcomeDto", "DraftGenerationRequestDto", "DraftProvenanceDto", "DraftReimportDiffDto", "DraftReimportDocxReq",
    "DraftReimportDocxResp", "DraftSectionDto", "DraftSectionInputDto", "DraftSectionStateDto", "DraftSourceChunkDto",
    "DraftSourceDocumentDto", "DraftSourceHashCheckDto", "DraftValidateFormReq", "EmptyResp", "FileTreeNodeDto", "FileTreeNodeKindDto",
    "FormReportDto", "FormReportItemDto", "FormSeverityDto", "FormValidationContextDto", "GuidedVandrelActionDto", "HandoffAcceptReq",
    "HandoffAcceptResp", "HandoffInboxItemDto", "HandoffInboxListReq", "HandoffInboxListResp", "HandoffOpenReq", "HandoffOpenResp",
    "HandoffRejectReq", "HandoffRejectResp", "HandoffSendForReviewReq", "HandoffSendForReviewResp", "HarnessAuthActionDto",
    "HarnessAuthProviderDto", "HarnessAuthStateDto", "HarnessAuthStatusReq", "HarnessAuthStatusResp", "HarnessCancelRunReq",
    "HarnessCancelRunResp", "HarnessCloseoutDto", "HarnessListRunsReq", "HarnessListRunsResp", "HarnessLiveRuntimeReq",
    "HarnessLiveRuntimeResp", "HarnessRunEventDto", "HarnessStartRunReq", "HarnessStartRunResp", "IpcErrorDto", "LeaveGridDownloadDto",
    "LeaveGridOutcomeDto", "LeaveGridReportDto", "LeaveGridTargetDto", "LocalDiscoveryPairingHandoffDto", "LocalDiscoveryRecordDto",
    "LocalDiscoveryServiceKindDto", "LocalDiscoverySidecarProfileDto", "LocalDiscoverySidecarResp", "LocalDiscoveryTrustStateDto",
    "MatterMetadataCandidateDto", "MatterMetadataCandidateReq", "MatterMetadataCandidateResp", "MatterMetadataConfidenceDto",
    "MatterMetadataFieldCandidateDto", "MatterMetadataFieldDto", "MatterMetadataGapDto", "MatterMetadataGapKindDto",
    "MatterMetadataReviewStageDto", "MatterMetadataSourceKindDto", "MatterMetadataSourceRefDto", "MoneyDto", "OpenFactDto",
    "OpenFactReasonDto", "PackageReq", "PackageResp", "PackageUpdateSkipReq", "PackageUpdateSkipResp", "PacketReq", "PairingApproveReq",
    "PairingApproveResp", "PairingBeginReq", "PairingBeginResp", "PairingDeviceStatusDto", "PairingStatusReq", "PairingStatusResp",
    "ParagraphChangeDto", "ParagraphChangeKindDto", "PresenceDeviceDto", "PresenceListReq", "PresenceListResp", "RaMicroImportEntryDto",
    "RaMicroImportReq", "RaMicroImportResp", "RaMicroImportSourceKindDto", "ReconcilePaymentsReq", "ReconciliationCellDto",
    "ReconciliationCellValueDto", "ReconciliationCriticalityDto", "ReconciliationGapReasonDto", "ReconciliationGridDto",
    "ReconciliationLeaveGridReq", "ReconciliationMatchOutcomeDto", "ReconciliationProvenanceDto", "ReconciliationRowDto",
    "ReviewPacketApplyReq", "ReviewPacketApplyResp", "ReviewPacketChangeGroupDto", "ReviewPacketCheckDto", "ReviewPacketConflictDto",
    "ReviewPacketFileDiffDto", "ReviewPacketGetResp", "ReviewPacketHunkDto", "ReviewPacketListReq", "ReviewPacketListResp",
    "ReviewPacketSummaryDto", "ReviewPacketTransitionReq", "ReviewPacketTransitionResp", "RunStateDto", "SemverDto",
    "StudioAdversarialCheckReq", "StudioAdversarialCheckResp", "StudioAdversarialFindingDto", "StudioBuildBriefAnswerDto",
    "StudioBuildBriefDraftDto", "StudioBuildBriefDto", "StudioBuildBriefHandoffBundleDto", "StudioCheckDto",
    "StudioCreateFromTranscriptReq", "StudioCreateFromTranscriptResp", "StudioCriterionScoreDto", "StudioDraftFromBuildBriefReq",
    "StudioDraftFromBuildBriefResp", "StudioDryRunReq", "StudioDryRunResp", "StudioFeatureCandidateDto", "StudioOpenQuestionDto",
    "StudioPacketPolicyDto", "StudioPublishToPersonalRegistryReq", "StudioPublishToPersonalRegistryResp", "StudioTaskProposalDto",
    "StudioTranscriptCandidateDto", "StudioTranscriptSegmentDto", "StudioUnsupportedAssumptionFindingDto", "StudioUserStoryCandidateDto",
    "TabularCellDto", "TabularCellReq", "TabularColumnDto", "TabularCreateGridReq", "TabularGateDto", "TabularGridResp",
    "TabularObservationDto", "TabularReviewGridDto", "TabularRowDto", "TabularRunColumnReq", "TabularRunColumnResp", "TabularTemplateDto",
    "UiStateDto", "UnmatchedPaymentDto", "UpdateAvailableDto", "UpdateIntentDto", "UpdateIntentOutcomeDto", "UpdateIntentReq",
    "UpdateIntentResp", "UpdateStatusResp", "VandrelRegistryGetReq", "VandrelRegistryGetResp", "VandrelRegistryListReq",
    "VandrelRegistryListResp", "VandrelRunReq", "VandrelRunResp", "VandrelVersionRefDto", "VerfahrenReconciliationDto",
    "VersioningDiffReq", "VersioningDiffResp", "VersioningRefResp", "VersioningRestoreReq", "VersioningSavePointReq", "WorkerRunDto",
    "WorkspaceAdoptOutcomeDto", "WorkspaceAdoptReq", "WorkspaceAdoptResp", "WorkspaceAdoptionBlockedReasonDto",
    "WorkspaceAdoptionDecisionDto", "WorkspaceAdoptionPreviewReq", "WorkspaceAdoptionPreviewResp", "WorkspaceArchiveReq",
    "WorkspaceArchiveResp", "WorkspaceCreateQuickStartReq", "WorkspaceCreateReq", "WorkspaceCreateResp", "WorkspaceDeletePermanentlyReq",
    "WorkspaceDeletePermanentlyResp", "WorkspaceDto", "WorkspaceFileTreeReq", "WorkspaceFileTreeResp", "WorkspaceGetReq",
    "WorkspaceGetResp", "WorkspaceListArchivesReq", "WorkspaceListArchivesResp", "WorkspaceListResp", "WorkspaceOpenExternalReq",
    "WorkspaceQuickStartTemplateDto", "WorkspaceReadFileKindDto", "WorkspaceReadFileReq", "WorkspaceReadFileResp", "WorkspaceReclaimReq",
    "WorkspaceReclaimResp", "WorkspaceRecoverReq", "WorkspaceReopenResolutionDto", "WorkspaceRevealPathReq", "WorkspaceRuntimeEvent",
    "WorkspaceSourceModeDto", "WorkspaceStartFromCandidateDto", "WorkspaceStartFromKindDto", "WorkspaceStartFromListResp",
};

// Built on first use and shared by every test in this binary, so the export runs once. The
// function-local static is initialised once, even across threads.
const Exported& exported() {
  static const Exported e;
  return e;
}

TEST(DescriptionExport, DescribesEveryRegisteredCommandInRegistryOrder) {
  const auto& e = exported();
  std::vector<std::string> registered;
  // The order in which the registry holds its commands, compared as plain names with the
  // description's order.
  for (const auto& c : e.registry->commands()) registered.push_back(c.name);
  std::vector<std::string> described;
  for (const auto& c : e.commands) described.push_back(c.name);
  EXPECT_EQ(described, registered);
  // The registry order is the fixed command order, whichever commands have been registered.
  std::vector<std::string> in_order;
  // Keeps the fixed command order but only the names actually registered. If this list equals the
  // description, both follow command_order.
  for (auto name : command_order())
    if (std::find(registered.begin(), registered.end(), name) != registered.end()) in_order.emplace_back(name);
  EXPECT_EQ(described, in_order);
  EXPECT_EQ(described.size(), 74u);
  // Equal sizes mean every name in command_order is registered, not just the 74 counted above.
  EXPECT_EQ(described.size(), command_order().size());
  // Every command is described as asynchronous, with IpcErrorDto as its error and a referenced,
  // named response type.
  for (const auto& c : e.commands) {
    EXPECT_TRUE(c.asynchronous) << c.name;
    EXPECT_EQ(c.error.kind, base::TypeExpr::Kind::Ref) << c.name;
    EXPECT_EQ(c.error.ref, "IpcErrorDto") << c.name;
    EXPECT_EQ(c.response.kind, base::TypeExpr::Kind::Ref) << c.name;
  }
}

TEST(DescriptionExport, HoldsExactlyTheProgramTypes) {
  const auto& e = exported();
  // Both sides are std::set, which is sorted, as std::set_difference requires. Each of the two
  // differences reports one direction of mismatch.
  std::set<std::string> expected(std::begin(kProgramTypes), std::end(kProgramTypes));
  std::set<std::string> registered;
  for (const auto& t : e.types.entries()) registered.insert(t.name);
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), registered.begin(), registered.end(), std::back_inserter(missing));
  std::set_difference(registered.begin(), registered.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "not registered: " << fmt::format("{}", fmt::join(missing, ", "));
  EXPECT_TRUE(extra.empty()) << "not a program type: " << fmt::format("{}", fmt::join(extra, ", "));
}

TEST(DescriptionExport, DescribesOnlyTheRequestArgument) {
  const auto& e = exported();
  // A nullptr request means the command takes no argument at all. Otherwise exactly one argument
  // named "req" must reference that type.
  const std::pair<const char*, const char*> cases[] = {
      {"active_principal_command_context_audit", nullptr},
      {"workspace_list", nullptr},
      {"workspace_get", "WorkspaceGetReq"},
      {"workspace_create", "WorkspaceCreateReq"},  // the app and runtime handles are left out
      {"review_packet_transition", "ReviewPacketTransitionReq"},
      {"handoff_send_for_review", "HandoffSendForReviewReq"},
      {"pairing_begin", "PairingBeginReq"},
      {"presence_list", "PresenceListReq"},
      {"harness_cancel_run", "HarnessCancelRunReq"},
      {"local_discovery_sidecar", nullptr},
  };
  for (const auto& [name, request] : cases) {
    const auto& args = e.command(name).arguments;
    if (!request) {
      EXPECT_TRUE(args.empty()) << name;
      continue;
    }
    // ASSERT returns from the whole test, so a wrong argument count ends the loop before args[0]
    // is read.
    ASSERT_EQ(args.size(), 1u) << name;
    EXPECT_EQ(args[0].first, "req") << name;
    EXPECT_EQ(args[0].second.ref, request) << name;
  }
}

TEST(DescriptionExport, DocTextsStartWithTheirStatusWord) {
  const auto& e = exported();
  for (const auto& c : e.commands) {
    // These two commands carry no doc text and are exempt from the status-word rule.
    if (c.name == "versioning_diff" || c.name == "package_verify") {
      EXPECT_EQ(c.doc, "") << c.name;
      continue;
    }
    // Only these two commands are marked PENDING; every other documented command must begin with
    // REAL.
    const bool pending = c.name == "review_packet_transition" || c.name == "handoff_send_for_review";
    const std::string word = pending ? "PENDING" : "REAL";
    // A source line may keep its leading blank.
    const std::string doc = c.doc.starts_with(' ') ? c.doc.substr(1) : c.doc;
    ASSERT_TRUE(doc.starts_with(word)) << c.name << ": " << c.doc;
    // The status word may carry a parenthesised reference; a colon and a description follow.
    const auto colon = doc.find(':');
    ASSERT_NE(colon, std::string::npos) << c.name;
    // The text between the status word and the colon. For "REAL: lists" the colon is at 4, so it
    // is empty. For "REAL (ref): lists" it is " (ref)", which must open with " (" and close with
    // ")".
    const std::string between = doc.substr(word.size(), colon - word.size());
    EXPECT_TRUE(between.empty() || (between.starts_with(" (") && between.ends_with(")"))) << c.name << ": " << c.doc;
    // Requires something after the colon and its following space. With the colon at 4 the doc
    // needs at least 7 characters, e.g. "REAL: x".
    EXPECT_GT(doc.size(), colon + 2) << c.name;
  }
}

TEST(DescriptionExport, RegistersEveryTypeOnceUnderTheModule) {
  const auto& e = exported();
  std::set<std::string> names;
  for (const auto& t : e.types.entries()) {
    // insert reports false for a name already present, which marks a duplicate registration.
    EXPECT_TRUE(names.insert(t.name).second) << "registered twice: " << t.name;
    EXPECT_EQ(t.module_path, "vandrels_desktop_lib::ipc") << t.name;
    // No entry is left as a placeholder, so every referenced type was fully described by the end
    // of the export.
    EXPECT_NE(t.kind, base::TypeEntry::Kind::Placeholder) << t.name;
  }
  // Shared requests and responses are described once and referenced by every command using them.
  const std::pair<const char*, std::vector<const char*>> shared[] = {
      {"PacketReq", {"review_packet_get", "review_packet_discard"}},
      {"TabularCellReq", {"tabular_confirm_cell", "tabular_set_verdict"}},
      {"PackageReq", {"package_install", "package_verify", "package_rollback"}},
  };
  for (const auto& [type, users] : shared)
    for (const char* user : users) EXPECT_EQ(e.command(user).arguments.at(0).second.ref, type) << user;
  std::size_t empty_users = 0;
  // Each bool comparison adds 0 or 1, which counts the commands answering EmptyResp.
  for (const auto& c : e.commands) empty_users += c.response.ref == "EmptyResp";
  EXPECT_EQ(empty_users, 6u);
  EXPECT_NE(e.types.find("DraftGenerationErrorDto"), nullptr);  // reached through IpcErrorDto
  // Exactly one event is exported, under the camelCase name "workspaceRuntimeEvent" with payload
  // type WorkspaceRuntimeEvent.
  ASSERT_EQ(e.events.size(), 1u);
  EXPECT_EQ(e.events[0].first, "workspaceRuntimeEvent");
  EXPECT_EQ(e.events[0].second.ref, "WorkspaceRuntimeEvent");
}

TEST(DescriptionExport, ASecondExportAddsNoType) {
  // A fresh registry and TypeRegistry, not the shared one, so the count below measures this export
  // alone.
  auto registry = ipc_builder();
  base::TypeRegistry types("vandrels_desktop_lib::ipc");
  registry->export_events(types);
  auto first = registry->export_commands(types);
  const auto count = types.entries().size();
  auto second = registry->export_commands(types);
  // Exporting the commands again into the same TypeRegistry must reuse existing entries rather
  // than append new ones.
  EXPECT_EQ(types.entries().size(), count);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].response.ref, second[i].response.ref);
  // The whole document is the same each time it is made.
  EXPECT_EQ(base::to_text(registry->export_json()), base::to_text(registry->export_json()));
}

TEST(DescriptionExport, ASelfReferenceIsAReference) {
  const auto* node = exported().types.find("FileTreeNodeDto");
  ASSERT_NE(node, nullptr);
  auto children = std::find_if(node->fields.begin(), node->fields.end(), [](const auto& f) { return f.name == "children"; });
  ASSERT_NE(children, node->fields.end());
  const base::TypeExpr* inner = &children->type;
  while (inner->kind == base::TypeExpr::Kind::Optional || inner->kind == base::TypeExpr::Kind::List) inner = &inner->args.at(0);
  EXPECT_EQ(inner->kind, base::TypeExpr::Kind::Ref);
  // The recursive field refers back to FileTreeNodeDto by name, instead of nesting the type inside
  // itself.
  EXPECT_EQ(inner->ref, "FileTreeNodeDto");
}

TEST(DescriptionExport, TwoTypesCarryTheirDocText) {
  const auto& types = exported().types;
  for (const auto& t : types.entries()) {
    // Every other type must have an empty doc. The two exempt ones are checked for fragments of
    // their text below.
    if (t.name == "ArchiveWarningDto" || t.name == "CustomizePackageStateDto") continue;
    EXPECT_EQ(t.doc, "") << t.name;
  }
  const auto* warning = types.find("ArchiveWarningDto");
  const auto* state = types.find("CustomizePackageStateDto");
  ASSERT_NE(warning, nullptr);
  ASSERT_NE(state, nullptr);
  EXPECT_NE(warning->doc.find("heads-up"), std::string::npos) << warning->doc;
  EXPECT_NE(state->doc.find("\"update-available\""), std::string::npos) << state->doc;
  EXPECT_NE(state->doc.find("Review packet"), std::string::npos) << state->doc;
}

TEST(DescriptionExport, RenameRulesMatchTheJsonForms) {
  const auto& types = exported().types;
  const char* kebab[] = {"WorkspaceAdoptionBlockedReasonDto", "WorkspaceAdoptionDecisionDto", "WorkspaceAdoptOutcomeDto", "WorkspaceQuickStartTemplateDto",
                         "WorkspaceReopenResolutionDto", "WorkspaceSourceModeDto", "WorkspaceStartFromKindDto"};
  const char* snake_read[] = {"StudioBuildBriefAnswerDto", "StudioBuildBriefDto", "StudioBuildBriefHandoffBundleDto", "StudioFeatureCandidateDto",
                              "StudioOpenQuestionDto", "StudioTaskProposalDto", "StudioTranscriptSegmentDto", "StudioUserStoryCandidateDto"};
  // The union of both exception lists, which the catch-all loop below skips.
  std::set<std::string> special(std::begin(kebab), std::end(kebab));
  special.insert(std::begin(snake_read), std::end(snake_read));
  for (const char* name : kebab) {
    const auto* t = types.find(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->write_rule, base::Rename::KebabCase) << name;
    EXPECT_EQ(t->read_rule, base::Rename::KebabCase) << name;
  }
  for (const char* name : snake_read) {
    const auto* t = types.find(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->write_rule, base::Rename::CamelCase) << name;
    EXPECT_EQ(t->read_rule, base::Rename::SnakeCase) << name;
  }
  // Every other record and enumeration of the description is camelCase both ways.
  for (const auto& t : types.entries()) {
    // Variant entries are left out of the catch-all check; only records and enumerations are held
    // to camelCase.
    if (special.contains(t.name) || t.kind == base::TypeEntry::Kind::Variant) continue;
    EXPECT_EQ(t.write_rule, base::Rename::CamelCase) << t.name;
    EXPECT_EQ(t.read_rule, base::Rename::CamelCase) << t.name;
  }
}

TEST(DescriptionExport, KebabCaseVariantsRoundTrip) {
  const auto* t = exported().types.find("WorkspaceSourceModeDto");
  ASSERT_NE(t, nullptr);
  std::vector<std::string> written;
  for (const auto& v : t->variants) written.push_back(v.write_name);
  // The written names keep declaration order and are kebab-case.
  EXPECT_EQ(written, (std::vector<std::string>{"copy-in", "reference-in-place"}));
  for (auto mode : {WorkspaceSourceModeDto::CopyIn, WorkspaceSourceModeDto::ReferenceInPlace}) {
    // Each mode goes through JSON text and back and must return unchanged.
    const std::string text = base::to_text(base::to_json(mode));
    auto back = base::from_json<WorkspaceSourceModeDto>(base::parse_json(text).value());
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, mode);
  }
  // The camelCase spelling "copyIn" is not accepted, so reading uses kebab-case only.
  EXPECT_FALSE(base::from_json<WorkspaceSourceModeDto>(base::Json("copyIn")));
}

TEST(DescriptionExport, SnakeReadRecordsWriteCamelCase) {
  const auto* t = exported().types.find("StudioUserStoryCandidateDto");
  ASSERT_NE(t, nullptr);
  auto area = std::find_if(t->fields.begin(), t->fields.end(), [](const auto& f) { return f.name == "workflow_area"; });
  ASSERT_NE(area, t->fields.end());
  EXPECT_EQ(area->read_key, "workflow_area");
  EXPECT_EQ(area->write_key, "workflowArea");
  // What the description says is what the record does: read snake_case, write camelCase.
  base::Json input = base::Json::object();
  // Builds a minimal input from the description itself: an empty array for lists, null for
  // optionals, "x" for strings (with a recognisable value for workflow_area), false for bools and
  // 0 for anything else, each under the field's read key.
  for (const auto& f : t->fields) {
    const base::TypeExpr* type = &f.type;
    if (type->kind == base::TypeExpr::Kind::List) input.push(f.read_key, base::Json::array());
    else if (type->kind == base::TypeExpr::Kind::Optional) input.push(f.read_key, base::Json());
    else if (type->kind == base::TypeExpr::Kind::String) input.push(f.read_key, f.name == "workflow_area" ? "deadlines_calendar" : "x");
    else if (type->kind == base::TypeExpr::Kind::Bool) input.push(f.read_key, false);
    else input.push(f.read_key, 0);
  }
  auto story = base::from_json<StudioUserStoryCandidateDto>(input);
  ASSERT_TRUE(story) << story.error().message << " for " << base::to_text(input);
  const base::Json out = base::to_json(*story);
  ASSERT_NE(out.find("workflowArea"), nullptr);
  EXPECT_EQ(out.find("workflowArea")->as_string(), "deadlines_calendar");
  // The snake_case key must not also appear in the written form.
  EXPECT_EQ(out.find("workflow_area"), nullptr);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
