// The left column: window controls, account menu, navigation, the projects with their sessions,
// and the Help menu. It owns only its popups and which projects are expanded.

import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { compactCount } from "../helpers";
import type { Route } from "../navigationHistory";
import { startWindowDrag } from "../shell/dragRegion";
import type { HelpLink } from "../shell/types";
import "./sideRail.css";

import type { SessionRow } from "../shellActions/model";

export type SideRailWorkspace = { workspaceId: string; displayName: string };

export type SideRailProps = {
  accountLabel: string;
  accountEmail: string | null;
  accountAvatar: string | null;
  activeRoute: Route;
  activeSessionId: string;
  canNavBack: boolean;
  canNavForward: boolean;
  selectedWorkspaceId: string;
  workspaces: readonly SideRailWorkspace[];
  sessionRowsByWorkspace: Readonly<Record<string, readonly SessionRow[]>>;
  developerModeEnabled: boolean;
  helpLinks: readonly HelpLink[];
  appVersionLabel: string;
  onCreate: () => void;
  onNewWorkspace: (projectId?: string) => void;
  onOpenLibrary: () => void;
  onOpenSettings: () => void;
  onSelectSession: (sessionId: string, workspaceId: string) => void;
  onSelectWorkspace: (projectId: string) => void;
  onToggleRail: () => void;
  onNavBack: () => void;
  onNavForward: () => void;
  onLogout: () => void;
  onSendFeedback: () => void;
  onSubmitPrompt: () => void;
  onShowExample: () => void;
  onOpenShortcuts: () => void;
  onOpenDiagnostics: () => void;
  onOpenDebugTools: () => void;
};

function firstCharacter(text: string): string | undefined {
  const [first] = text.trim();
  return first;
}

export function letterAvatar(label: string): string {
  const first = firstCharacter(label);
  return first === undefined ? "?" : first.toUpperCase();
}

export type ProjectBadge = { kind: "emoji" | "letter"; text: string };

export function projectBadge(name: string): ProjectBadge {
  const first = firstCharacter(name);
  if (first === undefined) return { kind: "letter", text: "?" };
  if (/\p{Extended_Pictographic}/u.test(first)) return { kind: "emoji", text: first };
  return { kind: "letter", text: first.toUpperCase() };
}

// An open popup closes on a press outside its wrapper and on Escape; the listeners exist only
// while it is open.
// `pick(action)` makes a menu entry's handler: it closes the popup before acting.
function usePopup(): [boolean, (open: boolean) => void, RefObject<HTMLDivElement | null>, (action: () => void) => () => void] {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const press = (event: PointerEvent | MouseEvent) => {
      if (wrapper.current && !wrapper.current.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", press);
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", press);
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  const pick = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return [open, setOpen, wrapper, pick];
}

// A menu behind an icon button of the rail.
function IconMenu({ className, label, glyph, up, children }: { className: string; label: string; glyph: string; up?: boolean; children: (pick: (action: () => void) => () => void, close: () => void) => ReactNode }) {
  const [open, setOpen, wrapper, pick] = usePopup();
  return (
    <div className={className} ref={wrapper}>
      <button type="button" className="rail-icon-button" aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {glyph}
      </button>
      {open && (
        <div role="menu" aria-label={label} className={up ? "rail-menu rail-menu-up" : "rail-menu"}>
          {children(pick, () => setOpen(false))}
        </div>
      )}
    </div>
  );
}

function MenuItem({ onClick, children, hint, disabled, title }: { onClick?: () => void; children: ReactNode; hint?: string; disabled?: boolean; title?: string }) {
  return (
    <button type="button" role="menuitem" className="rail-menu-item" disabled={disabled} title={title} onClick={onClick}>
      <span>{children}</span>
      {hint && <kbd>{hint}</kbd>}
    </button>
  );
}

const Separator = () => <div role="separator" className="rail-menu-separator" />;

function Avatar({ label, avatar }: { label: string; avatar: string | null }) {
  return avatar ? <img className="rail-avatar" src={avatar} alt="" /> : <span className="rail-avatar letter">{letterAvatar(label)}</span>;
}

function AccountMenu({ accountLabel, accountEmail, accountAvatar, onOpenSettings, onLogout }: Pick<SideRailProps, "accountLabel" | "accountEmail" | "accountAvatar" | "onOpenSettings" | "onLogout">) {
  const [open, setOpen, wrapper, pick] = usePopup();
  return (
    <div className="rail-account" ref={wrapper}>
      <button type="button" className="rail-account-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Avatar label={accountLabel} avatar={accountAvatar} />
        <strong>{accountLabel}</strong>
      </button>
      {open && (
        <div role="menu" aria-label="Account" className="rail-menu">
          <div className="rail-menu-head">
            <Avatar label={accountLabel} avatar={accountAvatar} />
            <span>
              <strong>{accountLabel}</strong>
              {accountEmail && <small>{accountEmail}</small>}
            </span>
          </div>
          <Separator />
          <MenuItem onClick={pick(onOpenSettings)}>Settings</MenuItem>
          <Separator />
          <MenuItem onClick={pick(onLogout)}>Log out</MenuItem>
        </div>
      )}
    </div>
  );
}

function HelpMenu(props: Pick<SideRailProps, "helpLinks" | "developerModeEnabled" | "appVersionLabel" | "onSendFeedback" | "onSubmitPrompt" | "onShowExample" | "onOpenShortcuts" | "onOpenDiagnostics" | "onOpenDebugTools">) {
  const links = props.helpLinks.filter((link) => link.url);
  return (
    <IconMenu className="rail-help" label="Help" glyph="?" up>
      {(pick, close) => (
        <>
          <MenuItem onClick={pick(props.onSendFeedback)} hint="⌘⌥F">
            Send feedback
          </MenuItem>
          <MenuItem onClick={pick(props.onSubmitPrompt)}>Submit a prompt</MenuItem>
          <MenuItem onClick={pick(props.onShowExample)}>See an example</MenuItem>
          <Separator />
          <MenuItem onClick={pick(props.onOpenShortcuts)} hint="⌘/">
            Keyboard shortcuts
          </MenuItem>
          {links.length > 0 && <Separator />}
          {links.map((link) => (
            <a key={link.id} role="menuitem" className="rail-menu-item" href={link.url ?? undefined} target="_blank" rel="noreferrer noopener" onClick={close}>
              {link.label} ↗
            </a>
          ))}
          {props.developerModeEnabled && (
            <>
              <Separator />
              <MenuItem onClick={pick(props.onOpenDiagnostics)}>Diagnostics</MenuItem>
              <MenuItem onClick={pick(props.onOpenDebugTools)}>Open debug tools</MenuItem>
            </>
          )}
          <Separator />
          <p className="rail-menu-note">{props.appVersionLabel}</p>
        </>
      )}
    </IconMenu>
  );
}

function AddProjectMenu({ onCreate }: { onCreate: () => void }) {
  return (
    <IconMenu className="rail-add-project" label="Add project" glyph="+">
      {(pick) => (
        <>
          <MenuItem onClick={pick(onCreate)}>Open project</MenuItem>
          <MenuItem disabled title="Unavailable in this build">
            Connect source
          </MenuItem>
          <MenuItem onClick={pick(onCreate)}>Quick start</MenuItem>
        </>
      )}
    </IconMenu>
  );
}

function SessionFigures({ row }: { row: SessionRow }) {
  if (row.additions === 0 && row.deletions === 0) return null;
  return (
    <span className="session-figures" title={row.changeStat}>
      {row.additions > 0 && <span className="add">+{compactCount(row.additions)}</span>}
      {row.deletions > 0 && <span className="del">-{compactCount(row.deletions)}</span>}
    </span>
  );
}

export function SideRail(props: SideRailProps) {
  const { selectedWorkspaceId, workspaces, sessionRowsByWorkspace, activeSessionId, activeRoute } = props;
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set(selectedWorkspaceId ? [selectedWorkspaceId] : []));
  useEffect(() => {
    if (selectedWorkspaceId) setExpanded((set) => (set.has(selectedWorkspaceId) ? set : new Set([...set, selectedWorkspaceId])));
  }, [selectedWorkspaceId]);
  const toggle = (id: string) =>
    setExpanded((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <aside className="side-rail">
      <div className="rail-top">
        <button type="button" className="rail-icon-button rail-toggle" aria-label="Toggle sidebar" title="Toggle sidebar ⌘B" onClick={props.onToggleRail}>
          ◧
        </button>
        <span className="rail-drag-spacer" onMouseDown={startWindowDrag} />
        <button type="button" className="rail-icon-button" aria-label="Back" title="Back" disabled={!props.canNavBack} onClick={props.onNavBack}>
          ←
        </button>
        <button type="button" className="rail-icon-button" aria-label="Forward" title="Forward" disabled={!props.canNavForward} onClick={props.onNavForward}>
          →
        </button>
      </div>
      <AccountMenu {...props} />
      <nav aria-label="Neutral workbench surfaces" className="rail-nav">
        <button type="button" className="nav-button create-action" onClick={() => props.onNewWorkspace()}>
          <span aria-hidden="true">+</span> Create <kbd>⌘N</kbd>
        </button>
        <button type="button" className={`nav-button${activeRoute === "library" ? " on" : ""}`} onClick={props.onOpenLibrary}>
          Workspaces
        </button>
        <button type="button" className="nav-button" onClick={props.onOpenSettings}>
          Settings
        </button>
      </nav>
      <div className="rail-divider" />
      <section aria-label="Projects" className="rail-projects">
        <div className="rail-projects-head">
          <span>Projects</span>
          <span className="rail-filter-glyph" aria-hidden="true">
            ≡
          </span>
          <AddProjectMenu onCreate={props.onCreate} />
        </div>
        {workspaces.map((w) => {
          const rows = sessionRowsByWorkspace[w.workspaceId] ?? [];
          const isSelected = w.workspaceId === selectedWorkspaceId;
          const isExpanded = expanded.has(w.workspaceId);
          const badge = projectBadge(w.displayName);
          return (
            <div key={w.workspaceId} className="project-item">
              <div className={`project-row${isSelected ? " on" : ""}${isExpanded ? " expanded" : ""}`}>
                <button
                  type="button"
                  className="project-expand"
                  aria-label={`${isExpanded ? "Collapse " : "Expand "}${w.displayName}`}
                  aria-expanded={isExpanded}
                  onClick={() => toggle(w.workspaceId)}
                >
                  <span className={`project-badge project-badge-${badge.kind}`}>{badge.text}</span>
                  <span className="chevron" aria-hidden="true">
                    {isExpanded ? "▾" : "▸"}
                  </span>
                </button>
                <button
                  type="button"
                  className="project-name"
                  aria-label={isSelected ? "Open selected workspace" : `Open ${w.displayName}`}
                  onClick={() => {
                    setExpanded((set) => new Set([...set, w.workspaceId]));
                    props.onSelectWorkspace(w.workspaceId);
                  }}
                >
                  <span>{w.displayName}</span>
                  {rows.length > 0 && <span className="project-count" aria-label={`${rows.length} workspaces`}>{rows.length}</span>}
                </button>
                <button type="button" className="rail-icon-button" aria-label={`New workspace in ${w.displayName}`} title="New workspace ⌘N" onClick={() => props.onNewWorkspace(w.workspaceId)}>
                  +
                </button>
              </div>
              {isExpanded && (
                <div className="session-list" aria-label={`${w.displayName} workspaces`}>
                  {rows.length === 0 ? (
                    <p className="session-empty">No workspaces yet</p>
                  ) : (
                    rows.map((row) => (
                      <button
                        key={row.id}
                        type="button"
                        className={`session-row${row.id === activeSessionId ? " active" : ""}${row.status === "running" ? " generating" : ""}`}
                        title={row.detail}
                        onClick={() => props.onSelectSession(row.id, w.workspaceId)}
                      >
                        <span aria-hidden="true">⑂</span>
                        <span className="session-title">{row.title}</span>
                        <SessionFigures row={row} />
                      </button>
                    ))
                  )}
                </div>
              )}
            </div>
          );
        })}
      </section>
      <footer className="rail-footer">
        <button type="button" className="rail-icon-button" aria-label="Settings" onClick={props.onOpenSettings}>
          ⚙
        </button>
        <HelpMenu {...props} />
      </footer>
    </aside>
  );
}
