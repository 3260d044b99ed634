import { useEffect, useMemo, useState } from "react";
import { commands, type CustomizeCatalogEntryDto, type CustomizePackageStateDto } from "../bindings";
import {
  BOUNDARY_NOTES,
  catalogErrorText,
  effectiveStatus,
  filterEntries,
  indexStates,
  organizationText,
  previewCatalog,
  previewStates,
  SECTIONS,
  SORT_ORDERS,
  STATUS_FILTERS,
  statusLabel,
  type SectionId,
  type SortOrder,
} from "./catalog";
import "./customize.css";

export type PackageAction = "install" | "update" | "rollback";

export type CustomizeViewProps = {
  workspaceId: string | null;
  runtimePreview: boolean;
  onOpenWorkspaces: () => void;
  // Both resolve when the shell has staged the Review packet and throw (an Error or the command
  // error) when it refused or failed.
  onRunVandrel: (entry: CustomizeCatalogEntryDto) => Promise<void>;
  onStagePackage: (entry: CustomizeCatalogEntryDto, action: PackageAction) => Promise<void>;
};

type LoadState = "loading" | "ready" | "error";

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : catalogErrorText(error);
}

function StatusChip({ status }: { status: string }) {
  return <span className={`customize-status ${status}`}>{statusLabel(status)}</span>;
}

function Chips({ title, items }: { title: string; items: readonly string[] }) {
  if (items.length === 0) return null;
  return (
    <div className="customize-chips">
      <h4>{title}</h4>
      <ul>
        {items.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
    </div>
  );
}

export function CustomizeView({ workspaceId, runtimePreview, onOpenWorkspaces, onRunVandrel, onStagePackage }: CustomizeViewProps) {
  const [section, setSection] = useState<SectionId>("skills");
  const [search, setSearch] = useState("");
  const [statusFilter, setStatusFilter] = useState("all");
  const [sort, setSort] = useState<SortOrder>("recommended");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [entries, setEntries] = useState<CustomizeCatalogEntryDto[]>([]);
  const [load, setLoad] = useState<{ state: LoadState; error: string }>({ state: "loading", error: "" });
  const [states, setStates] = useState<CustomizePackageStateDto[]>([]);
  const [previewSkips, setPreviewSkips] = useState<Record<string, string[]>>({});
  const [detail, setDetail] = useState<CustomizeCatalogEntryDto | null>(null);
  const [action, setAction] = useState<{ key: string | null; error: string }>({ key: null, error: "" });
  const [skip, setSkip] = useState<{ packageId: string | null; error: string; errorFor: string | null }>({ packageId: null, error: "", errorFor: null });

  useEffect(() => {
    let current = true;
    if (runtimePreview) {
      setEntries(previewCatalog());
      setLoad({ state: "ready", error: "" });
      return;
    }
    setLoad({ state: "loading", error: "" });
    commands.customizeCatalogList({ workspaceId, section: null }).then(
      (result) => {
        if (!current) return;
        if (result.status === "ok") {
          setEntries(result.data.entries);
          setLoad({ state: "ready", error: "" });
        } else {
          setEntries([]);
          setLoad({ state: "error", error: catalogErrorText(result.error) });
        }
      },
      (error: unknown) => {
        if (!current) return;
        setEntries([]);
        setLoad({ state: "error", error: failureText(error) });
      },
    );
    return () => {
      current = false;
    };
  }, [workspaceId, runtimePreview]);

  useEffect(() => {
    let current = true;
    if (!workspaceId) {
      setStates([]);
      return;
    }
    if (runtimePreview) {
      setStates(previewStates(previewSkips));
      return;
    }
    commands.customizeInstalledStateList({ workspaceId }).then(
      (result) => {
        if (current) setStates(result.status === "ok" ? result.data.states : []);
      },
      () => {
        if (current) setStates([]);
      },
    );
    return () => {
      current = false;
    };
  }, [workspaceId, runtimePreview, previewSkips]);

  const byEntry = useMemo(() => indexStates(states), [states]);
  const filtered = useMemo(() => filterEntries(entries, byEntry, { section, status: statusFilter, search, sort }), [entries, byEntry, section, statusFilter, search, sort]);
  const shown = filtered.find((e) => e.id === selectedId) ?? filtered[0] ?? null;

  useEffect(() => {
    if (!shown) {
      if (selectedId !== null) setSelectedId(null);
      setDetail(null);
    } else if (shown.id !== selectedId) {
      setSelectedId(shown.id);
    }
  }, [shown, selectedId]);

  const shownId = shown?.id ?? null;
  useEffect(() => {
    if (!shownId || runtimePreview) return;
    let current = true;
    commands.customizeCatalogGet({ id: shownId }).then(
      (result) => {
        if (current && result.status === "ok") setDetail(result.data.entry);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [shownId, runtimePreview]);

  const chooseSection = (id: SectionId) => {
    setSection(id);
    setStatusFilter("all");
  };

  const runAction = async (key: string, work: () => Promise<void>) => {
    setAction({ key, error: "" });
    try {
      await work();
      setAction({ key: null, error: "" });
    } catch (error) {
      setAction({ key: null, error: failureText(error) });
    }
  };

  const skipUpdate = async (state: CustomizePackageStateDto, version: string) => {
    if (runtimePreview) {
      setPreviewSkips((skips) => ({ ...skips, [state.packageId]: [...(skips[state.packageId] ?? []), version] }));
      return;
    }
    if (!workspaceId) {
      setSkip({ packageId: null, error: "Choose a workspace before skipping an update.", errorFor: state.packageId });
      return;
    }
    setSkip({ packageId: state.packageId, error: "", errorFor: null });
    try {
      const result = await commands.packageUpdateSkip({ workspaceId, packageId: state.packageId, version });
      if (result.status === "error") {
        setSkip({ packageId: null, error: catalogErrorText(result.error), errorFor: state.packageId });
        return;
      }
      const answered = result.data.state;
      setStates((list) => list.map((s) => (s.packageId === answered.packageId ? answered : s)));
      setSkip({ packageId: null, error: "", errorFor: null });
    } catch (error) {
      setSkip({ packageId: null, error: failureText(error), errorFor: state.packageId });
    }
  };

  const sectionInfo = SECTIONS.find((s) => s.id === section)!;
  const entry = shown && detail && detail.id === shown.id ? detail : shown;
  const installed = entry ? byEntry.get(entry.id) : undefined;
  const actionsDisabled = !workspaceId || action.key !== null;
  const sourceNote = load.state === "loading" ? "Loading local catalog" : load.state === "error" ? "Catalog unavailable" : "From local catalog projection";

  return (
    <section className="customize-view">
      <header className="customize-header">
        <div>
          <p className="customize-eyebrow">Customize</p>
          <h1>Workspace capabilities</h1>
        </div>
        <span className="customize-scope" aria-live="polite">
          {workspaceId ? "Workspace scoped" : "Preview scope"}
        </span>
        <button type="button" className="button" onClick={onOpenWorkspaces}>
          Workspaces
        </button>
      </header>
      <div className="customize-body" aria-label="Customize capabilities">
        <nav className="customize-sections" aria-label="Customize sections">
          {SECTIONS.map((s) => (
            <button key={s.id} type="button" className={s.id === section ? "customize-section on" : "customize-section"} onClick={() => chooseSection(s.id)}>
              <strong>{s.label}</strong>
              <span>{s.detail}</span>
            </button>
          ))}
        </nav>
        <div className="customize-list" aria-label={`${sectionInfo.label} list`}>
          <div className="customize-tools">
            <input
              type="search"
              aria-label={`Search ${sectionInfo.label}`}
              placeholder={`Search ${sectionInfo.label.toLowerCase()}`}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <label>
              <span>Status</span>
              <select value={statusFilter} onChange={(e) => setStatusFilter(e.target.value)}>
                {STATUS_FILTERS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>Sort</span>
              <select value={sort} onChange={(e) => setSort(e.target.value as SortOrder)}>
                {SORT_ORDERS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <p className="customize-count">
            <span>{filtered.length} shown</span> <span className="customize-source">{sourceNote}</span>
          </p>
          {load.state === "error" && (
            <div className="customize-box" role="status">
              <strong>Catalog could not load</strong>
              <span>{load.error}</span>
            </div>
          )}
          {load.state === "loading" && <p className="customize-box">Loading local catalog.</p>}
          {load.state !== "loading" && filtered.length === 0 && <p className="customize-box">No capabilities match this view.</p>}
          {filtered.map((e) => (
            <button key={e.id} type="button" className={e.id === shown?.id ? "customize-card on" : "customize-card"} onClick={() => setSelectedId(e.id)}>
              <StatusChip status={effectiveStatus(e, byEntry)} />
              <strong>{e.title}</strong>
              <span>{e.summary}</span>
              <small>{e.subtitle}</small>
            </button>
          ))}
        </div>
        <aside className="customize-detail" aria-label="Capability detail">
          {!entry ? (
            <p>Select a capability to inspect it.</p>
          ) : (
            <>
              <div className="customize-detail-head">
                <StatusChip status={effectiveStatus(entry, byEntry)} />
                <h2>{entry.title}</h2>
                <p>{entry.summary}</p>
              </div>
              {installed && (
                <div className="customize-installed">
                  <h3>In this workspace</h3>
                  <dl>
                    <dt>Installed</dt>
                    <dd>{installed.installedVersion}</dd>
                    {installed.updateOffer && (
                      <>
                        <dt>Update offer</dt>
                        <dd>{installed.updateOffer}</dd>
                      </>
                    )}
                    {installed.rollbackVersion && (
                      <>
                        <dt>Rollback target</dt>
                        <dd>{installed.rollbackVersion}</dd>
                      </>
                    )}
                    {installed.skippedVersions.length > 0 && (
                      <>
                        <dt>Skipped</dt>
                        <dd>{installed.skippedVersions.join(", ")}</dd>
                      </>
                    )}
                    {installed.orgPolicy && (
                      <>
                        <dt>Organization</dt>
                        <dd>{organizationText(installed)}</dd>
                      </>
                    )}
                  </dl>
                  <p>{installed.availabilityDetail}</p>
                  {installed.updateOffer && (
                    <div className="customize-skip">
                      <button
                        type="button"
                        className="button secondary"
                        disabled={skip.packageId === installed.packageId}
                        onClick={() => void skipUpdate(installed, installed.updateOffer!)}
                      >
                        {skip.packageId === installed.packageId ? "Recording" : `Skip ${installed.updateOffer}`}
                      </button>
                      {skip.errorFor === installed.packageId && skip.error && <span className="customize-error">{skip.error}</span>}
                    </div>
                  )}
                </div>
              )}
              <dl className="customize-facts">
                <dt>Source</dt>
                <dd>{entry.sourceLabel}</dd>
                <dt>Type</dt>
                <dd>{sectionInfo.label}</dd>
              </dl>
              <Chips title="Examples" items={entry.examples} />
              <Chips title="Capabilities" items={entry.capabilities} />
              <Chips title="Related" items={entry.related} />
              <p className="customize-boundary">{BOUNDARY_NOTES[section]}</p>
              <div className="customize-actions">
                {section === "vandrels" && (
                  <button type="button" className="button primary" disabled={actionsDisabled} onClick={() => void runAction(`run:${entry.id}`, () => onRunVandrel(entry))}>
                    {action.key === `run:${entry.id}` ? "Running" : "Run"}
                  </button>
                )}
                {section === "packs" &&
                  (
                    [
                      ["install", "Review install"],
                      ["update", "Review update"],
                      ["rollback", "Review rollback"],
                    ] as const
                  ).map(([name, label]) => (
                    <button
                      key={name}
                      type="button"
                      className="button secondary"
                      disabled={actionsDisabled}
                      onClick={() => void runAction(`${name}:${entry.id}`, () => onStagePackage(entry, name))}
                    >
                      {action.key === `${name}:${entry.id}` ? "Staging" : label}
                    </button>
                  ))}
                {section === "connectors" && (
                  <button type="button" className="button secondary" disabled>
                    Setup gates later
                  </button>
                )}
                {section === "skills" && (
                  <button type="button" className="button secondary" disabled>
                    Inspect only
                  </button>
                )}
              </div>
              {!workspaceId && <p className="customize-note">Choose a workspace to stage governed actions.</p>}
              {action.error && <p className="customize-error">{action.error}</p>}
            </>
          )}
        </aside>
      </div>
    </section>
  );
}
