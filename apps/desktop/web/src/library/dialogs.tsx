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

type ConfirmFrameProps = {
  title: string;
  lead: ReactNode;
  closeText: string;
  onClose: () => void;
  children: ReactNode;
  confirm: { label: string; tone: "primary" | "danger"; disabled: boolean; onClick: () => void };
};

function ConfirmFrame({ title, lead, closeText, onClose, children, confirm }: ConfirmFrameProps) {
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
        <div className="create-modal-footer">
          <button type="button" className="button secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className={`button ${confirm.tone}`} disabled={confirm.disabled} onClick={confirm.onClick}>
            {confirm.label}
          </button>
        </div>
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
      confirm={{ label: busy ? "Restoring" : "Restore workspace", tone: "primary", disabled: busy, onClick: () => onConfirm(workspace) }}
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
      confirm={{ label: "Delete permanently", tone: "danger", disabled: !acknowledged || busy, onClick: () => onConfirm(workspace) }}
    >
      <p className="notice warning">If you might want this work later, choose Remove instead — it reclaims disk space but keeps it recoverable.</p>
      <label className="confirm-delete-ack">
        <input type="checkbox" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />
        I understand this permanently deletes the workspace and its recovery data.
      </label>
    </ConfirmFrame>
  );
}

type CaptureFrameProps = {
  label: string;
  text: string;
  submitLabel: string;
  areaLabel: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  save: () => void;
  onClose: () => void;
  onSaved: () => void;
  children: ReactNode;
};

// The frame of both capture dialogs: the main text area, and a submit (button, or ⌘Enter /
// Ctrl+Enter inside the dialog) that saves only a text that is not blank.
function CaptureFrame({ label, text, submitLabel, areaLabel, placeholder, value, onChange, save, onClose, onSaved, children }: CaptureFrameProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  const canSubmit = value.trim() !== "";
  const submit = () => {
    if (!canSubmit) return;
    save();
    onClose();
    onSaved();
  };
  const keys = (event: KeyboardEvent) => {
    if (event.key === "Escape") onEscape(onClose)(event);
    else if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      submit();
    }
  };
  return (
    <div className="create-modal-layer" onMouseDown={onBackdrop(onClose)}>
      <div className="create-modal help-modal" role="dialog" aria-modal="true" aria-label={label} onKeyDown={keys}>
        <div className="help-modal-head">
          <h2>{label}</h2>
          <p>{text}</p>
        </div>
        <textarea ref={area} className="help-textarea" aria-label={areaLabel} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
        {children}
        <div className="help-modal-foot">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="button primary" disabled={!canSubmit} onClick={submit}>
            {submitLabel} <kbd>⌘↵</kbd>
          </button>
        </div>
      </div>
    </div>
  );
}

export type CaptureDialogProps = { open: boolean; onClose: () => void; onSaved: () => void };

function FeedbackForm(props: Omit<CaptureDialogProps, "open">) {
  const [message, setMessage] = useState("");
  const [includeLogs, setIncludeLogs] = useState(false);
  return (
    <CaptureFrame
      {...props}
      label="Feedback"
      text="Tell us what's working or what isn't. Captured on this device — nothing is sent automatically."
      submitLabel="Send feedback"
      areaLabel="Feedback message"
      placeholder="What's on your mind?"
      value={message}
      onChange={setMessage}
      save={() => appendFeedbackCapture(message, includeLogs)}
    >
      <label className="help-check">
        <input type="checkbox" checked={includeLogs} onChange={(e) => setIncludeLogs(e.target.checked)} /> Include recent app logs (may include personal data)
      </label>
    </CaptureFrame>
  );
}

function PromptForm(props: Omit<CaptureDialogProps, "open">) {
  const [prompt, setPrompt] = useState("");
  const [credit, setCredit] = useState("");
  return (
    <CaptureFrame
      {...props}
      label="Submit a prompt"
      text="Prompt a coding agent to build what you want to see — if we like it, we'll run it and merge the result."
      submitLabel="Submit prompt"
      areaLabel="Prompt"
      placeholder="Describe what you'd like us to build…"
      value={prompt}
      onChange={setPrompt}
      save={() => appendPromptCapture(prompt, credit)}
    >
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
