// How the Harnesses section presents a harness and the last sign-in probe answer.

import type { HarnessAuthStatusReq, HarnessAuthStatusResp } from "../bindings";
import { HARNESSES, MODELS, type HarnessChoice } from "../choices";

export const CLAUDE = "claude-code";

export type AuthMode = "cli" | "apiKey" | "local";

export function activeHarness(selectedId: string): HarnessChoice {
  return HARNESSES.find((h) => h.id === selectedId) ?? HARNESSES[0];
}

export function initialHarnessId(): string {
  return HARNESSES[0]?.id ?? CLAUDE;
}

// The probe refuses every other text before running anything; the page sends only what it would run.
export const PATH_REFUSAL = 'Claude Code CLI path refused: it must be "claude" or an absolute path to an executable file';

export function runnablePath(text: string): boolean {
  return text === "claude" || text.startsWith("/");
}

export type ProbePlan = { send: true; req: HarnessAuthStatusReq } | { send: false; refusal: string };

export function probePlan(harnessId: string, action: "probe" | "login", pathText: string): ProbePlan {
  const trimmed = pathText.trim();
  const executablePath = harnessId === CLAUDE && trimmed !== "" ? trimmed : null;
  if (executablePath !== null && !runnablePath(executablePath)) return { send: false, refusal: PATH_REFUSAL };
  return { send: true, req: { harnessId, action, executablePath } };
}

export type StatusInput = { harness: HarnessChoice; answer: HarnessAuthStatusResp | null; busy: boolean; error: string };

export type Tone = "done" | "pending" | "blocked" | "failed";

export function chipTone(answer: HarnessAuthStatusResp | null): Tone {
  switch (answer?.status) {
    case "connected":
      return "done";
    case "unsupported":
      return "blocked";
    case "unavailable":
    case "error":
      return "failed";
    default:
      return "pending";
  }
}

export function chipLabel({ harness, answer, busy, error }: StatusInput): string {
  if (busy) return "Checking";
  if (error) return "Status unavailable";
  switch (answer?.status) {
    case "connected":
      return "Connected";
    case "needsLogin":
      return "Needs login";
    case "unsupported":
      return "Offline preview";
    case "unavailable":
      return "CLI missing";
  }
  return harness.id === CLAUDE ? "Unavailable" : "Offline preview";
}

export function statusNote({ harness, answer, error }: StatusInput): string {
  if (error) return error;
  if (harness.id !== CLAUDE) return harness.detail || "This harness is visible for offline policy review.";
  const detail = (answer?.detail ?? "").replace("; live runtime opt-in is off", "");
  return detail || harness.detail || "";
}

export type ConnectionRow = { label: string; value: string };

export function connectionRows(harness: HarnessChoice, answer: HarnessAuthStatusResp | null): ConnectionRow[] {
  const claude = harness.id === CLAUDE;
  const provider = answer?.provider === "anthropic" ? "Anthropic API" : harness.label || "—";
  let plan = "—";
  if (claude && answer?.status !== "unsupported") plan = answer?.planLabel ?? (answer?.apiKeyPresent ? "API key" : "—");
  const org = claude ? (answer?.orgLabel ?? "—") : "—";
  let account = "—";
  if (claude) account = answer?.accountLabel ?? (answer?.apiKeyPresent ? "Environment key" : answer?.subscriptionLoginPresent ? "Claude account" : "—");
  const retention = harness.id === "local" ? "Local-only" : harness.id === "gemini" ? "Policy review required" : harness.enabled ? "Zero-retention" : "Pending";
  let models = "Llama 3.3 70B · Mistral Large 3";
  if (harness.id !== "local") {
    const labels = MODELS.filter((m) => m.harnessIds.includes(harness.id))
      .slice(0, 3)
      .map((m) => m.label);
    models = labels.length ? labels.join(" · ") : "Not configured";
  }
  return [
    { label: "Provider", value: provider },
    { label: "Plan", value: plan },
    { label: "Org", value: org },
    { label: "Account", value: account },
    { label: "Retention", value: retention },
    { label: "Models", value: models },
    { label: "Policy status", value: policyAllowed(harness) ? "Allowed" : "Unavailable in offline build" },
  ];
}

export function policyAllowed(harness: HarnessChoice): boolean {
  return harness.enabled || harness.id === "local";
}

export function settingsPathText(answer: HarnessAuthStatusResp | null): string {
  return answer?.settingsPath ? answer.settingsPath : "~/.claude/settings.json";
}

// Everything up to and including the last "/.claude/" becomes "~/.claude/".
export function homeRelativeSettingsPath(path: string): string {
  const at = path.lastIndexOf("/.claude/");
  return at === -1 ? path : `~/.claude/${path.slice(at + "/.claude/".length)}`;
}
