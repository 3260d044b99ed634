// The workbench half of the application shell: composer and drafts, chat sessions, run start
// and stop, the file tree and file tabs, Review packet decisions and the two Customize actions
// that stage Review packets. The shell's frame owns the lists, the route and the notice and
// hands them in; everything here is state of the same root component.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  commands,
  type CustomizeCatalogEntryDto,
  type HarnessCancelRunResp,
  type HarnessStartRunResp,
  type ReviewPacketSummaryDto,
  type WorkerRunDto,
  type WorkspaceDto,
  type WorkspaceFileTreeResp,
} from "../bindings";
import { EFFORT_LEVELS, HARNESSES, MODELS } from "../choices";
import { effortChange, modelChange, startRouteRefusal } from "../composer/routeRules";
import { errorText, runStateLabel, unwrap } from "../helpers";
import type { InspectorTab, Route } from "../navigationHistory";
import { previewFileTree } from "../previewData";
import type { ChatSettings } from "../storage";
import {
  type ComposerDraft,
  type FileTab,
  type LoadAnswer,
  type PackageStageAction,
  type PacketAction,
  type PacketActionKind,
  type RuntimeMode,
  type SessionRow,
  type ShellNotice,
  PENDING_NEW_CHAT_KEY,
  draftKey,
  fileNameOf,
  fileTabId,
  freshDraft,
  mountDraft,
  normaliseFilePath,
  packageTarget,
  previewFile,
  selectedPacketOf,
  sessionRows,
  sessionRowsByWorkspace,
  vandrelTarget,
  defaultPacket,
} from "./model";

export type TransportAnswer<T> = { mode: "local"; response: T } | { mode: "remote"; dispatched: boolean };

// The run transport as these handlers use it: local calls run the given command, remote ones
// send the request elsewhere and only say whether it went out.
export interface RunTransport {
  readonly mode: "local" | "remote";
  startRun<T>(workspaceId: string, localCall: () => Promise<T>): Promise<TransportAnswer<T>>;
  cancelRun<T>(workspaceId: string, localCall: () => Promise<T>): Promise<TransportAnswer<T>>;
}

export type FileTreeState = "idle" | "loading" | "ready" | "error";

export type ShellActionsInput = {
  mode: RuntimeMode;
  route: Route;
  setRoute(route: Route): void;
  workspaces: readonly WorkspaceDto[];
  // every workspace's packets and runs, as the shell loaded them
  packets: readonly ReviewPacketSummaryDto[];
  runs: readonly WorkerRunDto[];
  setRuns(runs: WorkerRunDto[]): void;
  selectedWorkspaceId: string;
  setSelectedWorkspaceId(id: string): void;
  inspectorTab: InspectorTab;
  setInspectorTab(tab: InspectorTab): void;
  settings: ChatSettings;
  showNotice(notice: ShellNotice): void;
  loadAll(): Promise<LoadAnswer>;
  reloadRuns(workspaceId?: string): Promise<void> | void;
  // the current transport, or the local fallback when none is set
  transport(): RunTransport;
  now?: () => number;
};

const RUN_RELOAD_DELAY_MS = 300;
const TREE_LIMITS = { maxDepth: 6, maxEntries: 180 };

export function useShellActions(input: ShellActionsInput) {
  const latest = useRef(input);
  latest.current = input;
  const { mode, route, selectedWorkspaceId, workspaces, packets, runs, settings } = input;
  const preview = mode === "preview";

  // Composer and drafts. The ref mirrors the state so handlers see what was set a moment ago.
  const [composer, setComposerState] = useState<ComposerDraft>(() => mountDraft(settings));
  const composerRef = useRef(composer);
  const setComposer = useCallback((next: ComposerDraft) => {
    composerRef.current = next;
    setComposerState(next);
  }, []);
  const drafts = useRef(new Map<string, ComposerDraft>());

  const [activeSessionId, setActiveSessionIdState] = useState("");
  const [pendingNewChat, setPendingNewChatState] = useState(false);
  const session = useRef({ activeSessionId: "", pendingNewChat: false });
  const setActiveSessionId = useCallback((id: string) => {
    session.current.activeSessionId = id;
    setActiveSessionIdState(id);
  }, []);
  const setPendingNewChat = useCallback((on: boolean) => {
    session.current.pendingNewChat = on;
    setPendingNewChatState(on);
  }, []);
  const rememberedSession = useRef<string | null>(null);

  const [fileTabs, setFileTabs] = useState<FileTab[]>([]);
  const [activeFileTabId, setActiveFileTabId] = useState("");
  const [fileTree, setFileTree] = useState<WorkspaceFileTreeResp | null>(null);
  const [fileTreeState, setFileTreeState] = useState<FileTreeState>("idle");
  const [fileTreeError, setFileTreeError] = useState("");
  const [fileTreeWorkspaceId, setFileTreeWorkspaceId] = useState("");
  const [pendingFile, setPendingFile] = useState<{ workspaceId: string; path: string } | null>(null);

  const [selectedPacketId, setSelectedPacketId] = useState("");
  const [selectedPacketGroups, setSelectedPacketGroups] = useState<Record<string, string[]>>({});
  const [busyPacket, setBusyPacket] = useState<PacketAction | null>(null);
  const packetInFlight = useRef(false);
  const runInFlight = useRef(false);

  const [examplePreviewOpen, setExamplePreviewOpen] = useState(false);
  const [exampleOpenNonce, setExampleOpenNonce] = useState(0);

  const notice = (tone: ShellNotice["tone"], title: string, detail: string) => latest.current.showNotice({ tone, title, detail });

  // Drafts.
  const saveDraft = useCallback(() => {
    const key = draftKey(session.current.pendingNewChat, session.current.activeSessionId);
    if (key !== null) drafts.current.set(key, composerRef.current);
  }, []);
  const loadDraft = useCallback(
    (key: string) => setComposer(drafts.current.get(key) ?? freshDraft(latest.current.settings)),
    [setComposer],
  );
  const storeCurrent = useCallback((next: ComposerDraft) => {
    setComposer(next);
    const key = draftKey(session.current.pendingNewChat, session.current.activeSessionId);
    if (key !== null) drafts.current.set(key, next);
  }, [setComposer]);

  // Derived lists of the selected workspace.
  const selectedWorkspace = useMemo(() => workspaces.find((w) => w.workspaceId === selectedWorkspaceId) ?? null, [workspaces, selectedWorkspaceId]);
  const workspacePackets = useMemo(() => packets.filter((p) => p.workspaceId === selectedWorkspaceId), [packets, selectedWorkspaceId]);
  const workspaceRuns = useMemo(() => runs.filter((r) => r.workspaceId === selectedWorkspaceId), [runs, selectedWorkspaceId]);
  const rows = useMemo(() => sessionRows(workspaceRuns, workspacePackets, preview), [workspaceRuns, workspacePackets, preview]);
  const rowsByWorkspace = useMemo(
    () => sessionRowsByWorkspace(workspaces.map((w) => w.workspaceId), runs, packets, preview),
    [workspaces, runs, packets, preview],
  );
  const sessionRuns = useMemo(() => {
    const thread = workspaceRuns.filter((r) => r.threadId === activeSessionId);
    return activeSessionId !== "" && thread.length > 0 ? thread : workspaceRuns;
  }, [workspaceRuns, activeSessionId]);
  const selectedPacket = useMemo(() => selectedPacketOf(workspacePackets, selectedPacketId) ?? null, [workspacePackets, selectedPacketId]);

  // A change of the selected workspace closes the file tabs and brings the carried session.
  const previousWorkspace = useRef(selectedWorkspaceId);
  useEffect(() => {
    if (previousWorkspace.current === selectedWorkspaceId) return;
    previousWorkspace.current = selectedWorkspaceId;
    setFileTabs([]);
    setActiveFileTabId("");
    setActiveSessionId(rememberedSession.current ?? "");
    rememberedSession.current = null;
  }, [selectedWorkspaceId, setActiveSessionId]);

  // In the workbench an active session that the workspace does not have gives way to its last row.
  useEffect(() => {
    if (route !== "workbench" || rows.length === 0 || pendingNewChat) return;
    // the ref, not the rendered value: a workspace switch in this same commit may have set it
    const current = session.current.activeSessionId;
    if (!rows.some((row) => row.id === current)) setActiveSessionId(rows[rows.length - 1].id);
  }, [route, rows, pendingNewChat, activeSessionId, setActiveSessionId]);

  // A selected packet that the workspace no longer has gives way to the default one.
  useEffect(() => {
    if (workspacePackets.some((p) => p.packetId === selectedPacketId)) return;
    const next = defaultPacket(workspacePackets)?.packetId ?? "";
    if (next !== selectedPacketId) setSelectedPacketId(next);
  }, [workspacePackets, selectedPacketId]);

  // File tree.
  const fileTreeOwner = useRef("");
  const ownTree = (workspaceId: string) => {
    fileTreeOwner.current = workspaceId;
    setFileTreeWorkspaceId(workspaceId);
  };
  const loadFileTree = useCallback(() => {
    const { route, mode, selectedWorkspaceId: workspaceId } = latest.current;
    if (route !== "workbench" || workspaceId === "") {
      setFileTree(null);
      setFileTreeState("idle");
      setFileTreeError("");
      ownTree("");
      return;
    }
    if (mode === "preview") {
      setFileTree(previewFileTree());
      setFileTreeState("ready");
      setFileTreeError("");
      ownTree(workspaceId);
      return;
    }
    if (mode === "loading") {
      if (fileTreeOwner.current !== workspaceId) {
        setFileTree(null);
        setFileTreeState("idle");
      }
      return;
    }
    setFileTreeState("loading");
    setFileTreeError("");
    unwrap(commands.workspaceFileTree({ workspaceId, ...TREE_LIMITS })).then(
      (tree) => {
        setFileTree(tree);
        setFileTreeState("ready");
        ownTree(workspaceId);
      },
      (error: unknown) => {
        setFileTree(null);
        setFileTreeState("error");
        setFileTreeError(errorText(error));
        ownTree(workspaceId);
      },
    );
  }, []);
  useEffect(() => loadFileTree(), [loadFileTree, route, mode, selectedWorkspaceId, workspaces]);

  // Files.
  const openFile = useCallback((rawPath: string, workspaceId = latest.current.selectedWorkspaceId) => {
    const path = normaliseFilePath(rawPath);
    if (path === "" || workspaceId === "") return;
    const id = fileTabId(path);
    const name = fileNameOf(path);
    latest.current.setInspectorTab("all-files");
    setActiveFileTabId(id);
    setFileTabs((tabs) => (tabs.some((t) => t.id === id) ? tabs : [...tabs, { id, path, name, state: "loading", file: null, error: "" }]));
    const update = (patch: Partial<FileTab>) => setFileTabs((tabs) => tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)));
    const mode = latest.current.mode;
    if (mode === "preview") {
      update({ state: "ready", file: previewFile(path, name), error: "" });
      return;
    }
    if (mode !== "ready") {
      update({ state: "error", error: "Workspace filesystem is not ready." });
      return;
    }
    unwrap(commands.workspaceReadFile({ workspaceId, path })).then(
      (file) => update({ name: file.name, state: "ready", file, error: "" }),
      (error: unknown) => update({ state: "error", error: errorText(error) }),
    );
  }, []);

  // The file a restored navigation names opens once its workspace is selected and the mode settled.
  useEffect(() => {
    if (!pendingFile || pendingFile.workspaceId !== selectedWorkspaceId) return;
    if (mode !== "ready" && mode !== "preview") return;
    setPendingFile(null);
    openFile(pendingFile.path, pendingFile.workspaceId);
  }, [pendingFile, selectedWorkspaceId, mode, openFile]);

  const onFileTabChange = useCallback((id: string) => {
    latest.current.setInspectorTab("all-files");
    setActiveFileTabId(id);
  }, []);

  const onCloseFileTab = useCallback((id: string) => {
    setFileTabs((tabs) => {
      const rest = tabs.filter((t) => t.id !== id);
      setActiveFileTabId((active) => (active === id ? (rest[rest.length - 1]?.id ?? "") : active));
      return rest;
    });
  }, []);

  const revealPath = useCallback((path: string) => {
    const { selectedWorkspaceId: workspaceId, mode } = latest.current;
    if (workspaceId === "" || mode !== "ready") return;
    commands.workspaceRevealPath({ workspaceId, path }).then(
      (result) => {
        if (result.status === "error") console.error("Reveal in Finder failed", result.error);
      },
      (error: unknown) => console.error("Reveal in Finder failed", error),
    );
  }, []);

  // Sessions.
  // The rail lists every project's sessions; a row of another project switches to it first.
  const selectSession = useCallback(
    (threadId: string) => {
      const { runs: allRuns, selectedWorkspaceId: current } = latest.current;
      const workspaceId = allRuns.some((r) => r.workspaceId === current && r.threadId === threadId)
        ? current
        : allRuns.find((r) => r.threadId === threadId)?.workspaceId;
      saveDraft();
      loadDraft(threadId);
      latest.current.setInspectorTab("all-files");
      setActiveFileTabId("");
      setPendingNewChat(false);
      setActiveSessionId(threadId);
      if (workspaceId !== undefined && workspaceId !== latest.current.selectedWorkspaceId) {
        rememberedSession.current = threadId;
        latest.current.setSelectedWorkspaceId(workspaceId);
        latest.current.setRoute("workbench");
      }
    },
    [saveDraft, loadDraft, setPendingNewChat, setActiveSessionId],
  );

  const onNewSession = useCallback(() => {
    saveDraft();
    loadDraft(PENDING_NEW_CHAT_KEY);
    latest.current.setInspectorTab("all-files");
    setActiveFileTabId("");
    setPendingNewChat(true);
    setActiveSessionId("");
  }, [saveDraft, loadDraft, setPendingNewChat, setActiveSessionId]);

  const openWorkspace = useCallback(
    (workspaceId: string) => {
      saveDraft();
      latest.current.setSelectedWorkspaceId(workspaceId);
      setPendingNewChat(false);
      latest.current.setRoute("workbench");
    },
    [saveDraft, setPendingNewChat],
  );

  const onComposerTextChange = useCallback((text: string) => storeCurrent({ ...composerRef.current, composerText: text }), [storeCurrent]);
  const onAttachContext = useCallback(
    () => storeCurrent({ ...composerRef.current, attachedContextCount: composerRef.current.attachedContextCount + 1 }),
    [storeCurrent],
  );

  const onSelectedModelChange = useCallback(
    (modelId: string) => {
      const current = composerRef.current;
      const outcome = modelChange(MODELS, EFFORT_LEVELS, current.selectedHarnessId, { runMode: current.selectedRunMode, effort: current.selectedEffort }, modelId);
      if (outcome.kind === "refused") latest.current.showNotice(outcome.notice);
      if (outcome.kind !== "taken") return;
      setComposer({ ...current, selectedModelId: outcome.modelId, selectedRunMode: outcome.runMode, selectedEffort: outcome.effort });
    },
    [setComposer],
  );

  const onSelectedRunModeChange = useCallback((runMode: string) => setComposer({ ...composerRef.current, selectedRunMode: runMode }), [setComposer]);

  const onSelectedEffortChange = useCallback(
    (effort: string) => {
      const current = composerRef.current;
      const outcome = effortChange(EFFORT_LEVELS, MODELS.find((m) => m.id === current.selectedModelId) ?? MODELS[0], effort);
      if (outcome.kind === "refused") latest.current.showNotice(outcome.notice);
      setComposer({ ...current, selectedEffort: outcome.effort });
    },
    [setComposer],
  );

  // Runs.
  const onSubmitComposer = useCallback(async () => {
    const { mode, selectedWorkspaceId: workspaceId } = latest.current;
    const current = composerRef.current;
    const prompt = current.composerText.trim();
    if (prompt === "") return notice("warning", "Prompt needed", "Describe the next workspace change before starting a run.");
    if (workspaceId === "") return notice("warning", "Workspace needed", "Open a workspace before starting a run.");
    if (mode !== "ready") return notice("warning", "Runtime unavailable", "Live runs require the local desktop runtime.");
    const refusal = startRouteRefusal(MODELS, HARNESSES, current.selectedModelId, current.selectedHarnessId);
    if (refusal) return latest.current.showNotice(refusal);
    if (runInFlight.current) return;
    runInFlight.current = true;
    const { pendingNewChat, activeSessionId } = session.current;
    const threadId = pendingNewChat || activeSessionId === "" ? null : activeSessionId;
    try {
      const answer = await latest.current.transport().startRun<HarnessStartRunResp>(workspaceId, () =>
        unwrap(
          commands.harnessStartRun({
            workspaceId,
            harnessId: current.selectedHarnessId,
            modelId: current.selectedModelId,
            runMode: current.selectedRunMode,
            effort: current.selectedEffort,
            ultracodeEnabled: current.selectedEffort === "ultracode",
            promptRef: prompt,
            threadId,
          }),
        ),
      );
      if (answer.mode === "remote") {
        if (answer.dispatched)
          notice(
            "warning",
            "Prompt not transmitted",
            "The remote session received the start request, but the current transport does not carry the prompt text yet — your prompt was kept.",
          );
        else notice("warning", "Run not sent", "The remote session is not connected yet — your prompt was kept. Try again in a moment.");
        return;
      }
      const response = answer.response;
      latest.current.setRuns(response.runs);
      const emptied = { ...composerRef.current, composerText: "" };
      drafts.current.set(response.run.threadId, emptied);
      drafts.current.set(PENDING_NEW_CHAT_KEY, freshDraft(latest.current.settings));
      setActiveSessionId(response.run.threadId);
      setTimeout(() => void latest.current.reloadRuns(workspaceId), RUN_RELOAD_DELAY_MS);
      setPendingNewChat(false);
      setComposer(emptied);
    } catch (error) {
      notice("error", "Run not started", errorText(error));
    } finally {
      runInFlight.current = false;
    }
  }, [setActiveSessionId, setPendingNewChat, setComposer]);

  const onStopRun = useCallback(async (runId: string) => {
    if (runInFlight.current) return;
    runInFlight.current = true;
    try {
      const transport = latest.current.transport();
      const workspaceId = latest.current.selectedWorkspaceId;
      if (transport.mode === "remote" && workspaceId === "") {
        notice("warning", "Stop not sent", "Open a workspace before stopping a remote run.");
        return;
      }
      const answer = await transport.cancelRun<HarnessCancelRunResp>(workspaceId, () => unwrap(commands.harnessCancelRun({ runId })));
      if (answer.mode === "local") {
        latest.current.setRuns(answer.response.runs);
        notice("success", "Run stopped", `${answer.response.run.runId} is ${runStateLabel(answer.response.run.state)}.`);
      } else if (answer.dispatched) notice("success", "Stop requested", "Stop dispatched to the remote session.");
      else notice("warning", "Stop not sent", "The remote session is not connected — the run may still be active. Try again in a moment.");
    } catch (error) {
      notice("error", "Run not stopped", errorText(error));
    } finally {
      runInFlight.current = false;
    }
  }, []);

  const onSessionPrimaryAction = useCallback(() => {
    if (latest.current.settings.developerModeEnabled)
      notice("info", "Create PR is preview-only", "This slice adds the Developer Mode entry point without creating or pushing a pull request.");
    else notice("info", "Finish is preview-only", "This slice keeps write-back behind the existing review gate; no workspace change was applied.");
  }, []);

  const onOpenExample = useCallback(() => {
    setExamplePreviewOpen(true);
    setExampleOpenNonce((n) => n + 1);
    latest.current.setRoute("workbench");
    setActiveFileTabId("");
    if (latest.current.inspectorTab === "changes") latest.current.setInspectorTab("all-files");
  }, []);
  const onCloseExample = useCallback(() => setExamplePreviewOpen(false), []);

  // Review packet decisions: one at a time; a second request while one runs is dropped.
  const runPacketAction = useCallback(
    async (action: PacketActionKind, packetId: string, call: () => Promise<unknown>, onReady: () => void, failureTitle: string) => {
      if (packetInFlight.current) return;
      packetInFlight.current = true;
      setBusyPacket({ action, packetId });
      try {
        try {
          await call();
        } catch (error) {
          notice("error", failureTitle, errorText(error));
          return;
        }
        if ((await latest.current.loadAll()) === "ready") onReady();
      } finally {
        packetInFlight.current = false;
        setBusyPacket(null);
      }
    },
    [],
  );

  const onApplyPacket = useCallback(
    (packetId: string) =>
      runPacketAction(
        "apply",
        packetId,
        () => unwrap(commands.reviewPacketApply({ packetId, groupIds: [] })),
        () => notice("success", "Review applied", "A recoverable state was recorded before and after the operation."),
        "Review stayed pending",
      ),
    [runPacketAction],
  );

  const onApplySelectedPacket = useCallback(
    (packetId: string, groupIds: string[]) => {
      if (groupIds.length === 0) return Promise.resolve();
      return runPacketAction(
        "applySelected",
        packetId,
        () => unwrap(commands.reviewPacketApplySelected({ packetId, groupIds })),
        () => {
          setSelectedPacketGroups((map) => ({ ...map, [packetId]: [] }));
          notice("success", "Selected changes applied", `${groupIds.length} review sections were applied through the packet gate.`);
        },
        "Selected changes stayed pending",
      );
    },
    [runPacketAction],
  );

  const onDiscardPacket = useCallback(
    (packetId: string) =>
      runPacketAction(
        "discard",
        packetId,
        () => unwrap(commands.reviewPacketDiscard({ packetId })),
        () => notice("success", "Review discarded", "Workspace state remains at the last safe recovery point."),
        "Review not discarded",
      ),
    [runPacketAction],
  );

  // Customize actions: refusals are thrown for the view to show; command failures propagate.
  const stagedPacketReady = useCallback(async (packetId: string, title: string) => {
    if ((await latest.current.loadAll()) === "stale") return;
    setSelectedPacketId(packetId);
    latest.current.setRoute("workbench");
    notice("success", title, `${packetId} is ready for review.`);
  }, []);

  const onRunVandrel = useCallback(
    async (entry: CustomizeCatalogEntryDto) => {
      const { selectedWorkspaceId: workspaceId, mode, now } = latest.current;
      const vandrel = vandrelTarget(entry, { hasWorkspace: workspaceId !== "", ready: mode === "ready" });
      const answer = await unwrap(commands.vandrelRun({ workspaceId, vandrel, runId: `customize-${(now ?? Date.now)()}` }));
      await stagedPacketReady(answer.reviewPacketId, "Review packet ready");
    },
    [stagedPacketReady],
  );

  const onStagePackage = useCallback(
    async (entry: CustomizeCatalogEntryDto, action: PackageStageAction) => {
      const { selectedWorkspaceId: workspaceId, mode } = latest.current;
      const packageId = packageTarget(entry, { hasWorkspace: workspaceId !== "", ready: mode === "ready" });
      const answer =
        action === "rollback"
          ? await unwrap(commands.packageRollback({ workspaceId, packageId, lifecycleAction: "rollback" }))
          : await unwrap(commands.packageInstall({ workspaceId, packageId, lifecycleAction: action === "update" ? "upgrade" : "install" }));
      if (!answer.reviewPacketId) throw new Error("Package action did not stage a Review packet.");
      await stagedPacketReady(answer.reviewPacketId, "Package Review packet ready");
    },
    [stagedPacketReady],
  );

  // Carried across the next workspace switch (boot restore and navigation steps).
  const rememberSessionForSwitch = useCallback((sessionId: string) => {
    rememberedSession.current = sessionId;
  }, []);

  const sessionRowList: SessionRow[] = rows;
  return {
    // composer
    composer,
    ultracodeEnabled: composer.selectedEffort === "ultracode",
    onComposerTextChange,
    onAttachContext,
    onSelectedModelChange,
    onSelectedRunModeChange,
    onSelectedEffortChange,
    onSubmitComposer,
    // sessions
    activeSessionId,
    setActiveSessionId,
    pendingNewChat,
    sessionRows: sessionRowList,
    sessionRowsByWorkspace: rowsByWorkspace,
    sessionRuns,
    workspaceRuns,
    onSessionChange: selectSession,
    onSelectSession: selectSession,
    onNewSession,
    onOpenWorkspace: openWorkspace,
    onSelectWorkspace: openWorkspace,
    onSessionPrimaryAction,
    onStopRun,
    rememberSessionForSwitch,
    // files
    fileTabs,
    activeFileTabId,
    fileTree,
    fileTreeState,
    fileTreeError,
    fileTreeWorkspaceId,
    onRefreshFileTree: loadFileTree,
    onOpenFileTreePath: openFile,
    openFileWhenReady: setPendingFile,
    onFileTabChange,
    onCloseFileTab,
    onRevealFilePath: revealPath,
    onRevealFileTreePath: revealPath,
    canRevealFileTreePath: mode === "ready" && selectedWorkspace !== null,
    // review
    selectedWorkspace,
    workspacePackets,
    selectedPacket,
    selectedPacketId,
    setSelectedPacketId,
    selectedPacketGroups,
    onSelectedPacketGroupsChange: setSelectedPacketGroups,
    busyPacket,
    onApplyPacket,
    onApplySelectedPacket,
    onDiscardPacket,
    // customize
    onRunVandrel,
    onStagePackage,
    // example transcript
    examplePreviewOpen,
    exampleOpenNonce,
    onOpenExample,
    onCloseExample,
  };
}

export type ShellActions = ReturnType<typeof useShellActions>;
