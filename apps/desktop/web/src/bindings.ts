// Generated from the backend's command registry by vandrels-bindings. Do not edit.
/* eslint-disable */

import { invoke, listen, once, emit, type EventCallback, type UnlistenFn } from "./shell";

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export type CommandResult<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

async function call<T>(command: string, args?: Record<string, unknown>): Promise<CommandResult<T, IpcErrorDto | string>> {
  try {
    return { status: "ok", data: (await invoke(command, args ?? {})) as T };
  } catch (e) {
    if (e instanceof Error) throw e;
    return { status: "error", error: e as IpcErrorDto | string };
  }
}

export const commands = {
  /**
   * REAL: returns the command-policy audit table; it is reported, not enforced.
   */
  activePrincipalCommandContextAudit(): Promise<CommandResult<ActivePrincipalCommandContextAuditResp, IpcErrorDto | string>> {
    return call<ActivePrincipalCommandContextAuditResp>("active_principal_command_context_audit");
  },
  /**
   * REAL: lists every workspace row in id order; a row that does not load is listed with its problem.
   */
  workspaceList(): Promise<CommandResult<WorkspaceListResp, IpcErrorDto | string>> {
    return call<WorkspaceListResp>("workspace_list");
  },
  /**
   * REAL: reads one workspace; a missing one answers null with uiState idle.
   */
  workspaceGet(req: WorkspaceGetReq): Promise<CommandResult<WorkspaceGetResp, IpcErrorDto | string>> {
    return call<WorkspaceGetResp>("workspace_get", { req });
  },
  /**
   * REAL: copies or clones a folder into a new managed workspace with its initial checkpoint and save point.
   */
  workspaceCreate(req: WorkspaceCreateReq): Promise<CommandResult<WorkspaceCreateResp, IpcErrorDto | string>> {
    return call<WorkspaceCreateResp>("workspace_create", { req });
  },
  /**
   * REAL: writes a built-in starter into a new project folder and registers it as a copy-in workspace.
   */
  workspaceCreateQuickStart(req: WorkspaceCreateQuickStartReq): Promise<CommandResult<WorkspaceCreateResp, IpcErrorDto | string>> {
    return call<WorkspaceCreateResp>("workspace_create_quick_start", { req });
  },
  /**
   * REAL: the fixed ways to start a workspace: three built-in starters and an existing folder.
   */
  workspaceStartFromList(): Promise<CommandResult<WorkspaceStartFromListResp, IpcErrorDto | string>> {
    return call<WorkspaceStartFromListResp>("workspace_start_from_list");
  },
  /**
   * REAL: says what adopting an existing folder would do; reads the folder through libgit2 and writes nothing.
   */
  workspaceAdoptionPreview(req: WorkspaceAdoptionPreviewReq): Promise<CommandResult<WorkspaceAdoptionPreviewResp, IpcErrorDto | string>> {
    return call<WorkspaceAdoptionPreviewResp>("workspace_adoption_preview", { req });
  },
  /**
   * REAL: adopts an existing folder as a safe copy or in place on a dedicated branch, or reopens its workspace.
   */
  workspaceAdopt(req: WorkspaceAdoptReq): Promise<CommandResult<WorkspaceAdoptResp, IpcErrorDto | string>> {
    return call<WorkspaceAdoptResp>("workspace_adopt", { req });
  },
  /**
   * REAL: imports an RA-Micro export (a folder or a stored ZIP) into a new workspace with its import batch file, on the blocking pool.
   */
  workspaceImportRaMicroTrackA(req: RaMicroImportReq): Promise<CommandResult<RaMicroImportResp, IpcErrorDto | string>> {
    return call<RaMicroImportResp>("workspace_import_ra_micro_track_a", { req });
  },
  /**
   * REAL: proposes matter metadata from export paths and file names; writes nothing.
   */
  matterMetadataCandidate(req: MatterMetadataCandidateReq): Promise<CommandResult<MatterMetadataCandidateResp, IpcErrorDto | string>> {
    return call<MatterMetadataCandidateResp>("matter_metadata_candidate", { req });
  },
  /**
   * REAL: the workspace's files as a bounded tree (directories first, byte order), walked on the blocking pool.
   */
  workspaceFileTree(req: WorkspaceFileTreeReq): Promise<CommandResult<WorkspaceFileTreeResp, IpcErrorDto | string>> {
    return call<WorkspaceFileTreeResp>("workspace_file_tree", { req });
  },
  /**
   * REAL: a preview of one file of the workspace (at most 512 KiB of text).
   */
  workspaceReadFile(req: WorkspaceReadFileReq): Promise<CommandResult<WorkspaceReadFileResp, IpcErrorDto | string>> {
    return call<WorkspaceReadFileResp>("workspace_read_file", { req });
  },
  /**
   * REAL: shows a file or folder of the workspace in the file manager.
   */
  workspaceRevealPath(req: WorkspaceRevealPathReq): Promise<CommandResult<EmptyResp, IpcErrorDto | string>> {
    return call<EmptyResp>("workspace_reveal_path", { req });
  },
  /**
   * REAL: opens the workspace folder in one application of the allow-list, detached.
   */
  workspaceOpenExternal(req: WorkspaceOpenExternalReq): Promise<CommandResult<EmptyResp, IpcErrorDto | string>> {
    return call<EmptyResp>("workspace_open_external", { req });
  },
  /**
   * REAL: archives a workspace at its current checkpoint, keeping its files; local-only work is reported as warnings.
   */
  workspaceArchive(req: WorkspaceArchiveReq): Promise<CommandResult<WorkspaceArchiveResp, IpcErrorDto | string>> {
    return call<WorkspaceArchiveResp>("workspace_archive", { req });
  },
  /**
   * REAL: archives a managed copy under a fresh checkpoint and removes it; for an in-place workspace only stops managing the folder.
   */
  workspaceReclaim(req: WorkspaceReclaimReq): Promise<CommandResult<WorkspaceReclaimResp, IpcErrorDto | string>> {
    return call<WorkspaceReclaimResp>("workspace_reclaim", { req });
  },
  /**
   * REAL: removes a workspace and its recovery data; refused while a managed copy holds work that exists only here.
   */
  workspaceDeletePermanently(req: WorkspaceDeletePermanentlyReq): Promise<CommandResult<WorkspaceDeletePermanentlyResp, IpcErrorDto | string>> {
    return call<WorkspaceDeletePermanentlyResp>("workspace_delete_permanently", { req });
  },
  /**
   * REAL: makes an archived workspace active again, re-creating its files from the archive when they are gone.
   */
  workspaceRecover(req: WorkspaceRecoverReq): Promise<CommandResult<EmptyResp, IpcErrorDto | string>> {
    return call<EmptyResp>("workspace_recover", { req });
  },
  /**
   * REAL: the ids of a workspace's archive records, in byte order.
   */
  workspaceListArchives(req: WorkspaceListArchivesReq): Promise<CommandResult<WorkspaceListArchivesResp, IpcErrorDto | string>> {
    return call<WorkspaceListArchivesResp>("workspace_list_archives", { req });
  },
  /**
   * REAL: lists the stored Review packets, optionally of one workspace and of one exact stored status, as summaries.
   */
  reviewPacketList(req: ReviewPacketListReq): Promise<CommandResult<ReviewPacketListResp, IpcErrorDto | string>> {
    return call<ReviewPacketListResp>("review_packet_list", { req });
  },
  /**
   * REAL: the summary of one Review packet, or null with uiState "idle" for an unknown id.
   */
  reviewPacketGet(req: PacketReq): Promise<CommandResult<ReviewPacketGetResp, IpcErrorDto | string>> {
    return call<ReviewPacketGetResp>("review_packet_get", { req });
  },
  /**
   * REAL: applies every change group of the packet not applied yet; the request's group ids are ignored.
   */
  reviewPacketApply(req: ReviewPacketApplyReq): Promise<CommandResult<ReviewPacketApplyResp, IpcErrorDto | string>> {
    return call<ReviewPacketApplyResp>("review_packet_apply", { req });
  },
  /**
   * REAL: applies the named change groups of the packet; an empty selection is refused.
   */
  reviewPacketApplySelected(req: ReviewPacketApplyReq): Promise<CommandResult<ReviewPacketApplyResp, IpcErrorDto | string>> {
    return call<ReviewPacketApplyResp>("review_packet_apply_selected", { req });
  },
  /**
   * REAL: ends the packet without applying it, taking back the files of an earlier apply when nothing changed since.
   */
  reviewPacketDiscard(req: PacketReq): Promise<CommandResult<EmptyResp, IpcErrorDto | string>> {
    return call<EmptyResp>("review_packet_discard", { req });
  },
  /**
   * PENDING: reserved for packet lifecycle transitions; changes nothing and answers the packet id with status "draft".
   */
  reviewPacketTransition(req: ReviewPacketTransitionReq): Promise<CommandResult<ReviewPacketTransitionResp, IpcErrorDto | string>> {
    return call<ReviewPacketTransitionResp>("review_packet_transition", { req });
  },
  /**
   * REAL: names the workspace's current state, taking a fresh checkpoint first; repeating a label at the same checkpoint changes nothing.
   */
  versioningCreateSavePoint(req: VersioningSavePointReq): Promise<CommandResult<VersioningRefResp, IpcErrorDto | string>> {
    return call<VersioningRefResp>("versioning_create_save_point", { req });
  },
  /**
   * REAL: puts the managed tree back to a checkpoint after saving the present state as "Before restore ...".
   */
  versioningRestore(req: VersioningRestoreReq): Promise<CommandResult<EmptyResp, IpcErrorDto | string>> {
    return call<EmptyResp>("versioning_restore", { req });
  },
  versioningDiff(req: VersioningDiffReq): Promise<CommandResult<VersioningDiffResp, IpcErrorDto | string>> {
    return call<VersioningDiffResp>("versioning_diff", { req });
  },
  /**
   * REAL: answers the workspace's review grid, seeding the License portfolio grid on first use; held in memory only.
   */
  tabularCreateGrid(req: TabularCreateGridReq): Promise<CommandResult<TabularGridResp, IpcErrorDto | string>> {
    return call<TabularGridResp>("tabular_create_grid", { req });
  },
  /**
   * REAL: runs one column of a grid offline: its cells become running, except errored and stale ones.
   */
  tabularRunColumn(req: TabularRunColumnReq): Promise<CommandResult<TabularRunColumnResp, IpcErrorDto | string>> {
    return call<TabularRunColumnResp>("tabular_run_column", { req });
  },
  /**
   * REAL: confirms one cell against its cited source; the verdict word of the request is not read.
   */
  tabularConfirmCell(req: TabularCellReq): Promise<CommandResult<TabularGridResp, IpcErrorDto | string>> {
    return call<TabularGridResp>("tabular_confirm_cell", { req });
  },
  /**
   * REAL: records a verdict on one cell: confirm, correct (a cell with a value) or reject.
   */
  tabularSetVerdict(req: TabularCellReq): Promise<CommandResult<TabularGridResp, IpcErrorDto | string>> {
    return call<TabularGridResp>("tabular_set_verdict", { req });
  },
  /**
   *  REAL: probes the agent CLI, its sign-in file and the API-key variables (presence only);
   *  the login action opens the Claude Code login in a terminal first.
   */
  harnessAuthStatus(req: HarnessAuthStatusReq): Promise<CommandResult<HarnessAuthStatusResp, IpcErrorDto | string>> {
    return call<HarnessAuthStatusResp>("harness_auth_status", { req });
  },
  /**
   * REAL: reads the local session boundary; its axes stay separate.
   */
  authSessionBoundary(): Promise<CommandResult<AuthSessionBoundaryResp, IpcErrorDto | string>> {
    return call<AuthSessionBoundaryResp>("auth_session_boundary");
  },
  /**
   * REAL: the local discovery inventory: fixed candidates and service types; nothing is advertised, browsed or sent.
   */
  localDiscoverySidecar(): Promise<CommandResult<LocalDiscoverySidecarResp, IpcErrorDto | string>> {
    return call<LocalDiscoverySidecarResp>("local_discovery_sidecar");
  },
  /**
   *  REAL: opens ~/.claude/settings.json with the desktop's default application.
   */
  harnessOpenClaudeSettings(): Promise<CommandResult<EmptyResp, IpcErrorDto | string>> {
    return call<EmptyResp>("harness_open_claude_settings");
  },
  /**
   *  REAL: reads the local live-runtime preference mirrored from the Harnesses panel.
   */
  harnessGetLiveRuntime(): Promise<CommandResult<HarnessLiveRuntimeResp, IpcErrorDto | string>> {
    return call<HarnessLiveRuntimeResp>("harness_get_live_runtime");
  },
  /**
   *  REAL: updates the local live-runtime preference without requiring app restart.
   */
  harnessSetLiveRuntime(req: HarnessLiveRuntimeReq): Promise<CommandResult<HarnessLiveRuntimeResp, IpcErrorDto | string>> {
    return call<HarnessLiveRuntimeResp>("harness_set_live_runtime", { req });
  },
  /**
   *  REAL (AA-05): starts a controller-backed offline Claude Code run and returns
   *  the normalized worker roster row plus event channel metadata.
   */
  harnessStartRun(req: HarnessStartRunReq): Promise<CommandResult<HarnessStartRunResp, IpcErrorDto | string>> {
    return call<HarnessStartRunResp>("harness_start_run", { req });
  },
  /**
   *  REAL (AA-05): reads worker roster state from the live controller registry.
   */
  harnessListRuns(req: HarnessListRunsReq): Promise<CommandResult<HarnessListRunsResp, IpcErrorDto | string>> {
    return call<HarnessListRunsResp>("harness_list_runs", { req });
  },
  /**
   *  REAL (AA-05): interrupts an active controller-held run.
   */
  harnessCancelRun(req: HarnessCancelRunReq): Promise<CommandResult<HarnessCancelRunResp, IpcErrorDto | string>> {
    return call<HarnessCancelRunResp>("harness_cancel_run", { req });
  },
  /**
   * REAL: reads the updater state; an idle poll starts a waiting while-idle install.
   */
  updateStatus(): Promise<CommandResult<UpdateStatusResp, IpcErrorDto | string>> {
    return call<UpdateStatusResp>("update_status");
  },
  /**
   * REAL: starts the install flow now, or once no agent run is active; at most once per process unless it fails.
   */
  updateSubmitIntent(req: UpdateIntentReq): Promise<CommandResult<UpdateIntentResp, IpcErrorDto | string>> {
    return call<UpdateIntentResp>("update_submit_intent", { req });
  },
  /**
   * REAL: the Customize catalog's entries, optionally of one exact section; a given workspace id must be safe.
   */
  customizeCatalogList(req: CustomizeCatalogListReq): Promise<CommandResult<CustomizeCatalogListResp, IpcErrorDto | string>> {
    return call<CustomizeCatalogListResp>("customize_catalog_list", { req });
  },
  /**
   * REAL: one Customize catalog entry by its exact id.
   */
  customizeCatalogGet(req: CustomizeCatalogGetReq): Promise<CommandResult<CustomizeCatalogGetResp, IpcErrorDto | string>> {
    return call<CustomizeCatalogGetResp>("customize_catalog_get", { req });
  },
  /**
   * REAL: lists the published vandrels of the built-in registry as guided actions (title, goal, capabilities, outputs). The workspace id is not looked up.
   */
  vandrelRegistryList(req: VandrelRegistryListReq): Promise<CommandResult<VandrelRegistryListResp, IpcErrorDto | string>> {
    return call<VandrelRegistryListResp>("vandrel_registry_list", { req });
  },
  /**
   * REAL: the guided action of one vandrel version of the built-in registry; the id and version must match exactly.
   */
  vandrelRegistryGet(req: VandrelRegistryGetReq): Promise<CommandResult<VandrelRegistryGetResp, IpcErrorDto | string>> {
    return call<VandrelRegistryGetResp>("vandrel_registry_get", { req });
  },
  /**
   * REAL: runs the published transcript vandrel ("vandrel-transcript-to-stories" 1.0.0) in the workspace and stages its user stories as a Review packet that creates vandrel-runs/veska/user-stories.json when applied. The answer's checkpoint ids are the run plan's, not save points of the workspace.
   */
  vandrelRun(req: VandrelRunReq): Promise<CommandResult<VandrelRunResp, IpcErrorDto | string>> {
    return call<VandrelRunResp>("vandrel_run", { req });
  },
  /**
   * REAL: grounds the author's section texts into a local-only pleading draft: only citations of the committed source set for this workspace are kept, and what cannot be grounded becomes an open fact. Calls no model and stores nothing.
   */
  draftGenerate(req: DraftGenerateReq): Promise<CommandResult<DraftGenerationOutcomeDto, IpcErrorDto | string>> {
    return call<DraftGenerationOutcomeDto>("draft_generate", { req });
  },
  /**
   * REAL: checks a draft against the formal gates of the pleading skeleton and the confirmed filing context; export is allowed when no line blocks. Advisory only: export does not require it.
   */
  draftValidateForm(req: DraftValidateFormReq): Promise<CommandResult<FormReportDto, IpcErrorDto | string>> {
    return call<FormReportDto>("draft_validate_form", { req });
  },
  /**
   * REAL: exports a draft as a DOCX file (Base64 of a stored ZIP, the same bytes for the same draft). Writes nothing to the workspace and stages no Review packet.
   */
  draftExportDocx(req: DraftExportDocxReq): Promise<CommandResult<DraftExportDocxResp, IpcErrorDto | string>> {
    return call<DraftExportDocxResp>("draft_export_docx", { req });
  },
  /**
   * REAL: reads an edited DOCX of an exported draft, diffs its paragraphs against the export and stages the edited, added and removed paragraphs as a Review packet (each edited or added one needs a human check-off). Unchanged files stage nothing. Writes nothing to the workspace.
   */
  draftReimportDocx(req: DraftReimportDocxReq): Promise<CommandResult<DraftReimportDocxResp, IpcErrorDto | string>> {
    return call<DraftReimportDocxResp>("draft_reimport_docx", { req });
  },
  /**
   * REAL: matches the built-in fee invoices and payments per Verfahren by exact amount; a read-only proposal, nothing stored.
   */
  reconcilePayments(req: ReconcilePaymentsReq): Promise<CommandResult<ReconciliationGridDto, IpcErrorDto | string>> {
    return call<ReconciliationGridDto>("reconcile_payments", { req });
  },
  /**
   * REAL: lets the reconciliation grid leave as a staged Review packet, a CSV or a spreadsheet-compatible JSON download, only when every leave-grid count is 0; otherwise answers the counts.
   */
  reconciliationLeaveGrid(req: ReconciliationLeaveGridReq): Promise<CommandResult<LeaveGridOutcomeDto, IpcErrorDto | string>> {
    return call<LeaveGridOutcomeDto>("reconciliation_leave_grid", { req });
  },
  /**
   * REAL: shapes a vandrel candidate from the built-in interview transcript: segments, user stories, task proposals, open questions, feature candidates, the build brief and unsupported-assumption findings. A proposal only: nothing is stored.
   */
  studioCreateFromTranscript(req: StudioCreateFromTranscriptReq): Promise<CommandResult<StudioCreateFromTranscriptResp, IpcErrorDto | string>> {
    return call<StudioCreateFromTranscriptResp>("studio_create_from_transcript", { req });
  },
  /**
   * REAL: drafts a vandrel candidate from the interview's build brief on the agent self-serve path ("agent_self_serve"). A proposal only: nothing is stored.
   */
  studioDraftFromBuildBrief(req: StudioDraftFromBuildBriefReq): Promise<CommandResult<StudioDraftFromBuildBriefResp, IpcErrorDto | string>> {
    return call<StudioDraftFromBuildBriefResp>("studio_draft_from_build_brief", { req });
  },
  /**
   * REAL: proves that a dry run of the candidate may stage but never apply a Review packet, and answers the run id the publish expects with four checks. Nothing runs and nothing is stored.
   */
  studioDryRun(req: StudioDryRunReq): Promise<CommandResult<StudioDryRunResp, IpcErrorDto | string>> {
    return call<StudioDryRunResp>("studio_dry_run", { req });
  },
  /**
   * REAL: grades the candidate against the INVEST rubric and lists four adversarial findings. The grade is a badge only: it approves nothing and the publish stays blocked until a person signs off.
   */
  studioAdversarialCheck(req: StudioAdversarialCheckReq): Promise<CommandResult<StudioAdversarialCheckResp, IpcErrorDto | string>> {
    return call<StudioAdversarialCheckResp>("studio_adversarial_check", { req });
  },
  /**
   * REAL: stages a Review packet that creates personal-registry/vandrels/vandrel-transcript-to-stories.json when applied. Needs the dry-run id, the adversarial-check id ("studio-adversarial:" and the fixture id), the sign-off "human-signoff:local-reviewer", the grant "capability-grant:personal-registry" and a changelog.
   */
  studioPublishToPersonalRegistry(req: StudioPublishToPersonalRegistryReq): Promise<CommandResult<StudioPublishToPersonalRegistryResp, IpcErrorDto | string>> {
    return call<StudioPublishToPersonalRegistryResp>("studio_publish_to_personal_registry", { req });
  },
  /**
   * REAL: the sample teammate handoffs waiting for the workspace (the sample bundle waits for "workspace-f02").
   */
  handoffInboxList(req: HandoffInboxListReq): Promise<CommandResult<HandoffInboxListResp, IpcErrorDto | string>> {
    return call<HandoffInboxListResp>("handoff_inbox_list", { req });
  },
  /**
   * REAL: opens a sample handoff bundle and checks its manifest; decrypts and verifies nothing.
   */
  handoffOpen(req: HandoffOpenReq): Promise<CommandResult<HandoffOpenResp, IpcErrorDto | string>> {
    return call<HandoffOpenResp>("handoff_open", { req });
  },
  /**
   * REAL: accepts a sample handoff bundle and stages it as a Review packet without file changes on the workspace's current checkpoint; a packet already applied, partially applied or discarded is never overwritten.
   */
  handoffAccept(req: HandoffAcceptReq): Promise<CommandResult<HandoffAcceptResp, IpcErrorDto | string>> {
    return call<HandoffAcceptResp>("handoff_accept", { req });
  },
  /**
   * REAL: turns a sample handoff bundle down; nothing records it and the reason is not kept.
   */
  handoffReject(req: HandoffRejectReq): Promise<CommandResult<HandoffRejectResp, IpcErrorDto | string>> {
    return call<HandoffRejectResp>("handoff_reject", { req });
  },
  /**
   * PENDING: placeholder for sending a packet to a teammate: sends and stores nothing, answers a pending bundle id.
   */
  handoffSendForReview(req: HandoffSendForReviewReq): Promise<CommandResult<HandoffSendForReviewResp, IpcErrorDto | string>> {
    return call<HandoffSendForReviewResp>("handoff_send_for_review", { req });
  },
  /**
   * REAL: issues the sample pairing invitation for the workspace; nothing is stored and no network is used.
   */
  pairingBegin(req: PairingBeginReq): Promise<CommandResult<PairingBeginResp, IpcErrorDto | string>> {
    return call<PairingBeginResp>("pairing_begin", { req });
  },
  /**
   * REAL: approves the sample joining device with a role (reviewer or editor); the trust is answered, never stored.
   */
  pairingApprove(req: PairingApproveReq): Promise<CommandResult<PairingApproveResp, IpcErrorDto | string>> {
    return call<PairingApproveResp>("pairing_approve", { req });
  },
  /**
   * REAL: the devices waiting to pair with the workspace (the sample joiner, pending).
   */
  pairingStatus(req: PairingStatusReq): Promise<CommandResult<PairingStatusResp, IpcErrorDto | string>> {
    return call<PairingStatusResp>("pairing_status", { req });
  },
  /**
   * REAL: advisory presence of the sample teammates sharing the workspace's review channel; it authorises nothing.
   */
  presenceList(req: PresenceListReq): Promise<CommandResult<PresenceListResp, IpcErrorDto | string>> {
    return call<PresenceListResp>("presence_list", { req });
  },
  /**
   * REAL: recent teamwork events of the workspace as audit ids and one-line summaries (sample).
   */
  activityList(req: ActivityListReq): Promise<CommandResult<ActivityListResp, IpcErrorDto | string>> {
    return call<ActivityListResp>("activity_list", { req });
  },
  /**
   * REAL: stages a Review packet that installs the catalog pack, or updates it to its eligible offer (lifecycleAction "upgrade").
   */
  packageInstall(req: PackageReq): Promise<CommandResult<PackageResp, IpcErrorDto | string>> {
    return call<PackageResp>("package_install", { req });
  },
  packageVerify(req: PackageReq): Promise<CommandResult<PackageResp, IpcErrorDto | string>> {
    return call<PackageResp>("package_verify", { req });
  },
  /**
   * REAL: stages a Review packet that rolls the package back to its recorded rollback version.
   */
  packageRollback(req: PackageReq): Promise<CommandResult<PackageResp, IpcErrorDto | string>> {
    return call<PackageResp>("package_rollback", { req });
  },
  /**
   * REAL: every installed package of the workspace with its availability; seeds the workspace's installed state on first use.
   */
  customizeInstalledStateList(req: CustomizeInstalledStateListReq): Promise<CommandResult<CustomizeInstalledStateListResp, IpcErrorDto | string>> {
    return call<CustomizeInstalledStateListResp>("customize_installed_state_list", { req });
  },
  /**
   * REAL: records an offered update version as skipped and answers the package's new state.
   */
  packageUpdateSkip(req: PackageUpdateSkipReq): Promise<CommandResult<PackageUpdateSkipResp, IpcErrorDto | string>> {
    return call<PackageUpdateSkipResp>("package_update_skip", { req });
  },
};

function eventEntry<T>(name: string) {
  return {
    listen: (handler: EventCallback<T>): Promise<UnlistenFn> => listen<T>(name, handler),
    once: (handler: EventCallback<T>): Promise<UnlistenFn> => once<T>(name, handler),
    emit: (payload: T): Promise<void> => emit(name, payload),
  };
}

export const events = {
  workspaceRuntimeEvent: eventEntry<WorkspaceRuntimeEvent>("workspaceRuntimeEvent"),
};

export type WorkspaceRuntimeEvent = {
  kind: string;
  workspaceId: string | null;
  runId: string | null;
  detail: string;
};

export type ActivePrincipalCommandContextAuditResp = {
  policies: ActivePrincipalCommandPolicyDto[];
  uiState: UiStateDto;
};

export type ActivePrincipalCommandPolicyDto = {
  command: string;
  scope: ActivePrincipalCommandScopeDto;
  minimumWorkspaceRole: string | null;
};

export type ActivePrincipalCommandScopeDto = "global" | "activePrincipalScoped" | "teamAccountScoped" | "ownerAdminScoped" | "developerAdminScoped";

export type UiStateDto = "idle" | "loading" | "running" | "success" | "needsReview" | "conflict" | "stale" | "forbidden" | "error";

export type IpcErrorDto =
  | { kind: "notFound" }
  | { kind: "forbidden" }
  | { kind: "gateBlocked" }
  | { kind: "draftGeneration"; message: DraftGenerationErrorDto }
  | { kind: "conflict" }
  | { kind: "baseMoved" }
  | { kind: "stale" }
  | { kind: "internal"; message: string };

export type DraftGenerationErrorDto =
  | { kind: "unsupportedTaskType"; value: string }
  | { kind: "missingSections" }
  | { kind: "missingModelId" }
  | { kind: "unknownSectionSpec"; value: string };

export type WorkspaceListResp = {
  workspaces: WorkspaceDto[];
  uiState: UiStateDto;
};

export type WorkspaceDto = {
  workspaceId: string;
  displayName: string;
  state: string;
  managedPath: string;
  initialCheckpointId: string;
  sourceMode: WorkspaceSourceModeDto;
  problem?: string | null;
};

export type WorkspaceSourceModeDto = "copy-in" | "reference-in-place";

export type WorkspaceGetReq = {
  workspaceId: string;
};

export type WorkspaceGetResp = {
  workspace: WorkspaceDto | null;
  uiState: UiStateDto;
};

export type WorkspaceCreateReq = {
  workspaceId: string;
  displayName: string;
  sourcePath: string;
  sourceMode?: WorkspaceSourceModeDto | null;
};

export type WorkspaceCreateResp = {
  workspace: WorkspaceDto;
  uiState: UiStateDto;
};

export type WorkspaceCreateQuickStartReq = {
  workspaceId: string;
  displayName: string;
  parentPath: string;
  template: WorkspaceQuickStartTemplateDto;
};

export type WorkspaceQuickStartTemplateDto = "empty" | "nextjs" | "gstack";

export type WorkspaceStartFromListResp = {
  candidates: WorkspaceStartFromCandidateDto[];
  uiState: UiStateDto;
};

export type WorkspaceStartFromCandidateDto = {
  id: string;
  kind: WorkspaceStartFromKindDto;
  available: boolean;
};

export type WorkspaceStartFromKindDto = "quick-start-template" | "existing-folder";

export type WorkspaceAdoptionPreviewReq = {
  sourcePath: string;
  sourceMode: WorkspaceSourceModeDto;
};

export type WorkspaceAdoptionPreviewResp = {
  decision: WorkspaceAdoptionDecisionDto;
  blockedReason: WorkspaceAdoptionBlockedReasonDto | null;
  isGit: boolean;
  hasWorkspaceMarker: boolean;
  quarantinedConnectionCount: number;
  reopenWorkspaceId: string | null;
  reopenDisplayName: string | null;
  uiState: UiStateDto;
};

export type WorkspaceAdoptionDecisionDto = "ready-safe-copy" | "ready-use-in-place" | "reopen" | "blocked";

export type WorkspaceAdoptionBlockedReasonDto = "dirty-worktree" | "detached-head" | "unborn-head" | "operation-in-progress";

export type WorkspaceAdoptReq = {
  workspaceId: string;
  displayName: string;
  sourcePath: string;
  sourceMode: WorkspaceSourceModeDto;
  reopen?: WorkspaceReopenResolutionDto | null;
};

export type WorkspaceReopenResolutionDto = "open-existing" | "duplicate-as-new";

export type WorkspaceAdoptResp = {
  workspace: WorkspaceDto;
  outcome: WorkspaceAdoptOutcomeDto;
  uiState: UiStateDto;
};

export type WorkspaceAdoptOutcomeDto = "created-safe-copy" | "adopted-in-place" | "reopened";

export type RaMicroImportReq = {
  workspaceId: string;
  displayName: string;
  sourcePath: string;
  sourceKind: RaMicroImportSourceKindDto;
  dryRun: boolean | null;
};

export type RaMicroImportSourceKindDto = "folder" | "zip";

export type RaMicroImportResp = {
  workspace: WorkspaceDto;
  sourceSystem: string;
  sourceKind: RaMicroImportSourceKindDto;
  importBatchId: string;
  documentCount: number;
  skippedCount: number;
  firstCheckpointId: string;
  entries: RaMicroImportEntryDto[];
  uiState: UiStateDto;
};

export type RaMicroImportEntryDto = {
  originalPath: string;
  importedPath: string | null;
  status: string;
  reason: string | null;
  byteLength: number;
  contentHash: string | null;
};

export type MatterMetadataCandidateReq = {
  candidateId: string | null;
  importBatchId: string | null;
  sourcePaths: string[];
  filenameHints: string[];
  stageReviewPacket: boolean | null;
};

export type MatterMetadataCandidateResp = {
  candidate: MatterMetadataCandidateDto;
  stagedReviewPacket: MatterMetadataReviewStageDto | null;
  uiState: UiStateDto;
};

export type MatterMetadataCandidateDto = {
  candidateId: string;
  fields: MatterMetadataFieldCandidateDto[];
  gaps: MatterMetadataGapDto[];
  proposalOnly: boolean;
  canonicalWriteAttempted: boolean;
  reviewPacketRequired: boolean;
};

export type MatterMetadataFieldCandidateDto = {
  field: MatterMetadataFieldDto;
  value: string;
  confidence: MatterMetadataConfidenceDto;
  editable: boolean;
  source: MatterMetadataSourceRefDto;
};

export type MatterMetadataFieldDto = "sachbearbeiter" | "aktennummer" | "aktenkurzbezeichnung" | "geschaeftszeichen" | "party" | "court" | "date";

export type MatterMetadataConfidenceDto = "high" | "medium" | "low";

export type MatterMetadataSourceRefDto = {
  kind: MatterMetadataSourceKindDto;
  sourcePath: string;
  segmentText: string;
};

export type MatterMetadataSourceKindDto = "pathSegment" | "filename";

export type MatterMetadataGapDto = {
  field: MatterMetadataFieldDto | null;
  kind: MatterMetadataGapKindDto;
  message: string;
  editable: boolean;
  source: MatterMetadataSourceRefDto | null;
};

export type MatterMetadataGapKindDto = "missingPathShape" | "missingField" | "conflictingHighConfidenceValues";

export type MatterMetadataReviewStageDto = {
  candidateId: string;
  stagedPacketId: string | null;
  proposalOnly: boolean;
  canonicalWriteAttempted: boolean;
  applyRequired: boolean;
};

export type WorkspaceFileTreeReq = {
  workspaceId: string;
  maxDepth: number | null;
  maxEntries: number | null;
};

export type WorkspaceFileTreeResp = {
  root: FileTreeNodeDto;
  truncated: boolean;
  uiState: UiStateDto;
};

export type FileTreeNodeDto = {
  name: string;
  path: string;
  kind: FileTreeNodeKindDto;
  children: FileTreeNodeDto[];
};

export type FileTreeNodeKindDto = "directory" | "file";

export type WorkspaceReadFileReq = {
  workspaceId: string;
  path: string;
};

export type WorkspaceReadFileResp = {
  path: string;
  name: string;
  kind: WorkspaceReadFileKindDto;
  text: string | null;
  sizeBytes: number;
  truncated: boolean;
  uiState: UiStateDto;
};

export type WorkspaceReadFileKindDto = "text" | "binary";

export type WorkspaceRevealPathReq = {
  workspaceId: string;
  path: string;
};

export type EmptyResp = {
  uiState: UiStateDto;
};

export type WorkspaceOpenExternalReq = {
  workspaceId: string;
  app: string;
};

export type WorkspaceArchiveReq = {
  workspaceId: string;
  label: string | null;
};

export type WorkspaceArchiveResp = {
  archiveId: string;
  warnings: ArchiveWarningDto[];
  uiState: UiStateDto;
};

/**
 * A non-blocking close-out warning in plain-language terms: a heads-up that the user may proceed past. Its variants are uncaptured changes, not finished and unpushed work.
 */
export type ArchiveWarningDto = "uncapturedChanges" | "notFinished" | "unpushedWork";

export type WorkspaceReclaimReq = {
  workspaceId: string;
  label: string | null;
};

export type WorkspaceReclaimResp = {
  archiveId: string;
  warnings: ArchiveWarningDto[];
  uiState: UiStateDto;
};

export type WorkspaceDeletePermanentlyReq = {
  workspaceId: string;
};

export type WorkspaceDeletePermanentlyResp = {
  warnings: ArchiveWarningDto[];
  uiState: UiStateDto;
};

export type WorkspaceRecoverReq = {
  workspaceId: string;
};

export type WorkspaceListArchivesReq = {
  workspaceId: string;
};

export type WorkspaceListArchivesResp = {
  archiveIds: string[];
  uiState: UiStateDto;
};

export type ReviewPacketListReq = {
  unitOfWork: string | null;
  status: string | null;
};

export type ReviewPacketListResp = {
  packets: ReviewPacketSummaryDto[];
  uiState: UiStateDto;
};

export type ReviewPacketSummaryDto = {
  packetId: string;
  status: string;
  sourceKind: string;
  workspaceId: string;
  baseCheckpointId: string;
  currentCheckpointId: string | null;
  stale: boolean;
  applyBlockedReason: string | null;
  applyBlockedCode: string | null;
  appliedGroupIds: string[];
  groupedChanges: ReviewPacketChangeGroupDto[];
  checks: ReviewPacketCheckDto[];
  conflicts: ReviewPacketConflictDto[];
  fileDiffs: ReviewPacketFileDiffDto[];
};

export type ReviewPacketChangeGroupDto = {
  groupId: string;
  title: string;
  summary: string;
  changeCount: number;
  targets: string[];
};

export type ReviewPacketCheckDto = {
  name: string;
  status: string;
  detail: string;
  requiresCheckoff: boolean;
};

export type ReviewPacketConflictDto = {
  conflictId: string;
  classLabel: string;
  path: string;
  resolved: boolean;
  choicesCount: number;
};

export type ReviewPacketFileDiffDto = {
  path: string;
  groupIds: string[];
  hunks: ReviewPacketHunkDto[];
};

export type ReviewPacketHunkDto = {
  oldStart: number;
  oldLen: number;
  newStart: number;
  newLen: number;
  oldExists: boolean;
  newExists: boolean;
  oldText: string;
  newText: string;
};

export type PacketReq = {
  packetId: string;
};

export type ReviewPacketGetResp = {
  packet: ReviewPacketSummaryDto | null;
  uiState: UiStateDto;
};

export type ReviewPacketApplyReq = {
  packetId: string;
  groupIds: string[];
};

export type ReviewPacketApplyResp = {
  packetId: string;
  appliedGroupIds: string[];
  uiState: UiStateDto;
};

export type ReviewPacketTransitionReq = {
  packetId: string;
  action: string;
};

export type ReviewPacketTransitionResp = {
  packetId: string;
  status: string;
  uiState: UiStateDto;
};

export type VersioningSavePointReq = {
  workspaceId: string;
  label: string;
};

export type VersioningRefResp = {
  refId: string;
  uiState: UiStateDto;
};

export type VersioningRestoreReq = {
  workspaceId: string;
  checkpointId: string;
};

export type VersioningDiffReq = {
  workspaceId: string;
  fromRef: string;
  toRef: string;
};

export type VersioningDiffResp = {
  changedPaths: string[];
  files: ReviewPacketFileDiffDto[];
  uiState: UiStateDto;
};

export type TabularCreateGridReq = {
  workspaceId: string;
  title: string;
};

export type TabularGridResp = {
  gridId: string;
  grid: TabularReviewGridDto;
  uiState: UiStateDto;
};

export type TabularReviewGridDto = {
  gridId: string;
  workspaceId: string;
  title: string;
  subtitle: string;
  gate: TabularGateDto;
  columns: TabularColumnDto[];
  rows: TabularRowDto[];
  templates: TabularTemplateDto[];
  observations: TabularObservationDto[];
};

export type TabularGateDto = {
  confirmedCritical: number;
  totalCritical: number;
  exportReady: boolean;
  blockedReasons: string[];
};

export type TabularColumnDto = {
  columnId: string;
  label: string;
  answerType: string;
  criticality: string;
};

export type TabularRowDto = {
  rowId: string;
  documentId: string;
  documentName: string;
  sourceHash: string;
  sourceHashCurrent: boolean;
  cells: TabularCellDto[];
};

export type TabularCellDto = {
  rowId: string;
  columnId: string;
  value: string | null;
  citationId: string | null;
  surenessLabel: string;
  runState: string;
  gateStatus: string;
  criticality: string;
  sourceHashCurrent: boolean;
  quote: string | null;
  locator: string | null;
  reasoning: string;
};

export type TabularTemplateDto = {
  templateId: string;
  name: string;
  columnCount: number;
};

export type TabularObservationDto = {
  observationId: string;
  label: string;
  detail: string;
  rowId: string;
  columnId: string;
  citationId: string;
};

export type TabularRunColumnReq = {
  gridId: string;
  columnId: string;
};

export type TabularRunColumnResp = {
  runId: string;
  grid: TabularReviewGridDto;
  uiState: UiStateDto;
};

export type TabularCellReq = {
  gridId: string;
  rowId: string;
  columnId: string;
  verdict: string;
};

export type HarnessAuthStatusReq = {
  harnessId: string;
  action: HarnessAuthActionDto;
  executablePath: string | null;
};

export type HarnessAuthActionDto = "probe" | "login";

export type HarnessAuthStatusResp = {
  harnessId: string;
  provider: HarnessAuthProviderDto;
  cliInstalled: boolean;
  cliVersion: string | null;
  executablePath: string;
  apiKeyPresent: boolean;
  subscriptionLoginPresent: boolean;
  planLabel: string | null;
  orgLabel: string | null;
  accountLabel: string | null;
  accountName: string | null;
  accountAvatar: string | null;
  settingsPath: string;
  settingsExists: boolean;
  liveOptIn: boolean;
  liveReady: boolean;
  loginLaunched: boolean;
  status: HarnessAuthStateDto;
  detail: string;
  uiState: UiStateDto;
};

export type HarnessAuthProviderDto = "anthropic" | "unknown";

export type HarnessAuthStateDto = "connected" | "needsLogin" | "unavailable" | "unsupported" | "error";

export type AuthSessionBoundaryResp = {
  localActivePrincipal: AuthLocalActivePrincipalDto | null;
  productSession: AuthProductSessionDto;
  customerIdentity: AuthCustomerIdentityDto;
  providerConnection: AuthProviderConnectionDto;
  runtimeReadiness: AuthRuntimeReadinessStateDto;
  productSessionGrantsLocalIdentity: boolean;
  productSessionGrantsCustomerMembership: boolean;
  productSessionGrantsServerAdmission: boolean;
  productSessionGrantsOwnerOrAdmin: boolean;
  productSessionGrantsProviderReadiness: boolean;
  productSessionGrantsApplyAuthority: boolean;
  uiState: UiStateDto;
};

export type AuthLocalActivePrincipalDto = {
  localUserId: string;
  activeSessionRef: string;
  displayLabel: string;
};

export type AuthProductSessionDto = {
  state: AuthProductSessionStateDto;
  accountRef: string | null;
  hostedTokenRef: string | null;
};

export type AuthProductSessionStateDto = "signedOut" | "signedIn" | "unavailable";

export type AuthCustomerIdentityDto = {
  workspaceId: string | null;
  tenantId: string | null;
  serverAccountRef: string | null;
  serverAdmitted: boolean;
};

export type AuthProviderConnectionDto = {
  providerRef: string | null;
  credentialRef: string | null;
  connected: boolean;
};

export type AuthRuntimeReadinessStateDto = "ready" | "degraded" | "blocked";

export type LocalDiscoverySidecarResp = {
  profile: LocalDiscoverySidecarProfileDto;
  serviceTypes: string[];
  records: LocalDiscoveryRecordDto[];
  rawPortScanPermitted: boolean;
  arbitrarySubnetScanPermitted: boolean;
  preTrustSensitiveMetadataPermitted: boolean;
  noEgressByDefault: boolean;
  pairingCopy: string;
  uiState: UiStateDto;
};

export type LocalDiscoverySidecarProfileDto = {
  localUserId: string;
  deviceId: string;
  deviceLabel: string;
};

export type LocalDiscoveryRecordDto = {
  candidateId: string;
  serviceKind: LocalDiscoveryServiceKindDto;
  serviceType: string;
  instanceName: string;
  hostLabel: string;
  port: number;
  trustState: LocalDiscoveryTrustStateDto;
  pairingHandoff: LocalDiscoveryPairingHandoffDto;
  safeCapabilityLabels: string[];
  healthLabel: string;
  keyFingerprintHint: string | null;
};

export type LocalDiscoveryServiceKindDto = "candidateServer" | "candidateClient" | "serverHealth";

export type LocalDiscoveryTrustStateDto = "untrustedCandidate" | "pairingRequired" | "trustedPaired";

export type LocalDiscoveryPairingHandoffDto = "none" | "inviteCodeRequired" | "qrRequired" | "pinnedServerKeyRequired";

export type HarnessLiveRuntimeResp = {
  enabled: boolean;
  uiState: UiStateDto;
};

export type HarnessLiveRuntimeReq = {
  enabled: boolean;
};

export type HarnessStartRunReq = {
  workspaceId: string;
  harnessId: string;
  modelId: string;
  runMode: string;
  effort: string;
  ultracodeEnabled: boolean;
  promptRef: string;
  threadId: string | null;
};

export type HarnessStartRunResp = {
  runId: string;
  eventChannel: string | null;
  run: WorkerRunDto;
  runs: WorkerRunDto[];
  uiState: UiStateDto;
};

export type WorkerRunDto = {
  workspaceId: string;
  harnessId: string;
  modelId: string;
  runMode: string;
  effort: string;
  threadId: string;
  runId: string;
  title: string;
  state: RunStateDto;
  active: boolean;
  startedAtMs: number;
  liveRuntime: boolean;
  eventChannel: string;
  events: HarnessRunEventDto[];
  closeout: HarnessCloseoutDto | null;
};

export type RunStateDto = "created" | "inProgress" | "waitingForApproval" | "completed" | "interrupted" | "failed" | "noChanges";

export type HarnessRunEventDto = {
  runId: string;
  sequence: number;
  kind: string;
  detail: string;
};

export type HarnessCloseoutDto = {
  summary: string;
  resultText: string | null;
  durationMs: number;
  costMicroUsd: string | null;
  reviewPacketId: string | null;
};

export type HarnessListRunsReq = {
  workspaceId: string | null;
};

export type HarnessListRunsResp = {
  runs: WorkerRunDto[];
  uiState: UiStateDto;
};

export type HarnessCancelRunReq = {
  runId: string;
};

export type HarnessCancelRunResp = {
  run: WorkerRunDto;
  runs: WorkerRunDto[];
  uiState: UiStateDto;
};

export type UpdateStatusResp = {
  available: UpdateAvailableDto | null;
  pendingIntent: UpdateIntentDto | null;
  flowStarted: boolean;
  activeRuns: boolean;
  liveUpdaterEnabled: boolean;
  uiState: UiStateDto;
};

export type UpdateAvailableDto = {
  version: string;
  title: string;
  summary: string;
  changes: string[];
  offlineOnly: boolean;
};

export type UpdateIntentDto = "now" | "whileIdle";

export type UpdateIntentReq = {
  intent: UpdateIntentDto;
};

export type UpdateIntentResp = {
  intent: UpdateIntentDto;
  outcome: UpdateIntentOutcomeDto;
  status: UpdateStatusResp;
  uiState: UiStateDto;
};

export type UpdateIntentOutcomeDto = "pendingIdle" | "startedOffline" | "nothingToInstall";

export type CustomizeCatalogListReq = {
  workspaceId: string | null;
  section: string | null;
};

export type CustomizeCatalogListResp = {
  entries: CustomizeCatalogEntryDto[];
  uiState: UiStateDto;
};

export type CustomizeCatalogEntryDto = {
  id: string;
  kind: string;
  section: string;
  title: string;
  subtitle: string;
  publisher: string;
  status: string;
  summary: string;
  examples: string[];
  capabilities: string[];
  related: string[];
  channel: string;
  sourceLabel: string;
  primarySurface: string;
  badges: string[];
  canonicalRef: CustomizeCatalogRefDto;
  provenance: CustomizeCatalogProvenanceDto;
  guards: CustomizeCatalogGuardDto[];
};

export type CustomizeCatalogRefDto = {
  refType: string;
  fields: CustomizeCatalogRefFieldDto[];
};

export type CustomizeCatalogRefFieldDto = {
  key: string;
  value: string;
};

export type CustomizeCatalogProvenanceDto = {
  source: string;
  decisions: string[];
};

export type CustomizeCatalogGuardDto = {
  key: string;
  value: boolean;
};

export type CustomizeCatalogGetReq = {
  id: string;
};

export type CustomizeCatalogGetResp = {
  entry: CustomizeCatalogEntryDto;
  uiState: UiStateDto;
};

export type VandrelRegistryListReq = {
  workspaceId: string;
};

export type VandrelRegistryListResp = {
  actions: GuidedVandrelActionDto[];
  uiState: UiStateDto;
};

export type GuidedVandrelActionDto = {
  vandrel: VandrelVersionRefDto;
  title: string;
  goal: string;
  capabilityLabels: string[];
  outputNames: string[];
};

export type VandrelVersionRefDto = {
  vandrelId: string;
  version: SemverDto;
};

export type SemverDto = {
  major: number;
  minor: number;
  patch: number;
};

export type VandrelRegistryGetReq = {
  vandrel: VandrelVersionRefDto;
};

export type VandrelRegistryGetResp = {
  action: GuidedVandrelActionDto;
  uiState: UiStateDto;
};

export type VandrelRunReq = {
  workspaceId: string;
  vandrel: VandrelVersionRefDto;
  runId: string | null;
};

export type VandrelRunResp = {
  runId: string;
  vandrel: VandrelVersionRefDto;
  state: string;
  outputNames: string[];
  reviewPacketId: string;
  checkpointBeforeId: string | null;
  checkpointAfterId: string | null;
  uiState: UiStateDto;
};

export type DraftGenerateReq = {
  workspaceId: string;
  request: DraftGenerationRequestDto;
};

export type DraftGenerationRequestDto = {
  taskType: string;
  vandrelId: string;
  vandrelVersion: string;
  promptVersion: string;
  modelId: string;
  createdAtUnixMillis: number;
  sourceChunks: DraftSourceChunkDto[];
  sourceDocuments: DraftSourceDocumentDto[];
  sections: DraftSectionInputDto[];
};

export type DraftSourceChunkDto = {
  citationId: string;
  workspaceId: string;
  contentHash: string;
};

export type DraftSourceDocumentDto = {
  documentId: string;
  contentHash: string;
};

export type DraftSectionInputDto = {
  sectionId: string;
  text: string;
  requirement: string;
  requestedCitations: string[];
  containsUncitedStatuteClaim: boolean;
};

export type DraftGenerationOutcomeDto = {
  artifact: DraftArtifactDto;
  sourceHashChecks: DraftSourceHashCheckDto[];
  auditEvent: DraftGenerationAuditEventDto;
  reviewPacketRequired: boolean;
  canonicalWriteAttempted: boolean;
  localOnly: boolean;
  uiState: UiStateDto;
};

export type DraftArtifactDto = {
  artifactId: string;
  workspaceId: string;
  sections: DraftSectionDto[];
  openFacts: OpenFactDto[];
  provenance: DraftProvenanceDto;
  reviewPacketRequired: boolean;
  canonicalWriteAttempted: boolean;
  localOnly: boolean;
};

export type DraftSectionDto = {
  sectionId: string;
  text: string;
  citations: string[];
  requirement: string;
  state: DraftSectionStateDto;
};

export type DraftSectionStateDto = "generated" | "edited" | "accepted";

export type OpenFactDto = {
  sectionId: string;
  reason: OpenFactReasonDto;
  droppedCitations: string[];
  missingSlots: string[];
};

export type OpenFactReasonDto = "droppedOutOfScopeCitation" | "uncitedStatuteClaim" | "unfilledPlaceholderSlot";

export type DraftProvenanceDto = {
  vandrelId: string;
  vandrelVersion: string;
  promptVersion: string;
  modelId: string;
};

export type DraftSourceHashCheckDto = {
  documentId: string;
  beforeHash: string;
  afterHash: string;
};

export type DraftGenerationAuditEventDto = {
  auditRef: string;
  atUnixMillis: number;
  provenance: DraftProvenanceDto;
  gateResults: string[];
  egressAttempted: boolean;
};

export type DraftValidateFormReq = {
  workspaceId: string;
  artifact: DraftArtifactDto;
  context: FormValidationContextDto;
};

export type FormValidationContextDto = {
  efilingReady: boolean;
  kschgDeadlineChecked: boolean;
  arbggCostRuleChecked: boolean;
  criticalOutputs: CriticalOutputCheckDto[];
};

export type CriticalOutputCheckDto = {
  itemId: string;
  kind: CriticalOutputKindDto;
  provenanceAnchor: string | null;
  modelSureness: number | null;
  humanChecked: boolean;
};

export type CriticalOutputKindDto = "text" | "date" | "currency";

export type FormReportDto = {
  items: FormReportItemDto[];
  exportAllowed: boolean;
  uiState: UiStateDto;
};

export type FormReportItemDto = {
  gateId: string;
  severity: FormSeverityDto;
  slot: string | null;
  message: string;
};

export type FormSeverityDto = "block" | "warn" | "info";

export type DraftExportDocxReq = {
  workspaceId: string;
  artifact: DraftArtifactDto;
};

export type DraftExportDocxResp = {
  docxBase64: string;
  parts: DraftDocxPartDto[];
  localOnly: boolean;
  canonicalWriteAttempted: boolean;
  reviewPacketRequired: boolean;
  uiState: UiStateDto;
};

export type DraftDocxPartDto = {
  path: string;
  byteLength: number;
};

export type DraftReimportDocxReq = {
  workspaceId: string;
  artifact: DraftArtifactDto;
  docxBase64: string;
};

export type DraftReimportDocxResp = {
  diff: DraftReimportDiffDto;
  stagedPacketId: string;
  uiState: UiStateDto;
};

export type DraftReimportDiffDto = {
  changes: ParagraphChangeDto[];
  unchanged: number;
  edited: number;
  added: number;
  removed: number;
  gapCount: number;
  localOnly: boolean;
  canonicalWriteAttempted: boolean;
};

export type ParagraphChangeDto = {
  kind: ParagraphChangeKindDto;
  exportedText: string | null;
  importedText: string | null;
  exportedSectionId: string | null;
  carriedCitations: string[];
  keepsOpenFacts: boolean;
  reanchorGap: boolean;
};

export type ParagraphChangeKindDto = "unchanged" | "edited" | "added" | "removed";

export type ReconcilePaymentsReq = {
  workspaceId: string;
};

export type ReconciliationGridDto = {
  verfahren: VerfahrenReconciliationDto[];
  unmatchedPayments: UnmatchedPaymentDto[];
  readOnly: boolean;
  systemOfRecord: boolean;
  autoConfirmed: boolean;
  uiState: UiStateDto;
};

export type VerfahrenReconciliationDto = {
  verfahrenId: string;
  rows: ReconciliationRowDto[];
};

export type ReconciliationRowDto = {
  geschaeftszeichen: ReconciliationCellDto;
  rechnungsdatum: ReconciliationCellDto;
  betrag: ReconciliationCellDto;
  zahlungseingang: ReconciliationMatchOutcomeDto;
  issued: boolean;
  paidProposed: boolean;
};

export type ReconciliationCellDto = {
  value: ReconciliationCellValueDto;
  provenance: ReconciliationProvenanceDto;
  criticality: ReconciliationCriticalityDto;
};

export type ReconciliationCellValueDto =
  | { "text": string }
  | { "enum": string }
  | { "date": string }
  | { "currency": { amountMinor: string; currencyCode: string; } }
  | { "boolean": boolean }
  | { "list": ReconciliationCellValueDto[] };

export type ReconciliationProvenanceDto = {
  citation: string;
  locator: string;
};

export type ReconciliationCriticalityDto = "informational" | "material" | "critical";

export type ReconciliationMatchOutcomeDto =
  | { "matchProposed": { eingangsdatum: string; betrag: MoneyDto; provenance: ReconciliationProvenanceDto; } }
  | "openProposed"
  | { "gap": { reason: ReconciliationGapReasonDto; } };

export type MoneyDto = {
  amountMinor: string;
  currencyCode: string;
};

export type ReconciliationGapReasonDto = "ambiguousCandidates";

export type UnmatchedPaymentDto = {
  verfahrenId: string | null;
  eingangsdatum: string;
  betrag: MoneyDto;
  provenance: ReconciliationProvenanceDto;
};

export type ReconciliationLeaveGridReq = {
  workspaceId: string;
  target: LeaveGridTargetDto;
};

export type LeaveGridTargetDto = "reviewPacket" | "csvDownload" | "xlsxDownload";

export type LeaveGridOutcomeDto = {
  target: LeaveGridTargetDto;
  grid: ReconciliationGridDto;
  report: LeaveGridReportDto;
  gateClear: boolean;
  stagedPacketId: string | null;
  download: LeaveGridDownloadDto | null;
  localOnly: boolean;
  canonicalWriteAttempted: boolean;
  applyTokenMinted: boolean;
  uiState: UiStateDto;
};

export type LeaveGridReportDto = {
  unconfirmedCritical: number;
  unconfirmedIncludedMaterial: number;
  staleOrError: number;
  sourceMismatch: number;
  clear: boolean;
};

export type LeaveGridDownloadDto = {
  filename: string;
  contentType: string;
  format: string;
  bytesBase64: string;
};

export type StudioCreateFromTranscriptReq = {
  workspaceId: string;
  transcriptArtifactId: string | null;
};

export type StudioCreateFromTranscriptResp = {
  candidate: StudioTranscriptCandidateDto;
  uiState: UiStateDto;
};

export type StudioTranscriptCandidateDto = {
  workspaceId: string;
  candidateId: string;
  fixtureId: string;
  sourceArtifactId: string;
  sourceName: string;
  sourceKind: string;
  durationMinutes: number;
  contentHash: string;
  retentionClass: string;
  egress: string;
  mutationPolicy: string;
  scopedGrant: string;
  reviewPacketRequiredOnAccept: boolean;
  transcriptSegments: StudioTranscriptSegmentDto[];
  userStories: StudioUserStoryCandidateDto[];
  taskProposals: StudioTaskProposalDto[];
  openQuestions: StudioOpenQuestionDto[];
  featureCandidates: StudioFeatureCandidateDto[];
  buildBrief: StudioBuildBriefDto;
  unsupportedAssumptionFindings: StudioUnsupportedAssumptionFindingDto[];
  provenanceRefs: string[];
};

export type StudioTranscriptSegmentDto = {
  id: string;
  start: string;
  speaker: string;
  text: string;
};

export type StudioUserStoryCandidateDto = {
  id: string;
  title: string;
  actor: string;
  goal: string;
  benefit: string;
  workflowArea: string;
  criticality: string;
  confidence: string;
  evidenceSegmentIds: string[];
  openQuestionIds: string[];
};

export type StudioTaskProposalDto = {
  id: string;
  title: string;
  state: string;
  targetSurface: string;
  evidenceSegmentIds: string[];
  createsCanonicalTask: boolean;
};

export type StudioOpenQuestionDto = {
  id: string;
  question: string;
  blocks: string[];
  reason: string;
  status: string;
  buildBriefField: string;
  answerOptions: string[];
  evidenceSegmentIds: string[];
};

export type StudioFeatureCandidateDto = {
  id: string;
  title: string;
  sourceStoryIds: string[];
  impact: number;
  effort: number;
  confidence: number;
  frequency: number;
  risk: number;
  priorityHint: number;
  recommendedRank: number;
  why: string;
  evidenceSegmentIds: string[];
  openQuestionIds: string[];
};

export type StudioBuildBriefDto = {
  id: string;
  status: string;
  selectedCandidateId: string;
  targetPath: string;
  sourceStoryIds: string[];
  linkedEvidenceSegmentIds: string[];
  answeredOpenQuestions: StudioBuildBriefAnswerDto[];
  handoffBundle: StudioBuildBriefHandoffBundleDto;
};

export type StudioBuildBriefAnswerDto = {
  questionId: string;
  buildBriefField: string;
  answer: string;
};

export type StudioBuildBriefHandoffBundleDto = {
  schemaVersion: string;
  bundleId: string;
  audience: string;
  encrypted: boolean;
  reviewPacketRequiredOnReturn: boolean;
  provenanceRefs: string[];
};

export type StudioUnsupportedAssumptionFindingDto = {
  id: string;
  claim: string;
  finding: string;
  evidenceSegmentIds: string[];
};

export type StudioDraftFromBuildBriefReq = {
  workspaceId: string;
  buildBriefId: string;
  authoringPath: string;
};

export type StudioDraftFromBuildBriefResp = {
  draft: StudioBuildBriefDraftDto;
  uiState: UiStateDto;
};

export type StudioBuildBriefDraftDto = {
  workspaceId: string;
  candidateId: string;
  buildBriefId: string;
  selectedFeatureCandidateId: string;
  title: string;
  goal: string;
  authoringPath: string;
  owner: string;
  draftVersion: string;
  mutationPolicy: string;
  sourceStoryIds: string[];
  evidenceSegmentIds: string[];
  answeredQuestionIds: string[];
  inputNames: string[];
  stepTitles: string[];
  capabilityLabels: string[];
  outputNames: string[];
  dryRunRequired: boolean;
  adversarialCheckRequired: boolean;
  humanSignoffRequired: boolean;
  reviewPacketRequiredOnAccept: boolean;
};

export type StudioDryRunReq = {
  workspaceId: string;
  candidateId: string;
};

export type StudioDryRunResp = {
  candidateId: string;
  runId: string;
  mode: string;
  packetPolicy: StudioPacketPolicyDto;
  checks: StudioCheckDto[];
  mutationSummary: string;
  publishBlocked: boolean;
  guardRef: string | null;
  uiState: UiStateDto;
};

export type StudioPacketPolicyDto = {
  mayEmitReviewPacket: boolean;
  mayApplyReviewPacket: boolean;
};

export type StudioCheckDto = {
  id: string;
  label: string;
  status: string;
  detail: string;
  evidenceRefs: string[];
};

export type StudioAdversarialCheckReq = {
  workspaceId: string;
  candidateId: string;
};

export type StudioAdversarialCheckResp = {
  candidateId: string;
  rubricId: string;
  rubricVersion: string;
  rubricFamily: string;
  qualityBadge: string;
  badgeEffect: string;
  criterionScores: StudioCriterionScoreDto[];
  findings: StudioAdversarialFindingDto[];
  humanSignoffRequired: boolean;
  autoApproved: boolean;
  publishBlocked: boolean;
  uiState: UiStateDto;
};

export type StudioCriterionScoreDto = {
  criterionId: string;
  scorePercent: number;
  rationale: string;
  evidenceSegmentIds: string[];
};

export type StudioAdversarialFindingDto = {
  id: string;
  category: string;
  severity: string;
  status: string;
  detail: string;
  evidenceRefs: string[];
};

export type StudioPublishToPersonalRegistryReq = {
  workspaceId: string;
  candidateId: string;
  dryRunId: string | null;
  adversarialCheckId: string | null;
  humanSignoffId: string | null;
  capabilityGrantId: string | null;
  changelog: string;
};

export type StudioPublishToPersonalRegistryResp = {
  candidateId: string;
  vandrel: VandrelVersionRefDto;
  registryScope: string;
  owner: string;
  changelog: string;
  rollbackRef: string;
  reviewPacketId: string;
  publishState: string;
  publishEnabled: boolean;
  checks: StudioCheckDto[];
  uiState: UiStateDto;
};

export type HandoffInboxListReq = {
  workspaceId: string;
};

export type HandoffInboxListResp = {
  items: HandoffInboxItemDto[];
  uiState: UiStateDto;
};

export type HandoffInboxItemDto = {
  bundleId: string;
  sourceDeviceId: string;
  reviewPacketId: string | null;
  status: string;
};

export type HandoffOpenReq = {
  bundleId: string;
};

export type HandoffOpenResp = {
  bundleId: string;
  workspaceId: string;
  sourceDeviceId: string;
  reviewPacketIds: string[];
  checkpointCount: number;
  uiState: UiStateDto;
};

export type HandoffAcceptReq = {
  bundleId: string;
  packetId: string | null;
};

export type HandoffAcceptResp = {
  bundleId: string;
  stagedReviewPacketId: string | null;
  uiState: UiStateDto;
};

export type HandoffRejectReq = {
  bundleId: string;
  reason: string | null;
};

export type HandoffRejectResp = {
  bundleId: string;
  uiState: UiStateDto;
};

export type HandoffSendForReviewReq = {
  workspaceId: string;
  packetId: string;
  targetDeviceId: string | null;
};

export type HandoffSendForReviewResp = {
  bundleId: string | null;
  packetId: string;
  uiState: UiStateDto;
};

export type PairingBeginReq = {
  workspaceId: string;
  displayName: string;
};

export type PairingBeginResp = {
  channelId: string;
  invitationCode: string;
  expiresAt: string;
  uiState: UiStateDto;
};

export type PairingApproveReq = {
  workspaceId: string;
  deviceId: string;
  approvedRole: string;
};

export type PairingApproveResp = {
  deviceId: string;
  trustStatus: string;
  uiState: UiStateDto;
};

export type PairingStatusReq = {
  workspaceId: string;
};

export type PairingStatusResp = {
  devices: PairingDeviceStatusDto[];
  uiState: UiStateDto;
};

export type PairingDeviceStatusDto = {
  deviceId: string;
  displayName: string;
  trustStatus: string;
};

export type PresenceListReq = {
  workspaceId: string;
};

export type PresenceListResp = {
  devices: PresenceDeviceDto[];
  viewFreshnessLabel: string;
  shareStoreStatusLabel: string;
  uiState: UiStateDto;
};

export type PresenceDeviceDto = {
  deviceId: string;
  displayName: string;
  status: string;
  lastSeenLabel: string;
  advisoryLeaseLabel: string;
  shareStoreStatusLabel: string;
  waitingPacketId: string | null;
};

export type ActivityListReq = {
  workspaceId: string;
};

export type ActivityListResp = {
  items: ActivityItemDto[];
  uiState: UiStateDto;
};

export type ActivityItemDto = {
  auditEventId: string;
  summary: string;
  packetId: string | null;
};

export type PackageReq = {
  workspaceId: string;
  packageId: string;
  lifecycleAction: string | null;
};

export type PackageResp = {
  packageId: string;
  reviewPacketId: string | null;
  uiState: UiStateDto;
};

export type CustomizeInstalledStateListReq = {
  workspaceId: string;
};

export type CustomizeInstalledStateListResp = {
  states: CustomizePackageStateDto[];
  uiState: UiStateDto;
};

/**
 * One package's installed state in a workspace, projected from the local store. Its availability is "installed", "update-available" or "blocked"; acting on an update stages a Review packet.
 */
export type CustomizePackageStateDto = {
  packageId: string;
  catalogEntryId: string;
  installedVersion: string;
  rollbackVersion: string | null;
  installedVia: string;
  reviewPacketId: string | null;
  updateOffer: string | null;
  updateOffers: string[];
  skippedVersions: string[];
  orgPolicy: CustomizeOrgPolicyDto | null;
  availability: string;
  availabilityDetail: string;
};

export type CustomizeOrgPolicyDto = {
  policy: string;
  pinnedVersion: string | null;
  reason: string | null;
};

export type PackageUpdateSkipReq = {
  workspaceId: string;
  packageId: string;
  version: string;
};

export type PackageUpdateSkipResp = {
  state: CustomizePackageStateDto;
  uiState: UiStateDto;
};

