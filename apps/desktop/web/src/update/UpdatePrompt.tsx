import type { UpdateAvailableDto, UpdateIntentDto, UpdateStatusResp } from "../bindings";
import { setOwn, type UpdateDismissals } from "../storage";
import "./update.css";

export const DISMISSAL_PERIOD_MS = 86_400_000;

export function updateKey(available: Pick<UpdateAvailableDto, "version" | "title">): string {
  const version = available.version.trim();
  return version === "" ? available.title : version;
}

function dismissedAt(dismissals: UpdateDismissals, key: string): number {
  return Object.hasOwn(dismissals, key) ? dismissals[key] : 0;
}

// Whether the card shows for this status at `now`.
export function updatePromptVisible(status: UpdateStatusResp | null, dismissals: UpdateDismissals, now: number): boolean {
  if (!status || !status.available || status.flowStarted) return false;
  const at = dismissedAt(dismissals, updateKey(status.available));
  return !(at > 0 && now - at < DISMISSAL_PERIOD_MS);
}

// The dismissals with this update dismissed at `now`.
export function dismissUpdate(dismissals: UpdateDismissals, available: UpdateAvailableDto, now: number): UpdateDismissals {
  const next: UpdateDismissals = {};
  for (const key of Object.keys(dismissals)) setOwn(next, key, dismissals[key]);
  setOwn(next, updateKey(available), now);
  return next;
}

export type UpdatePromptProps = {
  status: UpdateStatusResp | null;
  dismissals: UpdateDismissals;
  detailsOpen: boolean;
  busy: UpdateIntentDto | null;
  onSeeChanges: () => void;
  onUpdateWhileIdle: () => void;
  onUpdateNow: () => void;
  onDismiss: (available: UpdateAvailableDto) => void;
  now?: () => number;
};

export function UpdatePrompt({ status, dismissals, detailsOpen, busy, onSeeChanges, onUpdateWhileIdle, onUpdateNow, onDismiss, now = Date.now }: UpdatePromptProps) {
  if (!status || !updatePromptVisible(status, dismissals, now())) return null;
  const available = status.available as UpdateAvailableDto;
  const waiting = status.pendingIntent === "whileIdle";
  return (
    <aside className="update-prompt" aria-label="Update available">
      <div className="update-prompt-head">
        <span className="update-dot" />
        <div>
          <strong>{available.title}</strong>
          <small>{available.version}</small>
        </div>
        <button type="button" className="update-dismiss" aria-label="Dismiss update notification for now" title="Dismiss for now" onClick={() => onDismiss(available)}>
          x
        </button>
      </div>
      <p>{available.summary}</p>
      {waiting && <p className="update-pending">Waiting for active runs to finish.</p>}
      {detailsOpen && (
        <ul className="update-changes">
          {available.changes.map((change, i) => (
            <li key={i}>{change}</li>
          ))}
        </ul>
      )}
      <div className="update-actions">
        <button type="button" className="button secondary" onClick={onSeeChanges}>
          See changes
        </button>
        <button type="button" className="button secondary" disabled={waiting || busy !== null} onClick={onUpdateWhileIdle}>
          {waiting ? "Waiting" : busy === "whileIdle" ? "Queuing" : "Update while idle"}
        </button>
        <button type="button" className="button primary" disabled={busy !== null} onClick={onUpdateNow}>
          {busy === "now" ? "Starting" : "Update now"}
        </button>
      </div>
    </aside>
  );
}
