import { useEffect, useRef, useState, type ReactNode } from "react";
import { EFFORT_LEVELS, MODELS } from "../choices";
import { SelectField } from "../SelectField";
import type { ChatSettings } from "../storage";
import { DeveloperModeSection, LocalNetworkPanel } from "./DeveloperModeSection";
import { HarnessesSection } from "./HarnessesSection";
import { ActionButton, EmptyCard, Icon, InfoRow, InlineValue, PanelTitle, ReadOnlySwitch, SelectRow, StatusChip, SwitchRow } from "./rows";
import {
  collapseToolDetailsPatch,
  defaultModelText,
  effectiveSection,
  fastModePatch,
  planModePatch,
  POLICIES,
  REPO_SECTIONS,
  REPOSITORY_OPTIONS,
  sectionLabel,
  userNavGroups,
  type RepoSection,
  type Scope,
  type SettingsPatch,
} from "./settingsModel";
import "./settings.css";

export type SettingsViewProps = {
  settings: ChatSettings;
  section: string;
  developerModeActionLog: string;
  onSelectSection: (id: string) => void;
  onBack: () => void;
  onSettingChange: (patch: SettingsPatch) => void;
  onDeveloperModeAction: (text: string) => void;
  onOpenSettingsToml: (scope: Scope, fileName: "settings.toml" | "settings.local.toml") => void;
  // The gateway client's remote environments card, shown inside Developer Mode.
  remoteEnvironments?: ReactNode;
};

type Change = (patch: SettingsPatch) => void;

function GeneralSection({ settings, onChange }: { settings: ChatSettings; onChange: Change }) {
  return (
    <>
      <PanelTitle title="General" />
      <SelectRow
        icon="General"
        title="Send messages with"
        detail="Choose which key combination sends a task. Shift Enter still adds a new line."
        options={[
          { value: "enter", label: "Enter" },
          { value: "cmd-enter", label: "⌘ Enter" },
        ]}
        value={settings.sendMessagesWith}
        onChange={(v) => onChange({ sendMessagesWith: v as ChatSettings["sendMessagesWith"] })}
      />
      <InfoRow icon="Models" title="Default model" detail={defaultModelText(settings.defaultModelId)} control={<InlineValue>Change in Models</InlineValue>} />
      <SwitchRow
        icon="General"
        title="Completion notice"
        detail="Notify when the agent finishes work in this workspace."
        checked={settings.desktopNotifications}
        onChange={(on) => onChange({ desktopNotifications: on })}
      />
      <SwitchRow
        icon="Privacy"
        title="Long inputs as attachments"
        detail="Attach pasted text over 5,000 characters instead of sending it inline."
        checked={settings.autoConvertLongText}
        onChange={(on) => onChange({ autoConvertLongText: on })}
      />
      <SwitchRow
        icon="General"
        title="Always show context usage"
        detail="Show context usage before the warning threshold is reached."
        checked={settings.alwaysShowContextUsage}
        onChange={(on) => onChange({ alwaysShowContextUsage: on })}
      />
      <SwitchRow
        icon="Harnesses"
        title="Keep device awake while agents run"
        detail="Prevent sleep while active work is running; stops below low battery."
        checked={settings.caffeinateAgents}
        onChange={(on) => onChange({ caffeinateAgents: on })}
      />
      <SwitchRow
        icon="General"
        title="Collapse tool details by default"
        detail="Keep tool rows compact until expanded."
        checked={!settings.dontCollapseToolCalls}
        onChange={(on) => onChange(collapseToolDetailsPatch(on))}
      />
      <SwitchRow
        icon="DeveloperMode"
        title="Developer Mode"
        detail={
          settings.developerModeEnabled
            ? "On · advanced tools are visible in the dedicated Developer Mode section."
            : "Off · advanced tools stay hidden unless you explicitly enable them."
        }
        checked={settings.developerModeEnabled}
        onChange={(on) => onChange({ developerModeEnabled: on })}
      />
    </>
  );
}

function AccountSection({ settings, onChange }: { settings: ChatSettings; onChange: Change }) {
  return (
    <>
      <PanelTitle title="Account" />
      <div className="settings-identity">
        <span className="settings-avatar" aria-hidden="true">
          LK
        </span>
        <div>
          <strong>Lena Krüger</strong>
          <span>lena.krueger@kanzlei-krueger.example</span>
          <small>GitHub · Kanzlei Krüger</small>
        </div>
      </div>
      <InfoRow icon="Account" title="GitHub" detail="Connect GitHub to clone projects, open reviews, and load comments." control={<StatusChip tone="pending">Not connected</StatusChip>} />
      <InfoRow icon="Account" title="Sign out" detail="End the local session on this device." control={<ActionButton>Sign out</ActionButton>} />
      <PanelTitle title="Privacy" />
      <InfoRow
        icon="Privacy"
        title="Local-first workspace data"
        detail="Workspace state, attachments, and preview diagnostics stay on this device by default."
        control={<StatusChip tone="done">Active</StatusChip>}
      />
      <InfoRow
        icon="Models"
        title="Default retention floor"
        detail="Agent runs prefer zero-retention or local-only routes unless a stricter policy applies."
        control={<InlineValue>Zero-retention</InlineValue>}
      />
      <SwitchRow
        icon="Privacy"
        title="Long inputs as attachments"
        detail="Keep long pasted text in the local attachment path."
        checked={settings.autoConvertLongText}
        onChange={(on) => onChange({ autoConvertLongText: on })}
      />
      <SwitchRow
        icon="Privacy"
        title="Restart automatically after updates"
        detail="Restart only after a downloaded update is ready and the app is idle."
        checked={settings.restartOnUpdate}
        onChange={(on) => onChange({ restartOnUpdate: on })}
      />
      <InfoRow
        icon="Connectors"
        title="Diagnostics export"
        detail="Support bundles are local previews until you explicitly choose to share them."
        control={<ActionButton>Unavailable</ActionButton>}
      />
    </>
  );
}

const MODEL_OPTIONS = MODELS.map((m) => ({ value: m.id, label: m.enabled ? m.label : `${m.label} (soon)`, disabled: !m.enabled }));
const EFFORT_OPTIONS = EFFORT_LEVELS.map((e) => ({ value: e.id, label: `Thinking ${e.label.toLowerCase()}` }));

function ModelPair({ title, detail, model, effort, onModel, onEffort }: {
  title: string;
  detail: string;
  model: string;
  effort: string;
  onModel: (v: string) => void;
  onEffort: (v: string) => void;
}) {
  return (
    <InfoRow
      className="settings-row highlighted"
      icon="Models"
      title={title}
      detail={detail}
      control={
        <span className="settings-model-pair">
          <SelectField label={`${title} model`} hideLabel chevron="updown" options={MODEL_OPTIONS} value={model} onChange={onModel} />
          <SelectField label={`${title} thinking effort`} hideLabel chevron="updown" options={EFFORT_OPTIONS} value={effort} onChange={onEffort} />
        </span>
      }
    />
  );
}

const LOCAL_MODELS = [
  { label: "Llama 3.3 70B", provider: "Local", detail: "Local · on this device · no egress" },
  { label: "Mistral Large 3", provider: "Local", detail: "Local · on this device · no egress" },
];

function ModelsSection({ settings, onChange }: { settings: ChatSettings; onChange: Change }) {
  const catalogue = [...MODELS.map((m) => ({ label: m.label, provider: m.provider, detail: m.detail })), ...LOCAL_MODELS];
  return (
    <>
      <PanelTitle title="Models — all available" />
      <ModelPair
        title="Default model"
        detail="Model for new chats"
        model={settings.defaultModelId}
        effort={settings.defaultModelEffort}
        onModel={(v) => onChange({ defaultModelId: v })}
        onEffort={(v) => onChange({ defaultModelEffort: v })}
      />
      <ModelPair
        title="Review model"
        detail="Model for code reviews"
        model={settings.reviewModelId}
        effort={settings.reviewModelEffort}
        onModel={(v) => onChange({ reviewModelId: v })}
        onEffort={(v) => onChange({ reviewModelEffort: v })}
      />
      <SwitchRow icon="Models" title="Default to plan mode" detail="Start new chats in plan mode" checked={settings.defaultToPlanMode} onChange={(on) => onChange(planModePatch(on))} />
      <SwitchRow icon="Models" title="Default to fast mode" detail="Start new chats in fast mode" checked={settings.defaultToFastMode} onChange={(on) => onChange(fastModePatch(on))} />
      <div role="list" aria-label="Model catalogue">
        {catalogue.map((m) => (
          <div role="listitem" key={m.label}>
            <InfoRow
              icon={m.provider === "Local" ? "Privacy" : "Models"}
              title={m.label}
              detail={`${m.provider} · ${m.detail}`}
              control={<ReadOnlySwitch on name={`${m.label} availability`} />}
            />
          </div>
        ))}
      </div>
    </>
  );
}

function EnvironmentSection({ scope }: { scope: Scope }) {
  return (
    <>
      <PanelTitle title="Environment" text="Environment variables used by the app and passed to agents." actions={<ActionButton>+ Add environment variable</ActionButton>} />
      <EmptyCard title="No variables set" text="Add a variable to make it available in this environment." />
      <InfoRow
        icon="Environment"
        title="Env files"
        detail={scope === "User" ? "Load variables from env files scoped to this device." : "Load variables from env files scoped to this project."}
        control={<ActionButton>+ Add env file</ActionButton>}
      />
    </>
  );
}

function GitSection() {
  return (
    <>
      <PanelTitle title="Git" text="Version-control preferences applied to new workspaces." />
      <EmptyCard title="Defaults in effect" text="Workspace version-control behavior uses the local-first defaults. Overrides appear here as they are wired." />
    </>
  );
}

// Appearance and Experimental values live only while their section is shown.
function AppearanceSection() {
  const [theme, setTheme] = useState("dark");
  const [coloredDiffs, setColoredDiffs] = useState(false);
  const [accessible, setAccessible] = useState("default");
  const [ligatures, setLigatures] = useState(true);
  const [markdown, setMarkdown] = useState("default");
  return (
    <>
      <PanelTitle title="Appearance" />
      <SelectRow
        icon="Appearance"
        title="Theme"
        detail="The color theme used across the app."
        options={[
          { value: "dark", label: "Dark" },
          { value: "light", label: "Light" },
          { value: "system", label: "System" },
        ]}
        value={theme}
        onChange={setTheme}
      />
      <SwitchRow
        icon="Appearance"
        title="Colored sidebar diffs"
        detail="Always show line-change colors in the sidebar, even for unselected workspaces."
        checked={coloredDiffs}
        onChange={setColoredDiffs}
      />
      <SelectRow
        icon="Appearance"
        title="Accessible colors"
        detail="Theme optimized for color-vision differences."
        options={[
          { value: "default", label: "Default" },
          { value: "deuteranopia", label: "Deuteranopia" },
          { value: "protanopia", label: "Protanopia" },
        ]}
        value={accessible}
        onChange={setAccessible}
      />
      <SwitchRow icon="Appearance" title="Code ligatures" detail="Use font ligatures in file editors and diffs." checked={ligatures} onChange={setLigatures} />
      <SelectRow
        icon="Appearance"
        title="Markdown style"
        detail="Rendering style for markdown files."
        options={[
          { value: "default", label: "Default" },
          { value: "compact", label: "Compact" },
        ]}
        value={markdown}
        onChange={setMarkdown}
      />
    </>
  );
}

function ExperimentalSection() {
  const [browser, setBrowser] = useState(true);
  const [chats, setChats] = useState(false);
  const [dashboard, setDashboard] = useState(false);
  return (
    <>
      <PanelTitle title="Experimental" text="Experimental features that are under development. Expect breaking changes." />
      <SwitchRow
        icon="Experimental"
        title="In-app browser preview"
        detail="Open the preview button in an in-app browser tab instead of an external window."
        checked={browser}
        onChange={setBrowser}
      />
      <SwitchRow icon="Experimental" title="Sidebar chats" detail="Add a Chats grouping mode to the workspace sidebar." checked={chats} onChange={setChats} />
      <SwitchRow icon="Experimental" title="Dashboard" detail="Show the dashboard and workspace sidebar." checked={dashboard} onChange={setDashboard} />
    </>
  );
}

function AdvancedSection() {
  return (
    <>
      <PanelTitle title="Advanced" text="Lower-level configuration and the enterprise policy preview. Some controls stay read-only in this offline build." />
      <InfoRow icon="Advanced" title="Application root directory" detail="Where the app stores managed repositories and workspaces." control={<ActionButton>Browse</ActionButton>} />
      <InfoRow
        icon="DeveloperMode"
        title="Developer Mode"
        detail="The Developer Mode toggle lives in General; enabling it reveals the developer section here in Settings."
        control={<InlineValue>In General</InlineValue>}
      />
      <PanelTitle
        title="Policies"
        text="Compliance toggles are pack-contributed catalog entries. This offline surface previews the organization-managed state without changing live enforcement."
      />
      <InfoRow
        icon="Policies"
        title="Compliance catalog"
        detail="Advisory by default. Enterprise admins can promote advisory signals into enforced gates outside this offline slice."
        control={<StatusChip tone="pending">Preview</StatusChip>}
      />
      <div className="policy-catalog" role="list" aria-label="Compliance toggle catalog">
        {POLICIES.map((p) => (
          <div role="listitem" key={p.id} data-policy={p.id}>
            <InfoRow
              icon="Policies"
              title={p.title}
              detail={p.detail}
              badge={<span className="policy-managed">Managed</span>}
              control={<ReadOnlySwitch on name={`${p.title} policy preview`} />}
            />
          </div>
        ))}
      </div>
      <LocalNetworkPanel />
    </>
  );
}

function SkillsSection() {
  return (
    <>
      <PanelTitle
        title="Skills"
        actions={
          <>
            <ActionButton>Browse</ActionButton>
            <ActionButton>Add</ActionButton>
          </>
        }
      />
      <table className="settings-table" aria-label="Skills">
        <thead>
          <tr>
            <th>Skill</th>
            <th>Last updated</th>
            <th>Author</th>
          </tr>
        </thead>
        <tbody>
          <tr>
            <td>skill-creator</td>
            <td>7/8/26</td>
            <td>Anthropic</td>
          </tr>
        </tbody>
      </table>
    </>
  );
}

const CONNECTORS: readonly [string, string, string, "done" | "pending"][] = [
  ["Local folders", "Browse and attach files from this device through existing workspace controls.", "Available", "done"],
  ["Calendar", "Connector setup is not available in this offline build.", "Unavailable", "pending"],
  ["Mail", "Connector setup is not available in this offline build.", "Unavailable", "pending"],
  ["Managed tools", "Tool allowlists are read from local policy previews in this slice.", "Preview", "pending"],
];

function ConnectorsSection() {
  return (
    <>
      <PanelTitle title="Connectors & Tools" />
      {CONNECTORS.map(([title, detail, chip, tone]) => (
        <InfoRow key={title} icon="Connectors" title={title} detail={detail} control={<StatusChip tone={tone}>{chip}</StatusChip>} />
      ))}
    </>
  );
}

function PluginsSection() {
  return (
    <>
      <PanelTitle title="Plugins" actions={<ActionButton>Add</ActionButton>} />
      <EmptyCard title="No plugins installed" text="Install a plugin to extend the workspace. Lifecycle changes stage a Review packet before any apply." />
    </>
  );
}

function RepoPlaceholder({ section }: { section: string }) {
  return (
    <>
      <PanelTitle title={section} text="Project-scoped configuration for this section is not built yet in this offline slice." />
      <EmptyCard title="Nothing configured" text={`This project uses the local-first defaults for ${section}.`} />
    </>
  );
}

function SettingsTomlButton({ scope, onOpen }: { scope: Scope; onOpen: SettingsViewProps["onOpenSettingsToml"] }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!wrap.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);
  const main = scope === "User" ? "settings.toml" : "settings.local.toml";
  const choose = (file: "settings.toml" | "settings.local.toml") => {
    setMenuOpen(false);
    onOpen(scope, file);
  };
  return (
    <div className="settings-toml" ref={wrap}>
      <button type="button" className="settings-toml-main" onClick={() => onOpen(scope, main)}>
        <span aria-hidden="true">▤</span> Open {main}
      </button>
      <button type="button" className="settings-toml-caret" aria-label="Choose settings file" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((v) => !v)}>
        ⌄
      </button>
      {menuOpen && (
        <div className="settings-toml-menu" role="menu">
          <button type="button" role="menuitem" onClick={() => choose("settings.toml")}>
            Open settings.toml
          </button>
          <button type="button" role="menuitem" onClick={() => choose("settings.local.toml")}>
            Open settings.local.toml
          </button>
        </div>
      )}
    </div>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { settings, onSettingChange } = props;
  const [scope, setScope] = useState<Scope>("User");
  const [repository, setRepository] = useState<string>(REPOSITORY_OPTIONS[0].value);
  const [repoSection, setRepoSection] = useState<RepoSection>("Environment");
  const section = effectiveSection(props.section, settings.developerModeEnabled);
  const { onSelectSection } = props;
  // Developer Mode switched off while its section shows: the shell's section moves to General.
  useEffect(() => {
    if (section !== props.section) onSelectSection(section);
  }, [section, props.section, onSelectSection]);

  const current = scope === "User" ? section : repoSection;
  let panel: ReactNode;
  if (scope === "Repo") {
    panel =
      repoSection === "Environment" ? <EnvironmentSection scope="Repo" /> : repoSection === "Git" ? <GitSection /> : <RepoPlaceholder section={repoSection} />;
  } else {
    const pick: Record<string, () => ReactNode> = {
      General: () => <GeneralSection settings={settings} onChange={onSettingChange} />,
      Account: () => <AccountSection settings={settings} onChange={onSettingChange} />,
      Models: () => <ModelsSection settings={settings} onChange={onSettingChange} />,
      Harnesses: () => <HarnessesSection />,
      Environment: () => <EnvironmentSection scope="User" />,
      Git: () => <GitSection />,
      Appearance: () => <AppearanceSection />,
      Experimental: () => <ExperimentalSection />,
      Advanced: () => <AdvancedSection />,
      Skills: () => <SkillsSection />,
      Connectors: () => <ConnectorsSection />,
      Plugins: () => <PluginsSection />,
      DeveloperMode: () =>
        settings.developerModeEnabled ? (
          <DeveloperModeSection actionLog={props.developerModeActionLog} onAction={props.onDeveloperModeAction} remoteEnvironments={props.remoteEnvironments} />
        ) : null,
    };
    panel = Object.hasOwn(pick, section) ? pick[section]() : null;
  }

  return (
    <div className="settings-view">
      <header className="settings-topbar">
        <button type="button" className="settings-back" onClick={props.onBack}>
          ← Back
        </button>
        <div role="tablist" aria-label="Settings scope" className="settings-scope-tabs">
          {(["User", "Repo"] as const).map((s) => (
            <button key={s} type="button" role="tab" aria-selected={scope === s} className={scope === s ? "settings-scope-tab on" : "settings-scope-tab"} onClick={() => setScope(s)}>
              {s}
            </button>
          ))}
        </div>
        {scope === "Repo" && <SelectField label="Repository" hideLabel options={REPOSITORY_OPTIONS} value={repository} onChange={setRepository} />}
        <SettingsTomlButton scope={scope} onOpen={props.onOpenSettingsToml} />
      </header>
      <div className="settings-body">
        <nav className="settings-sidebar" aria-label="Settings sections">
          {scope === "User"
            ? userNavGroups(settings.developerModeEnabled).map((group) => (
                <div className="settings-nav-group" key={group.caption}>
                  <span className="settings-nav-caption">{group.caption}</span>
                  {group.sections.map((s) => (
                    <button key={s.id} type="button" className={s.id === section ? "settings-nav-item on" : "settings-nav-item"} onClick={() => onSelectSection(s.id)}>
                      <Icon name={s.id} />
                      {s.label}
                    </button>
                  ))}
                </div>
              ))
            : REPO_SECTIONS.map((s) => (
                <button key={s} type="button" className={s === repoSection ? "settings-nav-item on" : "settings-nav-item"} onClick={() => setRepoSection(s)}>
                  <Icon name={s} />
                  {s}
                </button>
              ))}
        </nav>
        <section className="settings-panel" aria-label={`${sectionLabel(current)} settings`}>
          {panel}
        </section>
      </div>
    </div>
  );
}
