// The harness's run records as its commands answer them. The harness commands are not
// registered in the backend yet, so the generated bindings do not carry these types; once they
// are, the generated ones replace this file.

export type RunStateDto =
  | "created"
  | "inProgress"
  | "waitingForApproval"
  | "completed"
  | "interrupted"
  | "failed"
  | "noChanges";

export type HarnessRunEventDto = {
  runId: string;
  sequence: number;
  kind: string;
  detail: string;
};

export type HarnessCloseoutDto = {
  summary: string;
  resultText: string | null;
  durationMs: number;
  costMicroUsd: string | null;
  reviewPacketId: string | null;
};

export type WorkerRunDto = {
  workspaceId: string;
  harnessId: string;
  modelId: string;
  runMode: string;
  effort: string;
  threadId: string;
  runId: string;
  title: string;
  state: RunStateDto;
  active: boolean;
  startedAtMs: number;
  liveRuntime: boolean;
  eventChannel: string;
  events: HarnessRunEventDto[];
  closeout: HarnessCloseoutDto | null;
};
