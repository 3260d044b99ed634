// The sample data the page shows when the backend cannot be reached (preview mode), so every
// view can be looked at outside the desktop shell.

import type {
  FileTreeNodeDto,
  HarnessCloseoutDto,
  ReviewPacketChangeGroupDto,
  ReviewPacketCheckDto,
  ReviewPacketFileDiffDto,
  ReviewPacketSummaryDto,
  RunStateDto,
  WorkerRunDto,
  WorkspaceDto,
  WorkspaceFileTreeResp,
} from "./bindings";

export const PREVIEW_WORKSPACE_ID = "sample-workspace";

export function previewWorkspaces(): WorkspaceDto[] {
  const workspace = (workspaceId: string, displayName: string, state: string, folder: string, checkpoint: string): WorkspaceDto => ({
    workspaceId,
    displayName,
    state,
    managedPath: `~/vandrelsapp/WorkspaceStore/${folder}`,
    initialCheckpointId: checkpoint,
    sourceMode: "copy-in",
  });
  return [
    workspace("sample-workspace", "Sample workspace", "active", "sample", "sample-initial"),
    workspace("onboarding-notes", "Onboarding notes", "draft", "onboarding", "onboarding-initial"),
    workspace("quarterly-review", "Quarterly review", "applied", "quarterly", "quarterly-initial"),
  ];
}

function sampleGroups(): ReviewPacketChangeGroupDto[] {
  return [
    { groupId: "group-summary", title: "Intake summary", summary: "Reviewed facts and next steps", changeCount: 2, targets: ["notes/intake.md"] },
    { groupId: "group-tasks", title: "Task updates", summary: "Follow-up checklist", changeCount: 1, targets: ["tasks/review.json"] },
  ];
}

function sampleDiffs(): ReviewPacketFileDiffDto[] {
  return [
    {
      path: "notes/intake.md",
      groupIds: ["group-summary"],
      hunks: [
        {
          oldStart: 1,
          oldLen: 1,
          newStart: 1,
          newLen: 3,
          oldExists: true,
          newExists: true,
          oldText: "Initial notes",
          newText: "Initial notes\n- Citation: source A p. 2\n- Follow-up prepared",
        },
      ],
    },
    {
      path: "tasks/review.json",
      groupIds: ["group-tasks"],
      hunks: [
        {
          oldStart: 1,
          oldLen: 0,
          newStart: 1,
          newLen: 1,
          oldExists: false,
          newExists: true,
          oldText: "",
          newText: JSON.stringify({ status: "ready_for_review" }),
        },
      ],
    },
  ];
}

const CONFLICT_CLASSES = ["Overlapping edit", "Delete vs modify", "Fact divergence", "Task divergence", "Base moved", "Cell verdict divergence"];

export function previewPackets(): ReviewPacketSummaryDto[] {
  const packet = (packetId: string, check: ReviewPacketCheckDto, blocked: boolean): ReviewPacketSummaryDto => ({
    packetId,
    status: "ready_for_review",
    sourceKind: "agent",
    workspaceId: PREVIEW_WORKSPACE_ID,
    baseCheckpointId: "sample-initial",
    currentCheckpointId: "sample-initial",
    stale: false,
    applyBlockedReason: blocked ? "Conflicts need choices" : null,
    applyBlockedCode: blocked ? "conflicts_need_choices" : null,
    appliedGroupIds: [],
    groupedChanges: sampleGroups(),
    checks: [check],
    conflicts: blocked
      ? CONFLICT_CLASSES.map((classLabel, i) => ({
          conflictId: `conflict-${i + 1}`,
          classLabel,
          path: i < 2 ? "notes/intake.md" : "review surface",
          resolved: false,
          choicesCount: 2,
        }))
      : [],
    fileDiffs: sampleDiffs(),
  });
  const check = (status: string, requiresCheckoff: boolean): ReviewPacketCheckDto => ({
    name: "Critical facts cited",
    status,
    detail: "2 facts carry source anchors",
    requiresCheckoff,
  });
  return [packet("packet-intake-summary", check("passed", false), false), packet("packet-context-notes", check("needs_human_checkoff", true), true)];
}

type SampleRun = [threadId: string, runId: string, title: string, state: RunStateDto, closeout: HarnessCloseoutDto | null];

function closeout(summary: string, resultText: string, durationMs: number, costMicroUsd: string | null, reviewPacketId: string | null): HarnessCloseoutDto {
  return { summary, resultText, durationMs, costMicroUsd, reviewPacketId };
}

const SAMPLE_RUNS: SampleRun[] = [
  ["thread-idle", "run-idle", "Schriftsatz outline", "created", null],
  ["thread-running", "run-running", "Deadline cockpit", "inProgress", null],
  ["thread-waiting", "run-waiting", "Review payment summary", "waitingForApproval", closeout("Review packet ready.", "Ready for human checkoff.", 480000, "40000", "packet-intake-summary")],
  ["thread-done", "run-done", "Interview to user stories", "completed", closeout("User stories prepared.", "Review packet ready.", 120000, "40000", "packet-context-notes")],
  ["thread-interrupted", "run-interrupted", "Research stopped", "interrupted", closeout("Run stopped before producing a Review packet.", "No workspace changes were proposed.", 90000, null, null)],
  ["thread-failed", "run-failed", "Calendar comparison", "failed", closeout("Run ended with an offline fixture error.", "No Review packet was created.", 65000, null, null)],
  ["thread-no-changes", "run-no-changes", "Duplicate check", "noChanges", closeout("Completed with no changes.", "No Review packet was needed.", 42000, null, null)],
];

export function previewRuns(workspaceId = PREVIEW_WORKSPACE_ID): WorkerRunDto[] {
  return SAMPLE_RUNS.map(([threadId, runId, title, state, end]) => ({
    workspaceId,
    harnessId: "claude-code",
    modelId: "claude-sonnet-4",
    runMode: runId === "run-running" ? "fast" : "plan",
    effort: "medium",
    threadId,
    runId,
    title,
    state,
    active: state === "inProgress" || state === "waitingForApproval",
    startedAtMs: 1,
    liveRuntime: false,
    eventChannel: `harness://${runId}/events`,
    events: runId === "run-running" ? [{ runId, sequence: 1, kind: "status", detail: "Route accepted" }] : [],
    closeout: end,
  }));
}

type SampleNode = string | [name: string, children: SampleNode[]];

const SAMPLE_TREE: SampleNode[] = [
  ["expected", ["teamwork.json"]],
  ["fixtures", ["intake.md", "sample.pdf"]],
  ["implementation_plans", [["vandrels_teamwork_workbench", ["TASK_QUEUE.md"]]]],
  ["landing", []],
  ["migrations", []],
  ["node_modules", []],
  ["prototype", [["fixtures", [["product", ["sample-workspace.json"]]]], "teamwork.json"]],
];

function treeNode(node: SampleNode, parent: string): FileTreeNodeDto {
  const [name, children] = typeof node === "string" ? [node, null] : node;
  const path = parent ? `${parent}/${name}` : name;
  return children === null
    ? { name, path, kind: "file", children: [] }
    : { name, path, kind: "directory", children: children.map((child) => treeNode(child, path)) };
}

export function previewFileTree(): WorkspaceFileTreeResp {
  return {
    uiState: "success",
    truncated: false,
    root: { name: "source", path: "", kind: "directory", children: SAMPLE_TREE.map((node) => treeNode(node, "")) },
  };
}
