import { type ReactNode, useState } from "react";
import type { ReviewPacketSummaryDto, WorkerRunDto, WorkspaceDto, WorkspaceFileTreeResp } from "../bindings";
import { compactCount } from "../helpers";
import type { InspectorTab } from "../navigationHistory";
import type { FileTreeState } from "../shellActions/useShellActions";
import { FileTreePanel } from "./FileTreePanel";
import { type LifecycleAction, changeItems, checkItems, currentPacket, inspectorHeader, lifecycleEntries } from "./inspectorModel";
import { WorkerRoster } from "./WorkerRoster";
import "./inspector.css";

export type TerminalChannel = { url: string; token: string; cols: number; rows: number };

export type InspectorTerminalProps = {
  collapsed: boolean;
  onToggleCollapsed(): void;
  workerRuns: readonly WorkerRunDto[];
  workspaceName: string;
  terminalChannel: TerminalChannel | null;
};

export type InspectorPanelProps = {
  activeTab: InspectorTab;
  collapsed: boolean;
  developerModeEnabled: boolean;
  fileTree: WorkspaceFileTreeResp | null;
  fileTreeError: string;
  fileTreeState: FileTreeState;
  packets: readonly ReviewPacketSummaryDto[];
  selectedPacket: ReviewPacketSummaryDto | null;
  selectedWorkspace: WorkspaceDto | null;
  workerRuns: readonly WorkerRunDto[];
  terminalChannel: TerminalChannel | null;
  canRevealFileTreePath: boolean;
  workspaceLifecycleBusy: boolean;
  onOpenFileTreePath(path: string): void;
  onRefreshFileTree(): void;
  onRevealFileTreePath(path: string): void;
  onStopRun(runId: string): void;
  onToggleCollapsed?(): void;
  onActiveTabChange(tab: InspectorTab): void;
  onArchiveWorkspace(workspaceId: string): void;
  onReclaimWorkspace(workspaceId: string): void;
  onRecoverWorkspace(workspaceId: string): void;
  onRequestRestoreWorkspace(workspace: WorkspaceDto): void;
  onRequestDeleteWorkspace(workspace: WorkspaceDto): void;
  // the integrated terminal shown at the foot in Developer Mode
  renderTerminal?: (props: InspectorTerminalProps) => ReactNode;
};

const TABS: { id: InspectorTab; label: (changes: number) => string }[] = [
  { id: "all-files", label: () => "All files" },
  { id: "changes", label: (n) => `Changes ${n}` },
  { id: "checks", label: () => "Checks" },
  { id: "review", label: () => "Review" },
];

function splitPath(path: string): [string, string] {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? ["", path] : [path.slice(0, cut + 1), path.slice(cut + 1)];
}

// The right-hand column of the workbench: the current Review packet's state, the workspace's
// files, changes, checks and runs, and the workspace lifecycle menu.
export function InspectorPanel(props: InspectorPanelProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [terminalCollapsed, setTerminalCollapsed] = useState(false);
  const packet = currentPacket(props.packets, props.selectedPacket);
  const header = inspectorHeader(packet);
  const workspace = props.selectedWorkspace;
  const entries = lifecycleEntries(workspace, header.merged, props.workspaceLifecycleBusy);

  const raise = (action: LifecycleAction) => {
    if (!workspace) return;
    setMenuOpen(false);
    if (action === "archive") props.onArchiveWorkspace(workspace.workspaceId);
    else if (action === "reclaim") props.onReclaimWorkspace(workspace.workspaceId);
    else if (action === "recover") props.onRecoverWorkspace(workspace.workspaceId);
    else if (action === "requestRestore") props.onRequestRestoreWorkspace(workspace);
    else props.onRequestDeleteWorkspace(workspace);
  };

  const contentClass = !props.developerModeEnabled
    ? "inspector-content terminal-hidden"
    : terminalCollapsed
      ? "inspector-content terminal-collapsed"
      : "inspector-content";

  const changes = changeItems(packet);
  const checks = checkItems(packet);

  return (
    <aside className={props.collapsed ? "shell-inspector collapsed" : "shell-inspector"} aria-label="Workspace inspector">
      <div className={contentClass}>
        <header className="inspector-pr-head" aria-label="Workspace status" data-status={header.status}>
          <span className="inspector-packet-label" aria-label="Review packet number" title={header.packetLabel}>
            {header.packetLabel} <span aria-hidden="true">↗</span>
          </span>
          <span className="inspector-state-label">{header.stateLabel}</span>
          <div className="inspector-menu-wrap">
            <button type="button" className="inspector-menu-trigger" aria-label="Workspace actions" title="Workspace actions" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
              ⋯
            </button>
            {menuOpen && (
              <div className="inspector-menu" role="menu">
                {entries.map((entry) => (
                  <button
                    key={entry.label}
                    type="button"
                    role="menuitem"
                    className={entry.danger ? "inspector-menu-item danger" : "inspector-menu-item"}
                    disabled={!entry.enabled}
                    onClick={() => entry.action && raise(entry.action)}
                  >
                    <span className="inspector-menu-glyph" aria-hidden="true">
                      {entry.glyph}
                    </span>
                    {entry.label}
                  </button>
                ))}
              </div>
            )}
          </div>
        </header>

        <div className="inspector-tabs" role="tablist" aria-label="Inspector sections">
          {TABS.map((tab) => (
            <button
              key={tab.id}
              type="button"
              role="tab"
              id={`inspector-tab-${tab.id}`}
              aria-controls="inspector-tab-panel"
              aria-selected={props.activeTab === tab.id}
              className={props.activeTab === tab.id ? "inspector-tab on" : "inspector-tab"}
              onClick={() => props.onActiveTabChange(tab.id)}
            >
              {tab.label(header.changeCount)}
            </button>
          ))}
        </div>

        <div className="inspector-tab-panel" id="inspector-tab-panel" role="tabpanel" aria-labelledby={`inspector-tab-${props.activeTab}`}>
          {props.activeTab === "all-files" && (
            <FileTreePanel
              tree={props.fileTree}
              state={props.fileTreeState}
              error={props.fileTreeError}
              canReveal={props.canRevealFileTreePath}
              onOpenFile={props.onOpenFileTreePath}
              onRefresh={props.onRefreshFileTree}
              onReveal={props.onRevealFileTreePath}
            />
          )}
          {props.activeTab === "changes" &&
            (changes.length === 0 ? (
              <p className="inspector-empty">No changed files</p>
            ) : (
              <ul className="inspector-change-list">
                {changes.map((item) => {
                  const [dir, name] = splitPath(item.path);
                  return (
                    <li key={item.id} className="inspector-change-row" title={item.path}>
                      {dir && <span className="change-dir">{dir}</span>}
                      <span className="change-name">{name}</span>
                      {item.additions > 0 && <span className="change-add">{`+${compactCount(item.additions)}`}</span>}
                      {item.deletions > 0 && <span className="change-del">{`-${compactCount(item.deletions)}`}</span>}
                      <span className={`change-glyph ${item.status}`} aria-label={item.status} />
                    </li>
                  );
                })}
              </ul>
            ))}
          {props.activeTab === "checks" &&
            (checks.length === 0 ? (
              <p className="inspector-empty">No checks</p>
            ) : (
              <ul className="inspector-check-list">
                {checks.map((item) => (
                  <li key={item.id} className="inspector-check-row">
                    <strong>{item.title}</strong>
                    <span>{item.detail}</span>
                  </li>
                ))}
              </ul>
            ))}
          {props.activeTab === "review" && (
            <>
              <div className="inspector-review-head">
                <span>{`${props.packets.filter((p) => p.status === "ready_for_review").length} ready`}</span>
                <span>{`${props.workerRuns.length} sessions`}</span>
              </div>
              <WorkerRoster runs={props.workerRuns} onStopRun={props.onStopRun} />
            </>
          )}
        </div>

        {props.developerModeEnabled &&
          props.renderTerminal?.({
            collapsed: terminalCollapsed,
            onToggleCollapsed: () => setTerminalCollapsed((c) => !c),
            workerRuns: props.workerRuns,
            workspaceName: workspace?.displayName ?? "workspace",
            terminalChannel: props.terminalChannel,
          })}
      </div>
    </aside>
  );
}
