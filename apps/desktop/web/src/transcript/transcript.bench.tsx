// Rendering a long chat: the first render of a transcript, and a re-render after one more event
// has arrived. The re-render must stay flat as the transcript grows. Run with `npm run bench`.

import { act, render } from "@testing-library/react";
import { bench, describe } from "vitest";
import type { WorkerRunDto } from "../bindings";
import { SessionTranscript, type SessionTranscriptProps } from "./SessionTranscript";
import { composerInputs } from "./testFixtures";

const KINDS: [string, (i: number) => string][] = [
  ["token", (i) => `Reading the file set, part ${i}. `],
  ["token", (i) => `Found **${i}** entries. `],
  ["toolCall", (i) => `Read: src/notes/file-${i}.md`],
  ["toolCall", (i) => `Bash: grep -rn "Frist" akten/${i}`],
  ["thinking", (i) => `The deadline in entry ${i} depends on the service date, so check that first.`],
];

function event(runId: string, sequence: number) {
  const [kind, detail] = KINDS[sequence % KINDS.length];
  return { runId, sequence, kind, detail: detail(sequence) };
}

function runs(runCount: number, eventsPerRun: number): WorkerRunDto[] {
  return Array.from({ length: runCount }, (_, r) => {
    const runId = `run-${String(r).padStart(5, "0")}`;
    return {
      workspaceId: "ws-bench",
      harnessId: "claude-code",
      modelId: "claude-fable-5",
      runMode: "fast",
      effort: "high",
      threadId: "thread-bench",
      runId,
      title: `Step ${r} of the file review`,
      state: r === runCount - 1 ? "inProgress" : "completed",
      active: r === runCount - 1,
      startedAtMs: 1000 + r,
      liveRuntime: true,
      eventChannel: "",
      events: Array.from({ length: eventsPerRun }, (_, e) => event(runId, e + 1)),
      closeout: r === runCount - 1 ? null : { summary: "Run completed", resultText: `Finished step ${r}.`, durationMs: 4200, costMicroUsd: null, reviewPacketId: null },
    };
  });
}

// A reload answers fresh copies of every run; the last, active run has one more event.
function withOneMoreEvent(list: WorkerRunDto[]): WorkerRunDto[] {
  const copy = list.map((r) => ({ ...r }));
  const last = copy[copy.length - 1];
  last.events = [...last.events, event(last.runId, last.events.length + 1)];
  return copy;
}

type CpuUsage = { user: number; system: number };
// The benchmark runs under node; the page's types do not know its process object.
const nodeProcess = (globalThis as unknown as { process: { cpuUsage(since?: CpuUsage): CpuUsage } }).process;

const noop = () => {};
function props(list: WorkerRunDto[]): SessionTranscriptProps {
  return {
    runs: list,
    sessionTitle: "File review",
    workspace: { displayName: "Akte 12/24" },
    packets: [],
    runtimeState: "ready",
    expandToolCalls: false,
    exampleOpen: false,
    onOpenExample: noop,
    onCloseExample: noop,
    composer: composerInputs(() => noop),
  };
}

const SHAPES: [string, number, number][] = [
  ["1,000 events in 50 runs", 50, 20],
  ["10,000 events in 500 runs", 500, 20],
  ["1,000 events in one run", 1, 1000],
  ["10,000 events in one run", 1, 10_000],
];

for (const [name, runCount, perRun] of SHAPES) {
  describe(name, () => {
    const base = runs(runCount, perRun);

    bench(
      "first render",
      () => {
        const view = render(<SessionTranscript {...props(base)} />);
        view.unmount();
      },
      { iterations: 3, warmupIterations: 0, warmupTime: 0, time: 0 },
    );

    let mounted: ReturnType<typeof render> | undefined;
    let current = base;
    // Processor time of each re-render: on a loaded machine it says more than the wall clock.
    let cpuMs: number[] = [];
    bench(
      "re-render after one more event",
      () => {
        current = withOneMoreEvent(current);
        const next = props(current);
        const start = nodeProcess.cpuUsage();
        act(() => mounted!.rerender(<SessionTranscript {...next} />));
        const used = nodeProcess.cpuUsage(start);
        cpuMs.push((used.user + used.system) / 1000);
      },
      {
        iterations: 30,
        warmupIterations: 2,
        time: 0,
        setup: () => {
          mounted?.unmount();
          current = base;
          cpuMs = [];
          mounted = render(<SessionTranscript {...props(base)} />);
        },
        teardown: () => {
          const sorted = [...cpuMs].sort((a, b) => a - b);
          console.log(`${name}: re-render processor time, median ${sorted[Math.floor(sorted.length / 2)]?.toFixed(2)} ms over ${sorted.length} renders`);
          mounted?.unmount();
          mounted = undefined;
        },
      },
    );
  });
}
