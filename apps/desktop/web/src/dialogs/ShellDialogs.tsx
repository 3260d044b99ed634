// The create-project and new-workspace dialogs as the application shell shows them: the dialog
// state lives here, for as long as the shell renders them, and the shell's state changes come in
// through its context.

import { useCallback, useState } from "react";
import { commands, type WorkspaceDto } from "../bindings";
import { unwrap } from "../helpers";
import { MODELS } from "../choices";
import type { WorkbenchContext } from "../shell/AppShell";
import { CreateProjectModal } from "./CreateProjectModal";
import { NewWorkspaceModal } from "./NewWorkspaceModal";
import { startNewWorkspaceRun, type StartRunOutcome } from "./newWorkspaceRun";
import { useCreateProject } from "./useCreateProject";

type DialogContext = WorkbenchContext & { open: boolean };

export function ShellCreateProjectModal(context: DialogContext) {
  const openWorkspace = (workspaceId: string) => {
    context.selectWorkspace(workspaceId);
    context.setRoute("workbench");
  };
  const { modalProps } = useCreateProject({
    runtimeMode: context.runtimeState,
    workspaces: context.workspaces,
    notify: context.showNotice,
    onQuickStartCreated: (workspace: WorkspaceDto) => {
      context.takeNewWorkspace(workspace);
      context.closeCreateProject();
      openWorkspace(workspace.workspaceId);
    },
    onAdopted: (workspace: WorkspaceDto) => {
      context.takeNewWorkspace(workspace);
      context.closeCreateProject();
      openWorkspace(workspace.workspaceId);
    },
    onOpenExisting: (workspaceId: string) => {
      context.closeCreateProject();
      openWorkspace(workspaceId);
    },
  });
  // The shell's flag says whether the dialog shows; closing it also ends the dialog's own step.
  const close = () => {
    modalProps.onClose();
    context.closeCreateProject();
  };
  return <CreateProjectModal {...modalProps} open={context.open} onClose={close} />;
}

export function ShellNewWorkspaceModal(context: DialogContext) {
  const [busy, setBusy] = useState(false);
  const { composer } = context.actions;
  const selectedProjectId = context.newWorkspaceProjectId || context.selectedWorkspaceId;
  const onCreate = useCallback(
    (workspaceId: string, prompt: string, createMore: boolean) =>
      void startNewWorkspaceRun(
        {
          runtimeMode: context.runtimeState,
          selections: {
            harnessId: composer.selectedHarnessId,
            modelId: composer.selectedModelId,
            runMode: composer.selectedRunMode,
            effort: composer.selectedEffort,
            ultracodeEnabled: context.actions.ultracodeEnabled,
          },
          startRun: async (req) => {
            const answer = await context.transport.startRun(req.workspaceId, () => unwrap(commands.harnessStartRun(req)));
            return (answer.mode === "local" ? { kind: "local", resp: answer.response } : { kind: "remote", dispatched: answer.dispatched }) satisfies StartRunOutcome;
          },
          notify: context.showNotice,
          setBusy,
          onStarted: (startedIn, resp) => {
            context.setRuns(resp.runs);
            const threadId = resp.run.threadId;
            if (startedIn !== context.selectedWorkspaceId) context.selectWorkspace(startedIn, threadId);
            else context.setActiveSessionId(threadId);
            context.setRoute("workbench");
          },
          closeDialog: context.closeNewWorkspace,
        },
        workspaceId,
        prompt,
        createMore,
      ),
    [context, composer],
  );
  return (
    <NewWorkspaceModal
      open={context.open}
      projects={context.workspaces}
      selectedProjectId={selectedProjectId}
      busy={busy}
      modelLabel={MODELS.find((m) => m.id === composer.selectedModelId)?.label ?? composer.selectedModelId}
      modeLabel={composer.selectedRunMode}
      effortLabel={composer.selectedEffort}
      onCreate={onCreate}
      onAddProject={() => {
        context.closeNewWorkspace();
        context.openCreateProject();
      }}
      onClose={context.closeNewWorkspace}
    />
  );
}
