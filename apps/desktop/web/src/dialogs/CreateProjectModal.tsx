import { useEffect, useId, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { WorkspaceReopenResolutionDto, WorkspaceSourceModeDto } from "../bindings";
import {
  blockedReasonText,
  canSubmit,
  isTemplate,
  SOURCE_MODE_CHOICES,
  START_FROM_CHOICES,
  submitLabel,
  type AdoptionSurface,
  type StartFrom,
} from "./createProject";
import "./dialogs.css";

export type CreateProjectModalProps = {
  open: boolean;
  name: string;
  sourcePath: string;
  sourceMode: WorkspaceSourceModeDto;
  startFrom: StartFrom;
  adoption: AdoptionSurface;
  reopenResolution: WorkspaceReopenResolutionDto | null;
  reviewReady: boolean;
  busy: boolean;
  onNameChange: (value: string) => void;
  onSourcePathChange: (value: string) => void;
  onSourcePathCommit: () => void;
  onSourceModeChange: (mode: WorkspaceSourceModeDto) => void;
  onStartFromChange: (choice: StartFrom) => void;
  onReopenResolutionChange: (resolution: WorkspaceReopenResolutionDto) => void;
  onBrowseFolder: () => void;
  onSubmit: () => void;
  onClose: () => void;
};

const SEPARATE_COPY_NEEDS_COPY = "A separate copy needs Keep a safe copy.";

// One card of a radio group; "on" marks the chosen one.
function RadioCard({ className, on, disabled, title, onChoose, children }: {
  className: string;
  on: boolean;
  disabled?: boolean;
  title?: string;
  onChoose: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" role="radio" aria-checked={on} className={on ? `${className} on` : className} disabled={disabled} title={title} onClick={onChoose}>
      {children}
    </button>
  );
}

function AdoptionInline({ adoption, sourceMode, reopenResolution, onCheckAgain, onResolution }: {
  adoption: AdoptionSurface;
  sourceMode: WorkspaceSourceModeDto;
  reopenResolution: WorkspaceReopenResolutionDto | null;
  onCheckAgain: () => void;
  onResolution: (resolution: WorkspaceReopenResolutionDto) => void;
}) {
  switch (adoption.kind) {
    case "none":
      return null;
    case "checking":
      return (
        <div className="adoption-inline" role="status">
          Checking the folder locally… No network or outside service is used.
        </div>
      );
    case "ready": {
      const n = adoption.quarantinedConnections;
      return (
        <div className="adoption-inline ready" data-decision={adoption.decision}>
          <p className="adoption-inline-note">
            {adoption.decision === "ready-use-in-place"
              ? "Your files stay in this folder. Work happens on a separate saved line inside it."
              : "This folder can be copied safely. The copy stays on this device and points only at the original folder."}
          </p>
          {n === 1 && <p className="adoption-inline-note">1 outside connection was noted. It stays paused and is never contacted when opening.</p>}
          {n > 1 && <p className="adoption-inline-note">{n} outside connections were noted. They stay paused and are never contacted when opening.</p>}
          {adoption.markerFound && <p className="adoption-inline-note">This folder was set up by this app before.</p>}
        </div>
      );
    }
    case "blocked":
      return (
        <div className="adoption-inline blocked" role="alert">
          <p className="adoption-inline-note">{blockedReasonText(adoption.reason)}</p>
          <button type="button" className="adoption-check-again" onClick={onCheckAgain}>
            Check again
          </button>
        </div>
      );
    case "error":
      return (
        <div className="adoption-inline blocked" role="alert" data-state="error">
          <p className="adoption-inline-note">The folder check did not finish.</p>
          <p className="adoption-inline-note">{adoption.detail}</p>
          <button type="button" className="adoption-check-again" onClick={onCheckAgain}>
            Check again
          </button>
        </div>
      );
    case "reopen": {
      const copyBlocked = sourceMode !== "copy-in";
      return (
        <div className="adoption-inline reopen">
          <p className="adoption-inline-note">This folder is already a workspace here.</p>
          <div className="adoption-choice-control" role="radiogroup" aria-label="Choose how to continue">
            <RadioCard className="adoption-choice" on={reopenResolution === "open-existing"} onChoose={() => onResolution("open-existing")}>
              <strong>Open the existing workspace</strong>
              <span>Continue where you left off in “{adoption.displayName}”.</span>
            </RadioCard>
            <RadioCard
              className="adoption-choice"
              on={reopenResolution === "duplicate-as-new"}
              disabled={copyBlocked}
              title={copyBlocked ? SEPARATE_COPY_NEEDS_COPY : undefined}
              onChoose={() => onResolution("duplicate-as-new")}
            >
              <strong>Make a separate copy</strong>
              <span>{copyBlocked ? SEPARATE_COPY_NEEDS_COPY : "Start a new workspace from the same folder; the existing one is untouched."}</span>
            </RadioCard>
          </div>
        </div>
      );
    }
  }
}

export function CreateProjectModal(props: CreateProjectModalProps) {
  const { open, name, sourcePath, sourceMode, startFrom, adoption, reopenResolution, reviewReady, busy } = props;
  const headingId = useId();
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) nameRef.current?.focus();
  }, [open]);
  if (!open) return null;

  const template = isTemplate(startFrom);
  const enabled = canSubmit({ busy, name, location: sourcePath, sourceMode, startFrom, surface: adoption, reopenResolution });
  const label = submitLabel({ busy, startFrom, surface: adoption, reopenResolution });
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      props.onClose();
    }
  };
  const onLayerPress = (event: MouseEvent) => {
    if (event.target === event.currentTarget) props.onClose();
  };

  return (
    <div className="create-modal-layer" onMouseDown={onLayerPress}>
      <div className="create-modal" role="dialog" aria-modal="true" aria-labelledby={headingId} onKeyDown={onKeyDown}>
        <header className="create-modal-head">
          <div className="create-modal-titles">
            <h2 id={headingId}>Create project</h2>
            <p>Start from a local template or open an existing folder. Your work stays on this device.</p>
          </div>
          <button type="button" className="create-modal-close" aria-label="Close" onClick={props.onClose}>
            ✕
          </button>
        </header>
        <div className="create-modal-body">
          <label className="create-field">
            <span>Project name</span>
            <input ref={nameRef} value={name} placeholder="My project" onChange={(e) => props.onNameChange(e.target.value)} />
          </label>
          <div className="create-field">
            <label htmlFor={`${headingId}-location`}>Location</label>
            <div className="folder-input-row">
              <input
                id={`${headingId}-location`}
                value={sourcePath}
                placeholder={template ? "Choose where to create the project" : "Choose the folder to open"}
                onChange={(e) => props.onSourcePathChange(e.target.value)}
                onBlur={props.onSourcePathCommit}
              />
              <button type="button" className="button" onClick={props.onBrowseFolder}>
                Browse…
              </button>
            </div>
          </div>
          <div className="create-field-group">
            <span className="create-field-group-title">How should we use this folder?</span>
            <div className="source-mode-control" role="radiogroup" aria-label="Folder handling">
              {SOURCE_MODE_CHOICES.map((choice) => (
                <RadioCard key={choice.id} className="source-mode-option" on={sourceMode === choice.id} onChoose={() => props.onSourceModeChange(choice.id)}>
                  <strong>{choice.title}</strong>
                  <span>{choice.detail}</span>
                </RadioCard>
              ))}
            </div>
            {template && sourceMode === "reference-in-place" && (
              <p className="create-inline-note">Quick starts create a managed project folder. Keep a safe copy to continue.</p>
            )}
          </div>
          <div className="create-field-group">
            <span className="create-field-group-title">Start from</span>
            <div className="template-grid" role="radiogroup" aria-label="Start from">
              {START_FROM_CHOICES.map((choice) => (
                <RadioCard key={choice.id} className="template-card" on={startFrom === choice.id} onChoose={() => props.onStartFromChange(choice.id)}>
                  <span className="template-glyph" aria-hidden="true">
                    {choice.glyph}
                  </span>
                  <strong>{choice.title}</strong>
                  <span>{choice.detail}</span>
                </RadioCard>
              ))}
            </div>
          </div>
          {!template && (
            <AdoptionInline
              adoption={adoption}
              sourceMode={sourceMode}
              reopenResolution={reopenResolution}
              onCheckAgain={props.onSourcePathCommit}
              onResolution={props.onReopenResolutionChange}
            />
          )}
          {template && (
            <ol className="create-progress-review">
              <li className={reviewReady ? "create-progress-step done" : "create-progress-step on"}>
                <span>1</span>
                <strong>Local folder check</strong>
                <small>No network or external service is used.</small>
              </li>
              <li className={reviewReady ? "create-progress-step on" : "create-progress-step"}>
                <span>2</span>
                <strong>Review before create</strong>
                <small>{reviewReady ? "Ready to create the managed project." : "Choose Create once to review the local plan."}</small>
              </li>
              <li className="create-progress-step">
                <span>3</span>
                <strong>Finish locally</strong>
                <small>Durable creation starts only after this review step.</small>
              </li>
            </ol>
          )}
        </div>
        <footer className="create-modal-footer">
          <button type="button" className="button create-cancel" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="button primary create-submit" disabled={!enabled} onClick={props.onSubmit}>
            {busy ? (
              <span className="create-submit-busy">
                <span className="create-spinner" aria-hidden="true" />
                {label}
              </span>
            ) : (
              label
            )}
          </button>
        </footer>
      </div>
    </div>
  );
}
