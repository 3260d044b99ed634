import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { commands } from "./bindings";
import { errorText, ShellError } from "./shell";
import { installBridge, removeBridge } from "./shell/testBridge";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeBridge();
});

const main = () => document.querySelector("main") as HTMLElement;

describe("App", () => {
  it("outside the shell shows the sample workspaces with the preview notice, and calls fail inside the page", async () => {
    render(<App />);
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("preview"));
    const names = [...document.querySelectorAll(".workspace-row strong")].map((e) => e.textContent);
    expect(names).toEqual(["Sample workspace", "Onboarding notes", "Quarterly review"]);
    expect(document.querySelector(".notice")?.textContent).toBe("Preview data Local runtime is not available in this preview: not running inside the desktop shell" + "x");
    await expect(commands.authSessionBoundary()).rejects.toBeInstanceOf(ShellError);
  });

  it.each([
    ["the session's principal", { ok: true, value: { localActivePrincipal: { localUserId: "local:weber" } } }, "local:weber", "workbench"],
    ["no principal", { ok: true, value: { localActivePrincipal: null } }, "local", "workbench"],
    ["a failing boundary", { ok: false, value: { kind: "internal", message: "store error: locked" } }, "local", "workbench"],
    ["another user's history", { ok: true, value: { localActivePrincipal: { localUserId: "local:weber" } } }, "local:other", "library"],
  ])("restores the stored place at boot keyed by %s", async (_name, boundary, storedFor, route) => {
    const place = { route: "workbench", workspaceId: "akte-2", sessionId: "" };
    localStorage.setItem(
      "vandrelsapp.navigationHistory.v1",
      JSON.stringify({ version: 1, users: { [storedFor]: { entries: [place], index: 0, snapshot: { ...place, filePath: "", inspectorTab: "changes", settingsBackRoute: "library" } } } }),
    );
    const workspace = (id: string) => ({ workspaceId: id, displayName: id, state: "active", managedPath: `/s/${id}`, initialCheckpointId: "c", sourceMode: "copy-in" });
    installBridge({
      auth_session_boundary: boundary,
      workspace_list: { ok: true, value: { workspaces: [workspace("akte-1"), workspace("akte-2")], uiState: "success" } },
      review_packet_list: { ok: true, value: { packets: [], uiState: "idle" } },
      harness_list_runs: { ok: true, value: { runs: [], uiState: "idle" } },
      update_status: { ok: true, value: { available: null, pendingIntent: null, flowStarted: false, activeRuns: false, liveUpdaterEnabled: false, uiState: "idle" } },
      tabular_create_grid: { ok: true, value: { columnId: "c", verdict: "v" } },
    });
    render(<App />);
    await waitFor(() => expect(main().dataset.runtimeMode).toBe("ready"));
    await waitFor(() => expect(main().classList.contains(route === "workbench" ? "workbench-shell" : "library-shell")).toBe(true));
    if (route === "workbench") expect(screen.getByLabelText("Open selected workspace").textContent).toBe("akte-2");
    else expect(screen.getByLabelText("Open selected workspace").textContent).toBe("akte-1");
  });

  it("opens the restored file in the restored workspace, keeps its session across the switch, and records the open tab", async () => {
    // chat-1 is not the workspace's last session, which the workbench would fall back to
    const place = { route: "workbench", workspaceId: "akte-2", sessionId: "chat-1" };
    const snapshot = { ...place, filePath: "akten/klage.md", inspectorTab: "all-files", settingsBackRoute: "library" };
    localStorage.setItem("vandrelsapp.navigationHistory.v1", JSON.stringify({ version: 1, users: { local: { entries: [place], index: 0, snapshot } } }));
    const workspace = (id: string) => ({ workspaceId: id, displayName: id, state: "active", managedPath: `/s/${id}`, initialCheckpointId: "c", sourceMode: "copy-in" });
    const run = (workspaceId: string, threadId: string, runId: string) => ({
      workspaceId, harnessId: "claude-code", modelId: "claude-fable-5", runMode: "plan", effort: "high", threadId, runId, title: `run in ${threadId}`,
      state: "completed", active: false, startedAtMs: 1, liveRuntime: false, eventChannel: "c", events: [], closeout: null,
    });
    const bridge = installBridge({
      auth_session_boundary: { ok: true, value: { localActivePrincipal: null } },
      workspace_list: { ok: true, value: { workspaces: [workspace("akte-1"), workspace("akte-2")], uiState: "success" } },
      review_packet_list: { ok: true, value: { packets: [], uiState: "idle" } },
      harness_list_runs: { ok: true, value: { runs: [run("akte-2", "chat-1", "r1"), run("akte-2", "chat-2", "r2")], uiState: "idle" } },
      update_status: { ok: true, value: { available: null, pendingIntent: null, flowStarted: false, activeRuns: false, liveUpdaterEnabled: false, uiState: "idle" } },
      tabular_create_grid: { ok: true, value: { columnId: "c", verdict: "v" } },
      workspace_file_tree: { ok: true, value: { root: { name: "source", path: "", kind: "directory", children: [] }, truncated: false, uiState: "success" } },
      workspace_read_file: ({ req }) => ({ path: req.path, name: "klage.md", kind: "text", text: `text of ${req.workspaceId}/${req.path}`, sizeBytes: 1, truncated: false, uiState: "success" }),
    });
    render(<App />);
    await waitFor(() => expect(document.querySelector(".file-preview-text")?.textContent).toBe("text of akte-2/akten/klage.md"));
    expect(bridge.requestsOf("workspace_read_file")).toEqual([{ workspaceId: "akte-2", path: "akten/klage.md" }]);
    await waitFor(() => {
      const stored = JSON.parse(localStorage.getItem("vandrelsapp.navigationHistory.v1") ?? "{}").users.local.snapshot;
      expect(stored).toMatchObject({ workspaceId: "akte-2", sessionId: "chat-1", filePath: "akten/klage.md" });
    });
  });
});

describe("errorText", () => {
  it.each([
    [{ kind: "internal", message: "updater state poisoned" }, "updater state poisoned"],
    [{ kind: "conflict" }, "conflict"],
    [{ kind: "draftGeneration", message: "hidden" }, "draftGeneration"],
    [new ShellError("not running inside the desktop shell"), "not running inside the desktop shell"],
    ["Command x not found", "Command x not found"],
    [null, "null"],
  ])("of %j is %s", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
