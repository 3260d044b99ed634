// The plain rules behind the workbench's shell actions: composer drafts, session rows, the
// selected Review packet, file tabs and the refusals of the two Customize actions.

import type {
  CustomizeCatalogEntryDto,
  ReviewPacketSummaryDto,
  WorkerRunDto,
  WorkspaceReadFileResp,
} from "../bindings";
import { EFFORT_LEVELS, MODELS } from "../choices";
import { fileChangeStats, groupRunsByThread, packetChangeCount, runStateClass, runStateLabel } from "../helpers";
import type { ChatSettings } from "../storage";

export type RuntimeMode = "loading" | "ready" | "preview";
export type LoadAnswer = "ready" | "preview" | "stale";
export type NoticeTone = "success" | "info" | "warning" | "error";
export type ShellNotice = { tone: NoticeTone; title: string; detail: string };

export type ComposerDraft = {
  composerText: string;
  selectedHarnessId: string;
  selectedModelId: string;
  selectedRunMode: string;
  selectedEffort: string;
  attachedContextCount: number;
};

export const PENDING_NEW_CHAT_KEY = "__pending-new-chat__";
const FALLBACK_MODEL_ID = "claude-fable-5";

function defaultModelId(settings: ChatSettings): string {
  return MODELS.some((m) => m.id === settings.defaultModelId && m.enabled) ? settings.defaultModelId : FALLBACK_MODEL_ID;
}

function defaultEffort(settings: ChatSettings): string {
  return EFFORT_LEVELS.some((e) => e.id === settings.defaultModelEffort) ? settings.defaultModelEffort : "high";
}

// The state a thread starts with when nothing was typed in it yet.
export function freshDraft(settings: ChatSettings): ComposerDraft {
  return {
    composerText: "",
    selectedHarnessId: "claude-code",
    selectedModelId: defaultModelId(settings),
    selectedRunMode: settings.defaultToFastMode ? "fast" : "plan",
    selectedEffort: defaultEffort(settings),
    attachedContextCount: 0,
  };
}

// The composer at page start: the plan-mode preference wins over the fast-mode one.
export function mountDraft(settings: ChatSettings): ComposerDraft {
  const runMode = settings.defaultToPlanMode ? "plan" : settings.defaultToFastMode ? "fast" : "plan";
  return { ...freshDraft(settings), selectedRunMode: runMode };
}

export function draftKey(pendingNewChat: boolean, activeSessionId: string): string | null {
  if (pendingNewChat) return PENDING_NEW_CHAT_KEY;
  return activeSessionId === "" ? null : activeSessionId;
}

export type SessionRow = {
  id: string;
  title: string;
  status: string;
  detail: string;
  changeStat: string;
  changeCount: number;
  additions: number;
  deletions: number;
};

// One row per chat thread of a workspace, in the order the threads began.
export function sessionRows(runs: readonly WorkerRunDto[], packets: readonly ReviewPacketSummaryDto[], preview: boolean): SessionRow[] {
  const rows: SessionRow[] = [];
  for (const [threadId, group] of groupRunsByThread(runs)) {
    const first = group[0];
    const last = group[group.length - 1];
    let packet: ReviewPacketSummaryDto | undefined;
    for (let i = group.length - 1; i >= 0 && !packet; i--) {
      const id = group[i].closeout?.reviewPacketId;
      if (id) packet = packets.find((p) => p.packetId === id);
    }
    const changeCount = packetChangeCount(packet);
    let additions = 0;
    let deletions = 0;
    for (const diff of packet?.fileDiffs ?? []) {
      const stats = fileChangeStats(diff);
      additions += stats.additions;
      deletions += stats.deletions;
    }
    const status = runStateClass(last.state);
    rows.push({
      id: threadId,
      title: first.title,
      status: preview && status === "running" ? "idle" : status,
      detail: `${last.harnessId} · ${runStateLabel(last.state)}`,
      changeCount,
      changeStat: `${changeCount} ${changeCount === 1 ? "change" : "changes"}`,
      additions,
      deletions,
    });
  }
  return rows;
}

export function sessionRowsByWorkspace(
  workspaceIds: readonly string[],
  runs: readonly WorkerRunDto[],
  packets: readonly ReviewPacketSummaryDto[],
  preview: boolean,
): Record<string, SessionRow[]> {
  const byWorkspace: Record<string, SessionRow[]> = {};
  for (const id of workspaceIds) {
    byWorkspace[id] = sessionRows(
      runs.filter((r) => r.workspaceId === id),
      packets.filter((p) => p.workspaceId === id),
      preview,
    );
  }
  return byWorkspace;
}

// The packet a view shows when the shell names none (or names one that is gone).
export function defaultPacket<P extends { status: string }>(packets: readonly P[]): P | undefined {
  return packets.find((p) => p.status === "ready_for_review") ?? packets[0];
}

export function selectedPacketOf<P extends { packetId: string; status: string }>(packets: readonly P[], selectedId: string): P | undefined {
  return packets.find((p) => p.packetId === selectedId) ?? defaultPacket(packets);
}

export type PacketActionKind = "apply" | "applySelected" | "discard";
export type PacketAction = { action: PacketActionKind; packetId: string };

export type FileTabState = "loading" | "ready" | "error";
export type FileTab = {
  id: string;
  path: string;
  name: string;
  state: FileTabState;
  file: WorkspaceReadFileResp | null;
  error: string;
};

export function normaliseFilePath(path: string): string {
  return path.trim().replaceAll("\\", "/");
}

export function fileTabId(path: string): string {
  return `file:${path}`;
}

export function fileNameOf(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

const PREVIEW_BINARY = /\.(png|jpe?g|gif|pdf|zip|dmg|ico|icns)$/i;

// The stand-in answer a file tab shows in preview mode, where no backend reads files.
export function previewFile(path: string, name: string): WorkspaceReadFileResp {
  const binary = PREVIEW_BINARY.test(path);
  const text = `# ${name}\n\nPreview data is active. In the native app this tab is read from the local worktree path:\n\n\`${path}\`\n`;
  return { path, name, kind: binary ? "binary" : "text", text: binary ? null : text, sizeBytes: 0, truncated: false, uiState: "success" };
}

// Thrown back to the Customize view, which shows the message.
export class ActionRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ActionRefused";
  }
}

type CatalogRef = Pick<CustomizeCatalogEntryDto, "canonicalRef">;

function refField(entry: CatalogRef, key: string): string | undefined {
  return entry.canonicalRef.fields.find((field) => field.key === key)?.value;
}

function leadingInt(part: string | undefined): number {
  const match = part === undefined ? null : /^\d+/.exec(part);
  return match ? Number.parseInt(match[0], 10) : Number.NaN;
}

export type VersionPin = { major: number; minor: number; patch: number };

export function parseVersionPin(text: string): VersionPin | null {
  const parts = text.split(".");
  const [major, minor, patch] = [leadingInt(parts[0]), leadingInt(parts[1]), leadingInt(parts[2])];
  if ([major, minor, patch].some(Number.isNaN)) return null;
  return { major, minor, patch };
}

type Gate = { hasWorkspace: boolean; ready: boolean };

// The vandrel a catalog entry runs, or the refusal the Customize view shows.
export function vandrelTarget(entry: CatalogRef, gate: Gate): { vandrelId: string; version: VersionPin } {
  if (!gate.hasWorkspace) throw new ActionRefused("Choose a workspace before running a vandrel.");
  if (entry.canonicalRef.refType !== "vandrel_registry_ref") throw new ActionRefused("Catalog entry is not a vandrel run target.");
  if (!gate.ready) throw new ActionRefused("Vandrel runs require the local desktop runtime.");
  const vandrelId = refField(entry, "vandrel_id");
  if (!vandrelId) throw new ActionRefused("Catalog entry is missing its vandrel id.");
  const version = parseVersionPin(refField(entry, "version") ?? "1.0.0");
  if (!version) throw new ActionRefused("Catalog entry has an invalid version pin.");
  return { vandrelId, version };
}

export type PackageStageAction = "install" | "update" | "rollback";

export function packageTarget(entry: CatalogRef, gate: Gate): string {
  if (!gate.hasWorkspace) throw new ActionRefused("Choose a workspace before staging a package Review packet.");
  if (entry.canonicalRef.refType !== "workspace_package") throw new ActionRefused("Catalog entry is not a workspace package.");
  if (!gate.ready) throw new ActionRefused("Package lifecycle staging requires the local desktop runtime.");
  const packageId = refField(entry, "package_id");
  if (!packageId) throw new ActionRefused("Catalog entry is missing its package id.");
  return packageId;
}
