import { describe, expect, it } from "vitest";
import type { CommandResult, IpcErrorDto, ReviewPacketHunkDto } from "./bindings";
import {
  compactCount,
  durationText,
  errorText,
  fileChangeStats,
  groupRunsByThread,
  orderRuns,
  packetChangeCount,
  packetNumber,
  runStateClass,
  runStateLabel,
  statusText,
  unwrap,
} from "./helpers";
import { ShellError } from "./shell";

describe("errorText", () => {
  it.each([
    [{ kind: "internal", message: "updater state poisoned" }, "updater state poisoned"],
    [{ kind: "stale" }, "stale"],
    [{ kind: "draftGeneration", error: { code: "x", message: "not shown" } }, "draftGeneration"],
    [new ShellError("not running inside the desktop shell"), "not running inside the desktop shell"],
    ["Command workspace_nope not found", "Command workspace_nope not found"],
    [42, "42"],
  ])("of %j is %s", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("unwrap", () => {
  it("answers the data of an ok result", async () => {
    const ok: CommandResult<{ n: number }, IpcErrorDto> = { status: "ok", data: { n: 1 } };
    await expect(unwrap(Promise.resolve(ok))).resolves.toEqual({ n: 1 });
  });

  it.each([[{ kind: "stale" }], ["Command x not found"]])("throws the error value %j itself", async (error) => {
    const failed = { status: "error", error } as CommandResult<unknown, unknown>;
    const caught = await unwrap(Promise.resolve(failed)).then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(caught).toBe(error);
    expect(caught).not.toBeInstanceOf(Error);
  });
});

describe("run state", () => {
  it.each([
    ["created", "idle", "idle"],
    ["inProgress", "running", "running"],
    ["waitingForApproval", "waiting-approval", "waiting-approval"],
    ["completed", "done", "done"],
    ["interrupted", "interrupted", "interrupted"],
    ["failed", "failed", "failed"],
    ["noChanges", "no-changes", "no-changes"],
    ["pausedByUser", "idle", "paused by user"],
    ["toString", "idle", "to string"],
    ["constructor", "idle", "constructor"],
  ])("%s has the class %s and the label %s", (state, cls, label) => {
    expect(runStateClass(state)).toBe(cls);
    expect(runStateLabel(state)).toBe(label);
  });
});

describe("texts and figures", () => {
  it.each([
    [0, "0 ms"],
    [999, "999 ms"],
    [1000, "1 sec"],
    [1499, "1 sec"],
    [1500, "2 sec"],
    [59400, "59 sec"],
    [59499, "59 sec"],
    [59500, "1 min"],
    [90000, "2 min"],
    [150000, "3 min"],
  ])("duration %d ms reads %s", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it.each([
    ["ready_for_review", "ready for review"],
    ["needs_human_checkoff", "needs human checkoff"],
    ["passed", "passed"],
  ])("status %s reads %s", (status, text) => {
    expect(statusText(status)).toBe(text);
  });

  it.each([
    ["packet-42", "#42"],
    ["run_7", "#7"],
    ["review#12", "#12"],
    ["2024", "#2024"],
    ["packet-intake-summary", "packet-intake-summary"],
    ["rev2", "rev2"],
    ["a12", "a12"],
    ["packet-", "packet-"],
  ])("packet number of %s is %s", (id, text) => {
    expect(packetNumber(id)).toBe(text);
  });

  it.each([
    ["no summary", undefined, 0],
    ["null", null, 0],
    ["no groups", { groupedChanges: [] }, 0],
    ["two groups", { groupedChanges: [{ changeCount: 2 }, { changeCount: 1 }] }, 3],
  ])("change count of %s is %d", (_name, summary, count) => {
    expect(packetChangeCount(summary as never)).toBe(count);
  });

  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [1500, "1.5k"],
    [9999, "10.0k"],
    [10000, "10k"],
    [12345, "12k"],
    [999999, "1000k"],
  ])("compact count of %d is %s", (count, text) => {
    expect(compactCount(count)).toBe(text);
  });
});

describe("run ordering and thread grouping", () => {
  const run = (runId: string, threadId: string, startedAtMs?: number) => ({ runId, threadId, startedAtMs });

  it("orders by start time, then run id, without changing the input", () => {
    const input = [run("b", "t1", 5), run("a", "t2", 5), run("z", "t3"), run("c", "t1", 1)];
    const copy = [...input];
    expect(orderRuns(input).map((r) => r.runId)).toEqual(["z", "c", "a", "b"]);
    expect(input).toEqual(copy);
  });

  it("groups by thread in the order of each thread's first run", () => {
    const groups = groupRunsByThread([run("r3", "late", 30), run("r2", "early", 20), run("r1", "early", 10), run("r0", "10", 15)]);
    expect([...groups.keys()]).toEqual(["early", "10", "late"]);
    expect(groups.get("early")!.map((r) => r.runId)).toEqual(["r1", "r2"]);
  });
});

describe("fileChangeStats", () => {
  const hunk = (oldText: string, newText: string, oldExists = true, newExists = true): ReviewPacketHunkDto => ({
    oldStart: 1,
    oldLen: 0,
    newStart: 1,
    newLen: 0,
    oldExists,
    newExists,
    oldText,
    newText,
  });

  it.each([
    ["only a new side", [hunk("", "a\nb\nc", false, true)], { additions: 3, deletions: 0, status: "added" }],
    ["no hunks", [], { additions: 0, deletions: 0, status: "added" }],
    ["the same lines reordered", [hunk("a\nb", "b\na")], { additions: 0, deletions: 0, status: "modified" }],
    ["a line changed in place", [hunk("a\nb\nc", "a\nB\nc")], { additions: 1, deletions: 1, status: "modified" }],
    ["only an old side", [hunk("a\nb", "", true, false)], { additions: 0, deletions: 2, status: "deleted" }],
    ["three equal new lines", [hunk("x", "y\ny\ny")], { additions: 3, deletions: 1, status: "modified" }],
    ["a trailing line feed", [hunk("", "a\n", false, true)], { additions: 2, deletions: 0, status: "added" }],
    ["an empty old text", [hunk("", "a")], { additions: 1, deletions: 0, status: "modified" }],
    ["lines compared per hunk", [hunk("a", "b"), hunk("b", "a")], { additions: 2, deletions: 2, status: "modified" }],
    ["an old side in one hunk, a new one in another", [hunk("a", "", true, false), hunk("", "b", false, true)], { additions: 1, deletions: 1, status: "modified" }],
  ])("%s", (_name, hunks, stats) => {
    expect(fileChangeStats({ hunks })).toEqual(stats);
  });
});
