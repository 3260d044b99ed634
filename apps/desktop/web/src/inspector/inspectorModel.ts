// What the inspector header, lists and lifecycle menu show for the selected workspace.

import type { ReviewPacketSummaryDto, WorkspaceDto } from "../bindings";
import { fileChangeStats, packetChangeCount, packetNumber, statusText, type FileChangeStats } from "../helpers";
import { defaultPacket } from "../shellActions/model";

export type HeaderStatus = "merged" | "uncommitted" | "clean";

// Whole statuses only: a partially applied packet still has work to apply, so it is not merged.
const MERGED_STATUSES = new Set(["merged", "applied", "completed", "done"]);

export function isMerged(status: string): boolean {
  return MERGED_STATUSES.has(status.toLowerCase());
}

export type InspectorHeader = { packetLabel: string; stateLabel: string; merged: boolean; status: HeaderStatus; changeCount: number };

export function inspectorHeader(packet: ReviewPacketSummaryDto | null | undefined): InspectorHeader {
  const changeCount = packetChangeCount(packet);
  const merged = packet ? isMerged(packet.status) : false;
  return {
    packetLabel: packet ? packetNumber(packet.packetId) : "No active review",
    stateLabel: packet ? statusText(packet.status) : "Open a review packet",
    merged,
    status: merged ? "merged" : changeCount > 0 ? "uncommitted" : "clean",
    changeCount,
  };
}

export function currentPacket(packets: readonly ReviewPacketSummaryDto[], selected: ReviewPacketSummaryDto | null): ReviewPacketSummaryDto | null {
  return selected ?? defaultPacket(packets) ?? null;
}

export type ChangeItem = { id: string; path: string } & FileChangeStats;
export type CheckItem = { id: string; title: string; detail: string };

export function changeItems(packet: ReviewPacketSummaryDto | null): ChangeItem[] {
  return (packet?.fileDiffs ?? []).map((diff) => ({ id: `${packet!.packetId}-${diff.path}`, path: diff.path, ...fileChangeStats(diff) }));
}

export function checkItems(packet: ReviewPacketSummaryDto | null): CheckItem[] {
  return (packet?.checks ?? []).map((check) => ({ id: `${packet!.packetId}-${check.name}`, title: check.name, detail: `${check.status} · ${check.detail}` }));
}

export type LifecycleAction = "archive" | "reclaim" | "recover" | "requestRestore" | "requestDelete";
export type LifecycleEntry = { label: string; glyph: string; action: LifecycleAction | null; enabled: boolean; danger?: boolean };

export function lifecycleEntries(workspace: Pick<WorkspaceDto, "state"> | null, merged: boolean, busy: boolean): LifecycleEntry[] {
  const can = !busy && workspace !== null;
  const entry = (label: string, glyph: string, action: LifecycleAction, danger = false): LifecycleEntry => ({ label, glyph, action, enabled: can, danger });
  const entries: LifecycleEntry[] = [{ label: "Continue", glyph: "»", action: null, enabled: false }];
  if (workspace?.state === "archived") {
    entries.push(entry("Recover", "↩", "recover"), entry("Delete…", "⌫", "requestDelete", true));
    return entries;
  }
  entries.push(merged ? entry("Archive", "✓", "archive") : { label: "Finish", glyph: "✓", action: null, enabled: false });
  entries.push(entry("Remove", "−", "reclaim"), entry("Restore…", "↺", "requestRestore"), entry("Delete…", "⌫", "requestDelete", true));
  return entries;
}
