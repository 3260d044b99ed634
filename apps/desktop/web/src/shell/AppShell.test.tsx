import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { UpdateStatusResp } from "../bindings";
import { AppShell } from "./AppShell";
import { deferred, installBridge, removeBridge, workspaceRecord, type Answer } from "./testBridge";

const workspace = workspaceRecord;

const ok = (value: unknown): Answer => ({ ok: true, value });
const fails = (value: unknown): Answer => ({ ok: false, value });

const noUpdate: UpdateStatusResp = { available: null, pendingIntent: null, flowStarted: false, activeRuns: false, liveUpdaterEnabled: false, uiState: "idle" };

function backend(overrides: Record<string, Answer> = {}) {
  return installBridge({
    workspace_list: ok({ workspaces: [workspace("akte-1", "Akte Müller"), workspace("akte-2", "Akte Schmidt", "archived")], uiState: "success" }),
    review_packet_list: ok({ packets: [], uiState: "idle" }),
    harness_list_runs: ok({ runs: [], uiState: "idle" }),
    harness_auth_status: ok({ accountName: null, accountLabel: null, accountAvatar: null }),
    auth_session_boundary: ok({ localActivePrincipal: { localUserId: "local:default" } }),
    update_status: ok(noUpdate),
    tabular_create_grid: ok({ columnId: "c", verdict: "v" }),
    ...overrides,
  });
}

const ROW = { selector: ".workspace-row strong" };
const rowNames = () => [...document.querySelectorAll(".workspace-row strong")].map((e) => e.textContent);
const noticeText = () => document.querySelector(".notice[role=status]")?.textContent ?? null;
const mode = () => document.querySelector("main")?.getAttribute("data-runtime-mode");

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeBridge();
});

describe("loading the lists", () => {
  it.each([
    ["workspace_list", fails({ kind: "internal", message: "store error: locked" }), "store error: locked"],
    ["review_packet_list", fails({ kind: "conflict" }), "conflict"],
    ["harness_list_runs", fails("Command harness_list_runs not found"), "Command harness_list_runs not found"],
  ])("a failing %s alone puts the page into preview with its error text", async (command, answer, text) => {
    backend({ [command]: answer });
    render(<AppShell />);
    await waitFor(() => expect(mode()).toBe("preview"));
    expect(rowNames()).toEqual(["Sample workspace", "Onboarding notes", "Quarterly review"]);
    expect(noticeText()).toBe(`Preview data Local runtime is not available in this preview: ${text}x`);
    expect(screen.getByText("Preview data", { selector: ".runtime-pill" })).toBeTruthy();
  });

  it("shows the backend's workspaces split into active and archived, with no notice", async () => {
    const bridge = backend();
    render(<AppShell />);
    await waitFor(() => expect(mode()).toBe("ready"));
    expect(within(screen.getByLabelText("Active workspaces")).getByText("Akte Müller")).toBeTruthy();
    expect(within(screen.getByLabelText("Archived workspaces")).getByText("Akte Schmidt")).toBeTruthy();
    expect(noticeText()).toBeNull();
    expect(bridge.callsOf("review_packet_list")[0].args).toEqual({ req: { unitOfWork: null, status: null } });
    expect(bridge.callsOf("harness_list_runs")[0].args).toEqual({ req: { workspaceId: null } });
    await waitFor(() => expect(bridge.callsOf("tabular_create_grid")[0]?.args).toEqual({ req: { workspaceId: "akte-1", title: "License portfolio" } }));
  });

  it("applies only the newest of two Refresh presses, whichever answers first", async () => {
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    let first = true;
    backend({
      workspace_list: () => {
        if (first) {
          first = false;
          return { workspaces: [workspace("a", "Initial")], uiState: "success" };
        }
        const next = deferred<unknown>();
        answers.push(next);
        return next.promise;
      },
    });
    render(<AppShell />);
    await screen.findByText("Initial", ROW);
    fireEvent.click(screen.getByText("Refresh"));
    fireEvent.click(screen.getByText("Refresh"));
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1].resolve({ workspaces: [workspace("b", "Second answer")], uiState: "success" }));
    await screen.findByText("Second answer", ROW);
    await act(async () => answers[0].resolve({ workspaces: [workspace("c", "First answer")], uiState: "success" }));
    await act(async () => {});
    expect(rowNames()).toEqual(["Second answer"]);
    expect(mode()).toBe("ready");
  });

  it("reloads on the backend's events and ignores other kinds", async () => {
    let listed = 0;
    const bridge = backend({
      workspace_list: () => ({ workspaces: [workspace("akte-1", `Akte v${++listed}`)], uiState: "success" }),
    });
    render(<AppShell />);
    await screen.findByText("Akte v1", ROW);
    await waitFor(() => expect(bridge.listening("workspaceRuntimeEvent")).toBe(1));
    act(() => bridge.emit("workspaceRuntimeEvent", { kind: "workspace_list_changed", workspaceId: null, runId: null, detail: "Workspace created" }));
    await screen.findByText("Akte v2", ROW);
    await waitFor(() => expect(bridge.listening("workspaceRuntimeEvent")).toBe(1));
    const runsBefore = bridge.callsOf("harness_list_runs").length;
    act(() => bridge.emit("workspaceRuntimeEvent", { kind: "harness_runs_changed", workspaceId: "akte-1", runId: "r", detail: "" }));
    await waitFor(() => expect(bridge.callsOf("harness_list_runs")).toHaveLength(runsBefore + 1));
    expect(bridge.callsOf("harness_list_runs").at(-1)?.args).toEqual({ req: { workspaceId: null } });
    act(() => bridge.emit("workspaceRuntimeEvent", { kind: "something_else", workspaceId: null, runId: null, detail: "" }));
    await act(async () => {});
    expect(bridge.callsOf("workspace_list")).toHaveLength(2);
  });

  it("takes the account name from the sign-in probe", async () => {
    backend({ harness_auth_status: ok({ accountName: "Dr. Weber", accountLabel: "weber@kanzlei.de", accountAvatar: null }) });
    render(<AppShell />);
    fireEvent.click(await screen.findByText("Dr. Weber"));
    expect(within(screen.getByRole("menu", { name: "Account" })).getByText("weber@kanzlei.de")).toBeTruthy();
  });
});

describe("the desktop shell's own events", () => {
  it("opens Settings from the menu even in preview, and reports update checks", async () => {
    const bridge = backend({ workspace_list: fails({ kind: "internal", message: "down" }) });
    render(<AppShell />);
    await waitFor(() => expect(mode()).toBe("preview"));
    expect(bridge.listening("workspaceRuntimeEvent")).toBe(0);
    await waitFor(() => expect(bridge.listening("menu:open-settings")).toBe(1));
    act(() => bridge.emit("menu:open-settings", null));
    expect(document.querySelector("main")?.classList.contains("settings-shell")).toBe(true);
    act(() => bridge.emit("updater:check-result", { status: "upToDate", message: "Version 0.1.0 is current.", version: null }));
    expect(noticeText()).toBe("You're up to date! Version 0.1.0 is current.x");
    act(() => bridge.emit("updater:check-result", { status: "error", message: "offline", version: null }));
    expect(noticeText()).toBe("Check for updates offlinex");
  });
});

describe("keyboard shortcuts", () => {
  it("open the dialogs, toggle the rail and the tool-call setting from a text field", async () => {
    backend();
    render(<AppShell />);
    await waitFor(() => expect(mode()).toBe("ready"));
    const field = screen.getByPlaceholderText("Search workspaces");
    field.focus();

    fireEvent.keyDown(field, { key: "/", code: "Slash", ctrlKey: true });
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" }).textContent).toContain("Toggle sidebar⌘B");
    fireEvent.click(screen.getByText("Done"));

    fireEvent.keyDown(field, { key: "/", code: "Slash", ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole("dialog", { name: "Keyboard shortcuts" })).toBeNull();

    fireEvent.keyDown(field, { key: "ƒ", code: "KeyF", metaKey: true, altKey: true });
    expect(screen.getByRole("dialog", { name: "Feedback" })).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText("Feedback message"), { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Feedback" })).toBeNull();

    fireEvent.keyDown(field, { key: "B", code: "KeyB", ctrlKey: true });
    expect(document.querySelector("main")?.classList.contains("rail-collapsed")).toBe(true);
    expect(localStorage.getItem("vandrelsapp.railCollapsed")).toBe("1");

    const o = fireEvent.keyDown(field, { key: "o", code: "KeyO", ctrlKey: true });
    expect(o).toBe(false);
    expect(JSON.parse(localStorage.getItem("vandrelsapp.chatSettings") ?? "{}").dontCollapseToolCalls).toBe(true);
    fireEvent.keyDown(field, { key: "o", code: "KeyO", metaKey: true });
    expect(JSON.parse(localStorage.getItem("vandrelsapp.chatSettings") ?? "{}").dontCollapseToolCalls).toBe(true);
  });
});

describe("library lifecycle through the dialogs", () => {
  it("deletes after the box is ticked, shows the warnings, and unticks the box after a failure", async () => {
    let attempt = 0;
    const bridge = backend({
      workspace_delete_permanently: () => {
        attempt += 1;
        if (attempt === 1) throw { kind: "forbidden" };
        return { warnings: ["uncapturedChanges", "mysteryCode", "notFinished"], uiState: "success" };
      },
    });
    render(<AppShell />);
    fireEvent.click(await screen.findByText("Delete…"));
    const dialog = screen.getByRole("dialog", { name: "Delete workspace permanently" });
    const confirm = within(dialog).getByText("Delete permanently") as HTMLButtonElement;
    const box = within(dialog).getByRole("checkbox") as HTMLInputElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(box);
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    await waitFor(() => expect(noticeText()).toBe("Could not delete workspace forbiddenx"));
    expect(box.checked).toBe(false);
    expect(confirm.disabled).toBe(true);

    fireEvent.click(box);
    fireEvent.click(confirm);
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Delete workspace permanently" })).toBeNull());
    expect(noticeText()).toBe(
      "Workspace deleted It and its recovery data were permanently removed. Heads up: some changes were not captured for recovery yet; the review step isn't finished.x",
    );
    expect(bridge.callsOf("workspace_delete_permanently").map((c) => c.args)).toEqual([{ req: { workspaceId: "akte-2" } }, { req: { workspaceId: "akte-2" } }]);
    expect(bridge.callsOf("workspace_list").length).toBeGreaterThanOrEqual(2);
  });

  it("recovers from the archived row with a success notice after the reload", async () => {
    const bridge = backend({ workspace_recover: ok({ uiState: "success" }) });
    render(<AppShell />);
    fireEvent.click(await within(await screen.findByLabelText("Archived workspaces")).findByText("Recover"));
    await waitFor(() => expect(noticeText()).toBe("Workspace recovered It is back in your active list.x"));
    expect(bridge.callsOf("workspace_recover")[0].args).toEqual({ req: { workspaceId: "akte-2" } });
  });
});

describe("update prompt", () => {
  const available = (version: string): UpdateStatusResp => ({
    ...noUpdate,
    available: { version, title: `vandrels ${version}`, summary: "Fixes.", changes: ["One", "Two"], offlineOnly: true },
  });

  it("shows an available update, hides it for a day once dismissed, and is brought back by a menu check", async () => {
    const bridge = backend({ update_status: ok(available("0.2.0")) });
    render(<AppShell />);
    const card = await screen.findByRole("complementary", { name: "Update available" });
    fireEvent.click(within(card).getByText("See changes"));
    expect(within(card).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["One", "Two"]);
    fireEvent.click(within(card).getByLabelText("Dismiss update notification for now"));
    expect(screen.queryByRole("complementary", { name: "Update available" })).toBeNull();
    const stored = JSON.parse(localStorage.getItem("vandrelsapp.updateDismissals") ?? "{}");
    expect(Math.abs(Date.now() - stored["0.2.0"])).toBeLessThan(5000);

    act(() => bridge.emit("updater:check-result", { status: "available", message: "", version: "0.2.0" }));
    expect(await screen.findByRole("complementary", { name: "Update available" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("vandrelsapp.updateDismissals") ?? "{}")).toEqual({});
  });

  it("queues an update while idle and reports the outcome", async () => {
    const bridge = backend({
      update_status: ok(available("0.3.0")),
      update_submit_intent: ok({ intent: "whileIdle", outcome: "pendingIdle", status: { ...available("0.3.0"), pendingIntent: "whileIdle" }, uiState: "success" }),
    });
    render(<AppShell />);
    const card = await screen.findByRole("complementary", { name: "Update available" });
    fireEvent.click(within(card).getByText("Update while idle"));
    await waitFor(() => expect(noticeText()).toBe("Update queued It will start after active runs finish.x"));
    expect(bridge.callsOf("update_submit_intent")[0].args).toEqual({ req: { intent: "whileIdle" } });
    expect(within(card).getByText("Waiting for active runs to finish.")).toBeTruthy();
  });

  it("never shows in preview mode", async () => {
    const bridge = backend({ workspace_list: fails({ kind: "internal", message: "down" }), update_status: ok(available("0.2.0")) });
    render(<AppShell />);
    await waitFor(() => expect(mode()).toBe("preview"));
    await act(async () => {});
    expect(screen.queryByRole("complementary", { name: "Update available" })).toBeNull();
    expect(bridge.callsOf("update_status")).toHaveLength(0);
  });
});
