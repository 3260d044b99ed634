import { afterEach, describe, expect, it } from "vitest";
import { commands, events } from "./bindings";
import { ShellError } from "./shell";

type Answer = { resolve?: unknown; reject?: unknown };

// Stands in for the shell's bridge: records each invoke and answers it as told.
function bridge(answer: Answer) {
  const calls: [string, unknown][] = [];
  (window as unknown as Record<string, unknown>).__VANDRELS_IPC__ = {
    invoke: async (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      if ("reject" in answer) throw answer.reject;
      return answer.resolve;
    },
    listen: async (event: string, handler: unknown, options: unknown) => {
      calls.push([`listen ${event}`, { handler: typeof handler, options }]);
      return async () => {};
    },
  };
  return calls;
}

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__VANDRELS_IPC__;
});

describe("generated bindings", () => {
  it("call a command without a request with an empty arguments object, and one with a request under req", async () => {
    const calls = bridge({ resolve: { workspaces: [], uiState: "idle" } });
    await expect(commands.workspaceList()).resolves.toEqual({ status: "ok", data: { workspaces: [], uiState: "idle" } });
    await commands.workspaceGet({ workspaceId: "akte-7" });
    expect(calls).toEqual([
      ["workspace_list", {}],
      ["workspace_get", { req: { workspaceId: "akte-7" } }],
    ]);
  });

  it.each([
    ["an error record", { kind: "conflict" }],
    ["a framework text", "Command workspace_get not found"],
  ])("answer %s as an error result, unchanged", async (_name, value) => {
    bridge({ reject: value });
    const result = await commands.workspaceGet({ workspaceId: "x" });
    expect(result).toEqual({ status: "error", error: value });
    expect(result.status === "error" && result.error).toBe(value);
  });

  it.each([
    ["a page error from the bridge", () => bridge({ reject: new SyntaxError("bad reply") }), SyntaxError],
    ["no bridge at all", () => {}, ShellError],
  ])("reject on %s", async (_name, setUp, kind) => {
    setUp();
    await expect(commands.workspaceList()).rejects.toBeInstanceOf(kind);
  });

  it("listen to the typed event by its name", async () => {
    const calls = bridge({ resolve: null });
    await events.workspaceRuntimeEvent.listen(() => {});
    expect(calls).toEqual([["listen workspaceRuntimeEvent", { handler: "function", options: undefined }]]);
  });
});
