import { useEffect, useState, type ReactNode } from "react";
import { commands, type LocalDiscoverySidecarResp } from "../bindings";
import { errorText, unwrap } from "../helpers";
import { InfoRow, InlineValue, PanelTitle, StatusChip } from "./rows";

const REVEAL: readonly [string, string][] = [
  ["Lane & branch", "lane/task-fristen-cockpit · base origin/pp-10-inspector"],
  ["Worktree", "~/vandrelsapp/WorkspaceStore/veska-dorvane/thread-fristen"],
  ["Save-point / oplog", "sp_2026_07_04_1609 · oplog 18 entries"],
  ["Raw diff / patch set", "3 files · 7 hunks · review packet rp_t2_latest"],
  ["Draft PR", "not opened · target pp-10-inspector"],
];

export const WRITE_LOOP: readonly [string, string][] = [
  ["Commit", "Commit queued for Review Packet diff"],
  ["Push branch", "Push branch requires PR review"],
  ["Open draft PR", "Draft PR opens the Review Packet face"],
  ["View diff", "Raw diff preview opened read-only"],
  ["View log", "Log preview opened read-only"],
  ["Copy path", "Worktree path copied locally"],
  ["Copy command", "Command copied locally"],
];

const GUARDRAILS: readonly [string, string][] = [
  ["Protected main", "direct push and merge blocked"],
  ["Canonical state", "no silent mutation; diff/PR review is the Review Packet"],
  ["Rewrite actions", "force-push and hard reset unavailable in MVP"],
  ["Harness tools", "tool calls still route through the consent surface"],
];

function FactCard({ title, rows }: { title: string; rows: readonly [string, string][] }) {
  return (
    <div className="developer-mode-card">
      <h3>{title}</h3>
      <dl>
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>
              <code>{value}</code>
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

export type DeveloperModeSectionProps = {
  actionLog: string;
  onAction: (text: string) => void;
  // The remote environments card of the gateway client, shown in the last grid.
  remoteEnvironments?: ReactNode;
};

export function DeveloperModeSection({ actionLog, onAction, remoteEnvironments }: DeveloperModeSectionProps) {
  return (
    <div className="developer-mode-surface">
      <PanelTitle
        title="Developer Mode"
        text="Advanced local tooling is visible for this workspace. The diff/PR review is the Review Packet; protected main is never directly pushed or merged."
      />
      <div className="developer-mode-warning">
        <strong>Review gate remains active</strong>
        <span>
          Developer Mode reveals the branch, worktree, oplog, raw diff, and draft PR layer. It does not create a consent-free path or silently mutate canonical workspace
          state.
        </span>
      </div>
      <div className="developer-mode-grid" role="group" aria-label="Developer Mode inspection">
        <FactCard title="Read-only reveal" rows={REVEAL} />
      </div>
      <div className="developer-mode-actions" role="group" aria-label="Developer Mode write loop">
        <h3>Governed write loop</h3>
        <p>Actions update local review state in this offline build; remote mutation is not performed here.</p>
        <div className="developer-mode-buttons">
          {WRITE_LOOP.map(([label, log]) => (
            <button key={label} type="button" className="settings-action" onClick={() => onAction(log)}>
              {label}
            </button>
          ))}
          <button type="button" className="settings-action" disabled>
            Push main blocked
          </button>
        </div>
        <p className="developer-mode-action-log" role="status">
          {actionLog}
        </p>
      </div>
      <div className="developer-mode-grid" role="group" aria-label="Developer Mode guardrails">
        <FactCard title="Guardrails" rows={GUARDRAILS} />
      </div>
      <div className="developer-mode-grid" role="group" aria-label="Remote environments">
        {remoteEnvironments}
      </div>
    </div>
  );
}

const allowedText = (allowed: boolean) => (allowed ? "Allowed" : "Blocked");

export function LocalNetworkPanel() {
  const [answer, setAnswer] = useState<LocalDiscoverySidecarResp | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    let current = true;
    setError("");
    unwrap(commands.localDiscoverySidecar()).then(
      (resp) => {
        if (current) setAnswer(resp);
      },
      (failure: unknown) => {
        if (current) setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const sidecarDetail = answer ? `${answer.profile.deviceLabel} · ${answer.profile.deviceId}` : error ? `Unavailable · ${error}` : "Loading local inventory";
  const serviceTypes = answer ? answer.serviceTypes : ["_vandrels-team._tcp"];
  const records = answer?.records ?? [];
  return (
    <div className="local-network-panel">
      <PanelTitle
        title="Local Network"
        text="This install keeps a local profile and client sidecar. Bonjour/mDNS can surface nearby candidates, but pairing is required before trust."
      />
      <InfoRow icon="LocalNetwork" title="Client sidecar" detail={sidecarDetail} control={<StatusChip tone="done">Installed</StatusChip>} />
      <InfoRow
        icon="Privacy"
        title="Discovery guardrails"
        detail="Constrained service discovery only. Candidate records are opaque hints, not access grants."
        control={<InlineValue>mDNS only</InlineValue>}
      />
      <div className="local-discovery-grid">
        <div className="local-discovery-panel">
          <span className="local-discovery-eyebrow">Discovery protocol</span>
          <h3>Service types</h3>
          <div className="local-discovery-chips">
            {serviceTypes.map((t) => (
              <code key={t} className="local-discovery-chip">
                {t}
              </code>
            ))}
          </div>
          {answer && (
            <table aria-label="Discovery posture">
              <tbody>
                <tr>
                  <th scope="row">Raw port scan</th>
                  <td>{allowedText(answer.rawPortScanPermitted)}</td>
                </tr>
                <tr>
                  <th scope="row">Subnet sweep</th>
                  <td>{allowedText(answer.arbitrarySubnetScanPermitted)}</td>
                </tr>
                <tr>
                  <th scope="row">Pre-trust sensitive metadata</th>
                  <td>{allowedText(answer.preTrustSensitiveMetadataPermitted)}</td>
                </tr>
                <tr>
                  <th scope="row">Default network posture</th>
                  <td>{answer.noEgressByDefault ? "No egress" : "Review required"}</td>
                </tr>
              </tbody>
            </table>
          )}
        </div>
        <div className="local-discovery-panel">
          <span className="local-discovery-eyebrow">Candidate inventory</span>
          <h3>Candidates</h3>
          {records.length === 0 ? (
            <p>No local candidates visible</p>
          ) : (
            <ul className="local-discovery-records">
              {records.map((r) => (
                <li key={r.candidateId}>
                  <div>
                    <span>{r.candidateId}</span>
                    <small>
                      {r.serviceType} · {r.hostLabel}
                    </small>
                  </div>
                  <div>
                    <strong>{r.trustState}</strong>
                    <small>{r.pairingHandoff}</small>
                  </div>
                  <div className="local-discovery-chips">
                    {r.safeCapabilityLabels.map((label) => (
                      <span key={label} className="local-discovery-chip">
                        {label}
                      </span>
                    ))}
                  </div>
                </li>
              ))}
            </ul>
          )}
          <p className="local-discovery-pairing">{answer?.pairingCopy || "Pairing is required before trust."}</p>
        </div>
      </div>
    </div>
  );
}
