import { useEffect, useMemo, useState } from "react";
import type { ReviewPacketFileDiffDto, ReviewPacketHunkDto, ReviewPacketSummaryDto } from "../bindings";
import { compactCount, fileChangeStats, packetChangeCount, packetNumber, statusText } from "../helpers";
import { type PacketAction, defaultPacket } from "../shellActions/model";
import { enablement, remainingGroups, tickedGroups, toggleGroup } from "./enablement";
import "./changes.css";

export type CenterChangesViewProps = {
  packets: readonly ReviewPacketSummaryDto[];
  selectedPacket: ReviewPacketSummaryDto | null;
  selectedPacketGroups: Readonly<Record<string, readonly string[]>>;
  busyPacket: PacketAction | null;
  onApplyPacket(packetId: string): void;
  onApplySelectedPacket(packetId: string, groupIds: string[]): void;
  onDiscardPacket(packetId: string): void;
  onSelectedPacketGroupsChange(map: Record<string, string[]>): void;
};

const BUSY_LABEL = { apply: "Applying", applySelected: "Applying selected", discard: "Discarding" } as const;

function prefixed(text: string, prefix: string): string {
  return text
    .split("\n")
    .map((line) => prefix + line)
    .join("\n");
}

function Hunk({ hunk }: { hunk: ReviewPacketHunkDto }) {
  return (
    <div className="center-hunk" aria-label="Change hunk">
      <div className="center-hunk-head">
        <span>{`-${hunk.oldStart},${hunk.oldLen}`}</span> <span>{`+${hunk.newStart},${hunk.newLen}`}</span>
      </div>
      {hunk.oldExists &&
        (hunk.oldText ? <pre className="center-hunk-text removed">{prefixed(hunk.oldText, "- ")}</pre> : <p className="center-hunk-empty">Empty file before</p>)}
      {hunk.newExists &&
        (hunk.newText ? <pre className="center-hunk-text added">{prefixed(hunk.newText, "+ ")}</pre> : <p className="center-hunk-empty">Empty file after</p>)}
      {!hunk.oldExists && !hunk.newExists && <p className="center-hunk-empty">No text preview available.</p>}
    </div>
  );
}

function FileButton({ diff, on, onChoose }: { diff: ReviewPacketFileDiffDto; on: boolean; onChoose: () => void }) {
  const stats = fileChangeStats(diff);
  return (
    <button type="button" className={on ? "center-change-file on" : "center-change-file"} title={diff.path} onClick={onChoose}>
      <span className="center-change-path">{diff.path}</span>
      <span className="center-change-figures">
        {stats.additions > 0 && <span className="add">{`+${compactCount(stats.additions)}`}</span>}
        {stats.deletions > 0 && <span className="del">{`-${compactCount(stats.deletions)}`}</span>}
        <span className="center-change-status">{stats.status}</span>
      </span>
    </button>
  );
}

// The review surface of one Review packet: its files and hunks, gates, group choice and decisions.
export function CenterChangesView(props: CenterChangesViewProps) {
  const packet = props.selectedPacket ?? defaultPacket(props.packets) ?? null;
  const [chosenPath, setChosenPath] = useState("");
  const diffPaths = (packet?.fileDiffs ?? []).map((d) => d.path).join("\n");

  useEffect(() => {
    const paths = diffPaths === "" ? [] : diffPaths.split("\n");
    if (paths.length === 0) setChosenPath("");
    else setChosenPath((current) => (paths.includes(current) ? current : paths[0]));
  }, [packet?.packetId, diffPaths]);

  const shownDiff = useMemo(() => packet?.fileDiffs.find((d) => d.path === chosenPath) ?? packet?.fileDiffs[0], [packet, chosenPath]);

  if (!packet)
    return (
      <section className="center-changes-view empty" aria-label="Center Changes view">
        <p className="center-empty-title">No review packets are waiting.</p>
        <p className="center-empty-detail">Changed files and review gates appear here when a packet is ready.</p>
      </section>
    );

  const busy = props.busyPacket !== null;
  const remaining = remainingGroups(packet);
  const ticked = tickedGroups(packet, props.selectedPacketGroups);
  const rules = enablement(packet, ticked.length, busy);
  const label = (action: PacketAction["action"], idle: string) =>
    props.busyPacket?.action === action && props.busyPacket.packetId === packet.packetId ? BUSY_LABEL[action] : idle;

  return (
    <section className="center-changes-view" aria-label="Center Changes view" data-status={packet.status}>
      <header className="center-changes-head">
        <h2>Changes</h2>
        <span className="center-packet-id">{`${packetNumber(packet.packetId)} · ${statusText(packet.status)}`}</span>
        <p className="center-packet-summary" aria-label="Review packet summary">
          {`${packet.fileDiffs.length} files · ${packetChangeCount(packet)} changes · ${packet.checks.length} checks`}
        </p>
      </header>

      <div className="center-changes-body">
        <nav className="center-change-files" aria-label="Changed files">
          {packet.fileDiffs.length === 0 ? (
            <p className="center-none">No changed files</p>
          ) : (
            packet.fileDiffs.map((diff) => (
              <FileButton key={diff.path} diff={diff} on={diff === shownDiff} onChoose={() => setChosenPath(diff.path)} />
            ))
          )}
        </nav>

        <div className="center-diff" aria-label="Selected file changes">
          {shownDiff ? (
            <>
              <div className="center-diff-head">
                <span className="center-diff-path">{shownDiff.path}</span>
                <span className="center-diff-groups">{`${shownDiff.groupIds.length} groups`}</span>
              </div>
              {shownDiff.hunks.map((hunk, i) => (
                <Hunk key={i} hunk={hunk} />
              ))}
            </>
          ) : (
            <>
              <p className="center-empty-title">No file selected.</p>
              <p className="center-empty-detail">Choose a changed file to review its hunks.</p>
            </>
          )}
        </div>
      </div>

      <div className="center-gates" aria-label="Review gates">
        <section className="center-gate">
          <h3>
            Correctness gate <span className="center-gate-count">{`${packet.checks.length} checks`}</span>
          </h3>
          {packet.checks.length === 0 ? (
            <p className="center-none">No critical checks attached.</p>
          ) : (
            packet.checks.map((check) => (
              <label key={check.name} className="center-check-row">
                <input type="checkbox" readOnly checked={!check.requiresCheckoff && check.status === "passed"} />
                <span className="center-check-name">{check.name}</span>
                <span className="center-check-detail">{`${statusText(check.status)} · ${check.detail}`}</span>
              </label>
            ))
          )}
        </section>

        <section className="center-gate">
          <h3>
            Conflict cards <span className="center-gate-count">{packet.conflicts.length}</span>
          </h3>
          {packet.stale && (
            <div className="center-conflict-row stale">
              <strong>Base moved</strong>
              <span>Refresh review before applying.</span>
            </div>
          )}
          {packet.conflicts.length === 0 && !packet.stale && <p className="center-none">No conflicts detected.</p>}
          {packet.conflicts.map((conflict) => (
            <div key={conflict.conflictId} className={conflict.resolved ? "center-conflict-row resolved" : "center-conflict-row"}>
              <strong>{conflict.classLabel}</strong>
              <span>{`${conflict.path} · ${conflict.choicesCount} choices`}</span>
            </div>
          ))}
        </section>

        <section className="center-gate">
          <h3>
            Apply selection <span className="center-gate-count">{`${ticked.length} of ${remaining.length} selected`}</span>
          </h3>
          {remaining.map((group) => (
            <label key={group.groupId} className="center-group-row">
              <input
                type="checkbox"
                disabled={!rules.groups}
                checked={ticked.includes(group.groupId)}
                onChange={(event) =>
                  props.onSelectedPacketGroupsChange(toggleGroup(props.selectedPacketGroups, packet.packetId, group.groupId, event.target.checked))
                }
              />
              <span className="center-group-title">{group.title}</span>
              <span className="center-group-detail">{`${group.summary} · ${group.changeCount} changes`}</span>
            </label>
          ))}
        </section>
      </div>

      <div className="center-packet-actions">
        <button
          type="button"
          className="button secondary"
          disabled={!rules.applySelected}
          title={rules.applySelectedTitle}
          onClick={() => props.onApplySelectedPacket(packet.packetId, ticked)}
        >
          {label("applySelected", "Apply selected")}
        </button>
        <button type="button" className="button primary" disabled={!rules.apply} title={rules.applyTitle} onClick={() => props.onApplyPacket(packet.packetId)}>
          {label("apply", "Apply")}
        </button>
        <button type="button" className="button ghost" disabled={!rules.discard} onClick={() => props.onDiscardPacket(packet.packetId)}>
          {label("discard", "Discard")}
        </button>
      </div>
    </section>
  );
}
