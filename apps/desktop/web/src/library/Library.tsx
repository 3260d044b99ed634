import type { ReactNode } from "react";
import type { WorkspaceDto } from "../bindings";
import "./library.css";

export type RuntimeState = "loading" | "ready" | "preview";

// The shell's filter: the trimmed, lower-cased query against name, state and managed path.
export function filterWorkspaces(workspaces: readonly WorkspaceDto[], query: string): WorkspaceDto[] {
  const wanted = query.trim().toLowerCase();
  if (wanted === "") return [...workspaces];
  return workspaces.filter((w) => `${w.displayName} ${w.state} ${w.managedPath}`.toLowerCase().includes(wanted));
}

const PILL_LABELS: Record<string, string> = { ready: "Local runtime ready", loading: "Checking runtime", preview: "Preview data" };

export type LibraryProps = {
  busy: boolean;
  filteredWorkspaces: readonly WorkspaceDto[];
  query: string;
  runtimeState: RuntimeState | string;
  selectedWorkspaceId: string;
  totalWorkspaces: number;
  workspaceLifecycleBusy: boolean;
  onCreateWorkspace: () => void;
  onOpenWorkspace: (workspaceId: string) => void;
  onQueryChange: (query: string) => void;
  onRecover: () => void;
  onRecoverWorkspace: (workspaceId: string) => void;
  onRequestDeleteWorkspace: (workspace: WorkspaceDto) => void;
  onRefresh: () => void;
};

function RowBody({ workspace }: { workspace: WorkspaceDto }) {
  return (
    <>
      <span className="workspace-icon" aria-hidden="true">
        ▤
      </span>
      <span className="workspace-row-text">
        <strong>{workspace.displayName}</strong>
        <small>{workspace.managedPath}</small>
      </span>
      <span className={`status-chip ${workspace.state}`}>{workspace.state}</span>
    </>
  );
}

export function Library(props: LibraryProps) {
  const { busy, filteredWorkspaces, query, runtimeState, selectedWorkspaceId, totalWorkspaces, workspaceLifecycleBusy } = props;
  const active = filteredWorkspaces.filter((w) => w.state !== "archived");
  const archived = filteredWorkspaces.filter((w) => w.state === "archived");
  const pill = Object.hasOwn(PILL_LABELS, runtimeState) ? PILL_LABELS[runtimeState] : "Runtime needs attention";
  const selected = (w: WorkspaceDto) => (w.workspaceId === selectedWorkspaceId ? " selected" : "");

  let activeEmpty: ReactNode = null;
  if (busy) activeEmpty = <p className="empty-state">Loading workspaces.</p>;
  else if (totalWorkspaces === 0)
    activeEmpty = (
      <div className="empty-state library-first-run">
        <strong>Create your first project</strong>
        <p>Open a local folder to start a managed workspace. Work stays on this device by default with zero retention.</p>
        <button type="button" className="button primary" onClick={props.onCreateWorkspace}>
          Create project
        </button>
      </div>
    );
  else if (query.trim() !== "" && filteredWorkspaces.length === 0) activeEmpty = <p className="empty-state">No workspaces match this search.</p>;
  else if (active.length === 0) activeEmpty = <p className="empty-state">No active workspaces match this search.</p>;

  return (
    <section className="library">
      <header className="view-header">
        <div>
          <p className="eyebrow">Workspace Library</p>
          <h1>Workspaces</h1>
        </div>
        <div className="header-actions">
          <span className={`runtime-pill library-runtime ${runtimeState}`}>
            <span className="dot" />
            {pill}
          </span>
          <button
            type="button"
            className="button secondary"
            disabled={workspaceLifecycleBusy || archived.length === 0}
            title={archived.length === 0 ? "No recoverable workspaces are available" : "Recover an archived workspace"}
            onClick={props.onRecover}
          >
            Recover
          </button>
          <button type="button" className="button secondary" onClick={props.onRefresh}>
            Refresh
          </button>
          <button type="button" className="button primary" onClick={props.onCreateWorkspace}>
            New project
          </button>
        </div>
      </header>
      <div className="library-tools" aria-label="Workspace tools">
        <label className="search-field">
          Search
          <input type="search" placeholder="Search workspaces" value={query} onChange={(e) => props.onQueryChange(e.target.value)} />
        </label>
      </div>
      <div className="meta-row">
        <span className="chip">{totalWorkspaces} workspaces</span>
        <span className="chip">{active.length} active shown</span>
        <span className="chip">{archived.length} recoverable shown</span>
        <span className="chip">Zero-retention default</span>
        <span className="chip">Local account</span>
      </div>
      <section className="workspace-list" aria-label="Active workspaces">
        <div className="workspace-section-head">
          <p className="eyebrow">Recent workspaces</p>
          <span>{active.length} active</span>
        </div>
        {activeEmpty}
        {active.map((w) => (
          <button key={w.workspaceId} type="button" className={`workspace-row${selected(w)}`} data-workspace-id={w.workspaceId} onClick={() => props.onOpenWorkspace(w.workspaceId)}>
            <RowBody workspace={w} />
          </button>
        ))}
      </section>
      <section className="workspace-list archived" aria-label="Archived workspaces">
        <div className="workspace-section-head">
          <p className="eyebrow">Archived</p>
          <span>{archived.length} recoverable</span>
        </div>
        {!busy && archived.length === 0 && <p className="empty-state">No archived workspaces are available to recover.</p>}
        {archived.map((w) => (
          <div key={w.workspaceId} className={`workspace-row archived${selected(w)}`} data-workspace-id={w.workspaceId}>
            <button type="button" className="workspace-row-open" onClick={() => props.onOpenWorkspace(w.workspaceId)}>
              <RowBody workspace={w} />
            </button>
            <div className="workspace-row-actions">
              <button type="button" className="button secondary" disabled={workspaceLifecycleBusy} onClick={() => props.onRecoverWorkspace(w.workspaceId)}>
                Recover
              </button>
              <button type="button" className="button danger" disabled={workspaceLifecycleBusy} onClick={() => props.onRequestDeleteWorkspace(w)}>
                Delete…
              </button>
            </div>
          </div>
        ))}
      </section>
    </section>
  );
}
