// A chat is not stored as messages: it is derived from the thread's runs. Each run becomes a user
// turn (its title) and an assistant turn whose blocks come from the run's events and closeout.

import type { HarnessCloseoutDto, HarnessRunEventDto, ReviewPacketSummaryDto, WorkerRunDto } from "../bindings";

export type ToolKind = "bash" | "workflow" | "read" | "edit" | "search" | "web" | "task" | "generic";

export const TOOL_NAMES: Record<ToolKind, string> = {
  bash: "Bash",
  workflow: "Workflow",
  read: "Read",
  edit: "Edit",
  search: "Search",
  web: "Web",
  task: "Task",
  generic: "Tool",
};

export type DiffLine = { type: "add" | "del" | "ctx"; text: string };
export type DiffHunk = { meta: string; lines: DiffLine[] };

export type TranscriptBlock =
  | { kind: "markdown"; text: string }
  | { kind: "thinking"; preview: string; text: string }
  | {
      kind: "tool";
      tool: ToolKind;
      title: string;
      command: string;
      output?: string;
      file?: string;
      add?: number;
      del?: number;
      error?: boolean;
    }
  | { kind: "diff"; path: string; hunks: DiffHunk[] }
  | { kind: "attachment"; items: string[] };

export type ChangedFile = { name: string; add: number; del: number };

export type TranscriptTurn = {
  id: string;
  role: "user" | "assistant";
  blocks: TranscriptBlock[];
  elapsed?: string;
  changes?: ChangedFile[];
  // The blocks split into runs of a fixed size; a full run keeps its identity while the turn
  // grows, so a long turn re-renders only its tail.
  chunks?: TranscriptBlock[][];
};

export type TranscriptPacket = Pick<ReviewPacketSummaryDto, "packetId"> & {
  groupedChanges: readonly { title: string; changeCount: number }[];
};

export type TranscriptRun = Pick<WorkerRunDto, "runId" | "title" | "active" | "liveRuntime"> & {
  events: readonly Pick<HarnessRunEventDto, "kind" | "detail" | "sequence">[];
  closeout: Pick<HarnessCloseoutDto, "summary" | "resultText" | "durationMs" | "reviewPacketId"> | null;
};

const TOOL_RULES: readonly [readonly string[], ToolKind][] = [
  [["workflow"], "workflow"],
  [["read", "cat", "view"], "read"],
  [["edit", "write", "patch", "apply"], "edit"],
  [["search", "grep", "glob", "find"], "search"],
  [["web", "fetch", "http"], "web"],
  [["task", "agent"], "task"],
  [["bash", "shell", "exec", "command"], "bash"],
];

export function classifyTool(name: string): ToolKind {
  const lower = name.toLowerCase();
  return TOOL_RULES.find(([words]) => words.some((w) => lower.includes(w)))?.[1] ?? "generic";
}

export function lastPathSegment(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

const FILE_NAME = /^[\w.-]+\.\w{1,8}$/;

function toolCallBlock(kind: string, detail: string): TranscriptBlock {
  const at = detail.indexOf(": ");
  const name = (at < 0 ? detail : detail.slice(0, at)).trim();
  const summary = at < 0 ? "" : detail.slice(at + 2).trim();
  const tool = classifyTool(name || kind);
  const isFile = summary !== "" && (tool === "read" || tool === "edit") && (summary.includes("/") || FILE_NAME.test(summary));
  return isFile
    ? { kind: "tool", tool, title: "", command: "", file: summary, output: detail }
    : { kind: "tool", tool, title: "", command: summary, output: detail };
}

const SKIPPED_KINDS = new Set(["completed", "started", "tokencount"]);
const CHUNK = 64;

// Walks a run's events in order. Events only ever get appended to a run, so the walk can be
// continued where it stopped; finished chunks of blocks are never touched again.
export class BlockWalk {
  readonly chunks: TranscriptBlock[][] = [];
  private prose = "";
  private readonly seen: { sequence: number; kind: string; detail: string }[] = [];

  get count(): number {
    return this.seen.length;
  }

  private append(block: TranscriptBlock) {
    const tail = this.chunks[this.chunks.length - 1];
    if (tail && tail.length < CHUNK) this.chunks[this.chunks.length - 1] = [...tail, block];
    else this.chunks.push([block]);
  }

  private flush() {
    const text = this.prose.trim();
    this.prose = "";
    if (text) this.append({ kind: "markdown", text });
  }

  push(event: Pick<HarnessRunEventDto, "kind" | "detail" | "sequence">) {
    this.seen.push({ sequence: event.sequence, kind: event.kind, detail: event.detail });
    const k = (event.kind ?? "").toLowerCase();
    const d = event.detail ?? "";
    if (k === "token" || k.includes("text") || k.includes("message")) {
      this.prose += d;
      return;
    }
    if (SKIPPED_KINDS.has(k)) return;
    this.flush();
    if (k.includes("think") || k.includes("reason")) this.append({ kind: "thinking", preview: Array.from(d).slice(0, 96).join(""), text: d });
    else if (k.includes("fail") || k.includes("error")) this.append({ kind: "tool", tool: "generic", title: "", command: d, error: true });
    else if (k.includes("approval") || k.includes("waiting")) this.append({ kind: "markdown", text: `_Waiting for approval — ${d}_` });
    else if (k.includes("artifact")) this.append({ kind: "tool", tool: "edit", title: "Wrote", command: "", file: lastPathSegment(d) });
    else this.append(toolCallBlock(event.kind ?? "", d));
  }

  // True when the events start with everything this walk has already seen. Comparing the
  // walked events field by field costs far less than walking and rendering them again.
  continues(events: TranscriptRun["events"]): boolean {
    if (events.length < this.count) return false;
    for (let i = 0; i < this.count; i += 1) {
      const a = events[i];
      const b = this.seen[i];
      if (a.sequence !== b.sequence || a.kind !== b.kind || a.detail !== b.detail) return false;
    }
    return true;
  }

  // The blocks as they stand after the events walked so far: the pending prose is flushed into
  // a copy, the walk itself stays open for more events.
  finish(run: Pick<TranscriptRun, "active" | "closeout">): TranscriptBlock[][] {
    const chunks = [...this.chunks];
    const extra: TranscriptBlock[] = [];
    const prose = this.prose.trim();
    if (prose) extra.push({ kind: "markdown", text: prose });
    const lastBlock = extra[extra.length - 1] ?? chunks[chunks.length - 1]?.[chunks[chunks.length - 1].length - 1];
    const closing = closingText(run.closeout);
    if (closing && !(lastBlock?.kind === "markdown" && lastBlock.text.trim() === closing)) extra.push({ kind: "markdown", text: closing });
    if (!lastBlock && extra.length === 0) {
      extra.push({
        kind: "markdown",
        text: run.active ? "Working in this workspace. Changes appear in the inspector." : "Open a session tab or start a run to continue this workspace.",
      });
    }
    if (extra.length) {
      const tail = chunks[chunks.length - 1];
      if (tail && tail.length + extra.length <= CHUNK) chunks[chunks.length - 1] = [...tail, ...extra];
      else chunks.push(extra);
    }
    return chunks;
  }
}

// A present resultText, even an empty one, wins over the summary.
export function closingText(closeout: TranscriptRun["closeout"]): string {
  if (!closeout) return "";
  const text = closeout.resultText !== null && closeout.resultText !== undefined ? closeout.resultText : closeout.summary;
  return (text ?? "").trim();
}

export function elapsedText(ms: number): string {
  const clamped = Math.max(0, ms);
  const seconds = Math.round(clamped / 1000);
  const minutes = Math.floor(seconds / 60);
  if (minutes > 0) return `${minutes}m, ${seconds % 60}s`;
  return `${(clamped / 1000).toFixed(1)}s`;
}

export function countText(count: number): string {
  if (count < 1000) return String(count);
  const t = Math.round(count / 100) / 10;
  return Number.isInteger(t) || t >= 10 ? `${Math.round(t)}k` : `${t.toFixed(1)}k`;
}

export function changedFiles(closeout: TranscriptRun["closeout"], packets: readonly TranscriptPacket[]): ChangedFile[] | undefined {
  const packetId = closeout?.reviewPacketId;
  if (!packetId) return undefined;
  const packet = packets.find((p) => p.packetId === packetId);
  return packet?.groupedChanges.map((g) => ({ name: g.title, add: g.changeCount, del: 0 }));
}

function flatten(chunks: TranscriptBlock[][]): TranscriptBlock[] {
  return chunks.length === 1 ? chunks[0] : chunks.flat();
}

export function runTurns(run: TranscriptRun, packets: readonly TranscriptPacket[], walk?: BlockWalk): [TranscriptTurn, TranscriptTurn] {
  const events = walk ?? new BlockWalk();
  for (let i = events.count; i < run.events.length; i += 1) events.push(run.events[i]);
  const chunks = events.finish(run);
  const assistant: TranscriptTurn = { id: `${run.runId}-assistant`, role: "assistant", blocks: flatten(chunks), chunks };
  if (run.closeout) assistant.elapsed = elapsedText(run.closeout.durationMs);
  const changes = changedFiles(run.closeout, packets);
  if (changes) assistant.changes = changes;
  return [{ id: `${run.runId}-user`, role: "user", blocks: [{ kind: "markdown", text: run.title }] }, assistant];
}

export function turnCopyText(turn: Pick<TranscriptTurn, "blocks">): string {
  const pieces = turn.blocks.map((block) => {
    switch (block.kind) {
      case "markdown":
      case "thinking":
        return block.text;
      case "tool":
        return block.output ? `$ ${block.command}\n${block.output}` : block.command;
      case "attachment":
        return block.items.join("\n");
      case "diff":
        return block.hunks
          .flatMap((h) => h.lines.map((l) => `${l.type === "add" ? "+" : l.type === "del" ? "-" : " "}${l.text}`))
          .join("\n");
    }
  });
  return pieces.filter((p) => p !== "").join("\n\n");
}

type CachedRun = { walk: BlockWalk; key: string; turns: [TranscriptTurn, TranscriptTurn] };

function finishKey(run: TranscriptRun, packets: readonly TranscriptPacket[]): string {
  const c = run.closeout;
  return JSON.stringify([
    run.title,
    run.active,
    c ? [c.summary, c.resultText, c.durationMs, c.reviewPacketId] : null,
    changedFiles(c, packets) ?? null,
  ]);
}

// Keeps the turns of every run between renders, keyed by run id. The backend answers a fresh
// copy of every run on each reload, so runs are matched by content, not by identity: a run
// whose events continue the ones already walked is walked further, and one whose events,
// closeout and packet did not change keeps its turn objects.
export class TranscriptCache {
  private runs = new Map<string, CachedRun>();

  turns(runs: readonly TranscriptRun[], packets: readonly TranscriptPacket[]): TranscriptTurn[] {
    const next = new Map<string, CachedRun>();
    const out: TranscriptTurn[] = [];
    for (const run of runs) {
      let cached = this.runs.get(run.runId);
      const key = finishKey(run, packets);
      if (!cached || !cached.walk.continues(run.events)) {
        const walk = new BlockWalk();
        cached = { walk, key, turns: runTurns(run, packets, walk) };
      } else if (cached.walk.count !== run.events.length || cached.key !== key) {
        cached = { walk: cached.walk, key, turns: runTurns(run, packets, cached.walk) };
      }
      next.set(run.runId, cached);
      out.push(...cached.turns);
    }
    this.runs = next;
    return out;
  }
}
