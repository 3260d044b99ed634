import type { GatewayDelivery, GatewayStatus } from "./gateway";
import "./gateway.css";

const EVENT_LABELS: Record<string, string> = { started: "Run started", needs_review: "Review ready", no_changes: "No changes" };

export function remoteStatusDetail(status: GatewayStatus, events: readonly GatewayDelivery[]): string {
  if (status === "connecting") return "Connecting…";
  if (status === "disconnected") return "Disconnected — check the endpoint and try again.";
  const last = events[events.length - 1];
  if (!last) return "Connected — waiting for activity.";
  const label = Object.hasOwn(EVENT_LABELS, last.event.kind) ? EVENT_LABELS[last.event.kind] : "Update";
  return `${events.length}${events.length === 1 ? " update" : " updates"} · ${label}`;
}

export type RemoteStatusStripProps = { status: GatewayStatus; events: readonly GatewayDelivery[] };

export function RemoteStatusStrip({ status, events }: RemoteStatusStripProps) {
  return (
    <div className={`remote-run-stream remote-run-stream-${status}`} role="status" aria-live="polite">
      <span className="remote-run-stream-label">Remote session</span>
      <span className="remote-run-stream-detail">{remoteStatusDetail(status, events)}</span>
    </div>
  );
}
