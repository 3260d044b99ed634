import { describe, expect, it } from "vitest";
import type { FileTreeNodeDto } from "./bindings";
import { fileChangeStats, groupRunsByThread, packetChangeCount } from "./helpers";
import { previewFileTree, previewPackets, previewRuns, previewWorkspaces } from "./previewData";

function paths(node: FileTreeNodeDto): string[] {
  return [node.path, ...node.children.flatMap(paths)];
}

describe("preview data", () => {
  it("has the three sample workspaces in order", () => {
    expect(previewWorkspaces().map((w) => [w.workspaceId, w.displayName, w.state])).toEqual([
      ["sample-workspace", "Sample workspace", "active"],
      ["onboarding-notes", "Onboarding notes", "draft"],
      ["quarterly-review", "Quarterly review", "applied"],
    ]);
  });

  it("groups the sample runs so that the waiting thread comes last", () => {
    const threads = [...groupRunsByThread(previewRuns()).keys()];
    expect(threads).toEqual(["thread-done", "thread-failed", "thread-idle", "thread-interrupted", "thread-no-changes", "thread-running", "thread-waiting"]);
    expect(previewRuns().filter((r) => r.active).map((r) => r.runId)).toEqual(["run-running", "run-waiting"]);
  });

  it("links the waiting run to a packet of three changes, one blocked by six conflicts", () => {
    const waiting = previewRuns().find((r) => r.title === "Review payment summary")!;
    const packets = previewPackets();
    const linked = packets.find((p) => p.packetId === waiting.closeout?.reviewPacketId);
    expect(packetChangeCount(linked)).toBe(3);
    expect(packets.map((p) => [p.packetId, p.applyBlockedCode, p.conflicts.length])).toEqual([
      ["packet-intake-summary", null, 0],
      ["packet-context-notes", "conflicts_need_choices", 6],
    ]);
    expect(packets[1].conflicts.map((c) => c.path)).toEqual(["notes/intake.md", "notes/intake.md", ...Array(4).fill("review surface")]);
    expect(packets[0].fileDiffs.map(fileChangeStats)).toEqual([
      { additions: 2, deletions: 0, status: "modified" },
      { additions: 1, deletions: 0, status: "added" },
    ]);
  });

  it("has the sample file tree with paths joined below the root", () => {
    const tree = previewFileTree();
    expect(tree.root.children.map((c) => c.name)).toEqual(["expected", "fixtures", "implementation_plans", "landing", "migrations", "node_modules", "prototype"]);
    expect(paths(tree.root)).toContain("prototype/fixtures/product/sample-workspace.json");
    expect(paths(tree.root)).toContain("implementation_plans/vandrels_teamwork_workbench/TASK_QUEUE.md");
    expect(tree.root.children[3]).toEqual({ name: "landing", path: "landing", kind: "directory", children: [] });
  });
});
