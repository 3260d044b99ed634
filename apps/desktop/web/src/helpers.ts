// Helpers that several views share: results, run states, and the figures shown for runs and
// Review packets.

import type { CommandResult, ReviewPacketFileDiffDto, ReviewPacketSummaryDto } from "./bindings";

export { errorText } from "./shell";

// A failed result is thrown as its error value, unchanged, so a catch branch can show errorText.
export async function unwrap<T, E>(result: Promise<CommandResult<T, E>>): Promise<T> {
  const answer = await result;
  if (answer.status === "error") throw answer.error;
  return answer.data;
}

export type RunStateClass = "running" | "waiting-approval" | "done" | "interrupted" | "failed" | "no-changes" | "idle";

const RUN_STATES: Record<string, RunStateClass> = {
  created: "idle",
  inProgress: "running",
  waitingForApproval: "waiting-approval",
  completed: "done",
  interrupted: "interrupted",
  failed: "failed",
  noChanges: "no-changes",
};

function knownRunState(state: string): RunStateClass | undefined {
  return Object.hasOwn(RUN_STATES, state) ? RUN_STATES[state] : undefined;
}

export function runStateClass(state: string): RunStateClass {
  return knownRunState(state) ?? "idle";
}

export function runStateLabel(state: string): string {
  return knownRunState(state) ?? state.replace(/[A-Z]/g, (c) => ` ${c.toLowerCase()}`);
}

export function durationText(ms: number): string {
  if (ms < 1000) return `${ms} ms`;
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds} sec`;
  return `${Math.round(seconds / 60)} min`;
}

export function statusText(status: string): string {
  return status.replaceAll("_", " ");
}

export function packetChangeCount(summary: Pick<ReviewPacketSummaryDto, "groupedChanges"> | null | undefined): number {
  return (summary?.groupedChanges ?? []).reduce((sum, group) => sum + group.changeCount, 0);
}

export function packetNumber(id: string): string {
  const match = /(?:^|[-_#])(\d+)$/.exec(id);
  return match ? `#${match[1]}` : id;
}

type OrderedRun = { runId: string; threadId: string; startedAtMs?: number | null };

export function orderRuns<R extends OrderedRun>(runs: readonly R[]): R[] {
  return [...runs].sort((a, b) => (a.startedAtMs ?? 0) - (b.startedAtMs ?? 0) || a.runId.localeCompare(b.runId, "en"));
}

// Groups keep the order of their first runs; a Map keeps insertion order whatever the keys are.
export function groupRunsByThread<R extends OrderedRun>(runs: readonly R[]): Map<string, R[]> {
  const groups = new Map<string, R[]>();
  for (const run of orderRuns(runs)) {
    const group = groups.get(run.threadId);
    if (group) group.push(run);
    else groups.set(run.threadId, [run]);
  }
  return groups;
}

export type FileChangeStats = { additions: number; deletions: number; status: "added" | "modified" | "deleted" };

function sideLines(exists: boolean, text: string | null): string[] {
  return exists && text ? text.split("\n") : [];
}

// Lines are compared as whole texts within a hunk: a line that only moved counts as neither.
export function fileChangeStats(diff: Pick<ReviewPacketFileDiffDto, "hunks">): FileChangeStats {
  let additions = 0;
  let deletions = 0;
  let sawOld = false;
  let sawNew = false;
  for (const hunk of diff.hunks) {
    sawOld ||= hunk.oldExists;
    sawNew ||= hunk.newExists;
    const oldLines = sideLines(hunk.oldExists, hunk.oldText);
    const newLines = sideLines(hunk.newExists, hunk.newText);
    const oldSet = new Set(oldLines);
    const newSet = new Set(newLines);
    additions += newLines.filter((line) => !oldSet.has(line)).length;
    deletions += oldLines.filter((line) => !newSet.has(line)).length;
  }
  const status = !sawOld ? "added" : !sawNew ? "deleted" : "modified";
  return { additions, deletions, status };
}

export function compactCount(count: number): string {
  if (count < 1000) return String(count);
  const thousands = count / 1000;
  return `${thousands < 10 ? thousands.toFixed(1) : Math.round(thousands)}k`;
}
