import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { deferred, installBridge, removeBridge, workspaceRecord, type Answer } from "./shell/testBridge";

const ok = (value: unknown): Answer => ({ ok: true, value });
const noUpdate = { available: null, pendingIntent: null, flowStarted: false, activeRuns: false, liveUpdaterEnabled: false, uiState: "idle" };

function backend(overrides: Record<string, Answer> = {}) {
  return installBridge({
    workspace_list: ok({ workspaces: [workspaceRecord("akte-1", "Akte Müller")], uiState: "success" }),
    review_packet_list: ok({ packets: [], uiState: "idle" }),
    harness_list_runs: ok({ runs: [], uiState: "idle" }),
    harness_auth_status: ok({ accountName: null, accountLabel: null, accountAvatar: null }),
    auth_session_boundary: ok({ localActivePrincipal: null }),
    update_status: ok(noUpdate),
    tabular_create_grid: ok({ columnId: "c", verdict: "v" }),
    workspace_reveal_path: ok({ revealed: true }),
    ...overrides,
  });
}

const main = () => document.querySelector("main") as HTMLElement;
const rowNames = () => [...document.querySelectorAll(".workspace-row strong")].map((e) => e.textContent);
const dialog = () => screen.getByRole("dialog");

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeBridge();
});

async function quickStart(name: string, parent: string) {
  fireEvent.click(screen.getByText("New project"));
  fireEvent.change(within(dialog()).getByPlaceholderText("My project"), { target: { value: name } });
  fireEvent.change(within(dialog()).getByPlaceholderText("Choose where to create the project"), { target: { value: parent } });
  fireEvent.click(within(dialog()).getByText("Create"));
  await screen.findByText("Review step ready");
  fireEvent.click(within(dialog()).getByText("Create"));
}

describe("the create-project dialog in the shell", () => {
  it("puts a quick start first, drops a reload that was in flight and opens the workbench", async () => {
    let late: ReturnType<typeof deferred<unknown>> | null = null;
    let loads = 0;
    const bridge = backend({
      workspace_list: () => {
        loads += 1;
        if (loads === 1) return { workspaces: [workspaceRecord("akte-1", "Akte Müller")], uiState: "success" };
        late = deferred<unknown>();
        return late.promise;
      },
      workspace_create_quick_start: (args) => ({
        workspace: workspaceRecord("akte-neu", (args as { req: { displayName: string } }).req.displayName),
        uiState: "success",
      }),
    });
    render(<App />);
    await waitFor(() => expect(rowNames()).toEqual(["Akte Müller"]));
    fireEvent.click(screen.getByText("Refresh"));
    await waitFor(() => expect(late).not.toBeNull());
    await quickStart("  Akte Neu ", "/srv/akten");
    await waitFor(() => expect(main().className).toContain("workbench-shell"));
    expect(bridge.callsOf("workspace_create_quick_start")[0].args).toEqual({
      req: { workspaceId: "akte-neu", displayName: "Akte Neu", parentPath: "/srv/akten", template: "empty" },
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector(".notice")?.textContent).toContain("Workspace created");
    // the reload that started before the create answers with the old list: it is stale
    await act(async () => late?.resolve({ workspaces: [workspaceRecord("akte-1", "Akte Müller")], uiState: "success" }));
    expect(main().dataset.runtimeMode).toBe("ready");
    fireEvent.click(screen.getByText("Workspaces"));
    await waitFor(() => expect(rowNames()).toEqual(["Akte Neu", "Akte Müller"]));
  });

  it("in preview mode drops the sample workspaces whole once the backend created one", async () => {
    installBridge({ workspace_create_quick_start: ok({ workspace: workspaceRecord("akte-neu", "Akte Neu"), uiState: "success" }) });
    render(<App />);
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("preview"));
    await quickStart("Akte Neu", "/srv/akten");
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("ready"));
    fireEvent.click(screen.getByText("Workspaces"));
    await waitFor(() => expect(rowNames()).toEqual(["Akte Neu"]));
  });

  it("adopts the folder the picker answered and keeps a failed adopt inside the dialog", async () => {
    let adopts = 0;
    const bridge = backend({
      "plugin:dialog|open": ok("/home/anna/akten/mandant-x"),
      workspace_adoption_preview: ok({
        decision: "ready-safe-copy",
        blockedReason: null,
        isGit: true,
        workspaceMarkerFound: false,
        quarantinedConnectionCount: 0,
        reopenWorkspaceId: null,
        reopenDisplayName: null,
        uiState: "success",
      }),
      workspace_adopt: () => {
        adopts += 1;
        if (adopts === 1) throw { kind: "internal", message: "store error: locked" };
        return { workspace: workspaceRecord("mandant-x", "mandant-x"), outcome: "adopted-safe-copy", uiState: "success" };
      },
    });
    render(<App />);
    await waitFor(() => expect(rowNames()).toEqual(["Akte Müller"]));
    fireEvent.click(screen.getByText("New project"));
    fireEvent.click(within(dialog()).getByText("Existing folder"));
    fireEvent.click(within(dialog()).getByText("Browse…"));
    await within(dialog()).findByText(/This folder can be copied safely/);
    expect(bridge.callsOf("workspace_adoption_preview")[0].args).toEqual({ req: { sourcePath: "/home/anna/akten/mandant-x", sourceMode: "copy-in" } });
    fireEvent.click(within(dialog()).getByText("Create"));
    await within(dialog()).findByText("store error: locked");
    fireEvent.click(within(dialog()).getByText("Check again"));
    await within(dialog()).findByText(/This folder can be copied safely/);
    fireEvent.click(within(dialog()).getByText("Create"));
    await waitFor(() => expect(main().className).toContain("workbench-shell"));
    expect(document.querySelector(".notice")?.textContent).toContain("Workspace ready");
    expect(bridge.callsOf("workspace_adopt")[1].args).toEqual({
      req: { workspaceId: "mandant-x", displayName: "mandant-x", sourcePath: "/home/anna/akten/mandant-x", sourceMode: "copy-in", reopen: null },
    });
  });
});

describe("the new-workspace dialog in the shell", () => {
  it("starts a run in the chosen project with the composer's selections and opens its thread", async () => {
    const run = {
      workspaceId: "akte-1", harnessId: "claude-code", modelId: "m", runMode: "plan", effort: "high", threadId: "t1", runId: "r1",
      title: "Entwurf prüfen", state: "inProgress", active: true, startedAtMs: 1, liveRuntime: false, eventChannel: "", events: [], closeout: null,
    };
    const bridge = backend({ harness_start_run: ok({ runId: "r1", eventChannel: null, run, runs: [run] }) });
    render(<App />);
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("ready"));
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    const prompt = await screen.findByLabelText("New workspace prompt");
    fireEvent.change(prompt, { target: { value: "  Entwurf prüfen " } });
    fireEvent.keyDown(prompt, { key: "Enter" });
    await waitFor(() => expect(main().className).toContain("workbench-shell"));
    const req = (bridge.callsOf("harness_start_run")[0].args as { req: Record<string, unknown> }).req;
    expect(req).toMatchObject({ workspaceId: "akte-1", harnessId: "claude-code", promptRef: "Entwurf prüfen", threadId: null });
    expect(typeof req.modelId).toBe("string");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("hands Add project over to the create-project dialog", async () => {
    backend();
    render(<App />);
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("ready"));
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    await screen.findByLabelText("New workspace prompt");
    fireEvent.click(screen.getByText("Akte Müller", { selector: ".nw-project-name" }));
    fireEvent.click(screen.getByText("Add project"));
    expect(dialog().textContent).toContain("Create project");
    expect(screen.queryByLabelText("New workspace prompt")).toBeNull();
  });
});

describe("Settings in the shell", () => {
  it.each([
    ["User", "Open settings.toml", ".vandrel/settings.toml"],
    ["Repo", "Open settings.local.toml", ".vandrel/settings.local.toml"],
  ])("the %s scope's file button reveals %s of the selected workspace", async (scope, button, path) => {
    const bridge = backend();
    render(<App />);
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("ready"));
    fireEvent.click(screen.getAllByText("Settings")[0]);
    fireEvent.click(await screen.findByRole("tab", { name: scope }));
    fireEvent.click(screen.getByText(button));
    await waitFor(() => expect(bridge.callsOf("workspace_reveal_path")[0]?.args).toEqual({ req: { workspaceId: "akte-1", path } }));
  });

  it("shows the remote environments card inside Developer Mode", async () => {
    backend();
    localStorage.setItem("vandrelsapp.chatSettings", JSON.stringify({ developerModeEnabled: true }));
    render(<App />);
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("ready"));
    fireEvent.click(screen.getAllByText("Settings")[0]);
    fireEvent.click(await screen.findByText("Developer Mode", { selector: ".settings-sidebar *" }));
    await waitFor(() => expect(document.querySelector(".remote-environments")).not.toBeNull());
  });
});
