import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceAdoptionPreviewResp, WorkspaceDto } from "../bindings";
import { adoptionSurface, canSubmit, simulateFolderCheck, workspaceIdSlug, type Notice, type RuntimeMode } from "./createProject";
import { CreateProjectModal } from "./CreateProjectModal";
import { NewWorkspaceModal } from "./NewWorkspaceModal";
import { startNewWorkspaceRun } from "./newWorkspaceRun";
import { deferred, installBridge, removeBridge } from "./testBridge";
import { useCreateProject, type CreateProjectHost } from "./useCreateProject";

afterEach(() => {
  cleanup();
  removeBridge();
});

const workspace = (id: string, extra: Partial<WorkspaceDto> = {}): WorkspaceDto => ({
  workspaceId: id,
  displayName: id,
  state: "active",
  managedPath: `/store/${id}`,
  initialCheckpointId: "cp-1",
  sourceMode: "copy-in",
  ...extra,
});

const preview = (extra: Partial<WorkspaceAdoptionPreviewResp>): WorkspaceAdoptionPreviewResp => ({
  decision: "ready-safe-copy",
  blockedReason: null,
  isGit: true,
  hasWorkspaceMarker: false,
  quarantinedConnectionCount: 0,
  reopenWorkspaceId: null,
  reopenDisplayName: null,
  uiState: "success",
  ...extra,
});

function Harness({ host }: { host: CreateProjectHost }) {
  const { modalProps, openDialog } = useCreateProject(host);
  return (
    <>
      <button type="button" onClick={openDialog}>
        open
      </button>
      <CreateProjectModal {...modalProps} />
    </>
  );
}

function makeHost(mode: RuntimeMode = "ready", workspaces: WorkspaceDto[] = []) {
  const notices: Notice[] = [];
  const host: CreateProjectHost = {
    runtimeMode: mode,
    workspaces,
    notify: (n) => notices.push(n),
    onQuickStartCreated: vi.fn(),
    onAdopted: vi.fn(),
    onOpenExisting: vi.fn(),
  };
  render(<Harness host={host} />);
  fireEvent.click(screen.getByText("open"));
  return { host, notices };
}

const nameField = () => screen.getByPlaceholderText("My project");
const locationField = () => screen.getByLabelText("Location");
const submitButton = () => document.querySelector(".create-submit") as HTMLButtonElement;

describe("workspace id of a project name", () => {
  it.each([
    ["  Akte Bäcker & Co 2024  ", "akte-b-cker-co-2024"],
    ["Mandat--Müller/Schulz", "mandat-m-ller-schulz"],
    ["already-a-slug", "already-a-slug"],
  ])("%j becomes %j", (name, slug) => {
    expect(workspaceIdSlug(name, 1)).toBe(slug);
  });

  it("falls back to a timestamped id when nothing is left", () => {
    expect(workspaceIdSlug(" & ?! ", 1760000000000)).toBe("workspace-1760000000000");
    expect(workspaceIdSlug("§§")).toMatch(/^workspace-\d+$/);
  });
});

describe("quick start in two steps", () => {
  it("reviews first, creates on the second press, and sends the slug, trimmed name and trimmed folder", async () => {
    const created = workspace("akte-b-cker-co-2024", { displayName: "Akte Bäcker & Co 2024" });
    const calls = installBridge({ workspace_create_quick_start: () => ({ workspace: created, uiState: "success" }) });
    const { host, notices } = makeHost();
    fireEvent.change(nameField(), { target: { value: "  Akte Bäcker & Co 2024 " } });
    fireEvent.change(locationField(), { target: { value: " /home/anna/projects " } });
    fireEvent.click(submitButton());
    expect(notices.at(-1)).toEqual({ tone: "info", title: "Review step ready", detail: "Folder handling was checked locally. Choose Create again to finish." });
    expect(calls).toEqual([]);
    expect(document.querySelector(".create-progress-step.done")).not.toBeNull();

    fireEvent.click(submitButton());
    await waitFor(() => expect(host.onQuickStartCreated).toHaveBeenCalledWith(created));
    expect(calls).toEqual([
      {
        cmd: "workspace_create_quick_start",
        args: { req: { workspaceId: "akte-b-cker-co-2024", displayName: "Akte Bäcker & Co 2024", parentPath: "/home/anna/projects", template: "empty" } },
      },
    ]);
    expect(notices.at(-1)?.title).toBe("Workspace created");
    expect(document.querySelector(".create-modal")).toBeNull();
    // the next opening starts empty but keeps the start-from choice
    fireEvent.click(screen.getByText("open"));
    expect((nameField() as HTMLInputElement).value).toBe("");
  });

  it("typing a new location after the review needs two presses again; browsing does not", async () => {
    installBridge({ "plugin:dialog|open": () => "/home/anna/Neue Akte" });
    const { notices } = makeHost();
    fireEvent.change(nameField(), { target: { value: "Akte" } });
    fireEvent.change(locationField(), { target: { value: "/tmp" } });
    fireEvent.click(submitButton());
    fireEvent.change(locationField(), { target: { value: "/tmp/other" } });
    expect(document.querySelector(".create-progress-step.done")).toBeNull();
    fireEvent.click(submitButton());
    expect(notices.filter((n) => n.title === "Review step ready")).toHaveLength(2);
    fireEvent.click(screen.getByText("Browse…"));
    await waitFor(() => expect((locationField() as HTMLInputElement).value).toBe("/home/anna/Neue Akte"));
    expect(document.querySelector(".create-progress-step.done")).not.toBeNull();
    expect((nameField() as HTMLInputElement).value).toBe("Akte");
  });

  it("a failed create keeps the dialog open and reports the error text", async () => {
    installBridge({
      workspace_create_quick_start: () => {
        throw { kind: "conflict" };
      },
    });
    const { notices } = makeHost();
    fireEvent.change(nameField(), { target: { value: "Akte" } });
    fireEvent.change(locationField(), { target: { value: "/tmp" } });
    fireEvent.click(submitButton());
    fireEvent.click(submitButton());
    await waitFor(() => expect(notices.at(-1)).toEqual({ tone: "error", title: "Workspace not created", detail: "conflict" }));
    expect(document.querySelector(".create-modal")).not.toBeNull();
  });

  it("a template with Use in place keeps Create disabled and shows the note", () => {
    makeHost();
    fireEvent.change(nameField(), { target: { value: "Akte" } });
    fireEvent.change(locationField(), { target: { value: "/tmp" } });
    fireEvent.click(screen.getByText("Use in place"));
    expect(submitButton().disabled).toBe(true);
    expect(screen.getByText("Quick starts create a managed project folder. Keep a safe copy to continue.")).toBeTruthy();
  });
});

describe("folder check of an existing folder", () => {
  it("drops the answer of a check that a newer one superseded", async () => {
    const first = deferred<WorkspaceAdoptionPreviewResp>();
    const second = deferred<WorkspaceAdoptionPreviewResp>();
    const pending = [first, second];
    const calls = installBridge({ workspace_adoption_preview: () => pending.shift()!.promise });
    makeHost();
    fireEvent.click(screen.getByText("Existing folder"));
    fireEvent.change(nameField(), { target: { value: "Akte" } });
    fireEvent.change(locationField(), { target: { value: "/home/anna/akte" } });
    fireEvent.blur(locationField());
    expect(screen.getByRole("status").textContent).toContain("Checking the folder locally");
    fireEvent.click(screen.getByText("Use in place"));
    expect(calls.map((c) => (c.args.req as { sourceMode: string }).sourceMode)).toEqual(["copy-in", "reference-in-place"]);
    await act(async () => second.resolve(preview({ decision: "ready-use-in-place" })));
    expect(screen.getByText("Your files stay in this folder. Work happens on a separate saved line inside it.")).toBeTruthy();
    await act(async () => first.resolve(preview({ decision: "blocked", blockedReason: "dirty-worktree" })));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(submitButton().disabled).toBe(false);
  });

  it("a typed location drops an answer still on its way", async () => {
    const held = deferred<WorkspaceAdoptionPreviewResp>();
    installBridge({ workspace_adoption_preview: () => held.promise });
    makeHost();
    fireEvent.click(screen.getByText("Existing folder"));
    fireEvent.change(nameField(), { target: { value: "Akte" } });
    fireEvent.change(locationField(), { target: { value: "/a" } });
    fireEvent.blur(locationField());
    fireEvent.change(locationField(), { target: { value: "/ab" } });
    await act(async () => held.resolve(preview({})));
    expect(document.querySelector(".adoption-inline")).toBeNull();
    expect(submitButton().disabled).toBe(true);
  });

  it("in preview mode a dirty folder is blocked with Check again, and a known folder offers the reopen", () => {
    const known = workspace("akte-7", { displayName: "Akte 7", managedPath: "/work/akte-7" });
    makeHost("preview", [known]);
    fireEvent.click(screen.getByText("Existing folder"));
    fireEvent.change(nameField(), { target: { value: "Akte" } });
    fireEvent.change(locationField(), { target: { value: "/home/dirty-copy" } });
    fireEvent.blur(locationField());
    return waitFor(() => {
      expect(screen.getByRole("alert").textContent).toContain("This folder has changes that are not saved into its history yet.");
      expect(screen.getByText("Check again")).toBeTruthy();
    }).then(async () => {
      fireEvent.change(locationField(), { target: { value: "/work/akte-7" } });
      fireEvent.blur(locationField());
      await waitFor(() => expect(screen.getByText("This folder is already a workspace here.")).toBeTruthy());
      expect(screen.getByText("Continue where you left off in “Akte 7”.")).toBeTruthy();
    });
  });

  it("opens the existing workspace without a command, and a failed adopt shows inside the dialog", async () => {
    const calls = installBridge({
      workspace_adoption_preview: () => preview({ decision: "reopen", reopenWorkspaceId: "akte-7", reopenDisplayName: null, hasWorkspaceMarker: true }),
      workspace_adopt: () => {
        throw { kind: "internal", message: "copy failed: disk full" };
      },
    });
    const { host } = makeHost();
    fireEvent.click(screen.getByText("Existing folder"));
    fireEvent.change(nameField(), { target: { value: "Akte" } });
    fireEvent.change(locationField(), { target: { value: "/home/anna/akte" } });
    fireEvent.blur(locationField());
    await waitFor(() => expect(screen.getByText("Continue where you left off in “akte-7”.")).toBeTruthy());
    fireEvent.click(screen.getByText("Make a separate copy"));
    expect(submitButton().textContent).toBe("Create");
    fireEvent.click(submitButton());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("copy failed: disk full"));
    expect(calls.at(-1)).toEqual({
      cmd: "workspace_adopt",
      args: { req: { workspaceId: "akte", displayName: "Akte", sourcePath: "/home/anna/akte", sourceMode: "copy-in", reopen: "duplicate-as-new" } },
    });
    fireEvent.click(screen.getByText("Check again"));
    await waitFor(() => expect(screen.getByText("Open the existing workspace")).toBeTruthy());
    fireEvent.click(screen.getByText("Open the existing workspace"));
    expect(submitButton().textContent).toBe("Open");
    const before = calls.length;
    fireEvent.click(submitButton());
    expect(host.onOpenExisting).toHaveBeenCalledWith("akte-7");
    expect(calls.length).toBe(before);
  });
});

describe("adoption surface and submit rules", () => {
  const check = (answer: WorkspaceAdoptionPreviewResp | null, extra = {}) => ({ answer, pending: false, error: null, ...extra });
  it.each([
    ["a template", "empty", "/x", check(preview({})), "none"],
    ["a blank location", "existing-folder", "  ", check(preview({})), "none"],
    ["a pending check", "existing-folder", "/x", check(null, { pending: true }), "checking"],
    ["a failed check", "existing-folder", "/x", check(null, { error: "forbidden" }), "error"],
    ["a reopen without id", "existing-folder", "/x", check(preview({ decision: "reopen" })), "error"],
    ["an unknown decision", "existing-folder", "/x", check(preview({ decision: "sideways" as never })), "error"],
    ["a blocked folder", "existing-folder", "/x", check(preview({ decision: "blocked" })), "blocked"],
  ] as const)("%s gives %s", (_n, from, location, c, kind) => {
    expect(adoptionSurface(from, location, c).kind).toBe(kind);
  });

  it("a reopen with a separate copy needs Keep a safe copy", () => {
    const surface = { kind: "reopen", workspaceId: "a", displayName: "A" } as const;
    const base = { busy: false, name: "A", location: "/a", startFrom: "existing-folder", surface } as const;
    expect(canSubmit({ ...base, sourceMode: "reference-in-place", reopenResolution: "duplicate-as-new" })).toBe(false);
    expect(canSubmit({ ...base, sourceMode: "copy-in", reopenResolution: "duplicate-as-new" })).toBe(true);
    expect(canSubmit({ ...base, sourceMode: "reference-in-place", reopenResolution: "open-existing" })).toBe(true);
    expect(canSubmit({ ...base, sourceMode: "copy-in", reopenResolution: null })).toBe(false);
  });

  it("the preview simulation skips archived workspaces and puts the reopen first", () => {
    const archived = workspace("old", { state: "archived", managedPath: "/dirty/old" });
    expect(simulateFolderCheck("/dirty/old", "copy-in", [archived]).decision).toBe("blocked");
    const live = workspace("live", { managedPath: "/dirty/live" });
    expect(simulateFolderCheck("/dirty/live", "copy-in", [live]).reopenWorkspaceId).toBe("live");
    expect(simulateFolderCheck("/x/mid-task", "reference-in-place", []).blockedReason).toBe("operation-in-progress");
  });
});

describe("new workspace dialog", () => {
  function renderModal(extra: Partial<Parameters<typeof NewWorkspaceModal>[0]> = {}) {
    const onCreate = vi.fn();
    const props = {
      open: true,
      projects: [workspace("a", { displayName: "Akte A" }), workspace("b", { displayName: "Akte B" })],
      selectedProjectId: "b",
      busy: false,
      modelLabel: "Fable 5",
      modeLabel: "plan",
      effortLabel: "high",
      onCreate,
      onAddProject: vi.fn(),
      onClose: vi.fn(),
      ...extra,
    };
    render(<NewWorkspaceModal {...props} />);
    return { onCreate, props };
  }

  it("with no projects reads Choose a project and cannot create", () => {
    renderModal({ projects: [], selectedProjectId: "" });
    expect(screen.getByText("Choose a project")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("New workspace prompt"), { target: { value: "Frist prüfen" } });
    expect((document.querySelector(".nw-create") as HTMLButtonElement).disabled).toBe(true);
  });

  it("Enter creates in the preselected project and empties the prompt; Shift+Enter does not", () => {
    const { onCreate } = renderModal();
    const prompt = screen.getByLabelText("New workspace prompt") as HTMLTextAreaElement;
    fireEvent.change(prompt, { target: { value: "Frist prüfen " } });
    fireEvent.keyDown(prompt, { key: "Enter", shiftKey: true });
    expect(onCreate).not.toHaveBeenCalled();
    fireEvent.keyDown(prompt, { key: "Enter" });
    expect(onCreate).toHaveBeenCalledWith("b", "Frist prüfen ", false);
    expect(prompt.value).toBe("");
  });

  it("Escape closes the project menu before the dialog", () => {
    const { props } = renderModal();
    fireEvent.click(document.querySelector(".nw-project-trigger")!);
    expect(screen.getByRole("menu", { name: "Projects" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});

describe("starting a run from the new workspace dialog", () => {
  const resp = { runId: "r1", eventChannel: null, run: { threadId: "t1" }, runs: [], uiState: "running" } as never;
  const selections = { harnessId: "claude-code", modelId: "claude-fable-5", runMode: "plan", effort: "high", ultracodeEnabled: false };
  function host(mode: RuntimeMode, outcome: () => Promise<unknown>) {
    const notices: Notice[] = [];
    const h = {
      runtimeMode: mode,
      selections,
      startRun: vi.fn(outcome) as never,
      notify: (n: Notice) => notices.push(n),
      setBusy: vi.fn(),
      onStarted: vi.fn(),
      closeDialog: vi.fn(),
    };
    return { h, notices };
  }

  it.each([
    ["create more ticked keeps the dialog", true, 0],
    ["create more off closes it", false, 1],
  ])("%s", async (_n, createMore, closes) => {
    const { h } = host("ready", async () => ({ kind: "local", resp }));
    await startNewWorkspaceRun(h, "a", "  Frist prüfen ", createMore);
    expect(h.startRun).toHaveBeenCalledWith({ workspaceId: "a", ...selections, promptRef: "Frist prüfen", threadId: null });
    expect(h.onStarted).toHaveBeenCalledWith("a", resp);
    expect(h.closeDialog).toHaveBeenCalledTimes(closes);
    expect(h.setBusy.mock.calls).toEqual([[true], [false]]);
  });

  it.each([
    ["preview mode", "preview", async () => ({ kind: "local", resp }), "Runtime unavailable"],
    ["a remote dispatch", "ready", async () => ({ kind: "remote", dispatched: true }), "Prompt not transmitted"],
    ["a remote not connected", "ready", async () => ({ kind: "remote", dispatched: false }), "Run not sent"],
    ["a failure", "ready", async () => Promise.reject({ kind: "gateBlocked" }), "Workspace not created"],
  ] as const)("%s reports %s and keeps the dialog", async (_n, mode, outcome, title) => {
    const { h, notices } = host(mode, outcome);
    await startNewWorkspaceRun(h, "a", "go", false);
    expect(notices.map((n) => n.title)).toEqual([title]);
    expect(h.closeDialog).not.toHaveBeenCalled();
    expect(h.onStarted).not.toHaveBeenCalled();
  });
});
