// The records the workbench shows and the values it derives from the shell's state.

import type { ModelChoice } from "../choices";
import type { ReviewPacketSummaryDto, WorkerRunDto } from "../bindings";
import type { FileTab, SessionRow } from "../shellActions/model";
import { groupRunsByThread } from "../helpers";

export type { FileTab, SessionRow } from "../shellActions/model";
export type { InspectorTab } from "../navigationHistory";

export type BrowserTab = { id: string; url: string; title: string };

export type CenterView = "browser" | "changes" | "file" | "session";

export const BROWSER_URL = "http://localhost:55010/";
export const BROWSER_TITLE = "localhost:55010";

export function centerView(activeBrowser: BrowserTab | undefined, inspectorTab: string, activeFile: FileTab | undefined): CenterView {
  if (activeBrowser) return "browser";
  if (inspectorTab === "changes") return "changes";
  if (activeFile) return "file";
  return "session";
}

// The runs the transcript shows: the active thread's, else the first thread's.
export function transcriptRuns(workerRuns: readonly WorkerRunDto[], activeSessionId: string, pendingNewChat: boolean): WorkerRunDto[] {
  if (pendingNewChat) return [];
  const groups = groupRunsByThread(workerRuns);
  return groups.get(activeSessionId) ?? groups.values().next().value ?? [];
}

export function sessionTitle(runs: readonly WorkerRunDto[], rows: readonly SessionRow[], activeSessionId: string, pendingNewChat: boolean): string {
  if (pendingNewChat) return "Untitled";
  if (runs.length > 0) return runs[0].title;
  return rows.find((r) => r.id === activeSessionId)?.title ?? "Untitled";
}

export function changesPacket(packets: readonly ReviewPacketSummaryDto[], selected: ReviewPacketSummaryDto | null | undefined): ReviewPacketSummaryDto | null {
  return selected ?? packets.find((p) => p.status === "ready_for_review") ?? packets[0] ?? null;
}

export function composerModel(models: readonly ModelChoice[], selectedModelId: string): ModelChoice | undefined {
  return models.find((m) => m.id === selectedModelId) ?? models[0];
}

// A browser tab id from the creation time; a second tab in the same millisecond takes the next
// free one so ids stay unique.
export function newBrowserTab(existing: readonly BrowserTab[], now: number): BrowserTab {
  let at = now;
  while (existing.some((t) => t.id === `browser-${at}`)) at += 1;
  return { id: `browser-${at}`, url: BROWSER_URL, title: BROWSER_TITLE };
}
