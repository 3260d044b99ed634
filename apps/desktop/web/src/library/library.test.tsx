import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Notice } from "../shell/types";
import { installBridge, removeBridge, workspaceRecord } from "../shell/testBridge";
import { FeedbackDialog, PromptDialog, RestoreWorkspaceDialog } from "./dialogs";
import { Library, filterWorkspaces, type LibraryProps } from "./Library";
import { useWorkspaceLifecycle, warningsText } from "./lifecycle";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeBridge();
});

const ws = workspaceRecord;
const all = [ws("a", "Akte Müller"), ws("b", "Akte Schmidt", "archived"), ws("c", "Notes", "archived")];

describe("filtering and empty states", () => {
  it.each([
    ["", ["a", "b", "c"]],
    ["  ARCHIVED ", ["b", "c"]],
    ["müller", ["a"]],
    ["/store/c", ["c"]],
    ["nothing", []],
  ])("query %j keeps %j", (query, ids) => {
    expect(filterWorkspaces(all, query).map((w) => w.workspaceId)).toEqual(ids);
  });

  const props = (overrides: Partial<LibraryProps>): LibraryProps => ({
    busy: false,
    filteredWorkspaces: all,
    query: "",
    runtimeState: "ready",
    selectedWorkspaceId: "",
    totalWorkspaces: all.length,
    workspaceLifecycleBusy: false,
    onCreateWorkspace: vi.fn(),
    onOpenWorkspace: vi.fn(),
    onQueryChange: vi.fn(),
    onRecover: vi.fn(),
    onRecoverWorkspace: vi.fn(),
    onRequestDeleteWorkspace: vi.fn(),
    onRefresh: vi.fn(),
    ...overrides,
  });
  it.each([
    ["loading", { busy: true, filteredWorkspaces: [], totalWorkspaces: 0 }, "Loading workspaces."],
    ["first run", { filteredWorkspaces: [], totalWorkspaces: 0 }, "Create your first project"],
    ["no match", { filteredWorkspaces: [], query: "zzz" }, "No workspaces match this search."],
    ["all archived", { filteredWorkspaces: all.slice(1) }, "No active workspaces match this search."],
  ])("%s", (_name, overrides, text) => {
    render(<Library {...props(overrides)} />);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each([
    ["ready", "Local runtime ready"],
    ["loading", "Checking runtime"],
    ["preview", "Preview data"],
    ["broken", "Runtime needs attention"],
  ])("runtime %s reads %s", (runtimeState, label) => {
    render(<Library {...props({ runtimeState })} />);
    expect(document.querySelector(".runtime-pill")?.textContent).toBe(label);
  });
});

describe("lifecycle actions", () => {
  it.each([
    [["uncapturedChanges", "notFinished"], "Heads up: some changes were not captured for recovery yet; the review step isn't finished."],
    [["unpushedWork"], "Heads up: this work hasn't been handed off anywhere else yet."],
    [["somethingNew"], null],
    [[], null],
  ])("warnings %j read %j", (codes, text) => {
    expect(warningsText(codes)).toBe(text);
  });

  it.each([
    [["uncapturedChanges", "notFinished"], "warning", "It moved out of your active list and stays fully recoverable. Heads up: some changes were not captured for recovery yet; the review step isn't finished."],
    [["somethingNew"], "success", "It moved out of your active list and stays fully recoverable."],
  ])("archive with %j reports %s after the reload", async (warnings, tone, detail) => {
    const bridge = installBridge({ workspace_archive: { ok: true, value: { archiveId: "x", warnings, uiState: "success" } } });
    const notices: Notice[] = [];
    const loadAll = vi.fn(async () => "ready");
    const { result } = renderHook(() => useWorkspaceLifecycle(loadAll, (n) => notices.push(n)));
    await act(async () => expect(await result.current.archive("a")).toBe(true));
    expect(bridge.callsOf("workspace_archive")[0].args).toEqual({ req: { workspaceId: "a", label: null } });
    expect(loadAll).toHaveBeenCalledTimes(1);
    expect(notices).toEqual([{ tone, title: "Workspace archived", detail }]);
  });

  it("runs no restore when the save point fails, keeps the dialog and drops a second request", async () => {
    let release: () => void = () => {};
    const bridge = installBridge({
      versioning_create_save_point: () => new Promise((_, reject) => (release = () => reject({ kind: "conflict" }))),
      versioning_restore: { ok: true, value: { uiState: "success" } },
    });
    const notices: Notice[] = [];
    const { result } = renderHook(() => useWorkspaceLifecycle(async () => "ready", (n) => notices.push(n)));
    act(() => result.current.setRestoreRequest(all[0]));
    let first: Promise<boolean> = Promise.resolve(false);
    act(() => {
      first = result.current.restore(all[0]);
    });
    expect(result.current.busy).toBe(true);
    await act(async () => expect(await result.current.recover("a")).toBe(false));
    await act(async () => {
      release();
      expect(await first).toBe(false);
    });
    expect(bridge.callsOf("versioning_create_save_point")[0].args).toMatchObject({ req: { workspaceId: "a", label: expect.stringMatching(/^Before restore \d{13}$/) } });
    expect(bridge.callsOf("versioning_restore")).toHaveLength(0);
    expect(bridge.callsOf("workspace_recover")).toHaveLength(0);
    expect(result.current.restoreRequest).toEqual(all[0]);
    expect(notices).toEqual([{ tone: "error", title: "Could not restore workspace", detail: "conflict" }]);
    expect(result.current.busy).toBe(false);
  });

  it("the restore dialog closes on Escape and on the backdrop, not on a press inside", () => {
    const onCancel = vi.fn();
    render(<RestoreWorkspaceDialog workspace={all[0]} busy={false} onCancel={onCancel} onConfirm={vi.fn()} />);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByText("Restore workspace", { selector: "button" }), { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".create-modal-layer")!);
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});

describe("capture dialogs", () => {
  it("feedback: ⌘Enter with only spaces does nothing; a message is stored trimmed", () => {
    const onClose = vi.fn();
    const onSaved = vi.fn();
    render(<FeedbackDialog open onClose={onClose} onSaved={onSaved} />);
    const area = screen.getByLabelText("Feedback message");
    expect(document.activeElement).toBe(area);
    fireEvent.change(area, { target: { value: "   " } });
    fireEvent.keyDown(area, { key: "Enter", metaKey: true });
    expect(onSaved).not.toHaveBeenCalled();
    fireEvent.change(area, { target: { value: "  Gut so  " } });
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.keyDown(area, { key: "Enter", ctrlKey: true });
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    const stored = JSON.parse(localStorage.getItem("vandrelsapp.pp22.feedbackCaptures") ?? "[]");
    expect(stored).toMatchObject([{ message: "Gut so", includeLogs: true, attachImages: false }]);
  });

  it("prompt: stores the prompt and credit trimmed", () => {
    render(<PromptDialog open onClose={vi.fn()} onSaved={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Prompt"), { target: { value: " Build a deadline list " } });
    fireEvent.change(screen.getByPlaceholderText("Optional"), { target: { value: " Weber " } });
    fireEvent.click(screen.getByText("Submit prompt"));
    expect(JSON.parse(localStorage.getItem("vandrelsapp.pp22.promptCaptures") ?? "[]")).toMatchObject([{ prompt: "Build a deadline list", credit: "Weber" }]);
  });
});
