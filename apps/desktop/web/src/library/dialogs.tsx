// The confirmation dialogs of restore and permanent deletion, and the two capture dialogs whose
// text stays in browser storage on this device.

import { useEffect, useId, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { WorkspaceDto } from "../bindings";
import { appendFeedbackCapture, appendPromptCapture } from "../storage";
import "./library.css";

// A press on the layer itself closes; one that starts inside the dialog does not.
function onBackdrop(close: () => void) {
  return (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) close();
  };
}

function onEscape(close: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      close();
    }
  };
}

type ConfirmFrameProps = { title: string; lead: ReactNode; closeText: string; onClose: () => void; children: ReactNode; footer: ReactNode };

function ConfirmFrame({ title, lead, closeText, onClose, children, footer }: ConfirmFrameProps) {
  const headingId = useId();
  return (
    <div className="create-modal-layer" onMouseDown={onBackdrop(onClose)}>
      <div className="create-modal" role="dialog" aria-modal="true" aria-labelledby={headingId} onKeyDown={onEscape(onClose)}>
        <div className="create-modal-head">
          <div className="create-modal-titles">
            <h2 id={headingId}>{title}</h2>
            <p>{lead}</p>
          </div>
          <button type="button" className="create-modal-close" aria-label="Close" onClick={onClose}>
            {closeText}
          </button>
        </div>
        <div className="create-modal-body">{children}</div>
        <div className="create-modal-footer">{footer}</div>
      </div>
    </div>
  );
}

export type RestoreWorkspaceDialogProps = { workspace: WorkspaceDto | null; busy: boolean; onCancel: () => void; onConfirm: (workspace: WorkspaceDto) => void };

export function RestoreWorkspaceDialog({ workspace, busy, onCancel, onConfirm }: RestoreWorkspaceDialogProps) {
  if (!workspace) return null;
  return (
    <ConfirmFrame
      title="Restore workspace"
      lead={
        <>
          Restore <strong>{workspace.displayName}</strong> to its first local recovery point. A new recovery point is recorded first.
        </>
      }
      closeText="x"
      onClose={onCancel}
      footer={
        <>
          <button type="button" className="button secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="button primary" disabled={busy} onClick={() => onConfirm(workspace)}>
            {busy ? "Restoring" : "Restore workspace"}
          </button>
        </>
      }
    >
      <p className="notice warning">Current files in this workspace will change. Review packets stay gated.</p>
    </ConfirmFrame>
  );
}

export type DeleteWorkspaceDialogProps = { workspace: WorkspaceDto | null; busy: boolean; onCancel: () => void; onConfirm: (workspace: WorkspaceDto) => void };

export function DeleteWorkspaceDialog({ workspace, busy, onCancel, onConfirm }: DeleteWorkspaceDialogProps) {
  const [acknowledged, setAcknowledged] = useState(false);
  const workspaceId = workspace?.workspaceId ?? null;
  // A new workspace or a change of the busy flag (an attempt started or ended) asks again.
  useEffect(() => setAcknowledged(false), [workspaceId, busy]);
  if (!workspace) return null;
  return (
    <ConfirmFrame
      title="Delete workspace permanently"
      lead={
        <>
          This permanently removes <strong>{workspace.displayName}</strong> and its recovery data. This cannot be undone.
        </>
      }
      closeText="✕"
      onClose={onCancel}
      footer={
        <>
          <button type="button" className="button secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="button danger" disabled={!acknowledged || busy} onClick={() => onConfirm(workspace)}>
            Delete permanently
          </button>
        </>
      }
    >
      <p className="notice warning">If you might want this work later, choose Remove instead — it reclaims disk space but keeps it recoverable.</p>
      <label className="confirm-delete-ack">
        <input type="checkbox" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />
        I understand this permanently deletes the workspace and its recovery data.
      </label>
    </ConfirmFrame>
  );
}

type CaptureFrameProps = { label: string; text: string; submitLabel: string; canSubmit: boolean; onSubmit: () => void; onClose: () => void; children: ReactNode };

function CaptureFrame({ label, text, submitLabel, canSubmit, onSubmit, onClose, children }: CaptureFrameProps) {
  const keys = (event: KeyboardEvent) => {
    if (event.key === "Escape") onEscape(onClose)(event);
    else if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      if (canSubmit) onSubmit();
    }
  };
  return (
    <div className="create-modal-layer" onMouseDown={onBackdrop(onClose)}>
      <div className="create-modal help-modal" role="dialog" aria-modal="true" aria-label={label} onKeyDown={keys}>
        <div className="help-modal-head">
          <h2>{label}</h2>
          <p>{text}</p>
        </div>
        {children}
        <div className="help-modal-foot">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="button primary" disabled={!canSubmit} onClick={onSubmit}>
            {submitLabel} <kbd>⌘↵</kbd>
          </button>
        </div>
      </div>
    </div>
  );
}

function useFocusOnOpen() {
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}

export type CaptureDialogProps = { open: boolean; onClose: () => void; onSaved: () => void };

function FeedbackForm({ onClose, onSaved }: Omit<CaptureDialogProps, "open">) {
  const [message, setMessage] = useState("");
  const [includeLogs, setIncludeLogs] = useState(false);
  const area = useFocusOnOpen();
  const submit = () => {
    if (message.trim() === "") return;
    appendFeedbackCapture(message, includeLogs);
    onClose();
    onSaved();
  };
  return (
    <CaptureFrame
      label="Feedback"
      text="Tell us what's working or what isn't. Captured on this device — nothing is sent automatically."
      submitLabel="Send feedback"
      canSubmit={message.trim() !== ""}
      onSubmit={submit}
      onClose={onClose}
    >
      <textarea ref={area} className="help-textarea" aria-label="Feedback message" placeholder="What's on your mind?" value={message} onChange={(e) => setMessage(e.target.value)} />
      <label className="help-check">
        <input type="checkbox" checked={includeLogs} onChange={(e) => setIncludeLogs(e.target.checked)} /> Include recent app logs (may include personal data)
      </label>
    </CaptureFrame>
  );
}

function PromptForm({ onClose, onSaved }: Omit<CaptureDialogProps, "open">) {
  const [prompt, setPrompt] = useState("");
  const [credit, setCredit] = useState("");
  const area = useFocusOnOpen();
  const submit = () => {
    if (prompt.trim() === "") return;
    appendPromptCapture(prompt, credit);
    onClose();
    onSaved();
  };
  return (
    <CaptureFrame
      label="Submit a prompt"
      text="Prompt a coding agent to build what you want to see — if we like it, we'll run it and merge the result."
      submitLabel="Submit prompt"
      canSubmit={prompt.trim() !== ""}
      onSubmit={submit}
      onClose={onClose}
    >
      <textarea ref={area} className="help-textarea" aria-label="Prompt" placeholder="Describe what you'd like us to build…" value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      <label className="help-field">
        Your name (credited in the changelog)
        <input placeholder="Optional" value={credit} onChange={(e) => setCredit(e.target.value)} />
      </label>
    </CaptureFrame>
  );
}

// Each opening mounts a fresh form, so it starts empty.
export function FeedbackDialog({ open, ...rest }: CaptureDialogProps) {
  return open ? <FeedbackForm {...rest} /> : null;
}

export function PromptDialog({ open, ...rest }: CaptureDialogProps) {
  return open ? <PromptForm {...rest} /> : null;
}
