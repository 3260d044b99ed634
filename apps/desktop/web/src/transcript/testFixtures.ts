// Runs and composer inputs for the transcript's tests and benchmark.

import type { WorkerRunDto } from "../bindings";
import { EFFORT_LEVELS, MODELS } from "../choices";
import type { ComposerInputs } from "./SessionTranscript";

let sequence = 0;

// A finished run of "thread-1"; `events` are [kind, detail] pairs numbered in order.
export function workerRun(fields: Partial<Omit<WorkerRunDto, "events">> & { events?: [string, string][] } = {}): WorkerRunDto {
  const { events = [], ...rest } = fields;
  const runId = fields.runId ?? "run-1";
  return {
    workspaceId: "ws-1",
    harnessId: "claude-code",
    modelId: "claude-fable-5",
    runMode: "fast",
    effort: "high",
    threadId: "thread-1",
    runId,
    title: "Summarise the intake",
    state: "completed",
    active: false,
    startedAtMs: 1000,
    liveRuntime: true,
    eventChannel: `harness-run:${runId}`,
    events: events.map(([kind, detail]) => ({ runId, sequence: ++sequence, kind, detail })),
    closeout: null,
    ...rest,
  };
}

// Composer inputs for Fable 5 at high effort; `callback` makes each handler.
export function composerInputs(callback: () => () => void, overrides: Partial<ComposerInputs> = {}): ComposerInputs {
  return {
    composerText: "",
    selectedModelId: "claude-fable-5",
    selectedRunMode: "fast",
    selectedEffort: "high",
    selectedModel: MODELS.find((m) => m.id === "claude-fable-5"),
    modelChoices: MODELS,
    effortChoices: EFFORT_LEVELS,
    ultracodeEnabled: false,
    sendMessagesWith: "enter",
    onComposerTextChange: callback(),
    onSubmitComposer: callback(),
    onSelectedEffortChange: callback(),
    onSelectedModelChange: callback(),
    onSelectedRunModeChange: callback(),
    onAttachContext: callback(),
    onOpenHarnesses: callback(),
    ...overrides,
  };
}
