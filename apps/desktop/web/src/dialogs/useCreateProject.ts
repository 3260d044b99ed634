// The create-project dialog's state and handlers, kept by the application shell (call this hook
// inside the shell component and spread `modalProps` into CreateProjectModal).

import { useCallback, useRef, useState } from "react";
import { commands, type WorkspaceDto, type WorkspaceReopenResolutionDto, type WorkspaceSourceModeDto } from "../bindings";
import { errorText, unwrap } from "../helpers";
import { openPicker } from "../shell";
import {
  adoptionSurface,
  folderName,
  isTemplate,
  NO_FOLDER_CHECK,
  simulateFolderCheck,
  workspaceIdSlug,
  type FolderCheck,
  type Notice,
  type RuntimeMode,
  type StartFrom,
} from "./createProject";
import type { CreateProjectModalProps } from "./CreateProjectModal";

export type CreateProjectHost = {
  runtimeMode: RuntimeMode;
  workspaces: readonly WorkspaceDto[];
  notify: (notice: Notice) => void;
  // A quick start answered: the shell raises its load generation (dropping a load in flight),
  // puts the workspace first in its list (samples dropped whole), drops the sample packets,
  // selects it, switches to the workbench and sets the mode "ready".
  onQuickStartCreated: (workspace: WorkspaceDto) => void;
  // An adopt answered: load generation raised, list as above, mode "ready", then the workspace
  // is opened as the library opens one.
  onAdopted: (workspace: WorkspaceDto) => void;
  // "Open the existing workspace" of a reopen: nothing is created.
  onOpenExisting: (workspaceId: string) => void;
};

export function useCreateProject(host: CreateProjectHost) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [sourcePath, setSourcePath] = useState("");
  const [sourceMode, setSourceMode] = useState<WorkspaceSourceModeDto>("copy-in");
  const [startFrom, setStartFrom] = useState<StartFrom>("empty");
  const [check, setCheck] = useState<FolderCheck>(NO_FOLDER_CHECK);
  const [reopenResolution, setReopenResolution] = useState<WorkspaceReopenResolutionDto | null>(null);
  const [reviewReady, setReviewReady] = useState(false);
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const requestCounter = useRef(0);
  // Handlers read the latest values through this ref, so a handler made in an earlier render
  // never acts on a stale name, path or host.
  const latest = useRef({ host, name, sourcePath, sourceMode, startFrom, check, reopenResolution, reviewReady });
  latest.current = { host, name, sourcePath, sourceMode, startFrom, check, reopenResolution, reviewReady };

  const resetCheck = useCallback(() => {
    requestCounter.current += 1;
    setCheck(NO_FOLDER_CHECK);
    setReopenResolution(null);
  }, []);

  const runCheck = useCallback(async (path: string, mode: WorkspaceSourceModeDto) => {
    const trimmed = path.trim();
    if (trimmed === "") return;
    const ticket = ++requestCounter.current;
    setCheck({ answer: null, pending: true, error: null });
    setReopenResolution(null);
    const { host: h } = latest.current;
    try {
      const answer =
        h.runtimeMode === "preview"
          ? simulateFolderCheck(trimmed, mode, h.workspaces)
          : await unwrap(commands.workspaceAdoptionPreview({ sourcePath: trimmed, sourceMode: mode }));
      if (ticket !== requestCounter.current) return;
      setCheck({ answer, pending: false, error: null });
    } catch (error) {
      if (ticket !== requestCounter.current) return;
      setCheck({ answer: null, pending: false, error: errorText(error) });
    }
  }, []);

  const onNameChange = useCallback((value: string) => {
    setReviewReady(false);
    setName(value);
  }, []);

  const onSourcePathChange = useCallback(
    (value: string) => {
      setReviewReady(false);
      resetCheck();
      setSourcePath(value);
    },
    [resetCheck],
  );

  const onSourcePathCommit = useCallback(() => {
    const { startFrom: from, sourcePath: path, sourceMode: mode } = latest.current;
    if (from === "existing-folder") void runCheck(path, mode);
  }, [runCheck]);

  const onSourceModeChange = useCallback(
    (mode: WorkspaceSourceModeDto) => {
      setReviewReady(false);
      setSourceMode(mode);
      if (latest.current.startFrom === "existing-folder") {
        resetCheck();
        void runCheck(latest.current.sourcePath, mode);
      }
    },
    [resetCheck, runCheck],
  );

  const onStartFromChange = useCallback(
    (choice: StartFrom) => {
      setReviewReady(false);
      setStartFrom(choice);
      resetCheck();
      const { sourcePath: path, sourceMode: mode } = latest.current;
      if (choice === "existing-folder" && path.trim() !== "") void runCheck(path, mode);
    },
    [resetCheck, runCheck],
  );

  const onBrowseFolder = useCallback(async () => {
    let picked: string | string[] | null;
    try {
      picked = await openPicker({ directory: true, multiple: false, title: "Choose project folder" });
    } catch (error) {
      latest.current.host.notify({ tone: "error", title: "Folder picker unavailable", detail: errorText(error) });
      return;
    }
    const chosen = Array.isArray(picked) ? picked[0] : picked;
    if (typeof chosen !== "string" || chosen === "") return;
    setSourcePath(chosen);
    const currentName = latest.current.name.trim();
    setName(currentName !== "" ? currentName : folderName(chosen));
    if (latest.current.startFrom === "existing-folder") {
      resetCheck();
      void runCheck(chosen, latest.current.sourceMode);
    }
  }, [resetCheck, runCheck]);

  const onClose = useCallback(() => {
    setReviewReady(false);
    resetCheck();
    setOpen(false);
  }, [resetCheck]);

  const submitTemplate = useCallback(async () => {
    const { host: h, name: n, sourcePath: path, sourceMode: mode, startFrom: from, reviewReady: ready } = latest.current;
    if (n.trim() === "" || path.trim() === "") {
      h.notify({ tone: "warning", title: "Workspace details needed", detail: "Add a name and a local folder." });
      return;
    }
    if (mode !== "copy-in") {
      setReviewReady(false);
      h.notify({ tone: "warning", title: "Use a safe copy", detail: "Quick starts create a managed project folder. Choose Keep a safe copy to continue." });
      return;
    }
    if (!ready) {
      setReviewReady(true);
      h.notify({ tone: "info", title: "Review step ready", detail: "Folder handling was checked locally. Choose Create again to finish." });
      return;
    }
    if (inFlight.current || !isTemplate(from)) return;
    inFlight.current = true;
    setBusy(true);
    try {
      const resp = await unwrap(
        commands.workspaceCreateQuickStart({ workspaceId: workspaceIdSlug(n), displayName: n.trim(), parentPath: path.trim(), template: from }),
      );
      latest.current.host.onQuickStartCreated(resp.workspace);
      setName("");
      setSourcePath("");
      setSourceMode("copy-in");
      setReviewReady(false);
      setOpen(false);
      latest.current.host.notify({ tone: "success", title: "Workspace created", detail: "Starter files are ready and your work stays on this device." });
    } catch (error) {
      latest.current.host.notify({ tone: "error", title: "Workspace not created", detail: errorText(error) });
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  }, []);

  const submitAdopt = useCallback(async () => {
    const { host: h, name: n, sourcePath: path, sourceMode: mode, startFrom: from, check: c, reopenResolution: resolution } = latest.current;
    if (n.trim() === "" || path.trim() === "") return;
    const surface = adoptionSurface(from, path, c);
    if (surface.kind === "reopen" && resolution === "open-existing") {
      setOpen(false);
      setReviewReady(false);
      resetCheck();
      setName("");
      setSourcePath("");
      setStartFrom("empty");
      h.onOpenExisting(surface.workspaceId);
      return;
    }
    const duplicate = surface.kind === "reopen" && resolution === "duplicate-as-new";
    if (!(surface.kind === "ready" || duplicate) || inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    try {
      const resp = await unwrap(
        commands.workspaceAdopt({
          workspaceId: workspaceIdSlug(n),
          displayName: n.trim(),
          sourcePath: path.trim(),
          sourceMode: mode,
          reopen: duplicate ? "duplicate-as-new" : null,
        }),
      );
      setOpen(false);
      setReviewReady(false);
      resetCheck();
      setName("");
      setSourcePath("");
      setSourceMode("copy-in");
      setStartFrom("empty");
      latest.current.host.onAdopted(resp.workspace);
      latest.current.host.notify(
        resp.outcome === "adopted-in-place"
          ? { tone: "success", title: "Folder opened in place", detail: "Your files stay in their folder, on a separate saved line." }
          : { tone: "success", title: "Workspace ready", detail: "A safe copy was created; your original folder stays untouched." },
      );
    } catch (error) {
      setCheck({ answer: null, pending: false, error: errorText(error) });
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  }, [resetCheck]);

  const onSubmit = useCallback(() => {
    if (isTemplate(latest.current.startFrom)) void submitTemplate();
    else void submitAdopt();
  }, [submitTemplate, submitAdopt]);

  const modalProps: CreateProjectModalProps = {
    open,
    name,
    sourcePath,
    sourceMode,
    startFrom,
    adoption: adoptionSurface(startFrom, sourcePath, check),
    reopenResolution,
    reviewReady,
    busy,
    onNameChange,
    onSourcePathChange,
    onSourcePathCommit,
    onSourceModeChange,
    onStartFromChange,
    onReopenResolutionChange: setReopenResolution,
    onBrowseFolder: () => void onBrowseFolder(),
    onSubmit,
    onClose,
  };

  // Opening changes no field.
  const openDialog = useCallback(() => setOpen(true), []);
  return { modalProps, openDialog };
}
