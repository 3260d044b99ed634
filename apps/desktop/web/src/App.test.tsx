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
