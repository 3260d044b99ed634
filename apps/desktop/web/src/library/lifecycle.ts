// The shell's workspace lifecycle actions: archive, reclaim, recover, restore and permanent
// delete, one at a time, each followed by a reload of the lists and one notice.

import { useCallback, useRef, useState } from "react";
import { commands, type ArchiveWarningDto, type WorkspaceDto } from "../bindings";
import { errorText, unwrap } from "../helpers";
import type { Notice } from "../shell/types";

const WARNING_TEXTS: Record<string, string> = {
  uncapturedChanges: "some changes were not captured for recovery yet",
  notFinished: "the review step isn't finished",
  unpushedWork: "this work hasn't been handed off anywhere else yet",
};

export function warningsText(warnings: readonly (ArchiveWarningDto | string)[]): string | null {
  const texts = warnings.filter((code) => Object.hasOwn(WARNING_TEXTS, code)).map((code) => WARNING_TEXTS[code]);
  return texts.length === 0 ? null : `Heads up: ${texts.join("; ")}.`;
}

type Action = {
  run: (workspaceId: string) => Promise<readonly ArchiveWarningDto[]>;
  success: string;
  detail: string;
  failure: string;
};

const warningsOf = async (answer: Promise<{ warnings: ArchiveWarningDto[] }>) => (await answer).warnings;

export const LIFECYCLE_ACTIONS = {
  archive: {
    run: (workspaceId) => warningsOf(unwrap(commands.workspaceArchive({ workspaceId, label: null }))),
    success: "Workspace archived",
    detail: "It moved out of your active list and stays fully recoverable.",
    failure: "Could not archive workspace",
  },
  reclaim: {
    run: (workspaceId) => warningsOf(unwrap(commands.workspaceReclaim({ workspaceId, label: null }))),
    success: "Workspace removed",
    detail: "Its disk space was reclaimed; you can still recover it from saved recovery data.",
    failure: "Could not remove workspace",
  },
  recover: {
    run: async (workspaceId) => {
      await unwrap(commands.workspaceRecover({ workspaceId }));
      return [];
    },
    success: "Workspace recovered",
    detail: "It is back in your active list.",
    failure: "Could not recover workspace",
  },
  restore: {
    // The restore runs only once the save point before it exists.
    run: async (workspaceId) => {
      await unwrap(commands.versioningCreateSavePoint({ workspaceId, label: `Before restore ${Date.now()}` }));
      await unwrap(commands.versioningRestore({ workspaceId, checkpointId: "initial" }));
      return [];
    },
    success: "Workspace restored",
    detail: "It was restored to the first local recovery point. A new recovery point was recorded first.",
    failure: "Could not restore workspace",
  },
  delete: {
    run: (workspaceId) => warningsOf(unwrap(commands.workspaceDeletePermanently({ workspaceId }))),
    success: "Workspace deleted",
    detail: "It and its recovery data were permanently removed.",
    failure: "Could not delete workspace",
  },
} satisfies Record<string, Action>;

export type LifecycleActionName = keyof typeof LIFECYCLE_ACTIONS;

export type WorkspaceLifecycle = {
  busy: boolean;
  deleteRequest: WorkspaceDto | null;
  restoreRequest: WorkspaceDto | null;
  setDeleteRequest: (workspace: WorkspaceDto | null) => void;
  setRestoreRequest: (workspace: WorkspaceDto | null) => void;
  run: (action: LifecycleActionName, workspaceId: string) => Promise<boolean>;
  archive: (workspaceId: string) => Promise<boolean>;
  reclaim: (workspaceId: string) => Promise<boolean>;
  recover: (workspaceId: string) => Promise<boolean>;
  restore: (workspace: WorkspaceDto) => Promise<boolean>;
  deletePermanently: (workspace: WorkspaceDto) => Promise<boolean>;
};

export function useWorkspaceLifecycle(loadAll: () => Promise<unknown>, showNotice: (notice: Notice) => void): WorkspaceLifecycle {
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [deleteRequest, setDeleteRequest] = useState<WorkspaceDto | null>(null);
  const [restoreRequest, setRestoreRequest] = useState<WorkspaceDto | null>(null);
  const loadRef = useRef(loadAll);
  loadRef.current = loadAll;
  const noticeRef = useRef(showNotice);
  noticeRef.current = showNotice;

  const run = useCallback(async (name: LifecycleActionName, workspaceId: string) => {
    if (inFlight.current) return false;
    inFlight.current = true;
    setBusy(true);
    const action: Action = LIFECYCLE_ACTIONS[name];
    try {
      const warnings = await action.run(workspaceId);
      await loadRef.current();
      const extra = warningsText(warnings);
      noticeRef.current(
        extra === null
          ? { tone: "success", title: action.success, detail: action.detail }
          : { tone: "warning", title: action.success, detail: `${action.detail} ${extra}` },
      );
      return true;
    } catch (error) {
      noticeRef.current({ tone: "error", title: action.failure, detail: errorText(error) });
      return false;
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  }, []);

  const restore = useCallback(
    async (workspace: WorkspaceDto) => {
      const ok = await run("restore", workspace.workspaceId);
      if (ok) setRestoreRequest(null);
      return ok;
    },
    [run],
  );
  const deletePermanently = useCallback(
    async (workspace: WorkspaceDto) => {
      const ok = await run("delete", workspace.workspaceId);
      if (ok) setDeleteRequest(null);
      return ok;
    },
    [run],
  );

  return {
    busy,
    deleteRequest,
    restoreRequest,
    setDeleteRequest,
    setRestoreRequest,
    run,
    archive: useCallback((id: string) => run("archive", id), [run]),
    reclaim: useCallback((id: string) => run("reclaim", id), [run]),
    recover: useCallback((id: string) => run("recover", id), [run]),
    restore,
    deletePermanently,
  };
}
