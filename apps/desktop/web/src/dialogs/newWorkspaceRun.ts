// The shell's Create of the new-workspace dialog: starts a run with the prompt in the chosen
// project through the current run transport.

import type { HarnessStartRunReq, HarnessStartRunResp } from "../bindings";
import { errorText } from "../helpers";
import type { Notice, RuntimeMode } from "./createProject";

// What the run transport answers: the backend's own answer when it ran locally, or whether a
// remote session took the request.
export type StartRunOutcome = { kind: "local"; resp: HarnessStartRunResp } | { kind: "remote"; dispatched: boolean };

export type RunSelections = Pick<HarnessStartRunReq, "harnessId" | "modelId" | "runMode" | "effort" | "ultracodeEnabled">;

export type NewWorkspaceRunHost = {
  runtimeMode: RuntimeMode;
  selections: RunSelections;
  startRun: (req: HarnessStartRunReq) => Promise<StartRunOutcome>;
  notify: (notice: Notice) => void;
  setBusy: (busy: boolean) => void;
  // Local answer: the shell takes `resp.runs` as its run list, makes the run's thread the active
  // session, selects the workspace, clears pending-new-chat and switches to the workbench.
  onStarted: (workspaceId: string, resp: HarnessStartRunResp) => void;
  closeDialog: () => void;
};

export async function startNewWorkspaceRun(host: NewWorkspaceRunHost, workspaceId: string, prompt: string, createMore: boolean): Promise<void> {
  const promptRef = prompt.trim();
  if (promptRef === "") return;
  if (host.runtimeMode !== "ready") {
    host.notify({ tone: "warning", title: "Runtime unavailable", detail: "Live runs require the local desktop runtime." });
    return;
  }
  host.setBusy(true);
  try {
    const outcome = await host.startRun({ workspaceId, ...host.selections, promptRef, threadId: null });
    if (outcome.kind === "remote") {
      host.notify(
        outcome.dispatched
          ? {
              tone: "warning",
              title: "Prompt not transmitted",
              detail: "The remote session received the start request, but the current transport does not carry the prompt text yet.",
            }
          : { tone: "warning", title: "Run not sent", detail: "The remote session is not connected yet. Try again in a moment." },
      );
      return;
    }
    host.onStarted(workspaceId, outcome.resp);
    if (!createMore) host.closeDialog();
  } catch (error) {
    host.notify({ tone: "error", title: "Workspace not created", detail: errorText(error) });
  } finally {
    host.setBusy(false);
  }
}
