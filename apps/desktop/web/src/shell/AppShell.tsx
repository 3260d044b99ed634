// The page's root: route, runtime mode, the one notice, the workspace, packet and run lists with
// their reloads, the update status, the rail and pane layout, the dialogs, the remote session,
// and the shortcuts. Views get state and callbacks from here.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import {
  commands,
  events,
  type CustomizeCatalogEntryDto,
  type ReviewPacketSummaryDto,
  type UpdateAvailableDto,
  type UpdateIntentDto,
  type UpdateStatusResp,
  type WorkerRunDto,
  type WorkspaceDto,
} from "../bindings";
import {
  createGatewayTransport,
  resolveGatewayEndpoint,
  terminalChannel,
  type GatewayDelivery,
  type GatewayEndpoint,
  type GatewayStatus,
  type GatewayTransport,
  type TerminalChannel,
} from "../gateway/gateway";
import { RemoteStatusStrip } from "../gateway/RemoteStatusStrip";
import { listWithNewWorkspace } from "../dialogs/createProject";
import { errorText, unwrap } from "../helpers";
import { DeleteWorkspaceDialog, FeedbackDialog, PromptDialog, RestoreWorkspaceDialog } from "../library/dialogs";
import { Library, filterWorkspaces } from "../library/Library";
import { useWorkspaceLifecycle, type WorkspaceLifecycle } from "../library/lifecycle";
import { historySessionRows, historyUserKey, useNavigationHistory, type InspectorTab, type NavigationEntry, type Route } from "../navigationHistory";
import { PREVIEW_WORKSPACE_ID, previewPackets, previewRuns, previewWorkspaces } from "../previewData";
import { insideShell, listen } from "../shell";
import type { SessionRow } from "../shellActions/model";
import { useShellActions, type ShellActions } from "../shellActions/useShellActions";
import { SideRail } from "../sideRail/SideRail";
import {
  loadChatSettings,
  loadRailCollapsed,
  loadUpdateDismissals,
  onStorageFull,
  saveChatSettings,
  saveRailCollapsed,
  saveUpdateDismissals,
  type ChatSettings,
  type UpdateDismissals,
} from "../storage";
import { UpdatePrompt, dismissUpdate } from "../update/UpdatePrompt";
import { startWindowDrag } from "./dragRegion";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { APP_VERSION_LABEL, HELP_LINKS, type AccountIdentity, type Notice, type RuntimeMode } from "./types";
import { useShortcuts } from "./useShortcuts";
import "./shell.css";

export type LoadOutcome = "ready" | "preview" | "stale";

export type SettingsViewProps = {
  settings: ChatSettings;
  section: string;
  developerModeActionLog: string;
  onSelectSection: (section: string) => void;
  onBack: () => void;
  onSettingChange: (partial: Partial<ChatSettings>) => void;
  onDeveloperModeAction: (text: string) => void;
  onOpenSettingsToml: (scope: "User" | "Repo", fileName: "settings.toml" | "settings.local.toml") => void;
};

export type CustomizeViewProps = {
  workspaceId: string | null;
  runtimePreview: boolean;
  onOpenWorkspaces: () => void;
  onRunVandrel: (entry: CustomizeCatalogEntryDto) => Promise<void>;
  onStagePackage: (entry: CustomizeCatalogEntryDto, action: "install" | "update" | "rollback") => Promise<void>;
};

// What the workbench, the inspector and the create dialogs get from the shell.
export type WorkbenchContext = {
  runtimeState: RuntimeMode;
  workspaces: WorkspaceDto[];
  packets: ReviewPacketSummaryDto[];
  runs: WorkerRunDto[];
  selectedWorkspaceId: string;
  activeSessionId: string;
  settings: ChatSettings;
  accountLabel: string;
  // the workbench's sessions, drafts, runs, files and packet decisions
  actions: ShellActions;
  // the selected workspace's session rows, most recently visited first
  historySessionRows: SessionRow[];
  inspectorTab: InspectorTab;
  inspectorCollapsed: boolean;
  exampleOpen: boolean;
  exampleNonce: number;
  transport: GatewayTransport;
  terminal: TerminalChannel | null;
  lifecycle: WorkspaceLifecycle;
  newWorkspaceProjectId: string;
  showNotice: (notice: Notice) => void;
  loadAll: () => Promise<LoadOutcome>;
  reloadRuns: (workspaceId?: string) => Promise<void>;
  setRuns: (runs: WorkerRunDto[]) => void;
  selectWorkspace: (workspaceId: string, keepSessionId?: string) => void;
  setActiveSessionId: (sessionId: string) => void;
  setRoute: (route: Route) => void;
  setInspectorTab: (tab: InspectorTab) => void;
  setInspectorCollapsed: (collapsed: boolean) => void;
  closeNewWorkspace: () => void;
  closeCreateProject: () => void;
  openCreateProject: () => void;
  // A create or adopt moves the load generation on, so a reload in flight cannot undo it.
  claimLoadGeneration: () => void;
  // A created or adopted workspace: the load generation moves on, the workspace goes first in the
  // list (sample workspaces and packets are dropped whole) and the mode becomes "ready".
  takeNewWorkspace: (workspace: WorkspaceDto) => void;
  setRuntimeMode: (mode: RuntimeMode) => void;
  openSettings: (section?: string) => void;
};

// The views that other parts of the page provide; a route without one shows its name only.
export type AppShellViews = {
  settings?: (props: SettingsViewProps) => ReactNode;
  customize?: (props: CustomizeViewProps) => ReactNode;
  workbench?: (context: WorkbenchContext) => ReactNode;
  inspector?: (context: WorkbenchContext) => ReactNode;
  newWorkspaceModal?: (context: WorkbenchContext & { open: boolean }) => ReactNode;
  createProjectModal?: (context: WorkbenchContext & { open: boolean }) => ReactNode;
};

const RAIL_LIMITS = [240, 520] as const;
const INSPECTOR_LIMITS = [320, 640] as const;
const RESIZE_MIN_WINDOW = 1100;
const clamp = (n: number, [low, high]: readonly [number, number]) => Math.min(Math.max(n, low), high);

const ROUTE_TITLES: Record<Route, string> = { library: "Library", customize: "Customize", workbench: "Workbench", settings: "Settings" };

function PendingView({ route }: { route: Route }) {
  return (
    <section className="route-view" data-route={route} aria-label={ROUTE_TITLES[route]}>
      <h1>{ROUTE_TITLES[route]}</h1>
    </section>
  );
}

function NoticeBar({ notice, onDismiss }: { notice: Notice; onDismiss: () => void }) {
  return (
    <div className={`notice ${notice.tone}`} role="status">
      <strong>{notice.title}</strong> <span className="notice-detail">{notice.detail}</span>
      <button type="button" className="notice-dismiss" aria-label="Dismiss notice" onClick={onDismiss}>
        x
      </button>
    </div>
  );
}

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function AppShell({ views = {} }: { views?: AppShellViews }) {
  const [route, setRoute] = useState<Route>("library");
  const [settingsBackRoute, setSettingsBackRoute] = useState<Route>("library");
  const [settingsSection, setSettingsSection] = useState("General");
  const [mode, setMode] = useState<RuntimeMode>("loading");
  const [notice, setNotice] = useState<Notice | null>(null);
  const [account, setAccount] = useState<AccountIdentity>({ label: "Local account", email: null, avatar: null });
  const [workspaces, setWorkspaces] = useState<WorkspaceDto[]>([]);
  const [packets, setPackets] = useState<ReviewPacketSummaryDto[]>([]);
  const [runs, setRuns] = useState<WorkerRunDto[]>([]);
  const [selectedWorkspaceId, setSelectedWorkspaceId] = useState("");
  const [libraryQuery, setLibraryQuery] = useState("");
  const [updateStatus, setUpdateStatus] = useState<UpdateStatusResp | null>(null);
  const [updateDismissals, setUpdateDismissals] = useState<UpdateDismissals>(loadUpdateDismissals);
  const [updateDetailsOpen, setUpdateDetailsOpen] = useState(false);
  const [updateBusy, setUpdateBusy] = useState<UpdateIntentDto | null>(null);
  const [settings, setSettings] = useState<ChatSettings>(loadChatSettings);
  const [railCollapsed, setRailCollapsed] = useState(loadRailCollapsed);
  const [railWidth, setRailWidth] = useState(280);
  const [inspectorWidth, setInspectorWidth] = useState(368);
  const [inspectorCollapsed, setInspectorCollapsed] = useState(false);
  const [inspectorTab, setInspectorTab] = useState<InspectorTab>("all-files");
  const [developerModeActionLog, setDeveloperModeActionLog] = useState("No Developer Mode action yet");
  const [createProjectOpen, setCreateProjectOpen] = useState(false);
  const [newWorkspace, setNewWorkspace] = useState<{ open: boolean; projectId: string }>({ open: false, projectId: "" });
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [remoteEndpoint] = useState<GatewayEndpoint | null>(() => resolveGatewayEndpoint());
  const [remoteEvents, setRemoteEvents] = useState<GatewayDelivery[]>([]);
  const [remoteStatus, setRemoteStatus] = useState<GatewayStatus>("connecting");
  const [transport, setTransport] = useState<GatewayTransport | null>(null);
  const localTransport = useMemo(() => createGatewayTransport(), []);

  const generation = useRef(0);
  const bootRestored = useRef(false);
  const modeRef = useLatest(mode);
  const routeRef = useLatest(route);
  const selectedRef = useLatest(selectedWorkspaceId);

  const showNotice = useCallback((next: Notice) => setNotice(next), []);

  // The workbench's handlers read the loaders through refs: the loaders are made below and
  // themselves need the session these handlers keep.
  const loadAllRelay = useRef<() => Promise<LoadOutcome>>(async () => "stale");
  const reloadRunsRelay = useRef<(workspaceId?: string) => Promise<void>>(async () => {});
  const transportRef = useLatest(transport ?? localTransport);
  const actions = useShellActions({
    mode,
    route,
    setRoute,
    workspaces,
    packets,
    runs,
    setRuns,
    selectedWorkspaceId,
    setSelectedWorkspaceId,
    inspectorTab,
    setInspectorTab,
    settings,
    showNotice,
    loadAll: () => loadAllRelay.current(),
    reloadRuns: (workspaceId) => reloadRunsRelay.current(workspaceId),
    transport: () => transportRef.current,
  });
  const { activeSessionId, setActiveSessionId, rememberSessionForSwitch, openFileWhenReady } = actions;

  // A workspace switch clears the active session, unless a session was handed over for it.
  const selectWorkspace = useCallback(
    (workspaceId: string, keepSessionId?: string) => {
      if (workspaceId === selectedRef.current) return;
      if (keepSessionId !== undefined) rememberSessionForSwitch(keepSessionId);
      setSelectedWorkspaceId(workspaceId);
    },
    [selectedRef, rememberSessionForSwitch],
  );

  const applyHistoryEntry = useCallback(
    (entry: NavigationEntry) => {
      if (entry.workspaceId !== "" && entry.workspaceId !== selectedRef.current) rememberSessionForSwitch(entry.sessionId);
      setRoute(entry.route);
      if (entry.workspaceId !== "") setSelectedWorkspaceId(entry.workspaceId);
      setActiveSessionId(entry.sessionId);
    },
    [selectedRef, rememberSessionForSwitch, setActiveSessionId],
  );

  const activeFilePath = actions.fileTabs.find((t) => t.id === actions.activeFileTabId)?.path ?? "";
  const history = useNavigationHistory(
    { route, workspaceId: selectedWorkspaceId, sessionId: activeSessionId, filePath: activeFilePath, inspectorTab, settingsBackRoute },
    applyHistoryEntry,
  );
  const historyRef = useLatest(history);

  const bootRestore = useCallback(
    async (loaded: WorkspaceDto[], loadedRuns: WorkerRunDto[]) => {
      if (bootRestored.current) return;
      bootRestored.current = true;
      let userKey = "local";
      try {
        userKey = historyUserKey(await unwrap(commands.authSessionBoundary()));
      } catch {
        // no backend: the local key
      }
      const snapshot = historyRef.current.restoreOnBoot(
        userKey,
        loaded.map((w) => w.workspaceId),
        loadedRuns.map((r) => r.threadId),
      );
      if (!snapshot) return;
      if (snapshot.workspaceId !== "") {
        if (snapshot.workspaceId !== selectedRef.current) rememberSessionForSwitch(snapshot.sessionId);
        setSelectedWorkspaceId(snapshot.workspaceId);
        if (snapshot.filePath !== "") openFileWhenReady({ workspaceId: snapshot.workspaceId, path: snapshot.filePath });
      }
      setActiveSessionId(snapshot.sessionId);
      setRoute(snapshot.route);
      setInspectorTab(snapshot.inspectorTab);
      setSettingsBackRoute(snapshot.settingsBackRoute);
    },
    [historyRef, selectedRef, rememberSessionForSwitch, openFileWhenReady, setActiveSessionId],
  );

  const loadAll = useCallback(async (): Promise<LoadOutcome> => {
    const mine = ++generation.current;
    setMode("loading");
    try {
      const [workspaceAnswer, packetAnswer, runAnswer] = await Promise.all([
        unwrap(commands.workspaceList()),
        unwrap(commands.reviewPacketList({ unitOfWork: null, status: null })),
        unwrap(commands.harnessListRuns({ workspaceId: null })),
      ]);
      if (generation.current !== mine) return "stale";
      const loaded = workspaceAnswer.workspaces;
      if (loaded.length === 0) {
        setWorkspaces([]);
        setPackets([]);
        setRuns([]);
        setSelectedWorkspaceId("");
        setRoute("library");
      } else {
        setWorkspaces(loaded);
        setPackets(packetAnswer.packets);
        setRuns(runAnswer.runs);
        const keep = loaded.some((w) => w.workspaceId === selectedRef.current);
        if (!keep) setSelectedWorkspaceId(loaded[0].workspaceId);
        void bootRestore(loaded, runAnswer.runs);
      }
      setMode("ready");
      setNotice(null);
      return "ready";
    } catch (error) {
      if (generation.current !== mine) return "stale";
      const samples = previewWorkspaces();
      const sampleRuns = previewRuns(PREVIEW_WORKSPACE_ID);
      setWorkspaces(samples);
      setPackets(previewPackets());
      setRuns(sampleRuns);
      if (!samples.some((w) => w.workspaceId === selectedRef.current)) setSelectedWorkspaceId(samples[0].workspaceId);
      void bootRestore(samples, sampleRuns);
      setMode("preview");
      setNotice({ tone: "warning", title: "Preview data", detail: `Local runtime is not available in this preview: ${errorText(error)}` });
      return "preview";
    }
  }, [bootRestore, selectedRef]);
  const loadAllRef = useLatest(loadAll);
  loadAllRelay.current = loadAll;

  const reloadRuns = useCallback(
    async (workspaceId?: string) => {
      if (modeRef.current !== "ready") return;
      try {
        const answer = await unwrap(commands.harnessListRuns({ workspaceId: workspaceId ?? null }));
        if (workspaceId === undefined) setRuns(answer.runs);
        else setRuns((current) => [...current.filter((r) => r.workspaceId !== workspaceId), ...answer.runs]);
      } catch (error) {
        setNotice({ tone: "error", title: "Run status unavailable", detail: errorText(error) });
      }
    },
    [modeRef],
  );
  const reloadRunsRef = useLatest(reloadRuns);
  reloadRunsRelay.current = reloadRuns;

  const lifecycle = useWorkspaceLifecycle(loadAll, showNotice);


  const openSettings = useCallback(
    (section = "General") => {
      setSettingsSection(section);
      setSettingsBackRoute(routeRef.current);
      setRoute("settings");
    },
    [routeRef],
  );
  const openSettingsRef = useLatest(openSettings);

  const fetchUpdateStatus = useCallback(async () => {
    if (modeRef.current !== "ready") return;
    try {
      const status = await unwrap(commands.updateStatus());
      if (modeRef.current === "ready") setUpdateStatus(status);
    } catch (error) {
      console.warn("Update status unavailable", errorText(error));
    }
  }, [modeRef]);
  const fetchUpdateRef = useLatest(fetchUpdateStatus);

  // Mount: the first load, the account probe, the desktop shell's own events, the storage
  // warning and the remote session.
  useEffect(() => {
    void loadAllRef.current();
    let live = true;
    unwrap(commands.harnessAuthStatus({ harnessId: "claude-code", action: "probe", executablePath: null })).then(
      (answer) => {
        if (!live || (!answer.accountName && !answer.accountLabel)) return;
        const label = answer.accountName || answer.accountLabel || "Local account";
        const email = answer.accountLabel && answer.accountLabel.includes("@") ? answer.accountLabel : null;
        setAccount({ label, email, avatar: answer.accountAvatar ?? null });
      },
      () => {},
    );
    const stopStorage = onStorageFull(() =>
      setNotice({ tone: "warning", title: "Preferences not saved", detail: "Browser storage is full; changes stay in effect until the app is closed." }),
    );
    const unlisteners: (() => Promise<void>)[] = [];
    const keep = (registration: Promise<() => Promise<void>>) =>
      registration.then(
        (unlisten) => (live ? unlisteners.push(unlisten) : void unlisten()),
        () => {},
      );
    if (insideShell()) {
      keep(listen<unknown>("menu:open-settings", () => openSettingsRef.current("General")));
      keep(
        listen<{ status?: string; message?: string; version?: string | null }>("updater:check-result", ({ payload }) => {
          const status = payload?.status;
          if (status === "available") {
            const version = payload?.version;
            if (version) {
              setUpdateDismissals((current) => {
                if (!Object.hasOwn(current, version)) return current;
                const next = { ...current };
                delete next[version];
                saveUpdateDismissals(next);
                return next;
              });
            }
            void fetchUpdateRef.current();
            return;
          }
          setNotice(
            status === "upToDate"
              ? { tone: "success", title: "You're up to date!", detail: String(payload?.message ?? "") }
              : { tone: "warning", title: "Check for updates", detail: String(payload?.message ?? "") },
          );
        }),
      );
    }

    const current = createGatewayTransport({ endpoint: remoteEndpoint });
    setTransport(current);
    setRemoteEvents([]);
    const offEvents = current.subscribe((delivery) => setRemoteEvents((list) => [...list, delivery]));
    const offRefused = current.onRefused((reason) => setNotice({ tone: "warning", title: "Remote run refused", detail: reason }));
    const offStatus = current.onStatus(setRemoteStatus);
    return () => {
      live = false;
      stopStorage();
      for (const unlisten of unlisteners) void unlisten();
      offEvents();
      offRefused();
      offStatus();
      current.close();
    };
  }, [loadAllRef, openSettingsRef, fetchUpdateRef, remoteEndpoint]);

  // The review grid of the selected workspace, whenever the backend answered.
  useEffect(() => {
    if (mode !== "ready" || selectedWorkspaceId === "") return;
    unwrap(commands.tabularCreateGrid({ workspaceId: selectedWorkspaceId, title: "License portfolio" })).catch((error: unknown) => setNotice({ tone: "error", title: "Review grid unavailable", detail: errorText(error) }));
  }, [mode, selectedWorkspaceId]);

  const anyRunActive = runs.some((r) => r.active);
  useEffect(() => {
    if (mode !== "ready") {
      setUpdateStatus(null);
      return;
    }
    void fetchUpdateStatus();
    const timer = setInterval(() => void fetchUpdateStatus(), 2000);
    return () => clearInterval(timer);
  }, [mode, anyRunActive, fetchUpdateStatus]);

  // The backend's runtime event, only while it answers; renewed with the mode and selection.
  useEffect(() => {
    if (mode !== "ready" || !insideShell()) return;
    let live = true;
    let unlisten: (() => Promise<void>) | null = null;
    events.workspaceRuntimeEvent
      .listen(({ payload }) => {
        if (payload.kind === "workspace_list_changed") void loadAllRef.current();
        else if (payload.kind === "harness_runs_changed") void reloadRunsRef.current();
      })
      .then(
        (fn) => {
          if (live) unlisten = fn;
          else void fn();
        },
        () => {},
      );
    return () => {
      live = false;
      if (unlisten) void unlisten();
    };
  }, [mode, selectedWorkspaceId, loadAllRef, reloadRunsRef]);

  const toggleRail = useCallback(() => {
    setRailCollapsed((collapsed) => {
      saveRailCollapsed(!collapsed);
      return !collapsed;
    });
  }, []);

  const changeSettings = useCallback((partial: Partial<ChatSettings>) => {
    setSettings((current) => {
      const next = { ...current, ...partial };
      saveChatSettings(next);
      return next;
    });
  }, []);

  useShortcuts({
    newWorkspace: () => setNewWorkspace({ open: true, projectId: "" }),
    toggleRail,
    feedback: () => setFeedbackOpen(true),
    shortcuts: () => setShortcutsOpen(true),
    toggleToolCalls: () => setSettings((current) => {
      const next = { ...current, dontCollapseToolCalls: !current.dontCollapseToolCalls };
      saveChatSettings(next);
      return next;
    }),
  });

  const submitUpdateIntent = useCallback(
    async (intent: UpdateIntentDto) => {
      if (modeRef.current !== "ready" || updateBusy !== null) return;
      setUpdateBusy(intent);
      try {
        const answer = await unwrap(commands.updateSubmitIntent({ intent }));
        setUpdateStatus(answer.status);
        setNotice(
          answer.outcome === "pendingIdle"
            ? { tone: "info", title: "Update queued", detail: "It will start after active runs finish." }
            : { tone: "success", title: "Update started", detail: "Offline validation is ready; signed publication remains gated." },
        );
      } catch (error) {
        setNotice({ tone: "error", title: "Update not started", detail: errorText(error) });
      } finally {
        setUpdateBusy(null);
      }
    },
    [modeRef, updateBusy],
  );

  const dismissAvailableUpdate = useCallback((available: UpdateAvailableDto) => {
    setUpdateDismissals((current) => {
      const next = dismissUpdate(current, available, Date.now());
      saveUpdateDismissals(next);
      return next;
    });
    setUpdateDetailsOpen(false);
  }, []);

  // Pane resizing: the pointer is captured for the drag; widths are not stored.
  const startResize = (pane: "rail" | "inspector") => (event: ReactPointerEvent<HTMLDivElement>) => {
    if (window.innerWidth <= RESIZE_MIN_WINDOW) return;
    const target = event.currentTarget;
    target.setPointerCapture?.(event.pointerId);
    const startX = event.clientX;
    const startRail = railWidth;
    const startInspector = inspectorWidth;
    const move = (e: PointerEvent) => {
      const dx = e.clientX - startX;
      if (pane === "rail") setRailWidth(clamp(startRail + dx, RAIL_LIMITS));
      else setInspectorWidth(clamp(startInspector - dx, INSPECTOR_LIMITS));
    };
    const end = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
  };

  const filtered = useMemo(() => filterWorkspaces(workspaces, libraryQuery), [workspaces, libraryQuery]);
  const effectiveSection = settingsSection === "DeveloperMode" && !settings.developerModeEnabled ? "General" : settingsSection;
  const openWorkspace = actions.onOpenWorkspace;

  const context: WorkbenchContext = {
    runtimeState: mode,
    workspaces,
    packets,
    runs,
    selectedWorkspaceId,
    activeSessionId,
    settings,
    accountLabel: account.label,
    actions,
    historySessionRows: historySessionRows(history.entries, selectedWorkspaceId, actions.sessionRows),
    inspectorTab,
    inspectorCollapsed,
    exampleOpen: actions.examplePreviewOpen,
    exampleNonce: actions.exampleOpenNonce,
    transport: transport ?? localTransport,
    terminal: terminalChannel(remoteEndpoint),
    lifecycle,
    newWorkspaceProjectId: newWorkspace.projectId,
    showNotice,
    loadAll,
    reloadRuns,
    setRuns,
    selectWorkspace,
    setActiveSessionId,
    setRoute,
    setInspectorTab,
    setInspectorCollapsed,
    closeNewWorkspace: () => setNewWorkspace({ open: false, projectId: "" }),
    closeCreateProject: () => setCreateProjectOpen(false),
    openCreateProject: () => setCreateProjectOpen(true),
    claimLoadGeneration: () => {
      generation.current += 1;
    },
    takeNewWorkspace: (workspace) => {
      generation.current += 1;
      const wasPreview = modeRef.current === "preview";
      setWorkspaces((current) => listWithNewWorkspace(current, workspace, wasPreview));
      if (wasPreview) setPackets([]);
      setMode("ready");
    },
    setRuntimeMode: setMode,
    openSettings,
  };

  const routeClass = route === "workbench" ? "workbench-shell" : route === "settings" ? "settings-shell" : "library-shell";
  const classes = ["app-shell", routeClass];
  if (inspectorCollapsed) classes.push("inspector-collapsed");
  if (railCollapsed && route !== "settings") classes.push("rail-collapsed");
  const style =
    route === "workbench" ? ({ "--rail-width": `${railWidth}px`, "--inspector-width": `${inspectorCollapsed ? 46 : inspectorWidth}px` } as CSSProperties) : undefined;

  let view: ReactNode;
  if (route === "settings")
    view = views.settings?.({
      settings,
      section: effectiveSection,
      developerModeActionLog,
      onSelectSection: setSettingsSection,
      onBack: () => setRoute(settingsBackRoute === "settings" ? "workbench" : settingsBackRoute),
      onSettingChange: changeSettings,
      onDeveloperModeAction: setDeveloperModeActionLog,
      onOpenSettingsToml: (_scope, fileName) => actions.onRevealFilePath(`.vandrel/${fileName}`),
    }) ?? <PendingView route="settings" />;
  else if (route === "library")
    view = (
      <Library
        busy={mode === "loading"}
        filteredWorkspaces={filtered}
        query={libraryQuery}
        runtimeState={mode}
        selectedWorkspaceId={selectedWorkspaceId}
        totalWorkspaces={workspaces.length}
        workspaceLifecycleBusy={lifecycle.busy}
        onCreateWorkspace={() => setCreateProjectOpen(true)}
        onOpenWorkspace={openWorkspace}
        onQueryChange={setLibraryQuery}
        onRecover={() => setNotice({ tone: "info", title: "Recover a workspace", detail: "Open an archived workspace from the Archived section below and choose Recover." })}
        onRecoverWorkspace={(id) => void lifecycle.recover(id)}
        onRequestDeleteWorkspace={lifecycle.setDeleteRequest}
        onRefresh={() => void loadAll()}
      />
    );
  else if (route === "customize")
    view = views.customize?.({
      workspaceId: selectedWorkspaceId || null,
      runtimePreview: mode === "preview",
      onOpenWorkspaces: () => setRoute("library"),
      onRunVandrel: actions.onRunVandrel,
      onStagePackage: actions.onStagePackage,
    }) ?? (
      <PendingView route="customize" />
    );
  else view = views.workbench?.(context) ?? <PendingView route="workbench" />;

  return (
    <main className={classes.join(" ")} style={style} aria-label="vandrels workspace app" data-runtime-mode={mode}>
      <div className="titlebar-drag-region" aria-hidden="true" onMouseDown={startWindowDrag} />
      {remoteEndpoint && <RemoteStatusStrip status={remoteStatus} events={remoteEvents} />}
      {route !== "settings" &&
        (railCollapsed ? (
          <div className="rail-top floating">
            <button type="button" className="rail-icon-button rail-toggle" aria-label="Toggle sidebar" title="Toggle sidebar ⌘B" onClick={toggleRail}>
              ◧
            </button>
            <button type="button" className="rail-icon-button" aria-label="Back" title="Back" disabled={!history.canBack} onClick={() => history.navigate(-1)}>
              ←
            </button>
            <button type="button" className="rail-icon-button" aria-label="Forward" title="Forward" disabled={!history.canForward} onClick={() => history.navigate(1)}>
              →
            </button>
          </div>
        ) : (
          <SideRail
            accountAvatar={account.avatar}
            accountEmail={account.email}
            accountLabel={account.label}
            activeRoute={route}
            activeSessionId={activeSessionId}
            canNavBack={history.canBack}
            canNavForward={history.canForward}
            selectedWorkspaceId={selectedWorkspaceId}
            workspaces={workspaces}
            sessionRowsByWorkspace={actions.sessionRowsByWorkspace}
            developerModeEnabled={settings.developerModeEnabled}
            helpLinks={HELP_LINKS}
            appVersionLabel={APP_VERSION_LABEL}
            onCreate={() => setCreateProjectOpen(true)}
            onNewWorkspace={(projectId) => setNewWorkspace({ open: true, projectId: projectId ?? "" })}
            onOpenLibrary={() => setRoute("library")}
            onOpenSettings={() => openSettings("General")}
            onSelectSession={(sessionId) => {
              actions.onSelectSession(sessionId);
              setRoute("workbench");
            }}
            onSelectWorkspace={openWorkspace}
            onToggleRail={toggleRail}
            onNavBack={() => history.navigate(-1)}
            onNavForward={() => history.navigate(1)}
            onLogout={() => setNotice({ tone: "info", title: "Log out", detail: "Sign-out isn't wired up yet in this build. Your account stays on this device." })}
            onSendFeedback={() => setFeedbackOpen(true)}
            onSubmitPrompt={() => setPromptOpen(true)}
            onShowExample={actions.onOpenExample}
            onOpenShortcuts={() => setShortcutsOpen(true)}
            onOpenDiagnostics={() => openSettings("DeveloperMode")}
            onOpenDebugTools={() =>
              setNotice({
                tone: "info",
                title: "Debug tools",
                detail: "The git internals + integrated terminal reveal live under Developer Mode (Settings). Debug tooling stays local — no data leaves this device.",
              })
            }
          />
        ))}
      {route === "workbench" && !railCollapsed && (
        <div className="pane-resizer rail-resizer" role="separator" aria-label="Resize workspace rail" title="Resize workspace rail" onPointerDown={startResize("rail")} />
      )}
      <div className="main-region">
        {notice && <NoticeBar notice={notice} onDismiss={() => setNotice(null)} />}
        {view}
      </div>
      {route === "workbench" && (
        <>
          {!inspectorCollapsed && (
            <div className="pane-resizer inspector-resizer" role="separator" aria-label="Resize inspector" title="Resize inspector" onPointerDown={startResize("inspector")} />
          )}
          {views.inspector?.(context) ?? null}
        </>
      )}
      {views.newWorkspaceModal?.({ ...context, open: newWorkspace.open }) ?? null}
      <FeedbackDialog
        open={feedbackOpen}
        onClose={() => setFeedbackOpen(false)}
        onSaved={() => setNotice({ tone: "success", title: "Feedback saved locally", detail: "Your feedback was captured on this device only — nothing was sent yet." })}
      />
      <PromptDialog
        open={promptOpen}
        onClose={() => setPromptOpen(false)}
        onSaved={() => setNotice({ tone: "success", title: "Prompt saved locally", detail: "Your prompt idea was captured on this device only — nothing was sent yet." })}
      />
      <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      {views.createProjectModal?.({ ...context, open: createProjectOpen }) ?? null}
      <UpdatePrompt
        status={updateStatus}
        dismissals={updateDismissals}
        detailsOpen={updateDetailsOpen}
        busy={updateBusy}
        onSeeChanges={() => setUpdateDetailsOpen((open) => !open)}
        onUpdateWhileIdle={() => void submitUpdateIntent("whileIdle")}
        onUpdateNow={() => void submitUpdateIntent("now")}
        onDismiss={dismissAvailableUpdate}
      />
      <DeleteWorkspaceDialog
        workspace={lifecycle.deleteRequest}
        busy={lifecycle.busy}
        onCancel={() => lifecycle.setDeleteRequest(null)}
        onConfirm={(w) => void lifecycle.deletePermanently(w)}
      />
      <RestoreWorkspaceDialog
        workspace={lifecycle.restoreRequest}
        busy={lifecycle.busy}
        onCancel={() => lifecycle.setRestoreRequest(null)}
        onConfirm={(w) => void lifecycle.restore(w)}
      />
    </main>
  );
}

