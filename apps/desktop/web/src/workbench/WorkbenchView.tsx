import { useMemo, useState, type KeyboardEvent, type ReactNode } from "react";
import type { HarnessChoice, Choice, ModelChoice } from "../choices";
import type { ReviewPacketSummaryDto, WorkerRunDto, WorkspaceDto } from "../bindings";
import type { SendKey } from "../composer/Composer";
import { SessionTranscript, type RuntimeMode } from "../transcript/SessionTranscript";
import { Glyph } from "./glyphs";
import { MenuButton } from "./MenuButton";
import {
  centerView,
  changesPacket,
  composerModel,
  newBrowserTab,
  sessionTitle,
  transcriptRuns,
  type BrowserTab,
  type FileTab,
  type InspectorTab,
  type SessionRow,
} from "./workbenchModel";
import type { PacketAction } from "../shellActions/model";
import "./workbench.css";


// What the changes surface is handed besides its packet.
export type ReviewInputs = {
  packets: readonly ReviewPacketSummaryDto[];
  selectedPacketGroups: Record<string, string[]>;
  busyPacket: PacketAction | null;
  onApplyPacket: (packetId: string) => void;
  onApplySelectedPacket: (packetId: string, groupIds: string[]) => void;
  onDiscardPacket: (packetId: string) => void;
  onSelectedPacketGroupsChange: (groups: Record<string, string[]>) => void;
};

// The panes this view places but does not draw itself.
export type WorkbenchSurfaces = {
  renderFilePreview: (tab: FileTab, onRevealFilePath: (path: string) => void) => ReactNode;
  renderBrowserPane: (tab: BrowserTab) => ReactNode;
  renderChanges: (packet: ReviewPacketSummaryDto | null, review: ReviewInputs) => ReactNode;
  renderOpenInMenu: (workspace: { workspaceId: string; workspaceName: string; path: string }) => ReactNode;
  fileIcon?: (name: string) => ReactNode;
};

export type WorkbenchViewProps = WorkbenchSurfaces &
  ReviewInputs & {
    selectedWorkspace: WorkspaceDto | null;
    ownerLabel: string;
    runtimeState: RuntimeMode;
    sessionRows: readonly SessionRow[];
    historySessionRows: readonly SessionRow[];
    workerRuns: readonly WorkerRunDto[];
    selectedPacket: ReviewPacketSummaryDto | null;
    fileTabs: readonly FileTab[];
    activeFileTabId: string;
    activeSessionId: string;
    pendingNewChat: boolean;
    activeInspectorTab: InspectorTab;
    inspectorCollapsed: boolean;
    developerModeEnabled: boolean;
    expandToolCalls: boolean;
    examplePreviewOpen: boolean;
    exampleOpenNonce: number;
    composerText: string;
    selectedModelId: string;
    selectedRunMode: string;
    selectedEffort: string;
    selectedHarnessId: string;
    attachedContextCount: number;
    ultracodeEnabled: boolean;
    sendMessagesWith: SendKey;
    modelChoices: readonly ModelChoice[];
    effortChoices: readonly Choice[];
    modeChoices: readonly Choice[];
    harnessChoices: readonly HarnessChoice[];
    onSessionChange: (threadId: string) => void;
    onNewSession: () => void;
    onSessionPrimaryAction: () => void;
    onComposerTextChange: (text: string) => void;
    onAttachContext: () => void;
    onSelectedModelChange: (id: string) => void;
    onSelectedRunModeChange: (mode: string) => void;
    onSelectedEffortChange: (id: string) => void;
    onSubmitComposer: () => void;
    onFileTabChange: (tabId: string) => void;
    onCloseFileTab: (tabId: string) => void;
    onRevealFilePath: (path: string) => void;
    onToggleInspector: () => void;
    onOpenHarnesses: () => void;
    onOpenExample: () => void;
    onCloseExample: () => void;
  };

// Enter or Space on an element that acts like a button.
function onActivate(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    event.stopPropagation();
    action();
  };
}

type TabProps = { id: string; title: string; active: boolean; kind: string; onSelect?: () => void; onClose?: () => void; icon?: ReactNode };

function Tab({ id, title, active, kind, onSelect, onClose, icon }: TabProps) {
  const close = onClose
    ? (event: { stopPropagation: () => void }) => {
        event.stopPropagation();
        onClose();
      }
    : undefined;
  return (
    <div
      className={active ? `session-tab session-tab-${kind} on` : `session-tab session-tab-${kind}`}
      role="tab"
      aria-selected={active}
      tabIndex={onSelect ? 0 : -1}
      data-tab-id={id}
      onClick={onSelect}
      onKeyDown={onSelect ? onActivate(onSelect) : undefined}
    >
      {icon}
      <span className="session-tab-title" title={title}>
        {title}
      </span>
      {close && (
        <span
          className="session-tab-close"
          role="button"
          tabIndex={0}
          aria-label={`Close ${title}`}
          title={`Close ${title}`}
          onClick={close}
          onKeyDown={onActivate(onClose!)}
        >
          ×
        </span>
      )}
    </div>
  );
}

const then = (close: () => void, action: () => void) => () => {
  close();
  action();
};

function NewTabMenu({ onChat, onBrowser }: { onChat: () => void; onBrowser: () => void }) {
  return (
    <MenuButton label="New tab" title="New tab" trigger={<Glyph name="plus" />} triggerClass="session-tab-new" rootClass="wb-menu-root" menuClass="wb-menu" menuLabel="New tab">
      {(close) => (
        <>
          <button type="button" role="menuitem" onClick={then(close, onChat)}>
            <span>Chat</span>
            <kbd>⌘T</kbd>
          </button>
          <button type="button" role="menuitem" onClick={then(close, onBrowser)}>
            <span>Browser</span>
            <kbd>⌘⇧B</kbd>
          </button>
        </>
      )}
    </MenuButton>
  );
}

function HistoryMenu({ rows, onReopen }: { rows: readonly SessionRow[]; onReopen: (id: string) => void }) {
  return (
    <MenuButton label="History" title="History" trigger={<Glyph name="clock" />} triggerClass="wb-icon-button" rootClass="wb-menu-root" menuClass="wb-menu wb-history" menuLabel="Session history">
      {(close) =>
        rows.length === 0 ? (
          <p className="wb-menu-empty">No recent sessions.</p>
        ) : (
          rows.map((row) => (
            <button key={row.id} type="button" role="menuitem" onClick={then(close, () => onReopen(row.id))}>
              <Glyph name="chat" />
              <span className="wb-history-title">{row.title}</span>
              {row.detail && <span className="wb-history-detail">{row.detail}</span>}
              <Glyph name="rerun" />
            </button>
          ))
        )
      }
    </MenuButton>
  );
}

// A missing clipboard or a refused write leaves nothing to do.
function copyText(text: string) {
  try {
    navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // No clipboard in this context.
  }
}

function WorkspaceMenu({ managedPath }: { managedPath: string }) {
  return (
    <MenuButton label="Workspace menu" title="Workspace menu" trigger={<Glyph name="dots" />} triggerClass="wb-icon-button" rootClass="wb-menu-root" menuClass="wb-menu" menuLabel="Workspace menu">
      {(close) => (
        <>
          <div className="wb-menu-info" role="none">
            <span>Target branch</span>
            <span>origin/main</span>
          </div>
          <button type="button" role="menuitem" onClick={then(close, () => copyText(managedPath))}>
            <span>Copy workspace path</span>
            <kbd>⌘⇧C</kbd>
          </button>
        </>
      )}
    </MenuButton>
  );
}

// The working surface of one project: location bar, tab bar and one visible center surface.
export function WorkbenchView(props: WorkbenchViewProps) {
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());
  const [browserTabs, setBrowserTabs] = useState<BrowserTab[]>([]);
  const [activeBrowserId, setActiveBrowserId] = useState("");

  const activeFile = props.fileTabs.find((t) => t.id === props.activeFileTabId);

  // The browser selection gives way when a file or the changes come to the front, and when the
  // example is asked for. Adjusted while rendering, so the browser never shows for a frame.
  const [seen, setSeen] = useState({ file: props.activeFileTabId, tab: props.activeInspectorTab, nonce: props.exampleOpenNonce });
  if (seen.file !== props.activeFileTabId || seen.tab !== props.activeInspectorTab || seen.nonce !== props.exampleOpenNonce) {
    const moved = seen.file !== props.activeFileTabId || seen.tab !== props.activeInspectorTab;
    const asked = seen.nonce !== props.exampleOpenNonce && props.exampleOpenNonce > 0;
    setSeen({ file: props.activeFileTabId, tab: props.activeInspectorTab, nonce: props.exampleOpenNonce });
    if ((moved && (activeFile || props.activeInspectorTab === "changes")) || asked) setActiveBrowserId("");
  }

  // A stable run list while the thread's runs stay the same, so typing does not rebuild the chat.
  const runs = useMemo(
    () => transcriptRuns(props.workerRuns, props.activeSessionId, props.pendingNewChat),
    [props.workerRuns, props.activeSessionId, props.pendingNewChat],
  );

  const workspace = props.selectedWorkspace;
  if (!workspace) {
    return (
      <section className="workbench workbench-empty">
        <p>Open a workspace from the library to enter the workbench.</p>
      </section>
    );
  }

  const visibleRows = props.sessionRows.filter((r) => !closed.has(r.id));
  const activeBrowser = browserTabs.find((t) => t.id === activeBrowserId);
  const center = centerView(activeBrowser, props.activeInspectorTab, activeFile);
  const title = sessionTitle(runs, props.sessionRows, props.activeSessionId, props.pendingNewChat);
  const review: ReviewInputs = {
    packets: props.packets,
    selectedPacketGroups: props.selectedPacketGroups,
    busyPacket: props.busyPacket,
    onApplyPacket: props.onApplyPacket,
    onApplySelectedPacket: props.onApplySelectedPacket,
    onDiscardPacket: props.onDiscardPacket,
    onSelectedPacketGroupsChange: props.onSelectedPacketGroupsChange,
  };

  const clearBrowser = () => setActiveBrowserId("");
  const selectSession = (id: string) => {
    clearBrowser();
    props.onSessionChange(id);
  };
  const closeSession = (id: string) => {
    setClosed((prev) => new Set(prev).add(id));
    if (center !== "session" || activeBrowser || id !== props.activeSessionId) return;
    const remaining = visibleRows.filter((r) => r.id !== id);
    if (remaining.length > 0) props.onSessionChange(remaining[remaining.length - 1].id);
    else props.onNewSession();
  };
  const closeBrowser = (id: string) => {
    const remaining = browserTabs.filter((t) => t.id !== id);
    setBrowserTabs(remaining);
    if (id === activeBrowserId) setActiveBrowserId(remaining.length ? remaining[remaining.length - 1].id : "");
  };
  const reopen = (id: string) => {
    clearBrowser();
    setClosed((prev) => {
      const next = new Set(prev);
      next.delete(id);
      return next;
    });
    props.onSessionChange(id);
  };
  const openBrowser = () => {
    const tab = newBrowserTab(browserTabs, Date.now());
    setBrowserTabs([...browserTabs, tab]);
    setActiveBrowserId(tab.id);
  };

  const placeholder = visibleRows.length === 0 && !props.pendingNewChat && browserTabs.length === 0;
  const inspectorShown = !props.inspectorCollapsed;
  const primary = props.developerModeEnabled ? "Create PR" : "Finish";

  return (
    <section className="workbench">
      <header className="app-chrome" aria-label="Location">
        <nav className="breadcrumb" aria-label="Breadcrumb">
          <Glyph name="person" />
          <span className="breadcrumb-segment" title={props.ownerLabel}>
            {props.ownerLabel}
          </span>
          <span className="breadcrumb-separator" aria-hidden="true">
            ›
          </span>
          <span className="breadcrumb-segment" title={workspace.displayName}>
            {workspace.displayName}
          </span>
          <WorkspaceMenu managedPath={workspace.managedPath} />
        </nav>
        <div className="app-chrome-actions">
          {props.renderOpenInMenu({ workspaceId: workspace.workspaceId, workspaceName: workspace.displayName, path: workspace.managedPath })}
          <button
            type="button"
            className="wb-icon-button inspector-toggle"
            aria-pressed={inspectorShown}
            aria-label={inspectorShown ? "Hide inspector" : "Show inspector"}
            title={inspectorShown ? "Hide inspector" : "Show inspector"}
            onClick={props.onToggleInspector}
          >
            <Glyph name="inspector" />
          </button>
        </div>
      </header>

      <nav className="session-tabbar" aria-label="Open sessions">
        <div className="session-tabs" role="tablist" aria-label="Session tabs">
          {placeholder && <Tab id="placeholder" kind="placeholder" title="No sessions" active={false} />}
          {visibleRows.map((row) => (
            <Tab
              key={row.id}
              id={row.id}
              kind="session"
              title={row.title}
              active={!activeBrowser && center === "session" && row.id === props.activeSessionId}
              onSelect={() => selectSession(row.id)}
              onClose={() => closeSession(row.id)}
            />
          ))}
          {props.fileTabs.map((tab) => (
            <Tab
              key={tab.id}
              id={tab.id}
              kind="file"
              title={tab.name}
              icon={props.fileIcon?.(tab.name)}
              active={!activeBrowser && center === "file" && tab.id === activeFile?.id}
              onSelect={() => {
                clearBrowser();
                props.onFileTabChange(tab.id);
              }}
              onClose={() => props.onCloseFileTab(tab.id)}
            />
          ))}
          {browserTabs.map((tab) => (
            <Tab
              key={tab.id}
              id={tab.id}
              kind="browser"
              title={tab.title}
              icon={<Glyph name="globe" />}
              active={tab.id === activeBrowserId}
              onSelect={() => setActiveBrowserId(tab.id)}
              onClose={() => closeBrowser(tab.id)}
            />
          ))}
          {props.pendingNewChat && <Tab id="pending" kind="pending" title="Untitled" active={center === "session"} />}
          <NewTabMenu
            onChat={() => {
              clearBrowser();
              props.onNewSession();
            }}
            onBrowser={openBrowser}
          />
        </div>
        <div className="session-tabbar-end">
          <button type="button" className="button session-primary" onClick={props.onSessionPrimaryAction}>
            {primary}
          </button>
          <HistoryMenu rows={props.historySessionRows} onReopen={reopen} />
        </div>
      </nav>

      <section className="workbench-center" data-center-view={center}>
        {activeFile && (
          <div className="center-surface center-file" hidden={center !== "file"}>
            {props.renderFilePreview(activeFile, props.onRevealFilePath)}
          </div>
        )}
        <div className="center-surface center-session" hidden={center !== "session"}>
          <SessionTranscript
            runs={runs}
            sessionTitle={title}
            workspace={workspace}
            packets={props.packets}
            runtimeState={props.runtimeState}
            expandToolCalls={props.expandToolCalls}
            exampleOpen={props.examplePreviewOpen}
            onOpenExample={props.onOpenExample}
            onCloseExample={props.onCloseExample}
            fileIcon={props.fileIcon}
            composer={{
              composerText: props.composerText,
              selectedModelId: props.selectedModelId,
              selectedRunMode: props.selectedRunMode,
              selectedEffort: props.selectedEffort,
              selectedModel: composerModel(props.modelChoices, props.selectedModelId),
              modelChoices: props.modelChoices,
              effortChoices: props.effortChoices,
              ultracodeEnabled: props.ultracodeEnabled,
              sendMessagesWith: props.sendMessagesWith,
              onComposerTextChange: props.onComposerTextChange,
              onSubmitComposer: props.onSubmitComposer,
              onSelectedEffortChange: props.onSelectedEffortChange,
              onSelectedModelChange: props.onSelectedModelChange,
              onSelectedRunModeChange: props.onSelectedRunModeChange,
              onAttachContext: props.onAttachContext,
              onOpenHarnesses: props.onOpenHarnesses,
            }}
          />
        </div>
        <div className="center-surface center-changes" hidden={center !== "changes"}>
          {props.renderChanges(changesPacket(props.packets, props.selectedPacket), review)}
        </div>
        {activeBrowser && (
          <div className="center-surface center-browser" hidden={center !== "browser"}>
            {props.renderBrowserPane(activeBrowser)}
          </div>
        )}
      </section>
    </section>
  );
}
