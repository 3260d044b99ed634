import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReviewPacketSummaryDto, WorkerRunDto, WorkspaceDto } from "../bindings";
import type { InspectorTab, Route } from "../navigationHistory";
import { previewPackets, previewRuns, previewWorkspaces } from "../previewData";
import { defaultChatSettings } from "../storage";
import type { LoadAnswer, RuntimeMode, ShellNotice } from "./model";
import { installBridge, ipcError, removeBridge } from "../shell/testBridge";
import { type RunTransport, type ShellActionsInput, useShellActions } from "./useShellActions";

const localTransport: RunTransport = {
  mode: "local",
  startRun: async (_ws, call) => ({ mode: "local", response: await call() }),
  cancelRun: async (_ws, call) => ({ mode: "local", response: await call() }),
};

function run(threadId: string, runId: string, startedAtMs: number, extra: Partial<WorkerRunDto> = {}): WorkerRunDto {
  return { ...previewRuns()[0], threadId, runId, startedAtMs, title: `title ${runId}`, workspaceId: "ws-a", ...extra };
}

const WS: WorkspaceDto[] = [
  { ...previewWorkspaces()[0], workspaceId: "ws-a", displayName: "A" },
  { ...previewWorkspaces()[0], workspaceId: "ws-b", displayName: "B" },
];

// A small shell around the hook: the frame state the real shell keeps, held in plain variables.
function setup(over: Partial<ShellActionsInput> = {}, loadAnswer: LoadAnswer = "ready") {
  const notices: ShellNotice[] = [];
  const frame = {
    mode: "ready" as RuntimeMode,
    route: "workbench" as Route,
    selectedWorkspaceId: "ws-a",
    inspectorTab: "all-files" as InspectorTab,
    runs: [run("t1", "r1", 1), run("t2", "r2", 2)] as WorkerRunDto[],
    packets: [] as ReviewPacketSummaryDto[],
    loads: 0,
  };
  const props = (): ShellActionsInput => ({
    mode: frame.mode,
    route: frame.route,
    setRoute: (r) => {
      frame.route = r;
      rerender();
    },
    workspaces: WS,
    packets: frame.packets,
    runs: frame.runs,
    setRuns: (r) => {
      frame.runs = r;
      rerender();
    },
    selectedWorkspaceId: frame.selectedWorkspaceId,
    setSelectedWorkspaceId: (id) => {
      frame.selectedWorkspaceId = id;
      rerender();
    },
    inspectorTab: frame.inspectorTab,
    setInspectorTab: (t) => {
      frame.inspectorTab = t;
    },
    settings: defaultChatSettings(),
    showNotice: (n) => notices.push(n),
    loadAll: async () => {
      frame.loads++;
      return loadAnswer;
    },
    reloadRuns: () => {},
    transport: () => localTransport,
    ...over,
  });
  const hook = renderHook((p: ShellActionsInput) => useShellActions(p), { initialProps: props() });
  function rerender() {
    hook.rerender(props());
  }
  return { hook, frame, notices, rerender, current: () => hook.result.current };
}

// Thread t1 in ws-a, threads b1 and b2 (started in that order) in ws-b.
function withSecondWorkspaceRuns(s: ReturnType<typeof setup>) {
  s.frame.runs = [run("t1", "r1", 1), run("b1", "rb1", 1, { workspaceId: "ws-b" }), run("b2", "rb2", 2, { workspaceId: "ws-b" })];
  s.rerender();
}

let bridge: ReturnType<typeof installBridge>;
beforeEach(() => {
  bridge = installBridge({
    workspace_file_tree: () => ({ root: { name: "source", path: "", kind: "directory", children: [] }, truncated: false, uiState: "success" }),
    workspace_read_file: ({ req }) =>
      req.path === "missing.md"
        ? ipcError("notFound")
        : { path: req.path, name: String(req.path).split("/").pop(), kind: "text", text: `body of ${req.path}`, sizeBytes: 4, truncated: false, uiState: "success" },
  });
});
afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});

describe("drafts", () => {
  it("each thread keeps its own text, model, run mode, effort and attached count", () => {
    const s = setup();
    act(() => s.current().onSessionChange("t1"));
    act(() => {
      s.current().onComposerTextChange("first thread text");
      s.current().onAttachContext();
      s.current().onSelectedModelChange("claude-haiku-4-5");
      s.current().onSelectedRunModeChange("fast");
      s.current().onSelectedEffortChange("low");
    });
    act(() => s.current().onSessionChange("t2"));
    expect(s.current().composer).toMatchObject({ composerText: "", attachedContextCount: 0, selectedModelId: "claude-fable-5", selectedRunMode: "plan", selectedEffort: "high" });
    act(() => s.current().onComposerTextChange("second"));
    act(() => s.current().onSessionChange("t1"));
    expect(s.current().composer).toEqual({
      composerText: "first thread text",
      selectedHarnessId: "claude-code",
      selectedModelId: "claude-haiku-4-5",
      selectedRunMode: "fast",
      selectedEffort: "low",
      attachedContextCount: 1,
    });
    act(() => s.current().onSessionChange("t2"));
    expect(s.current().composer.composerText).toBe("second");
  });

  it("a new chat has its own draft and a run started there sends no thread and leaves a fresh one", async () => {
    bridge = installBridge({
      workspace_file_tree: () => ipcError("notFound"),
      harness_start_run: ({ req }) => {
        const started = run("t-new", "r-new", 5, { workspaceId: String(req.workspaceId) });
        return { runId: "r-new", eventChannel: null, run: started, runs: [run("t1", "r1", 1), started], uiState: "success" };
      },
    });
    const s = setup();
    act(() => s.current().onSessionChange("t1"));
    act(() => s.current().onComposerTextChange("kept in t1"));
    act(() => s.current().onNewSession());
    expect(s.current().pendingNewChat).toBe(true);
    expect(s.current().composer.composerText).toBe("");
    act(() => s.current().onComposerTextChange("  draft a motion  "));
    await act(() => s.current().onSubmitComposer());
    expect(bridge.requestsOf("harness_start_run")).toEqual([
      expect.objectContaining({ promptRef: "draft a motion", threadId: null, workspaceId: "ws-a", ultracodeEnabled: false }),
    ]);
    expect(s.current().activeSessionId).toBe("t-new");
    expect(s.current().pendingNewChat).toBe(false);
    expect(s.current().composer.composerText).toBe("");
    act(() => s.current().onNewSession());
    expect(s.current().composer.composerText).toBe("");
    act(() => s.current().onSessionChange("t1"));
    expect(s.current().composer.composerText).toBe("kept in t1");
  });

  it("switching workspaces keeps the composer text and picks the last row of the new workspace", () => {
    const s = setup();
    withSecondWorkspaceRuns(s);
    act(() => s.current().onSessionChange("t1"));
    act(() => s.current().onComposerTextChange("carry me"));
    act(() => s.current().onOpenWorkspace("ws-b"));
    expect(s.frame.selectedWorkspaceId).toBe("ws-b");
    expect(s.current().activeSessionId).toBe("b2");
    expect(s.current().composer.composerText).toBe("carry me");
  });

  it("a session remembered for the next switch survives it", () => {
    const s = setup();
    withSecondWorkspaceRuns(s);
    act(() => s.current().onSessionChange("t1"));
    act(() => {
      s.current().rememberSessionForSwitch("b1");
      s.current().onOpenWorkspace("ws-b");
    });
    expect(s.current().activeSessionId).toBe("b1");
  });

  it("a rail row of another project selects that project and keeps the chosen thread", () => {
    const s = setup();
    withSecondWorkspaceRuns(s);
    s.frame.route = "library";
    s.rerender();
    act(() => s.current().onSelectSession("b1"));
    expect(s.frame.selectedWorkspaceId).toBe("ws-b");
    expect(s.frame.route).toBe("workbench");
    expect(s.current().activeSessionId).toBe("b1");
  });
});

describe("composer selections and run start refusals", () => {
  it.each([
    ["empty prompt", { text: "   " }, "Prompt needed", "Describe the next workspace change before starting a run."],
    ["no workspace", { workspace: "" }, "Workspace needed", "Open a workspace before starting a run."],
    ["preview mode", { mode: "preview" as RuntimeMode }, "Runtime unavailable", "Live runs require the local desktop runtime."],
  ] as [string, { text?: string; workspace?: string; mode?: RuntimeMode }, string, string][])("%s is refused with a warning and starts nothing", async (_name, opts, title, detail) => {
    const s = setup({ mode: opts.mode ?? "ready", selectedWorkspaceId: opts.workspace ?? "ws-a" });
    act(() => s.current().onComposerTextChange(opts.text ?? "do it"));
    await act(() => s.current().onSubmitComposer());
    expect(s.notices).toEqual([{ tone: "warning", title, detail }]);
    expect(bridge.requestsOf("harness_start_run")).toEqual([]);
  });

  it("a model of another harness is refused and the selection stays", () => {
    const s = setup();
    act(() => s.current().onSelectedModelChange("gpt-5-5"));
    expect(s.notices).toEqual([{ tone: "warning", title: "Route denied", detail: "The selected model is not available for the active harness." }]);
    expect(s.current().composer.selectedModelId).toBe("claude-fable-5");
  });

  it("ultracode with a model that lacks it leaves the effort at max", () => {
    const settings = { ...defaultChatSettings(), defaultModelId: "gpt-5-5" };
    const s = setup({ settings });
    act(() => s.current().onNewSession());
    expect(s.current().composer.selectedModelId).toBe("gpt-5-5");
    act(() => s.current().onSelectedEffortChange("ultracode"));
    expect(s.current().composer.selectedEffort).toBe("max");
    expect(s.notices.at(-1)).toEqual({ tone: "warning", title: "Route denied", detail: "Ultracode effort requires an Ultracode-capable (Anthropic) model." });
  });

  it("a start failure shows its error text and frees the run action", async () => {
    bridge = installBridge({ workspace_file_tree: () => ipcError("notFound"), harness_start_run: () => ipcError("internal", "agent missing") });
    const s = setup();
    act(() => s.current().onComposerTextChange("go"));
    await act(() => s.current().onSubmitComposer());
    await act(() => s.current().onSubmitComposer());
    expect(s.notices).toEqual([
      { tone: "error", title: "Run not started", detail: "agent missing" },
      { tone: "error", title: "Run not started", detail: "agent missing" },
    ]);
    expect(s.current().composer.composerText).toBe("go");
  });

  it.each([
    [true, "Prompt not transmitted"],
    [false, "Run not sent"],
  ])("a remote start (dispatched %s) keeps the prompt", async (dispatched, title) => {
    const remote: RunTransport = { mode: "remote", startRun: async () => ({ mode: "remote", dispatched }), cancelRun: async () => ({ mode: "remote", dispatched }) };
    const s = setup({ transport: () => remote });
    act(() => s.current().onComposerTextChange("go"));
    await act(() => s.current().onSubmitComposer());
    expect(s.notices.map((n) => [n.tone, n.title])).toEqual([["warning", title]]);
    expect(s.current().composer.composerText).toBe("go");
  });

  it("a stop while another run action is in flight is dropped", async () => {
    bridge = installBridge({
      workspace_file_tree: () => ipcError("notFound"),
      harness_cancel_run: ({ req }) => ({ run: run("t1", String(req.runId), 1, { state: "interrupted" }), runs: [], uiState: "success" }),
    });
    bridge.hold("harness_cancel_run");
    const s = setup();
    let first!: Promise<void>;
    act(() => {
      first = s.current().onStopRun("r1");
    });
    await act(() => s.current().onStopRun("r2"));
    bridge.release("harness_cancel_run");
    await act(() => first);
    expect(bridge.requestsOf("harness_cancel_run")).toEqual([{ runId: "r1" }]);
    expect(s.notices).toEqual([{ tone: "success", title: "Run stopped", detail: "r1 is interrupted." }]);
  });
});

describe("file tabs", () => {
  it("opening the same path twice keeps one tab and reloads it; blanks and backslashes are normalised", async () => {
    const s = setup();
    act(() => s.current().onOpenFileTreePath("  notes\\intake.md "));
    await waitFor(() => expect(s.current().fileTabs[0]?.state).toBe("ready"));
    act(() => s.current().onOpenFileTreePath("notes/intake.md"));
    await waitFor(() => expect(bridge.requestsOf("workspace_read_file")).toHaveLength(2));
    expect(s.current().fileTabs.map((t) => [t.id, t.name])).toEqual([["file:notes/intake.md", "intake.md"]]);
    expect(bridge.requestsOf("workspace_read_file")).toEqual([
      { workspaceId: "ws-a", path: "notes/intake.md" },
      { workspaceId: "ws-a", path: "notes/intake.md" },
    ]);
    expect(s.current().activeFileTabId).toBe("file:notes/intake.md");
  });

  it("a failed read shows the error text in its tab", async () => {
    const s = setup();
    act(() => s.current().onOpenFileTreePath("missing.md"));
    await waitFor(() => expect(s.current().fileTabs[0]).toMatchObject({ state: "error", error: "notFound" }));
  });

  it.each([
    ["loading", "a.md", { state: "error", error: "Workspace filesystem is not ready.", file: null }],
    ["preview", "docs/Scan.PDF", { state: "ready", file: expect.objectContaining({ kind: "binary", text: null }) }],
    ["preview", "docs/a.md", { state: "ready", file: expect.objectContaining({ kind: "text", text: expect.stringContaining("`docs/a.md`\n") }) }],
  ])("in mode %s %s opens without reading the backend", (mode, path, expected) => {
    const s = setup({ mode: mode as RuntimeMode });
    act(() => s.current().onOpenFileTreePath(path));
    expect(s.current().fileTabs[0]).toMatchObject(expected);
    expect(bridge.requestsOf("workspace_read_file")).toEqual([]);
  });

  it("closing the active tab activates the last remaining tab, closing another keeps the active one", () => {
    const s = setup({ mode: "preview" });
    for (const p of ["a.md", "b.md", "c.md", "d.md"]) act(() => s.current().onOpenFileTreePath(p));
    act(() => s.current().onFileTabChange("file:b.md"));
    act(() => s.current().onCloseFileTab("file:b.md"));
    expect(s.current().activeFileTabId).toBe("file:d.md");
    act(() => s.current().onCloseFileTab("file:a.md"));
    expect(s.current().activeFileTabId).toBe("file:d.md");
    expect(s.current().fileTabs.map((t) => t.path)).toEqual(["c.md", "d.md"]);
    act(() => s.current().onCloseFileTab("file:d.md"));
    act(() => s.current().onCloseFileTab("file:c.md"));
    expect(s.current().activeFileTabId).toBe("");
  });

  it("switching workspaces closes every file tab", () => {
    const s = setup({ mode: "preview" });
    act(() => s.current().onOpenFileTreePath("a.md"));
    act(() => s.current().onOpenWorkspace("ws-b"));
    expect(s.current().fileTabs).toEqual([]);
    expect(s.current().activeFileTabId).toBe("");
  });

  it("the file tree is requested with its limits in the workbench and dropped outside it", async () => {
    const s = setup();
    await waitFor(() => expect(s.current().fileTreeState).toBe("ready"));
    expect(bridge.requestsOf("workspace_file_tree")).toEqual([{ workspaceId: "ws-a", maxDepth: 6, maxEntries: 180 }]);
    s.frame.route = "library";
    s.rerender();
    expect(s.current().fileTreeState).toBe("idle");
    expect(s.current().fileTree).toBeNull();
  });
});

describe("packet decisions", () => {
  const packets = previewPackets().map((p) => ({ ...p, workspaceId: "ws-a" }));

  function packetBridge(fail = false) {
    return installBridge({
      workspace_file_tree: () => ipcError("notFound"),
      review_packet_apply: ({ req }) => (fail ? ipcError("baseMoved") : { packetId: req.packetId, appliedGroupIds: ["g"], uiState: "success" }),
      review_packet_apply_selected: ({ req }) => ({ packetId: req.packetId, appliedGroupIds: req.groupIds, uiState: "success" }),
      review_packet_discard: () => ({ uiState: "success" }),
    });
  }

  const decisions = {
    apply: { cmd: "review_packet_apply", title: "Review applied", detail: "A recoverable state was recorded before and after the operation." },
    applySelected: { cmd: "review_packet_apply_selected", title: "Selected changes applied", detail: "2 review sections were applied through the packet gate." },
    discard: { cmd: "review_packet_discard", title: "Review discarded", detail: "Workspace state remains at the last safe recovery point." },
  } as const;
  const decide = (s: ReturnType<typeof setup>, action: keyof typeof decisions) =>
    action === "apply"
      ? s.current().onApplyPacket("packet-intake-summary")
      : action === "applySelected"
        ? s.current().onApplySelectedPacket("packet-intake-summary", ["group-summary", "group-tasks"])
        : s.current().onDiscardPacket("packet-intake-summary");

  it.each(
    (["apply", "applySelected", "discard"] as const).flatMap((action) => (["ready", "preview", "stale"] as const).map((answer) => [action, answer] as const)),
  )("%s shows its success notice only when the reload answers ready (%s)", async (action, answer) => {
    bridge = packetBridge();
    const s = setup({ packets }, answer);
    act(() => s.current().onSelectedPacketGroupsChange({ "packet-intake-summary": ["group-summary", "group-tasks"] }));
    await act(() => decide(s, action));
    expect(bridge.requestsOf(decisions[action].cmd)).toHaveLength(1);
    expect(s.frame.loads).toBe(1);
    const { title, detail } = decisions[action];
    expect(s.notices).toEqual(answer === "ready" ? [{ tone: "success", title, detail }] : []);
    // the ticks go only after a ready reload of a selective apply
    const ticksLeft = action === "applySelected" && answer === "ready" ? [] : ["group-summary", "group-tasks"];
    expect(s.current().selectedPacketGroups["packet-intake-summary"]).toEqual(ticksLeft);
  });

  it("apply sends an empty group list", async () => {
    bridge = packetBridge();
    const s = setup({ packets });
    await act(() => s.current().onApplyPacket("packet-intake-summary"));
    expect(bridge.requestsOf("review_packet_apply")).toEqual([{ packetId: "packet-intake-summary", groupIds: [] }]);
  });

  it("a failed apply shows the error and does not reload", async () => {
    bridge = packetBridge(true);
    const s = setup({ packets });
    await act(() => s.current().onApplyPacket("packet-intake-summary"));
    expect(s.notices).toEqual([{ tone: "error", title: "Review stayed pending", detail: "baseMoved" }]);
    expect(s.frame.loads).toBe(0);
    expect(s.current().busyPacket).toBeNull();
  });

  it("apply selected empties the packet's ticks only after a ready reload, and an empty selection does nothing", async () => {
    bridge = packetBridge();
    const s = setup({ packets });
    act(() => s.current().onSelectedPacketGroupsChange({ "packet-intake-summary": ["group-tasks"], other: ["x"] }));
    await act(() => s.current().onApplySelectedPacket("packet-intake-summary", []));
    expect(bridge.calls.filter((c) => c.cmd.startsWith("review_packet"))).toEqual([]);
    expect(s.notices).toEqual([]);
    await act(() => s.current().onApplySelectedPacket("packet-intake-summary", ["group-tasks"]));
    expect(s.current().selectedPacketGroups).toEqual({ "packet-intake-summary": [], other: ["x"] });
    expect(s.notices).toEqual([{ tone: "success", title: "Selected changes applied", detail: "1 review sections were applied through the packet gate." }]);
  });

  it("a second decision while one runs is dropped, and busyPacket names the running one", async () => {
    bridge = packetBridge();
    bridge.hold("review_packet_discard");
    const s = setup({ packets });
    let first!: Promise<void>;
    act(() => {
      first = s.current().onDiscardPacket("packet-intake-summary");
    });
    expect(s.current().busyPacket).toEqual({ action: "discard", packetId: "packet-intake-summary" });
    await act(() => s.current().onApplyPacket("packet-intake-summary"));
    bridge.release("review_packet_discard");
    await act(() => first);
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("review_packet"))).toEqual(["review_packet_discard"]);
    expect(s.notices.map((n) => n.title)).toEqual(["Review discarded"]);
    expect(s.current().busyPacket).toBeNull();
  });

  it("the selected packet falls back to the first ready one when its id is gone", () => {
    const mixed = [{ ...packets[0], packetId: "p-applied", status: "applied" }, { ...packets[1], packetId: "p-ready" }];
    const s = setup({ packets: mixed });
    expect(s.current().selectedPacket?.packetId).toBe("p-ready");
    act(() => s.current().setSelectedPacketId("p-applied"));
    expect(s.current().selectedPacket?.packetId).toBe("p-applied");
    act(() => s.current().setSelectedPacketId("gone"));
    expect(s.current().selectedPacketId).toBe("p-ready");
  });
});

describe("customize actions", () => {
  const entry = (refType: string, fields: [string, string][]) =>
    ({ canonicalRef: { refType, fields: fields.map(([key, value]) => ({ key, value })) } }) as never;

  it.each([
    ["no workspace", "", "ready", entry("vandrel_registry_ref", [["vandrel_id", "v"]]), "Choose a workspace before running a vandrel."],
    ["wrong ref type", "ws-a", "ready", entry("workspace_package", []), "Catalog entry is not a vandrel run target."],
    ["preview", "ws-a", "preview", entry("vandrel_registry_ref", [["vandrel_id", "v"]]), "Vandrel runs require the local desktop runtime."],
    ["empty id", "ws-a", "ready", entry("vandrel_registry_ref", [["vandrel_id", ""], ["vandrel_id", "later"]]), "Catalog entry is missing its vandrel id."],
    ["two-part version", "ws-a", "ready", entry("vandrel_registry_ref", [["vandrel_id", "v"], ["version", "2.1"]]), "Catalog entry has an invalid version pin."],
  ])("a vandrel run is refused: %s", async (_name, workspace, mode, catalogEntry, message) => {
    const s = setup({ selectedWorkspaceId: workspace, mode: mode as RuntimeMode });
    await expect(s.current().onRunVandrel(catalogEntry)).rejects.toThrow(message);
    expect(bridge.requestsOf("vandrel_run")).toEqual([]);
  });

  it("a vandrel without a version runs 1.0.0, selects the staged packet and opens the workbench", async () => {
    bridge = installBridge({ workspace_file_tree: () => ipcError("notFound"), vandrel_run: () => ({ reviewPacketId: "packet-run-7" }) });
    const staged = previewPackets().map((p, i) => ({ ...p, workspaceId: "ws-a", packetId: i === 0 ? "packet-other" : "packet-run-7", status: i === 0 ? "ready_for_review" : "draft" }));
    const s = setup({ now: () => 42, packets: staged });
    expect(s.current().selectedPacketId).toBe("packet-other");
    s.frame.route = "customize";
    s.rerender();
    await act(() => s.current().onRunVandrel(entry("vandrel_registry_ref", [["vandrel_id", "interview-stories"]])));
    expect(bridge.requestsOf("vandrel_run")).toEqual([
      { workspaceId: "ws-a", vandrel: { vandrelId: "interview-stories", version: { major: 1, minor: 0, patch: 0 } }, runId: "customize-42" },
    ]);
    expect(s.frame.route).toBe("workbench");
    expect(s.current().selectedPacketId).toBe("packet-run-7");
    expect(s.notices).toEqual([{ tone: "success", title: "Review packet ready", detail: "packet-run-7 is ready for review." }]);
  });

  it.each([
    ["install", "package_install", "install"],
    ["update", "package_install", "upgrade"],
    ["rollback", "package_rollback", "rollback"],
  ] as const)("staging %s calls %s with %s; an answer without a packet is refused", async (action, cmd, lifecycleAction) => {
    bridge = installBridge({ workspace_file_tree: () => ipcError("notFound"), [cmd]: () => ({ packageId: "pk", reviewPacketId: null, uiState: "success" }) });
    const s = setup();
    await expect(s.current().onStagePackage(entry("workspace_package", [["package_id", "pk"]]), action)).rejects.toThrow(
      "Package action did not stage a Review packet.",
    );
    expect(bridge.requestsOf(cmd)).toEqual([{ workspaceId: "ws-a", packageId: "pk", lifecycleAction }]);
    expect(s.frame.loads).toBe(0);
  });
});
