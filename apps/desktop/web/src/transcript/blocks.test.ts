import { afterEach, describe, expect, it, vi } from "vitest";
import { orderRuns } from "../helpers";
import { classifyTool, countText, elapsedText, runTurns, TranscriptCache, turnCopyText, type TranscriptBlock, type TranscriptRun } from "./blocks";

type Ev = [kind: string, detail: string];

function run(events: Ev[], extra: Partial<TranscriptRun> = {}): TranscriptRun {
  return {
    runId: "run-1",
    title: "Tidy the intake notes",
    active: false,
    liveRuntime: true,
    events: events.map(([kind, detail], i) => ({ kind, detail, sequence: i + 1 })),
    closeout: null,
    ...extra,
  };
}

const closeout = (fields: Partial<NonNullable<TranscriptRun["closeout"]>>) => ({
  summary: "",
  resultText: null,
  durationMs: 1000,
  reviewPacketId: null,
  ...fields,
});

function blocksOf(r: TranscriptRun): TranscriptBlock[] {
  return runTurns(r, [])[1].blocks;
}

describe("event to block table", () => {
  it.each<[string, Ev[], TranscriptBlock[]]>([
    [
      "tokens join, a Read call with a path becomes a file chip, trailing prose is trimmed",
      [["token", "Hello "], ["token", "there."], ["toolCall", "Read: src/notes/intake.md"], ["token", "   Done here.  "]],
      [
        { kind: "markdown", text: "Hello there." },
        { kind: "tool", tool: "read", title: "", command: "", file: "src/notes/intake.md", output: "Read: src/notes/intake.md" },
        { kind: "markdown", text: "Done here." },
      ],
    ],
    ["a completed event does not split the prose", [["token", "one "], ["completed", "Run completed"], ["token", "two"]], [{ kind: "markdown", text: "one two" }]],
    ["started and tokenCount are skipped", [["Started", "x"], ["tokenCount", "12"]], [{ kind: "markdown", text: "Open a session tab or start a run to continue this workspace." }]],
    ["text and message kinds are prose too", [["assistant_text", "A"], ["userMessage", "B"]], [{ kind: "markdown", text: "AB" }]],
    [
      "a Bash call keeps its command as the pill",
      [["toolCall", "Bash: ls -la /tmp"]],
      [{ kind: "tool", tool: "bash", title: "", command: "ls -la /tmp", output: "Bash: ls -la /tmp" }],
    ],
    [
      "a Read summary that is one bare word is a pill, not a file",
      [["toolCall", "Read: toolu_01"]],
      [{ kind: "tool", tool: "read", title: "", command: "toolu_01", output: "Read: toolu_01" }],
    ],
    [
      "a Read summary that looks like a file name is a file",
      [["toolCall", "Edit: notes.md"]],
      [{ kind: "tool", tool: "edit", title: "", command: "", file: "notes.md", output: "Edit: notes.md" }],
    ],
    [
      "a detail without ': ' is the tool name; no pill but the row keeps its output",
      [["toolCall", "WebFetch"]],
      [{ kind: "tool", tool: "web", title: "", command: "", output: "WebFetch" }],
    ],
    [
      "an empty tool name is classified by the event kind",
      [["shell_exec", ": rm -rf build"]],
      [{ kind: "tool", tool: "bash", title: "", command: "rm -rf build", output: ": rm -rf build" }],
    ],
    ["waiting for approval renders one italic line", [["waitingForApproval", "write to notes.md"]], [{ kind: "markdown", text: "_Waiting for approval — write to notes.md_" }]],
    [
      "an artifact becomes a Wrote row with the last path segment",
      [["artifact", "out/deep/report.docx"]],
      [{ kind: "tool", tool: "edit", title: "Wrote", command: "", file: "report.docx" }],
    ],
    ["a failure is an error row", [["failed", "claude exited with 2"]], [{ kind: "tool", tool: "generic", title: "", command: "claude exited with 2", error: true }]],
    [
      "thinking keeps a 96-character preview and flushes the prose before it",
      [["token", "before"], ["reasoning", "x".repeat(120)]],
      [
        { kind: "markdown", text: "before" },
        { kind: "thinking", preview: "x".repeat(96), text: "x".repeat(120) },
      ],
    ],
    ["an absent kind counts as a tool call", [[undefined as unknown as string, "grep: TODO"]], [{ kind: "tool", tool: "search", title: "", command: "TODO", output: "grep: TODO" }]],
  ])("%s", (_name, events, expected) => {
    expect(blocksOf(run(events))).toEqual(expected);
  });

  it("an active run without blocks says that it is working", () => {
    expect(blocksOf(run([], { active: true }))).toEqual([{ kind: "markdown", text: "Working in this workspace. Changes appear in the inspector." }]);
  });

  it.each([
    ["Workflow_runner", "workflow"],
    ["cat", "read"],
    ["ApplyPatch", "edit"],
    ["Glob", "search"],
    ["http_get", "web"],
    ["SubAgent", "task"],
    ["exec_command", "bash"],
    ["mystery", "generic"],
    // The first rule that holds wins: "view" (read) before "write" (edit).
    ["ReviewWriter", "read"],
  ])("classifies the tool %s as %s", (name, kind) => {
    expect(classifyTool(name)).toBe(kind);
  });
});

describe("closeout text", () => {
  it.each<[string, Ev[], Partial<NonNullable<TranscriptRun["closeout"]>>, string[]]>([
    ["equal to the last prose after trimming adds nothing", [["token", " All done. "]], { resultText: "All done.  " }, ["All done."]],
    ["a different result is appended", [["token", "Working"]], { resultText: "Finished the notes." }, ["Working", "Finished the notes."]],
    ["the summary stands in when resultText is null", [], { summary: "Run completed" }, ["Run completed"]],
    ["a present empty resultText stops the fall-back to summary", [], { resultText: "", summary: "Run completed" }, ["Open a session tab or start a run to continue this workspace."]],
    ["a last block that is not prose never de-duplicates", [["toolCall", "Bash: Done"]], { resultText: "Bash: Done" }, ["", "Bash: Done"]],
  ])("%s", (_name, events, fields, texts) => {
    const blocks = blocksOf(run(events, { closeout: closeout(fields) }));
    expect(blocks.map((b) => (b.kind === "markdown" ? b.text : ""))).toEqual(texts);
  });

  it("elapsed needs a closeout; changes need the named packet among the workspace's", () => {
    const packets = [{ packetId: "packet-7", groupedChanges: [{ title: "Intake summary", changeCount: 3 }, { title: "Tasks", changeCount: 1 }] }];
    const [, named] = runTurns(run([], { closeout: closeout({ durationMs: 4500, reviewPacketId: "packet-7" }) }), packets);
    expect(named.elapsed).toBe("4.5s");
    expect(named.changes).toEqual([
      { name: "Intake summary", add: 3, del: 0 },
      { name: "Tasks", add: 1, del: 0 },
    ]);
    const [, gone] = runTurns(run([], { closeout: closeout({ reviewPacketId: "packet-missing" }) }), packets);
    expect(gone.changes).toBeUndefined();
    const [user, open] = runTurns(run([]), packets);
    expect(open.elapsed).toBeUndefined();
    expect(user).toEqual({ id: "run-1-user", role: "user", blocks: [{ kind: "markdown", text: "Tidy the intake notes" }] });
    expect(open.id).toBe("run-1-assistant");
  });
});

describe("elapsed and count texts", () => {
  it.each([
    [0, "0.0s"],
    [4500, "4.5s"],
    [59_400, "59.4s"],
    [59_600, "1m, 0s"],
    [724_000, "12m, 4s"],
    [-300, "0.0s"],
  ])("elapsed %d ms is %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });

  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1k"],
    [1234, "1.2k"],
    [1950, "2k"],
    [9960, "10k"],
    [15_400, "15k"],
  ])("count %d is %s", (n, text) => {
    expect(countText(n)).toBe(text);
  });
});

describe("copy text of a turn", () => {
  it("joins the non-empty pieces of every block kind with a blank line", () => {
    const blocks: TranscriptBlock[] = [
      { kind: "markdown", text: "Intro" },
      { kind: "thinking", preview: "p", text: "Reasoning" },
      { kind: "tool", tool: "bash", title: "", command: "ls", output: "a\nb" },
      { kind: "tool", tool: "read", title: "", command: "", file: "x.md" },
      { kind: "attachment", items: ["a.png", "b.png"] },
      { kind: "diff", path: "f.css", hunks: [{ meta: "@@", lines: [{ type: "ctx", text: "k" }, { type: "del", text: "o" }, { type: "add", text: "n" }] }] },
    ];
    expect(turnCopyText({ blocks })).toBe("Intro\n\nReasoning\n\n$ ls\na\nb\n\na.png\nb.png\n\n k\n-o\n+n");
  });
});

describe("transcript cache", () => {
  const many = (n: number): Ev[] => Array.from({ length: n }, (_, i) => (i % 2 ? ["toolCall", `Bash: step ${i}`] : ["token", `t${i} `]) as Ev);

  it("walks on from where it stopped and matches a full rebuild", () => {
    const cache = new TranscriptCache();
    const first = cache.turns([run(many(300))], []);
    const grown = run(many(301));
    const second = cache.turns([grown], []);
    expect(second[1].blocks).toEqual(runTurns(grown, [])[1].blocks);
    // Finished chunks keep their identity, so their rows are not rendered again.
    expect(second[1].chunks![0]).toBe(first[1].chunks![0]);
    expect(second[1].chunks![1]).toBe(first[1].chunks![1]);
  });

  it("keeps the turn objects of a run whose content did not change, even as a fresh copy", () => {
    const cache = new TranscriptCache();
    const [, a1] = cache.turns([run([["token", "x"]], { runId: "a" }), run([["token", "y"]], { runId: "b" })], []);
    const again = cache.turns([run([["token", "x"]], { runId: "a" }), run([["token", "y"], ["token", "z"]], { runId: "b" })], []);
    expect(again[1]).toBe(a1);
    expect(again[3].blocks).toEqual([{ kind: "markdown", text: "yz" }]);
  });

  it("rebuilds a run whose earlier events changed, and one whose closeout arrived", () => {
    const cache = new TranscriptCache();
    cache.turns([run([["token", "old"], ["token", "!"]])], []);
    expect(cache.turns([run([["token", "new"], ["token", "!"]])], [])[1].blocks).toEqual([{ kind: "markdown", text: "new!" }]);
    const closed = cache.turns([run([["token", "new"], ["token", "!"]], { closeout: closeout({ resultText: "Finished", durationMs: 2000 }) })], []);
    expect(closed[1].blocks).toEqual([
      { kind: "markdown", text: "new!" },
      { kind: "markdown", text: "Finished" },
    ]);
    expect(closed[1].elapsed).toBe("2.0s");
  });
});

describe("run ordering", () => {
  afterEach(() => vi.restoreAllMocks());

  it("orders equal start times by run id in the en locale, whatever the page's locale", () => {
    const compare = vi.spyOn(String.prototype, "localeCompare");
    const runs = [
      { runId: "run-b", threadId: "t", startedAtMs: 5 },
      { runId: "run-a", threadId: "t", startedAtMs: 5 },
      { runId: "run-z", threadId: "t" },
    ];
    expect(orderRuns(runs).map((r) => r.runId)).toEqual(["run-z", "run-a", "run-b"]);
    expect(compare).toHaveBeenCalled();
    for (const call of compare.mock.calls) expect(call[1]).toBe("en");
  });
});
