// Settings navigation and the rules for the preference patches the rows hand to the shell.

import { MODELS } from "../choices";
import type { ChatSettings } from "../storage";

export type Scope = "User" | "Repo";

export type NavGroup = { caption: string; sections: { id: string; label: string }[] };

const plain = (ids: string[]) => ids.map((id) => ({ id, label: id }));

export function userNavGroups(developerModeEnabled: boolean): NavGroup[] {
  const groups: NavGroup[] = [
    { caption: "Settings", sections: plain(["General", "Account", "Models", "Harnesses", "Environment", "Git", "Appearance"]) },
    { caption: "More", sections: plain(["Experimental", "Advanced"]) },
    { caption: "Customize", sections: plain(["Skills", "Connectors", "Plugins"]) },
  ];
  if (developerModeEnabled) groups.push({ caption: "Developer", sections: [{ id: "DeveloperMode", label: "Developer Mode" }] });
  return groups;
}

export const REPO_SECTIONS = ["Environment", "Git", "Scripts", "Actions", "Misc"] as const;
export type RepoSection = (typeof REPO_SECTIONS)[number];

export const REPOSITORY_OPTIONS = [
  { value: "current-project", label: "Current project" },
  { value: "all-projects", label: "All projects on this device" },
] as const;

export function sectionLabel(id: string): string {
  return id === "DeveloperMode" ? "Developer Mode" : id;
}

// The section a shell should show: Developer Mode is reachable only while it is switched on.
export function effectiveSection(section: string, developerModeEnabled: boolean): string {
  return section === "DeveloperMode" && !developerModeEnabled ? "General" : section;
}

export type SettingsPatch = Partial<ChatSettings>;

// Plan and fast mode exclude each other: switching one on switches the other off; switching one
// off leaves the other as it is.
export function planModePatch(on: boolean): SettingsPatch {
  return on ? { defaultToPlanMode: true, defaultToFastMode: false } : { defaultToPlanMode: false };
}

export function fastModePatch(on: boolean): SettingsPatch {
  return on ? { defaultToFastMode: true, defaultToPlanMode: false } : { defaultToFastMode: false };
}

// The switch reads "collapse", the stored field says the opposite.
export function collapseToolDetailsPatch(switchOn: boolean): SettingsPatch {
  return { dontCollapseToolCalls: !switchOn };
}

export function defaultModelText(modelId: string): string {
  const model = MODELS.find((m) => m.id === modelId);
  return model ? `${model.label} · ${model.provider}` : "Auto";
}

// The shell's merge of a patch into the stored settings object.
export function mergeSettingsPatch(settings: ChatSettings, patch: SettingsPatch): ChatSettings {
  return { ...settings, ...patch };
}

export const POLICIES: readonly { id: string; title: string; detail: string }[] = [
  { id: "ethical_walls", title: "Ethical walls / conflict-of-interest deny", detail: "Walled work is unreachable and memory-scoped." },
  { id: "rbac_scoping", title: "Roles & resource scoping", detail: "Organization, workspace, document, and review scopes stay separate." },
  { id: "audit_legal_hold", title: "Audit retention + legal hold", detail: "Metadata-only audit trail, tamper-evident export, and hold state." },
  { id: "model_governance", title: "Model governance", detail: "Zero-retention and provider allowlist signals can become enforced gates." },
  { id: "pack_allowlist", title: "Workflow-pack allowlist", detail: "Only approved organization catalog packs may run when enforced." },
  { id: "dlp_data_classes", title: "DLP / data-class exclusions", detail: "Adapter-boundary exclusions for sensitive classes." },
  { id: "retention_residency", title: "Retention, deletion, and residency", detail: "Retention floors, deletion windows, and residency requirements." },
  { id: "mfa_support_access", title: "MFA / step-up + support access", detail: "Higher-risk actions require step-up and scoped support grants." },
  { id: "memory_governance", title: "Memory governance", detail: "Ethical-wall memory scoping and cross-workspace projection consent." },
];
