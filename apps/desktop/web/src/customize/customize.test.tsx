import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CustomizeCatalogEntryDto, CustomizePackageStateDto } from "../bindings";
import { deferred, installBridge, removeBridge } from "../dialogs/testBridge";
import { compareVersions, filterEntries, indexStates, previewCatalog, previewStates, projectPreviewRow, statusRank } from "./catalog";
import { CustomizeView, type CustomizeViewProps } from "./CustomizeView";

afterEach(() => {
  cleanup();
  removeBridge();
});

const entry = (id: string, section: string, status: string, title: string, extra: Partial<CustomizeCatalogEntryDto> = {}): CustomizeCatalogEntryDto => ({
  ...previewCatalog()[0],
  id,
  section,
  status,
  title,
  subtitle: title,
  summary: `${title} summary`,
  examples: [],
  ...extra,
});

const state = (catalogEntryId: string, availability: string, extra: Partial<CustomizePackageStateDto> = {}): CustomizePackageStateDto => ({
  packageId: `pkg-${catalogEntryId}`,
  catalogEntryId,
  installedVersion: "1.0.0",
  rollbackVersion: null,
  installedVia: "seed",
  reviewPacketId: null,
  updateOffer: null,
  updateOffers: [],
  skippedVersions: [],
  orgPolicy: null,
  availability,
  availabilityDetail: `${availability} detail`,
  ...extra,
});

describe("filtering and ordering the catalog", () => {
  const packs = [
    entry("p1", "packs", "available", "Zeta pack"),
    entry("p2", "packs", "available", "Alpha pack"),
    entry("p3", "packs", "coming-later", "Mid pack"),
    entry("p4", "packs", "available", "Beta pack"),
    entry("s1", "skills", "built-in", "A skill"),
  ];
  const states = indexStates([state("p2", "installed"), state("p4", "installed"), state("p3", "blocked"), state("p1", "update-available")]);
  const ids = (filter: Partial<Parameters<typeof filterEntries>[2]>) =>
    filterEntries(packs, states, { section: "packs", status: "all", search: "", sort: "recommended", ...filter }).map((e) => e.id);

  it.each([
    ["recommended keeps catalog order", {}, ["p1", "p2", "p3", "p4"]],
    ["name orders by title", { sort: "name" }, ["p2", "p4", "p3", "p1"]],
    ["status orders by effective rank, equals in catalog order", { sort: "status" }, ["p1", "p2", "p4", "p3"]],
    ["a blocked filter finds the entry whose installed state is blocked", { status: "blocked" }, ["p3"]],
    ["a search of blanks shows the whole section", { search: "   " }, ["p1", "p2", "p3", "p4"]],
    ["search is lower-cased over the title", { search: "ALPHA" }, ["p2"]],
    ["search reads the catalog status, not the effective one", { search: "blocked" }, []],
    ["search finds the catalog status", { search: "coming-later" }, ["p3"]],
  ] as const)("%s", (_n, filter, expected) => {
    expect(ids(filter as never)).toEqual(expected);
  });

  it("the later of two states for one entry wins", () => {
    const byEntry = indexStates([state("p1", "installed"), state("p1", "blocked")]);
    expect(byEntry.get("p1")?.availability).toBe("blocked");
  });

  it("unknown statuses sort after every known one", () => {
    expect(statusRank("update-available")).toBe(0);
    expect(statusRank("coming-later")).toBe(6);
    expect(statusRank("retired")).toBe(7);
  });
});

describe("preview availability", () => {
  it("projects the four sample rows as the samples read", () => {
    const rows = previewStates({});
    expect(rows.map((r) => [r.availability, r.updateOffer])).toEqual([
      ["installed", null],
      ["update-available", "1.1.0"],
      ["installed", null],
      ["blocked", null],
    ]);
    expect(rows[3].availabilityDetail).toBe("Your organization approves exactly 1.1.0; this workspace has 1.0.0. Reconciling stages a Review packet.");
    expect(rows[1].availabilityDetail).toBe("Update available: 1.1.0. Updating stages a Review packet before anything changes.");
    expect(rows.every((r) => r.installedVia === "browser-preview-sample" && r.reviewPacketId === null)).toBe(true);
  });

  it("a skip recorded in the view removes the offer", () => {
    const rows = previewStates({ "vandrel-transcript-to-stories": ["1.1.0"] });
    expect(rows[1].availability).toBe("installed");
    expect(rows[1].skippedVersions).toEqual(["1.1.0"]);
  });

  const row = { packageId: "p", catalogEntryId: "c", installedVersion: "1.0.0", rollbackVersion: null, updateOffers: [] as string[], skippedVersions: [] as string[], orgPolicy: null };
  it.each([
    ["a blocked policy with its reason", { orgPolicy: { policy: "blocked", pinnedVersion: null, reason: "Not for litigation." } }, "blocked", "Not for litigation."],
    ["a blocked policy without reason", { orgPolicy: { policy: "blocked", pinnedVersion: null, reason: null } }, "blocked", "Blocked by your organization's Workflow Library."],
    [
      "a pin without version",
      { orgPolicy: { policy: "pinned", pinnedVersion: null, reason: null } },
      "blocked",
      "Your organization approves this by exact version, but no version is set. Ask an admin to complete the approval.",
    ],
    ["the highest offer, numerically", { updateOffers: ["1.9.0", "1.10.0", "1.0.0"] }, "update-available", "Update available: 1.10.0. Updating stages a Review packet before anything changes."],
    ["a pin at the installed version keeps only the pinned offer", { updateOffers: ["2.0.0"], orgPolicy: { policy: "pinned", pinnedVersion: "1.0.0", reason: null } }, "installed", "Installed 1.0.0 in this workspace."],
  ] as const)("%s", (_n, change, availability, detail) => {
    const projected = projectPreviewRow({ ...row, ...(change as object) } as never);
    expect([projected.availability, projected.availabilityDetail]).toEqual([availability, detail]);
  });

  it.each([
    ["1.10.0", "1.9.0", 1],
    ["1.0", "1.0.0", -1],
    ["1.0.0-rc", "1.0.0", 1],
  ])("version order of %s against %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

function renderView(props: Partial<CustomizeViewProps> = {}) {
  const full: CustomizeViewProps = {
    workspaceId: "akte-7",
    runtimePreview: false,
    onOpenWorkspaces: vi.fn(),
    onRunVandrel: vi.fn(async () => {}),
    onStagePackage: vi.fn(async () => {}),
    ...props,
  };
  return { ...render(<CustomizeView {...full} />), props: full };
}

const backendCatalog = [
  entry("skill.a", "skills", "built-in", "Skill A"),
  entry("pack.a", "packs", "available", "Pack A", { canonicalRef: { refType: "workspace_package", fields: [{ key: "package_id", value: "pkg-a" }] } }),
  entry("pack.b", "packs", "available", "Pack B"),
];

describe("the Customize view against the commands", () => {
  it("lists the section, shows the installed state, and a skip replaces that state", async () => {
    const offered = state("pack.a", "update-available", { packageId: "pkg-a", updateOffer: "1.1.0", updateOffers: ["1.1.0"] });
    const calls = installBridge({
      customize_catalog_list: () => ({ entries: backendCatalog, uiState: "success" }),
      customize_catalog_get: (args) => ({ entry: backendCatalog.find((e) => e.id === (args.req as { id: string }).id), uiState: "success" }),
      customize_installed_state_list: () => ({ states: [offered], uiState: "success" }),
      package_update_skip: () => ({ state: { ...offered, availability: "installed", updateOffer: null, skippedVersions: ["1.1.0"], availabilityDetail: "Installed 1.0.0 in this workspace." }, uiState: "success" }),
    });
    renderView();
    await waitFor(() => expect(screen.getByText("1 shown")).toBeTruthy());
    fireEvent.click(screen.getByText("Packs"));
    await waitFor(() => expect(screen.getByText("2 shown")).toBeTruthy());
    const detail = screen.getByLabelText("Capability detail");
    await waitFor(() => expect(within(detail).getByText("In this workspace")).toBeTruthy());
    expect(within(detail).getByText("Update available", { selector: ".customize-status" })).toBeTruthy();
    fireEvent.click(within(detail).getByText("Skip 1.1.0"));
    await waitFor(() => expect(within(detail).getByText("Installed 1.0.0 in this workspace.")).toBeTruthy());
    expect(within(detail).getByText("1.1.0", { selector: "dd" })).toBeTruthy();
    expect(within(detail).queryByText(/^Skip /)).toBeNull();
    expect(calls.find((c) => c.cmd === "package_update_skip")?.args).toEqual({ req: { workspaceId: "akte-7", packageId: "pkg-a", version: "1.1.0" } });
    expect(calls[0]).toEqual({ cmd: "customize_catalog_list", args: { req: { workspaceId: "akte-7", section: null } } });
  });

  it("a failing catalog shows the box, the source note and the empty line", async () => {
    installBridge({
      customize_catalog_list: () => {
        throw { kind: "internal", message: "catalog index unreadable" };
      },
      customize_installed_state_list: () => ({ states: [], uiState: "idle" }),
    });
    renderView();
    await waitFor(() => expect(screen.getByText("Catalog could not load")).toBeTruthy());
    expect(screen.getByText('{"kind":"internal","message":"catalog index unreadable"}')).toBeTruthy();
    expect(screen.getByText("Catalog unavailable")).toBeTruthy();
    expect(screen.getByText("No capabilities match this view.")).toBeTruthy();
  });

  it("drops a catalog answer that arrives after the project changed", async () => {
    const first = deferred<unknown>();
    let n = 0;
    installBridge({
      customize_catalog_list: () => (n++ === 0 ? first.promise : { entries: [entry("skill.new", "skills", "built-in", "New project skill")], uiState: "success" }),
      customize_catalog_get: () => Promise.reject({ kind: "notFound" }),
      customize_installed_state_list: () => ({ states: [], uiState: "idle" }),
    });
    const { rerender, props } = renderView({ workspaceId: "a" });
    rerender(<CustomizeView {...props} workspaceId="b" />);
    await waitFor(() => expect(screen.getByText("New project skill", { selector: "strong" })).toBeTruthy());
    await act(async () => first.resolve({ entries: [entry("skill.old", "skills", "built-in", "Old project skill")], uiState: "success" }));
    expect(screen.queryByText("Old project skill")).toBeNull();
  });

  it("a section change resets the status filter and selects the first entry", async () => {
    renderView({ runtimePreview: true });
    fireEvent.click(screen.getByText("Packs"));
    fireEvent.change(screen.getByLabelText("Status"), { target: { value: "blocked" } });
    expect(screen.getByText("1 shown")).toBeTruthy();
    expect(within(screen.getByLabelText("Capability detail")).getByText("PM teamwork starter")).toBeTruthy();
    fireEvent.click(screen.getByText("Skills"));
    expect((screen.getByLabelText("Status") as HTMLSelectElement).value).toBe("all");
    expect(within(screen.getByLabelText("Capability detail")).getByText("Grounded story extraction")).toBeTruthy();
  });

  it("disables every action while one runs and shows a failure's message", async () => {
    const held = deferred<void>();
    const onStagePackage = vi.fn(() => held.promise);
    renderView({ runtimePreview: true, onStagePackage });
    fireEvent.click(screen.getByText("Packs"));
    fireEvent.click(screen.getByText("Review update"));
    expect(onStagePackage).toHaveBeenCalledWith(expect.objectContaining({ id: "pack.concierge-shared.bundle.v1" }), "update");
    expect(screen.getByText("Staging")).toBeTruthy();
    for (const name of ["Review install", "Review rollback"]) expect((screen.getByText(name) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => held.reject(new Error("The local runtime is not ready.")));
    expect(screen.getByText("The local runtime is not ready.")).toBeTruthy();
    expect((screen.getByText("Review install") as HTMLButtonElement).disabled).toBe(false);
  });

  it("without a project the actions are off and the note asks for one; a preview skip re-projects", () => {
    const { unmount } = renderView({ runtimePreview: true, workspaceId: null });
    fireEvent.click(screen.getByText("Vandrels"));
    expect((screen.getByText("Run") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Choose a workspace to stage governed actions.")).toBeTruthy();
    expect(screen.getByText("Preview scope")).toBeTruthy();
    unmount();
    renderView({ runtimePreview: true });
    fireEvent.click(screen.getByText("Vandrels"));
    fireEvent.click(screen.getByText("Skip 1.1.0"));
    expect(screen.getByText("Installed 1.0.0 in this workspace.")).toBeTruthy();
    expect(screen.getByText("1.1.0", { selector: "dd" })).toBeTruthy();
  });
});
