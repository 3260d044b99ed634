// The fixed run choices shared by the composer, the run handlers and Settings: harnesses, models
// with their capabilities, run modes, effort levels and speed options.

export type HarnessChoice = { id: string; label: string; detail: string; enabled: boolean };

export const HARNESSES: readonly HarnessChoice[] = [
  { id: "claude-code", label: "Claude Code", detail: "Offline replay ready", enabled: true },
  { id: "codex", label: "Codex", detail: "Availability checked on selection", enabled: true },
  { id: "cursor", label: "Cursor", detail: "Availability checked on selection", enabled: true },
  { id: "opencode", label: "OpenCode", detail: "Availability checked on selection", enabled: true },
  { id: "gemini", label: "Gemini CLI", detail: "Availability checked on selection", enabled: true },
  { id: "local", label: "Local", detail: "Controller pending", enabled: false },
];

export type ModelChoice = {
  id: string;
  label: string;
  provider: string;
  detail: string;
  harnessIds: string[];
  enabled: boolean;
  isNew?: boolean;
  favorite?: boolean;
  external?: boolean;
  blockedReason?: string;
};

const claude = (id: string, label: string, detail: string, extra: Partial<ModelChoice> = {}): ModelChoice => ({
  id,
  label,
  provider: "Claude Code",
  detail,
  harnessIds: ["claude-code"],
  enabled: true,
  ...extra,
});
const codex = (id: string, label: string, extra: Partial<ModelChoice> = {}): ModelChoice => ({
  id,
  label,
  provider: "Codex",
  detail: "256k context",
  harnessIds: ["codex"],
  enabled: true,
  ...extra,
});

export const MODELS: readonly ModelChoice[] = [
  claude("claude-sonnet-5-1m", "Sonnet 5 1M", "1M context", { isNew: true }),
  claude("claude-fable-5", "Fable 5", "Mythos-class · 200k context"),
  claude("claude-opus-4-8-1m", "Opus 4.8 1M", "1M context · no-training retention"),
  claude("claude-opus-4-7-1m", "Opus 4.7 1M", "1M context · no-training retention"),
  claude("claude-opus-4-6-1m", "Opus 4.6 1M", "1M context"),
  claude("claude-sonnet-4-6-1m", "Sonnet 4.6 1M", "1M context"),
  claude("claude-sonnet-4-6", "Sonnet 4.6", "200k context"),
  claude("claude-haiku-4-5", "Haiku 4.5", "Fast · 200k context"),
  codex("gpt-5-5", "GPT-5.5", { favorite: true }),
  codex("gpt-5-4", "GPT-5.4"),
];

export type Choice = { id: string; label: string };

export const RUN_MODES: readonly Choice[] = [
  { id: "plan", label: "Plan" },
  { id: "fast", label: "Fast" },
];

export const EFFORT_LEVELS: readonly Choice[] = [
  { id: "low", label: "Low" },
  { id: "medium", label: "Medium" },
  { id: "high", label: "High" },
  { id: "extra-high", label: "Extra high" },
  { id: "max", label: "Max" },
  { id: "ultracode", label: "Ultracode" },
];

export const SPEED_OPTIONS: readonly Choice[] = [
  { id: "fast", label: "Fast" },
  { id: "standard", label: "Standard" },
];

type ModelTraits = Pick<ModelChoice, "harnessIds" | "provider">;

export function isUltracodeCapable(model: ModelTraits): boolean {
  const provider = model.provider.toLowerCase();
  return model.harnessIds.includes("claude-code") || provider.includes("claude") || provider.includes("anthropic");
}

export function allowedRunModes(_model: ModelTraits): readonly Choice[] {
  return RUN_MODES;
}

export function allowedEfforts(model: ModelTraits): readonly Choice[] {
  return isUltracodeCapable(model) ? EFFORT_LEVELS : EFFORT_LEVELS.filter((e) => e.id !== "ultracode");
}

export function isRoutable(model: Pick<ModelChoice, "enabled" | "harnessIds">, harnessId: string): boolean {
  return model.enabled && model.harnessIds.includes(harnessId);
}
