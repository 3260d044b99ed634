// What the create-project dialog decides from its state: the workspace id of a name, the inline
// explanation of a folder check, the preview-mode stand-in for that check, and when Create may
// be pressed.

import type {
  WorkspaceAdoptionBlockedReasonDto,
  WorkspaceAdoptionPreviewResp,
  WorkspaceDto,
  WorkspaceQuickStartTemplateDto,
  WorkspaceReopenResolutionDto,
  WorkspaceSourceModeDto,
} from "../bindings";

export type Tone = "success" | "info" | "warning" | "error";
export type Notice = { tone: Tone; title: string; detail: string };
export type RuntimeMode = "loading" | "ready" | "preview";

export type StartFrom = WorkspaceQuickStartTemplateDto | "existing-folder";

export const START_FROM_CHOICES: readonly { id: StartFrom; glyph: string; title: string; detail: string }[] = [
  { id: "empty", glyph: "□", title: "Empty", detail: "Minimal local starter" },
  { id: "nextjs", glyph: "N", title: "Next.js", detail: "Offline app starter" },
  { id: "gstack", glyph: "g", title: "gstack", detail: "Offline workflow starter" },
  { id: "existing-folder", glyph: "▤", title: "Existing folder", detail: "Open a folder already on this device" },
];

export const SOURCE_MODE_CHOICES: readonly { id: WorkspaceSourceModeDto; title: string; detail: string }[] = [
  { id: "copy-in", title: "Keep a safe copy", detail: "Create a managed project folder; your work stays on this device." },
  { id: "reference-in-place", title: "Use in place", detail: "Work directly in the chosen folder on a separate saved line." },
];

export function isTemplate(choice: StartFrom): choice is WorkspaceQuickStartTemplateDto {
  return choice !== "existing-folder";
}

// Lower-cased, every run of other characters than a-z and 0-9 made one "-", no "-" at either end.
export function workspaceIdSlug(name: string, nowMs: number = Date.now()): string {
  const slug = name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug === "" ? `workspace-${nowMs}` : slug;
}

const BLOCKED_TEXTS: Record<WorkspaceAdoptionBlockedReasonDto, string> = {
  "dirty-worktree":
    "This folder has changes that are not saved into its history yet. Save or set them aside in your usual tool first, then check again.",
  "detached-head":
    "This folder's history is parked at a single point instead of a named line of work. Switch it back to a named line first, then check again.",
  "unborn-head": "This folder's history tracking is set up but has no saved states yet. Add a first save in your usual tool, or start from a template instead.",
  "operation-in-progress": "This folder is in the middle of an operation started by another tool. Finish or cancel it there first, then check again.",
};
const BLOCKED_FALLBACK = "This folder can't be opened as-is right now. Check again, or choose a different folder.";

export function blockedReasonText(reason: string | null | undefined): string {
  return reason && Object.hasOwn(BLOCKED_TEXTS, reason) ? BLOCKED_TEXTS[reason as WorkspaceAdoptionBlockedReasonDto] : BLOCKED_FALLBACK;
}

export type AdoptionSurface =
  | { kind: "none" }
  | { kind: "checking" }
  | { kind: "error"; detail: string }
  | { kind: "ready"; decision: "ready-safe-copy" | "ready-use-in-place"; quarantinedConnections: number; markerFound: boolean }
  | { kind: "reopen"; workspaceId: string; displayName: string }
  | { kind: "blocked"; reason: string | null };

export type FolderCheck = { answer: WorkspaceAdoptionPreviewResp | null; pending: boolean; error: string | null };

export const NO_FOLDER_CHECK: FolderCheck = { answer: null, pending: false, error: null };

export function adoptionSurface(startFrom: StartFrom, location: string, check: FolderCheck): AdoptionSurface {
  if (isTemplate(startFrom) || location.trim() === "") return { kind: "none" };
  if (check.pending) return { kind: "checking" };
  if (check.error !== null) return { kind: "error", detail: check.error };
  const answer = check.answer;
  if (!answer) return { kind: "none" };
  switch (answer.decision) {
    case "ready-safe-copy":
    case "ready-use-in-place":
      return {
        kind: "ready",
        decision: answer.decision,
        quarantinedConnections: answer.quarantinedConnectionCount,
        markerFound: answer.hasWorkspaceMarker,
      };
    case "reopen":
      if (!answer.reopenWorkspaceId) return { kind: "error", detail: "reopen target missing" };
      return { kind: "reopen", workspaceId: answer.reopenWorkspaceId, displayName: answer.reopenDisplayName || answer.reopenWorkspaceId };
    case "blocked":
      return { kind: "blocked", reason: answer.blockedReason ?? null };
    default:
      return { kind: "error", detail: "unrecognized folder check result" };
  }
}

// The folder check without a backend, for preview mode.
export function simulateFolderCheck(path: string, mode: WorkspaceSourceModeDto, workspaces: readonly WorkspaceDto[]): WorkspaceAdoptionPreviewResp {
  const answer: WorkspaceAdoptionPreviewResp = {
    decision: mode === "reference-in-place" ? "ready-use-in-place" : "ready-safe-copy",
    blockedReason: null,
    isGit: false,
    hasWorkspaceMarker: false,
    quarantinedConnectionCount: 0,
    reopenWorkspaceId: null,
    reopenDisplayName: null,
    uiState: "success",
  };
  const known = workspaces.find((w) => w.state !== "archived" && w.managedPath === path);
  if (known) return { ...answer, decision: "reopen", hasWorkspaceMarker: true, reopenWorkspaceId: known.workspaceId, reopenDisplayName: known.displayName };
  if (path.includes("dirty")) return { ...answer, decision: "blocked", blockedReason: "dirty-worktree", isGit: true };
  if (path.includes("mid-task")) return { ...answer, decision: "blocked", blockedReason: "operation-in-progress", isGit: true };
  return answer;
}

export type SubmitInput = {
  busy: boolean;
  name: string;
  location: string;
  sourceMode: WorkspaceSourceModeDto;
  startFrom: StartFrom;
  surface: AdoptionSurface;
  reopenResolution: WorkspaceReopenResolutionDto | null;
};

export function canSubmit(s: SubmitInput): boolean {
  if (s.busy || s.name.trim() === "" || s.location.trim() === "") return false;
  if (isTemplate(s.startFrom)) return s.sourceMode === "copy-in";
  if (s.surface.kind === "ready") return true;
  if (s.surface.kind === "reopen") {
    if (s.reopenResolution === "open-existing") return true;
    return s.reopenResolution === "duplicate-as-new" && s.sourceMode === "copy-in";
  }
  return false;
}

export function submitLabel(s: Pick<SubmitInput, "busy" | "startFrom" | "surface" | "reopenResolution">): string {
  const opening = !isTemplate(s.startFrom) && s.surface.kind === "reopen" && s.reopenResolution === "open-existing";
  if (opening) return s.busy ? "Opening…" : "Open";
  return s.busy ? "Creating…" : "Create";
}

// The list after a create or adopt: the new workspace first, without an older entry of its id.
// Sample workspaces of preview mode are never mixed with real ones.
export function listWithNewWorkspace(previous: readonly WorkspaceDto[], created: WorkspaceDto, previousWasPreview: boolean): WorkspaceDto[] {
  if (previousWasPreview) return [created];
  return [created, ...previous.filter((w) => w.workspaceId !== created.workspaceId)];
}

// The last part of a chosen folder's path; backslashes count as separators.
export function folderName(path: string): string {
  const parts = path.replaceAll("\\", "/").split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : "";
}
