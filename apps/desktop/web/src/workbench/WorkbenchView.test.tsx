import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReviewPacketSummaryDto, WorkspaceDto } from "../bindings";
import { workerRun } from "../transcript/testFixtures";
import { EFFORT_LEVELS, HARNESSES, MODELS, RUN_MODES } from "../choices";
import { WorkbenchView, type WorkbenchViewProps } from "./WorkbenchView";
import type { FileTab, InspectorTab, SessionRow } from "./workbenchModel";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const workspace: WorkspaceDto = {
  workspaceId: "ws-1",
  displayName: "Akte 12/24",
  state: "active",
  managedPath: "/store/workspaces/ws-1/source",
  initialCheckpointId: "initial",
  sourceMode: "copy-in",
};

const row = (id: string, title: string, detail = ""): SessionRow => ({ id, title, status: "done", detail, changeStat: "0 changes", changeCount: 0, additions: 0, deletions: 0 });

const fileTab = (path: string): FileTab => ({ id: `file:${path}`, path, name: path.split("/").pop()!, state: "ready", file: null, error: "" });

const run = (threadId: string, runId: string, startedAtMs: number, title: string) => workerRun({ threadId, runId, startedAtMs, title, events: [["token", `reply of ${runId}`]] });

const packet = (packetId: string, status: string) => ({ packetId, status, groupedChanges: [] }) as unknown as ReviewPacketSummaryDto;

type ShellState = {
  activeSessionId: string;
  pendingNewChat: boolean;
  activeFileTabId: string;
  activeInspectorTab: InspectorTab;
  fileTabs: FileTab[];
  exampleOpenNonce: number;
};

// Holds what the application shell holds and performs the effects the view relies on.
function Harness({ initial, overrides, calls }: { initial: Partial<ShellState>; overrides: Partial<WorkbenchViewProps>; calls: string[] }) {
  const [s, setS] = useState<ShellState>({
    activeSessionId: "",
    pendingNewChat: false,
    activeFileTabId: "",
    activeInspectorTab: "all-files",
    fileTabs: [],
    exampleOpenNonce: 0,
    ...initial,
  });
  harness.set = (patch) => act(() => setS((prev) => ({ ...prev, ...patch })));
  const props: WorkbenchViewProps = {
    selectedWorkspace: workspace,
    ownerLabel: "Local account",
    runtimeState: "ready",
    sessionRows: [],
    historySessionRows: [],
    workerRuns: [],
    packets: [],
    selectedPacket: null,
    selectedPacketGroups: {},
    busyPacket: null,
    inspectorCollapsed: false,
    developerModeEnabled: false,
    expandToolCalls: false,
    examplePreviewOpen: false,
    composerText: "",
    selectedModelId: "claude-fable-5",
    selectedRunMode: "fast",
    selectedEffort: "high",
    selectedHarnessId: "claude-code",
    attachedContextCount: 0,
    ultracodeEnabled: false,
    sendMessagesWith: "enter",
    modelChoices: MODELS,
    effortChoices: EFFORT_LEVELS,
    modeChoices: RUN_MODES,
    harnessChoices: HARNESSES,
    ...s,
    onSessionChange: (id) => {
      calls.push(`session:${id}`);
      setS((p) => ({ ...p, activeSessionId: id, pendingNewChat: false, activeFileTabId: "", activeInspectorTab: "all-files" }));
    },
    onNewSession: () => {
      calls.push("new");
      setS((p) => ({ ...p, activeSessionId: "", pendingNewChat: true, activeFileTabId: "", activeInspectorTab: "all-files" }));
    },
    onFileTabChange: (id) => {
      calls.push(`file:${id}`);
      setS((p) => ({ ...p, activeFileTabId: id, activeInspectorTab: "all-files" }));
    },
    onCloseFileTab: (id) => {
      calls.push(`close-file:${id}`);
      setS((p) => {
        const fileTabs = p.fileTabs.filter((t) => t.id !== id);
        return { ...p, fileTabs, activeFileTabId: p.activeFileTabId === id ? (fileTabs[fileTabs.length - 1]?.id ?? "") : p.activeFileTabId };
      });
    },
    onSessionPrimaryAction: () => calls.push("primary"),
    onComposerTextChange: () => {},
    onAttachContext: () => calls.push("attach"),
    onSelectedModelChange: () => {},
    onSelectedRunModeChange: () => {},
    onSelectedEffortChange: (id) => calls.push(`effort:${id}`),
    onSubmitComposer: () => calls.push("submit"),
    onRevealFilePath: () => {},
    onApplyPacket: () => {},
    onApplySelectedPacket: () => {},
    onDiscardPacket: () => {},
    onSelectedPacketGroupsChange: () => {},
    onToggleInspector: () => calls.push("inspector"),
    onOpenHarnesses: () => {},
    onOpenExample: () => {},
    onCloseExample: () => {},
    renderFilePreview: (tab) => <p>preview of {tab.path}</p>,
    renderBrowserPane: (tab) => <p>browser at {tab.url}</p>,
    renderChanges: (p) => <p>changes of {p?.packetId ?? "none"}</p>,
    renderOpenInMenu: (w) => <button type="button">Open {w.workspaceName}</button>,
    ...overrides,
  };
  return <WorkbenchView {...props} />;
}
const harness: { set: (patch: Partial<ShellState>) => void } = { set: () => {} };

function mount(initial: Partial<ShellState> = {}, overrides: Partial<WorkbenchViewProps> = {}) {
  const calls: string[] = [];
  const view = render(<Harness initial={initial} overrides={overrides} calls={calls} />);
  return { calls, view };
}

const tabs = () =>
  within(screen.getByRole("tablist", { name: "Session tabs" }))
    .getAllByRole("tab")
    .map((t) => `${t.textContent!.replace("×", "")}${t.getAttribute("aria-selected") === "true" ? "*" : ""}`);
const center = () => document.querySelector("[data-center-view]")!.getAttribute("data-center-view");

function addBrowserTab() {
  fireEvent.click(screen.getByRole("button", { name: "New tab" }));
  fireEvent.click(screen.getByRole("menuitem", { name: /Browser/ }));
}

const rows = [row("t1", "Intake"), row("t2", "Fees"), row("t3", "Pleading")];

describe("tab order", () => {
  it.each<[string, Partial<ShellState>, Partial<WorkbenchViewProps>, boolean, string[]]>([
    ["no sessions, files still follow the placeholder", { fileTabs: [fileTab("a.md")] }, {}, false, ["No sessions", "a.md"]],
    ["sessions, files, then the pending chat", { activeSessionId: "", pendingNewChat: true, fileTabs: [fileTab("a.md"), fileTab("b/c.md")] }, { sessionRows: rows }, false, ["Intake", "Fees", "Pleading", "a.md", "c.md", "Untitled*"]],
    ["the active session is marked", { activeSessionId: "t2" }, { sessionRows: rows }, false, ["Intake", "Fees*", "Pleading"]],
    ["an active file takes the mark", { activeSessionId: "t2", fileTabs: [fileTab("a.md")], activeFileTabId: "file:a.md" }, { sessionRows: rows }, false, ["Intake", "Fees", "Pleading", "a.md*"]],
    ["a browser tab replaces the placeholder", {}, {}, true, ["localhost:55010*"]],
  ])("%s", (_name, initial, overrides, browser, expected) => {
    mount(initial, overrides);
    if (browser) addBrowserTab();
    expect(tabs()).toEqual(expected);
  });
});

describe("closing tabs", () => {
  it("closing the active tab selects the last visible one; an inactive tab changes nothing", () => {
    const { calls } = mount({ activeSessionId: "t1" }, { sessionRows: rows });
    fireEvent.click(screen.getByRole("button", { name: "Close Fees" }));
    expect(calls).toEqual([]);
    expect(tabs()).toEqual(["Intake*", "Pleading"]);
    expect(center()).toBe("session");
    fireEvent.click(screen.getByRole("button", { name: "Close Intake" }));
    expect(calls).toEqual(["session:t3"]);
    expect(tabs()).toEqual(["Pleading*"]);
  });

  it("closing the only session tab starts a new chat, whose Untitled tab is active", () => {
    const { calls } = mount({ activeSessionId: "t1" }, { sessionRows: [rows[0]] });
    fireEvent.keyDown(screen.getByRole("button", { name: "Close Intake" }), { key: "Enter" });
    expect(calls).toEqual(["new"]);
    expect(tabs()).toEqual(["Untitled*"]);
  });

  it("a file tab asks the shell to close it", () => {
    const { calls } = mount({ fileTabs: [fileTab("a.md"), fileTab("b.md")], activeFileTabId: "file:a.md" });
    fireEvent.click(screen.getByRole("button", { name: "Close a.md" }));
    expect(calls).toEqual(["close-file:file:a.md"]);
    expect(tabs()).toEqual(["No sessions", "b.md*"]);
  });

  it("a browser tab closes itself and hands over to the last one; ids stay unique within a millisecond", () => {
    mount();
    let now = 5000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    addBrowserTab();
    addBrowserTab();
    now = 6000;
    addBrowserTab();
    const ids = [...document.querySelectorAll(".session-tab-browser")].map((t) => t.getAttribute("data-tab-id"));
    expect(ids).toEqual(["browser-5000", "browser-5001", "browser-6000"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Close localhost:55010" })[2]);
    expect(document.querySelector(".session-tab-browser.on")!.getAttribute("data-tab-id")).toBe("browser-5001");
    expect(center()).toBe("browser");
  });

  it("the close control does not activate its tab", () => {
    const { calls } = mount({ activeSessionId: "t1", fileTabs: [fileTab("a.md"), fileTab("b.md")], activeFileTabId: "file:a.md" }, { sessionRows: rows });
    fireEvent.click(screen.getByRole("button", { name: "Close b.md" }));
    expect(calls).toEqual(["close-file:file:b.md"]);
    expect(tabs()).toEqual(["Intake", "Fees", "Pleading", "a.md*"]);
  });
});

describe("history menu", () => {
  it("lists the rows with their detail, or says there are none", () => {
    mount({}, { historySessionRows: [] });
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    expect(within(screen.getByRole("menu", { name: "Session history" })).getByText("No recent sessions.")).toBeTruthy();
    cleanup();
    mount({}, { historySessionRows: [row("t2", "Fees", "claude-code · done"), row("t1", "Intake")] });
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const items = within(screen.getByRole("menu", { name: "Session history" })).getAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["Feesclaude-code · done", "Intake"]);
  });

  it("reopens a closed tab at its place in session order and clears the browser", () => {
    const { calls } = mount({ activeSessionId: "t3" }, { sessionRows: rows, historySessionRows: [rows[1], rows[0]] });
    fireEvent.click(screen.getByRole("button", { name: "Close Fees" }));
    addBrowserTab();
    expect(center()).toBe("browser");
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Fees/ }));
    expect(calls).toEqual(["session:t2"]);
    expect(tabs()).toEqual(["Intake", "Fees*", "Pleading", "localhost:55010"]);
    expect(center()).toBe("session");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes on a pointer-down outside and on Escape", () => {
    mount();
    const trigger = screen.getByRole("button", { name: "History" });
    fireEvent.click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(trigger);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("center surfaces", () => {
  it("the changes inspector tab brings the changes to the front and clears the browser, which stays open", () => {
    mount({}, { packets: [packet("p1", "applied"), packet("p2", "ready_for_review")] });
    addBrowserTab();
    expect(center()).toBe("browser");
    harness.set({ activeInspectorTab: "changes" });
    expect(center()).toBe("changes");
    expect(screen.getByText("changes of p2")).toBeTruthy();
    expect(tabs()).toEqual(["localhost:55010"]);
    // Every surface that exists stays mounted; only the front one is visible.
    expect(document.querySelector(".center-browser")).toBeNull();
    expect(document.querySelector<HTMLElement>(".center-session")!.hidden).toBe(true);
  });

  it("asking for the example brings the session to the front", () => {
    mount({ fileTabs: [fileTab("a.md")], activeFileTabId: "file:a.md" });
    expect(center()).toBe("file");
    addBrowserTab();
    expect(center()).toBe("browser");
    // The shell empties the active file tab when it opens the example; the nonce clears the browser.
    harness.set({ exampleOpenNonce: 1, activeFileTabId: "" });
    expect(center()).toBe("session");
    expect(document.querySelector<HTMLElement>(".center-session")!.hidden).toBe(false);
    expect(tabs()).toEqual(["a.md", "localhost:55010"]);
  });

  it("the transcript shows the active thread's runs, and a pending chat shows none", () => {
    const runs = [run("t1", "r1", 10, "First ask"), run("t2", "r2", 20, "Second ask")];
    mount({ activeSessionId: "t2" }, { sessionRows: [row("t1", "First ask"), row("t2", "Second ask")], workerRuns: runs });
    expect(screen.getByText("reply of r2")).toBeTruthy();
    expect(screen.queryByText("reply of r1")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "New tab" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Chat/ }));
    expect(screen.getByText("Create a chat")).toBeTruthy();
  });

  it("the composer keeps its keys while a file is in front", () => {
    const { calls } = mount({ fileTabs: [fileTab("a.md")], activeFileTabId: "file:a.md" });
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "†", code: "KeyT", altKey: true, bubbles: true }));
    });
    expect(calls).toEqual(["effort:extra-high"]);
  });
});

describe("location bar and primary action", () => {
  it.each([
    [false, "Finish"],
    [true, "Create PR"],
  ])("with developer mode %s the primary action reads %s", (developerModeEnabled, label) => {
    const { calls } = mount({}, { developerModeEnabled });
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(calls).toEqual(["primary"]);
  });

  it("the breadcrumb names owner and workspace; the menu copies the path and a refused copy is ignored", async () => {
    const writeText = vi.fn().mockRejectedValue(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    mount({}, { inspectorCollapsed: true });
    const crumbs = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(crumbs.textContent).toContain("Local account›Akte 12/24");
    fireEvent.click(screen.getByRole("button", { name: "Workspace menu" }));
    expect(screen.getByRole("menu").textContent).toContain("Target branchorigin/main");
    fireEvent.click(screen.getByRole("menuitem", { name: /Copy workspace path/ }));
    expect(writeText).toHaveBeenCalledWith("/store/workspaces/ws-1/source");
    expect(screen.queryByRole("menu")).toBeNull();
    const toggle = screen.getByRole("button", { name: "Show inspector" });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("button", { name: "Open Akte 12/24" })).toBeTruthy();
  });

  it("without a workspace only the hint shows", () => {
    mount({}, { selectedWorkspace: null });
    expect(screen.getByText("Open a workspace from the library to enter the workbench.")).toBeTruthy();
    expect(screen.queryByRole("tablist")).toBeNull();
  });
});
