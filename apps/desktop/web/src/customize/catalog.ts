// The Customize catalog's rules without the view: sections, the status vocabulary, filtering and
// ordering, the preview sample catalog with its installed rows, and the preview availability.

import type { CustomizeCatalogEntryDto, CustomizePackageStateDto } from "../bindings";

export type SectionId = "skills" | "vandrels" | "connectors" | "packs";

export const SECTIONS: readonly { id: SectionId; label: string; detail: string }[] = [
  { id: "skills", label: "Skills", detail: "Reusable ability blocks" },
  { id: "vandrels", label: "Vandrels", detail: "Guided outcomes" },
  { id: "connectors", label: "Connectors", detail: "Governed access surfaces" },
  { id: "packs", label: "Packs", detail: "Capability bundles" },
];

export const BOUNDARY_NOTES: Record<SectionId, string> = {
  vandrels: "Vandrels run as version-pinned workflows and stage Review packets before any Apply.",
  connectors: "Connector setup is not active in this preview.",
  packs: "Packs add capabilities only. Lifecycle changes stage Review packets.",
  skills: "Skills are reusable ability blocks, not standalone outcomes.",
};

const STATUSES: readonly { id: string; label: string }[] = [
  { id: "update-available", label: "Update available" },
  { id: "installed", label: "Installed" },
  { id: "blocked", label: "Blocked" },
  { id: "built-in", label: "Built-in" },
  { id: "available", label: "Available" },
  { id: "preview", label: "Preview" },
  { id: "coming-later", label: "Coming later" },
];

// The status filter's options, in the order of the select.
export const STATUS_FILTERS: readonly { value: string; label: string }[] = [
  { value: "all", label: "All" },
  ...["installed", "update-available", "blocked", "built-in", "available", "preview", "coming-later"].map((id) => ({
    value: id,
    label: statusLabel(id),
  })),
];

export type SortOrder = "recommended" | "status" | "name";
export const SORT_ORDERS: readonly { value: SortOrder; label: string }[] = [
  { value: "recommended", label: "Recommended" },
  { value: "status", label: "Status" },
  { value: "name", label: "Name" },
];

export function statusLabel(status: string): string {
  return STATUSES.find((s) => s.id === status)?.label ?? status;
}

export function statusRank(status: string): number {
  const i = STATUSES.findIndex((s) => s.id === status);
  return i === -1 ? STATUSES.length : i;
}

// States by catalog entry; of two for one entry the later wins.
export function indexStates(states: readonly CustomizePackageStateDto[]): Map<string, CustomizePackageStateDto> {
  const byEntry = new Map<string, CustomizePackageStateDto>();
  for (const state of states) byEntry.set(state.catalogEntryId, state);
  return byEntry;
}

export function effectiveStatus(entry: CustomizeCatalogEntryDto, states: Map<string, CustomizePackageStateDto>): string {
  return states.get(entry.id)?.availability ?? entry.status;
}

// The text a search looks through; it reads the entry's own status, not the effective one.
function searchText(e: CustomizeCatalogEntryDto): string {
  return [e.title, e.subtitle, e.publisher, e.sourceLabel, e.primarySurface, e.status, e.summary, ...e.badges, ...e.capabilities, ...e.related, ...e.examples]
    .join(" ")
    .toLowerCase();
}

export type CatalogFilter = { section: string; status: string; search: string; sort: SortOrder };

export function filterEntries(
  entries: readonly CustomizeCatalogEntryDto[],
  states: Map<string, CustomizePackageStateDto>,
  filter: CatalogFilter,
): CustomizeCatalogEntryDto[] {
  const needle = filter.search.trim().toLowerCase();
  const kept = entries.filter(
    (e) =>
      e.section === filter.section &&
      (filter.status === "all" || effectiveStatus(e, states) === filter.status) &&
      (needle === "" || searchText(e).includes(needle)),
  );
  if (filter.sort === "name") return kept.sort((a, b) => a.title.localeCompare(b.title));
  // Array.prototype.sort is stable, so equal ranks keep catalog order.
  if (filter.sort === "status") return kept.sort((a, b) => statusRank(effectiveStatus(a, states)) - statusRank(effectiveStatus(b, states)));
  return kept;
}

// A command error or any other failure as the text the view shows.
export function catalogErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object") return JSON.stringify(error);
  return "The local Customize catalog is not available.";
}

export function refField(entry: CustomizeCatalogEntryDto, key: string): string | undefined {
  return entry.canonicalRef.fields.find((f) => f.key === key)?.value;
}

// Preview sample data ---------------------------------------------------------------------------

function previewEntry(id: string, section: SectionId, status: string, title: string, summary: string, refType: string, packageId?: string): CustomizeCatalogEntryDto {
  return {
    id,
    kind: section.slice(0, -1),
    section,
    title,
    subtitle: `${title} (preview sample)`,
    publisher: "vandrelsapp",
    status,
    summary,
    examples: ["Preview data is active; the native app reads the local catalog."],
    capabilities: [],
    related: [],
    channel: "preview",
    sourceLabel: "Preview sample",
    primarySurface: "Customize",
    badges: [],
    canonicalRef: { refType, fields: packageId ? [{ key: "package_id", value: packageId }] : [] },
    provenance: { source: "browser-preview sample", decisions: ["D20", "D88"] },
    guards: [],
  };
}

export function previewCatalog(): CustomizeCatalogEntryDto[] {
  return [
    previewEntry("skill.grounded-story-extraction.v1", "skills", "built-in", "Grounded story extraction", "Turns transcript evidence into grounded user stories.", "skill"),
    previewEntry(
      "vandrel.transcript-to-user-stories.v1",
      "vandrels",
      "built-in",
      "Transcript to user stories",
      "Version-pinned workflow from interview transcript to stories.",
      "vandrel_registry_ref",
    ),
    previewEntry("connector.calendar-preview.local", "connectors", "preview", "Calendar proposals", "Preview descriptor for review-gated calendar suggestions.", "connector_descriptor"),
    previewEntry(
      "pack.concierge-shared.bundle.v1",
      "packs",
      "available",
      "Concierge deadline cockpit",
      "Shared pack bundling deadline-focused capabilities.",
      "workspace_package",
      "pack.concierge.deadline-cockpit",
    ),
    previewEntry(
      "pack.pm-teamwork.bundle.v1",
      "packs",
      "available",
      "PM teamwork starter",
      "Org-approved starter pack for project teamwork.",
      "workspace_package",
      "pack.pm-teamwork.starter",
    ),
  ];
}

type PreviewRow = Omit<CustomizePackageStateDto, "availability" | "availabilityDetail" | "updateOffer" | "installedVia" | "reviewPacketId">;

function previewRows(): PreviewRow[] {
  const row = (packageId: string, catalogEntryId: string, rollbackVersion: string | null, updateOffers: string[], skippedVersions: string[]): PreviewRow => ({
    packageId,
    catalogEntryId,
    installedVersion: "1.0.0",
    rollbackVersion,
    updateOffers,
    skippedVersions,
    orgPolicy: null,
  });
  return [
    row("skill-grounded-story-extraction", "skill.grounded-story-extraction.v1", null, [], []),
    row("vandrel-transcript-to-stories", "vandrel.transcript-to-user-stories.v1", "0.9.0", ["1.1.0"], []),
    row("pack.concierge.deadline-cockpit", "pack.concierge-shared.bundle.v1", "0.9.2", ["1.0.1"], ["1.0.1"]),
    {
      ...row("pack.pm-teamwork.starter", "pack.pm-teamwork.bundle.v1", null, ["1.1.0"], []),
      orgPolicy: { policy: "pinned", pinnedVersion: "1.1.0", reason: "Your organization approves exactly 1.1.0 of this pack." },
    },
  ];
}

// Numeric part by part when both are all digits, else as plain texts.
export function compareVersions(a: string, b: string): number {
  const pa = a.split(".");
  const pb = b.split(".");
  if (![...pa, ...pb].every((p) => /^\d+$/.test(p))) return a < b ? -1 : a > b ? 1 : 0;
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const d = Number(pa[i]) - Number(pb[i]);
    if (d !== 0) return d;
  }
  return pa.length - pb.length;
}

export function projectPreviewRow(row: PreviewRow): CustomizePackageStateDto {
  const base = { ...row, installedVia: "browser-preview-sample", reviewPacketId: null, updateOffer: null as string | null };
  const policy = row.orgPolicy;
  const pinned = policy?.policy === "pinned" ? policy : null;
  if (policy?.policy === "blocked") return { ...base, availability: "blocked", availabilityDetail: policy.reason ?? "Blocked by your organization's Workflow Library." };
  if (pinned && !pinned.pinnedVersion)
    return {
      ...base,
      availability: "blocked",
      availabilityDetail: "Your organization approves this by exact version, but no version is set. Ask an admin to complete the approval.",
    };
  if (pinned?.pinnedVersion && pinned.pinnedVersion !== row.installedVersion)
    return {
      ...base,
      availability: "blocked",
      availabilityDetail: `Your organization approves exactly ${pinned.pinnedVersion}; this workspace has ${row.installedVersion}. Reconciling stages a Review packet.`,
    };
  const offers = row.updateOffers
    .filter((v) => v !== row.installedVersion && !row.skippedVersions.includes(v))
    .filter((v) => !pinned || v === pinned.pinnedVersion)
    .sort(compareVersions);
  const best = offers.at(-1);
  if (best !== undefined)
    return { ...base, availability: "update-available", availabilityDetail: `Update available: ${best}. Updating stages a Review packet before anything changes.`, updateOffer: best };
  return { ...base, availability: "installed", availabilityDetail: `Installed ${row.installedVersion} in this workspace.` };
}

// The preview rows with the skips recorded in this view appended, projected.
export function previewStates(skips: Readonly<Record<string, readonly string[]>>): CustomizePackageStateDto[] {
  return previewRows().map((row) =>
    projectPreviewRow({ ...row, skippedVersions: [...row.skippedVersions, ...(Object.hasOwn(skips, row.packageId) ? skips[row.packageId] : [])] }),
  );
}

export function organizationText(state: CustomizePackageStateDto): string | null {
  const policy = state.orgPolicy;
  if (!policy) return null;
  if (policy.policy === "pinned") return `Approved exactly at ${policy.pinnedVersion ?? state.installedVersion}`;
  if (policy.policy === "blocked") return "Not in the approved Workflow Library";
  return "Approved";
}
