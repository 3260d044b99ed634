import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { commands } from "./bindings";
import { errorText, ShellError } from "./shell";

type Handler = (record: { event: string; id: number; payload: unknown }) => void;

// Stands in for the shell's bridge: answers calls from a table and keeps listeners so a test
// can send events.
function installBridge(answers: Record<string, { ok: boolean; value: unknown }>) {
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<string, Handler[]>();
  (window as unknown as Record<string, unknown>).__VANDRELS_IPC__ = {
    invoke: async (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      if (answer.ok) return answer.value;
      throw answer.value;
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
    listen: async (event: string, handler: Handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return async () => {
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      };
    },
    once: async () => async () => {},
  };
  return {
    calls,
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h({ event, id: 1, payload });
    },
  };
}

afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>).__VANDRELS_IPC__;
});

describe("App", () => {
  it("says it runs in a browser when there is no bridge, and calls fail inside the page", async () => {
    render(<App />);
    expect(screen.getByTestId("where").textContent).toBe("Running in a browser: preview mode");
    expect(screen.queryByTestId("session")).toBeNull();
    await expect(commands.authSessionBoundary()).rejects.toBeInstanceOf(ShellError);
  });

  it.each([
    ["a principal", { ok: true, value: { localActivePrincipal: { localUserId: "local:default" } } }, "Session: local:default"],
    ["no principal", { ok: true, value: { localActivePrincipal: null } }, "Session: local"],
    ["an internal error", { ok: false, value: { kind: "internal", message: "store error: locked" } }, "Session unavailable: store error: locked"],
    ["a framework text", { ok: false, value: "Command auth_session_boundary not found" }, "Session unavailable: Command auth_session_boundary not found"],
  ])("inside the shell shows the session boundary answer for %s", async (_name, answer, shown) => {
    const bridge = installBridge({ auth_session_boundary: answer });
    render(<App />);
    expect(screen.getByTestId("where").textContent).toBe("Running inside the desktop shell");
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(bridge.calls).toContainEqual({ cmd: "auth_session_boundary", args: {} });
  });

  it("counts settings requests from the menu", async () => {
    const bridge = installBridge({ auth_session_boundary: { ok: true, value: { localActivePrincipal: null } } });
    render(<App />);
    await screen.findByText("Session: local");
    act(() => {
      bridge.emit("menu:open-settings", null);
      bridge.emit("menu:open-settings", null);
      bridge.emit("updater:check-result", { status: "upToDate" });
    });
    expect(screen.getByTestId("settings-requests").textContent).toBe("Settings requested: 2");
  });
});

describe("App workspaces", () => {
  it("shows the sample workspaces and the preview notice outside the shell", async () => {
    render(<App />);
    const items = await screen.findAllByRole("listitem");
    expect(items.map((li) => li.textContent)).toEqual(["Sample workspace", "Onboarding notes", "Quarterly review"]);
    expect(screen.getByTestId("notice").textContent).toBe("Preview data Local runtime is not available in this preview: not running inside the desktop shell");
  });

  it.each([
    ["an error record", { ok: false, value: { kind: "internal", message: "store error: locked" } }, "store error: locked"],
    ["a framework text", { ok: false, value: "Command workspace_list not found" }, "Command workspace_list not found"],
  ])("falls back to the samples inside the shell on %s", async (_name, answer, text) => {
    installBridge({ auth_session_boundary: { ok: true, value: { localActivePrincipal: null } }, workspace_list: answer });
    render(<App />);
    expect(await screen.findByText("Sample workspace")).toBeTruthy();
    expect(screen.getByTestId("notice").textContent).toContain(`in this preview: ${text}`);
  });

  it("lists the backend's workspaces inside the shell", async () => {
    const bridge = installBridge({
      auth_session_boundary: { ok: true, value: { localActivePrincipal: null } },
      workspace_list: { ok: true, value: { workspaces: [{ workspaceId: "akte-1", displayName: "Akte Müller" }], uiState: "success" } },
    });
    render(<App />);
    expect(await screen.findByText("Akte Müller")).toBeTruthy();
    expect(screen.queryByTestId("notice")).toBeNull();
    expect(bridge.calls).toContainEqual({ cmd: "workspace_list", args: {} });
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
