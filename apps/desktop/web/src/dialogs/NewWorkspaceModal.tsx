import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { WorkspaceDto } from "../bindings";
import "./dialogs.css";

export type NewWorkspaceModalProps = {
  open: boolean;
  projects: readonly WorkspaceDto[];
  selectedProjectId: string;
  busy: boolean;
  modelLabel: string;
  modeLabel: string;
  effortLabel: string;
  onCreate: (workspaceId: string, prompt: string, createMore: boolean) => void;
  onAddProject: () => void;
  onClose: () => void;
};

// "Create more" keeps its value for the life of the page, across openings and remounts.
let createMoreForPage = false;

export function NewWorkspaceModal(props: NewWorkspaceModalProps) {
  const { open, projects, selectedProjectId, busy } = props;
  const [chosenId, setChosenId] = useState(selectedProjectId);
  const [prompt, setPrompt] = useState("");
  const [createMore, setCreateMoreState] = useState(createMoreForPage);
  const [menuOpen, setMenuOpen] = useState(false);
  const promptRef = useRef<HTMLTextAreaElement>(null);
  const menuWrapRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    setChosenId(selectedProjectId);
    setPrompt("");
    setMenuOpen(false);
    promptRef.current?.focus();
  }, [open, selectedProjectId]);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: PointerEvent | globalThis.MouseEvent) => {
      if (!menuWrapRef.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menuOpen]);

  if (!open) return null;

  const project = projects.find((p) => p.workspaceId === chosenId) ?? projects[0];
  const possible = project !== undefined && prompt.trim() !== "" && !busy;
  const setCreateMore = (value: boolean) => {
    createMoreForPage = value;
    setCreateMoreState(value);
  };
  const create = () => {
    if (!possible || !project) return;
    props.onCreate(project.workspaceId, prompt, createMore);
    setPrompt("");
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    if (menuOpen) setMenuOpen(false);
    else props.onClose();
  };
  const onPromptKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.altKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    create();
  };
  const onLayerPress = (event: MouseEvent) => {
    if (event.target === event.currentTarget) props.onClose();
  };

  return (
    <div className="create-modal-layer" onMouseDown={onLayerPress}>
      <div className="new-workspace-modal" role="dialog" aria-modal="true" aria-label="New workspace" onKeyDown={onKeyDown}>
        <div className="nw-head">
          <div className="nw-project-wrap" ref={menuWrapRef}>
            <button
              type="button"
              className="nw-project-trigger"
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen((v) => !v)}
            >
              <span className="nw-project-glyph" aria-hidden="true">
                ▤
              </span>
              <span className="nw-project-name">{project ? project.displayName : "Choose a project"}</span>
              <span className="nw-project-chevron" aria-hidden="true">
                ▾
              </span>
            </button>
            {menuOpen && (
              <div className="account-menu nw-project-menu" role="menu" aria-label="Projects">
                {projects.map((p) => (
                  <button
                    key={p.workspaceId}
                    type="button"
                    role="menuitemradio"
                    aria-checked={p.workspaceId === project?.workspaceId}
                    className="account-menu-item"
                    onClick={() => {
                      setChosenId(p.workspaceId);
                      setMenuOpen(false);
                    }}
                  >
                    <span className="nw-menu-label">{p.displayName}</span>
                    <span className="nw-menu-check" aria-hidden="true">
                      {p.workspaceId === project?.workspaceId ? "✓" : ""}
                    </span>
                  </button>
                ))}
                <div className="account-menu-sep" role="separator" />
                <button
                  type="button"
                  role="menuitem"
                  className="account-menu-item"
                  onClick={() => {
                    setMenuOpen(false);
                    props.onAddProject();
                  }}
                >
                  <span className="nw-menu-label">Add project</span>
                </button>
              </div>
            )}
          </div>
          <button type="button" className="nw-create-from" disabled title="Create from existing work needs project connections — a later slice.">
            Create from…
          </button>
        </div>
        <textarea
          ref={promptRef}
          className="nw-prompt"
          aria-label="New workspace prompt"
          placeholder="What do you want to work on?"
          value={prompt}
          onChange={(e) => setPrompt(e.target.value)}
          onKeyDown={onPromptKey}
        />
        <div className="nw-foot">
          <div className="nw-settings" title="Uses your composer settings">
            <span className="nw-pill">{props.modelLabel}</span>
            <span className="nw-pill">{props.modeLabel}</span>
            <span className="nw-pill">{props.effortLabel}</span>
          </div>
          <div className="nw-actions">
            <label className="nw-create-more">
              <input type="checkbox" checked={createMore} onChange={(e) => setCreateMore(e.target.checked)} />
              Create more
            </label>
            <button type="button" className="button primary nw-create" disabled={!possible} onClick={create}>
              Create <kbd>↵</kbd>
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
