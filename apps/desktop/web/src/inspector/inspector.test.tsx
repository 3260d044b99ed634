import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReviewPacketSummaryDto, WorkerRunDto, WorkspaceDto, WorkspaceFileTreeResp } from "../bindings";
import { previewFileTree, previewPackets, previewRuns, previewWorkspaces } from "../previewData";
import { InspectorPanel, type InspectorPanelProps } from "./InspectorPanel";

afterEach(cleanup);

const workspace = previewWorkspaces()[0];
const basePacket = previewPackets()[0];
const packet = (over: Partial<ReviewPacketSummaryDto>) => ({ ...basePacket, ...over });

function panel(over: Partial<InspectorPanelProps> = {}) {
  const props: InspectorPanelProps = {
    activeTab: "all-files",
    collapsed: false,
    developerModeEnabled: false,
    fileTree: previewFileTree(),
    fileTreeError: "",
    fileTreeState: "ready",
    packets: [basePacket],
    selectedPacket: basePacket,
    selectedWorkspace: workspace,
    workerRuns: [],
    terminalChannel: null,
    canRevealFileTreePath: true,
    workspaceLifecycleBusy: false,
    onOpenFileTreePath: vi.fn(),
    onRefreshFileTree: vi.fn(),
    onRevealFileTreePath: vi.fn(),
    onStopRun: vi.fn(),
    onActiveTabChange: vi.fn(),
    onArchiveWorkspace: vi.fn(),
    onReclaimWorkspace: vi.fn(),
    onRecoverWorkspace: vi.fn(),
    onRequestRestoreWorkspace: vi.fn(),
    onRequestDeleteWorkspace: vi.fn(),
    ...over,
  };
  const utils = render(<InspectorPanel {...props} />);
  return { ...utils, props, rerender: (next: Partial<InspectorPanelProps>) => utils.rerender(<InspectorPanel {...props} {...next} />) };
}

function menuEntries() {
  fireEvent.click(screen.getByRole("button", { name: "Workspace actions" }));
  return within(screen.getByRole("menu"))
    .getAllByRole("menuitem")
    .map((item) => `${item.textContent}${(item as HTMLButtonElement).disabled ? " (off)" : ""}`);
}

describe("inspector header and menu", () => {
  const archived: WorkspaceDto = { ...workspace, state: "archived" };
  it.each([
    ["a ready packet", packet({}), workspace, false, "uncommitted", ["»Continue (off)", "✓Finish (off)", "−Remove", "↺Restore…", "⌫Delete…"]],
    ["an applied packet", packet({ status: "applied" }), workspace, false, "merged", ["»Continue (off)", "✓Archive", "−Remove", "↺Restore…", "⌫Delete…"]],
    ["a Done packet", packet({ status: "Done" }), workspace, false, "merged", ["»Continue (off)", "✓Archive", "−Remove", "↺Restore…", "⌫Delete…"]],
    ["a partially applied packet", packet({ status: "partially_applied" }), workspace, false, "uncommitted", ["»Continue (off)", "✓Finish (off)", "−Remove", "↺Restore…", "⌫Delete…"]],
    ["an unmerged packet whose status holds applied", packet({ status: "unapplied", groupedChanges: [] }), workspace, false, "clean", ["»Continue (off)", "✓Finish (off)", "−Remove", "↺Restore…", "⌫Delete…"]],
    ["an archived workspace", packet({}), archived, false, "uncommitted", ["»Continue (off)", "↩Recover", "⌫Delete…"]],
    ["a busy lifecycle action", packet({ status: "applied" }), workspace, true, "merged", ["»Continue (off)", "✓Archive (off)", "−Remove (off)", "↺Restore… (off)", "⌫Delete… (off)"]],
    ["no workspace", null, null, false, "clean", ["»Continue (off)", "✓Finish (off)", "−Remove (off)", "↺Restore… (off)", "⌫Delete… (off)"]],
  ] as const)("%s", (_name, p, ws, busy, status, entries) => {
    panel({ packets: p ? [p] : [], selectedPacket: p, selectedWorkspace: ws, workspaceLifecycleBusy: busy });
    expect(screen.getByLabelText("Workspace status").getAttribute("data-status")).toBe(status);
    expect(menuEntries()).toEqual(entries);
  });

  it("choosing an entry raises its callback with the workspace and closes the menu", () => {
    const { props } = panel({ packets: [packet({ status: "applied" })], selectedPacket: null });
    menuEntries();
    fireEvent.click(screen.getByRole("menuitem", { name: "Archive" }));
    expect(props.onArchiveWorkspace).toHaveBeenCalledWith(workspace.workspaceId);
    expect(screen.queryByRole("menu")).toBeNull();
    menuEntries();
    fireEvent.click(screen.getByRole("menuitem", { name: "Restore…" }));
    expect(props.onRequestRestoreWorkspace).toHaveBeenCalledWith(workspace);
    menuEntries();
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete…" }));
    expect(props.onRequestDeleteWorkspace).toHaveBeenCalledWith(workspace);
  });

  it("without a packet the header and both lists show their empty texts", () => {
    const { rerender } = panel({ packets: [], selectedPacket: null, activeTab: "changes" });
    const head = screen.getByLabelText("Workspace status");
    expect(within(head).getByLabelText("Review packet number").textContent).toBe("No active review ↗");
    expect(head.textContent).toContain("Open a review packet");
    expect(screen.getByRole("tab", { name: "Changes 0" })).toBeTruthy();
    expect(screen.getByRole("tabpanel").textContent).toBe("No changed files");
    rerender({ packets: [], selectedPacket: null, activeTab: "checks" });
    expect(screen.getByRole("tabpanel").textContent).toBe("No checks");
  });

  it("labels a packet by its trailing number and falls back to the first ready packet", () => {
    panel({ packets: [packet({ packetId: "p-9", status: "applied" }), packet({ packetId: "review-12" })], selectedPacket: null });
    expect(screen.getByLabelText("Review packet number").textContent).toBe("#12 ↗");
    expect(screen.getByLabelText("Workspace status").textContent).toContain("ready for review");
  });
});

describe("inspector tabs", () => {
  it("marks the active tab, labels the panel by it and raises tab changes", () => {
    const { props } = panel({ activeTab: "checks" });
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => [t.id, t.textContent, t.getAttribute("aria-selected")])).toEqual([
      ["inspector-tab-all-files", "All files", "false"],
      ["inspector-tab-changes", "Changes 3", "false"],
      ["inspector-tab-checks", "Checks", "true"],
      ["inspector-tab-review", "Review", "false"],
    ]);
    expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe("inspector-tab-checks");
    expect(screen.getByRole("tabpanel").textContent).toBe("Critical facts citedpassed · 2 facts carry source anchors");
    fireEvent.click(tabs[1]);
    expect(props.onActiveTabChange).toHaveBeenCalledWith("changes");
  });

  it("the change list splits each path and shows compact figures", () => {
    const many = Array.from({ length: 9960 }, (_, i) => `l${i}`).join("\n");
    const p = packet({
      fileDiffs: [
        ...basePacket.fileDiffs,
        { path: "top.txt", groupIds: [], hunks: [{ oldStart: 1, oldLen: 1, newStart: 0, newLen: 0, oldExists: true, newExists: false, oldText: many, newText: "" }] },
      ],
    });
    panel({ packets: [p], selectedPacket: p, activeTab: "changes" });
    const rows = [...screen.getByRole("tabpanel").querySelectorAll("li")];
    expect(rows.map((r) => [r.querySelector(".change-dir")?.textContent ?? null, r.textContent, r.querySelector(".change-glyph")!.className])).toEqual([
      ["notes/", "notes/intake.md+2", "change-glyph modified"],
      ["tasks/", "tasks/review.json+1", "change-glyph added"],
      [null, "top.txt-10.0k", "change-glyph deleted"],
    ]);
  });

  it("the review tab counts ready packets and runs, not threads", () => {
    const runs = previewRuns().slice(0, 2).map((r) => ({ ...r, threadId: "same-thread" }));
    panel({ activeTab: "review", workerRuns: runs, packets: [basePacket, packet({ packetId: "x", status: "applied" })] });
    expect(screen.getByRole("tabpanel").querySelector(".inspector-review-head")!.textContent).toBe("1 ready2 sessions");
  });

  it("Developer Mode adds the terminal with its own collapsed flag", () => {
    const renderTerminal = vi.fn(({ collapsed, onToggleCollapsed, workspaceName }) => (
      <button type="button" onClick={onToggleCollapsed}>{`terminal ${workspaceName} ${collapsed}`}</button>
    ));
    const { container, rerender } = panel({ renderTerminal });
    expect(container.querySelector(".inspector-content")!.className).toBe("inspector-content terminal-hidden");
    expect(renderTerminal).not.toHaveBeenCalled();
    rerender({ renderTerminal, developerModeEnabled: true, selectedWorkspace: null });
    expect(container.querySelector(".inspector-content")!.className).toBe("inspector-content");
    fireEvent.click(screen.getByText("terminal workspace false"));
    expect(container.querySelector(".inspector-content")!.className).toBe("inspector-content terminal-collapsed");
    expect(screen.getByText("terminal workspace true")).toBeTruthy();
  });
});

describe("file tree", () => {
  const tree = (children: WorkspaceFileTreeResp["root"]["children"], name = "source"): WorkspaceFileTreeResp => ({
    uiState: "success",
    truncated: false,
    root: { name, path: "", kind: "directory", children },
  });

  it.each([
    ["loading", { fileTreeState: "loading" }, "Loading files..."],
    ["error", { fileTreeState: "error", fileTreeError: "forbidden", fileTree: null }, "Files unavailable: forbidden"],
    ["no tree", { fileTreeState: "idle", fileTree: null }, "Open a workspace to inspect files."],
    ["an empty root", { fileTree: tree([]) }, "sourcecurrent↻↗No files found in this workspace."],
  ] as const)("%s", (_name, over, text) => {
    panel(over as Partial<InspectorPanelProps>);
    expect(screen.getByRole("tabpanel").textContent).toBe(text);
  });

  const rowNames = () => [...document.querySelectorAll(".file-tree-row")].map((r) => r.querySelector(".file-tree-name")!.textContent);

  it("directories expand by click, Enter and Space; files open; a childless directory shows no chevron", () => {
    const { props } = panel();
    expect(rowNames()).toEqual(["expected", "fixtures", "implementation_plans", "landing", "migrations", "node_modules", "prototype"]);
    const fixtures = screen.getByTitle("fixtures").closest(".file-tree-row")!;
    expect([fixtures.getAttribute("aria-expanded"), fixtures.querySelector(".file-tree-chevron")!.textContent]).toEqual(["false", "›"]);
    fireEvent.click(fixtures);
    expect(rowNames().slice(1, 4)).toEqual(["fixtures", "intake.md", "sample.pdf"]);
    expect((screen.getByTitle("fixtures/intake.md").closest(".file-tree-row") as HTMLElement).style.paddingLeft).toBe("20px");
    fireEvent.click(screen.getByTitle("fixtures/intake.md"));
    expect(props.onOpenFileTreePath).toHaveBeenCalledWith("fixtures/intake.md");
    fireEvent.keyDown(fixtures, { key: "Enter" });
    expect(rowNames()).not.toContain("intake.md");
    fireEvent.keyDown(screen.getByTitle("prototype").closest(".file-tree-row")!, { key: " " });
    expect(rowNames()).toContain("teamwork.json");
    const landing = screen.getByTitle("landing").closest(".file-tree-row")!;
    expect([landing.hasAttribute("aria-expanded"), landing.querySelector(".file-tree-chevron")]).toEqual([false, null]);
    fireEvent.click(landing);
    expect(rowNames()[3]).toBe("landing");
    expect(rowNames()[4]).toBe("migrations");
  });

  it("reveal tools raise reveal without toggling, and are disabled when reveal is off", () => {
    const { props, rerender } = panel();
    fireEvent.click(screen.getByRole("button", { name: "Open folder in Finder: fixtures" }));
    expect(props.onRevealFileTreePath).toHaveBeenCalledWith("fixtures");
    expect(rowNames()).not.toContain("intake.md");
    fireEvent.click(screen.getByRole("button", { name: "Open workspace in Finder" }));
    expect(props.onRevealFileTreePath).toHaveBeenLastCalledWith("");
    fireEvent.click(screen.getByRole("button", { name: "Refresh file tree" }));
    expect(props.onRefreshFileTree).toHaveBeenCalledOnce();
    rerender({ canRevealFileTreePath: false });
    const reveals = screen.getAllByRole("button").filter((b) => b.getAttribute("aria-label")?.includes("Finder"));
    expect(reveals.length).toBe(8);
    expect(reveals.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it("keeps expanded folders across a refresh of the same root and forgets them for another root or a failed load", () => {
    const { rerender } = panel();
    fireEvent.click(screen.getByTitle("fixtures"));
    rerender({ fileTree: previewFileTree() });
    expect(rowNames()).toContain("intake.md");
    rerender({ fileTree: { ...previewFileTree(), root: { ...previewFileTree().root, name: "other" } } });
    expect(rowNames()).not.toContain("intake.md");
    fireEvent.click(screen.getByTitle("fixtures"));
    rerender({ fileTree: null, fileTreeState: "error", fileTreeError: "notFound" });
    rerender({ fileTree: { ...previewFileTree(), root: { ...previewFileTree().root, name: "other" } }, fileTreeState: "ready" });
    expect(rowNames()).not.toContain("intake.md");
  });
});

describe("worker roster", () => {
  it("shows every run with its closeout and enables Stop only for active runs", () => {
    const runs: WorkerRunDto[] = previewRuns().filter((r) => r.runId === "run-running" || r.runId === "run-waiting" || r.runId === "run-interrupted");
    const { props } = panel({ activeTab: "review", workerRuns: runs });
    const rows = [...screen.getByLabelText("Worker roster").querySelectorAll(".worker-row")];
    expect(rows.map((r) => [r.querySelector(".status-chip")!.className, r.querySelector(".status-chip")!.textContent, (r.querySelector("button") as HTMLButtonElement).disabled])).toEqual([
      ["status-chip running", "running", false],
      ["status-chip waiting-approval", "waiting-approval", false],
      ["status-chip interrupted", "interrupted", true],
    ]);
    expect(rows[0].textContent).toContain("thread-running · run-running");
    expect(rows[0].textContent).toContain("claude-code · claude-sonnet-4 · fast · medium");
    expect(rows[0].textContent).toContain("1 metadata events · harness://run-running/events");
    expect(rows[1].querySelector(".worker-closeout")!.textContent).toBe("Review packet ready.Ready for human checkoff.8 min40000 micro USDReview packet packet-intake-summary");
    expect(rows[2].querySelector(".worker-closeout")!.textContent).toBe("Run stopped before producing a Review packet.No workspace changes were proposed.2 min");
    fireEvent.click(within(rows[0] as HTMLElement).getByRole("button", { name: "Stop" }));
    expect(props.onStopRun).toHaveBeenCalledWith("run-running");
  });

  it("without runs says none are active", () => {
    panel({ activeTab: "review", workerRuns: [] });
    expect(screen.getByText("No local runs are active for this workspace.")).toBeTruthy();
  });
});
