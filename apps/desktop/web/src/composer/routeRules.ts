// What the composer's model and effort choices may become for a harness. The composer raises the
// user's choice; the handler that owns the draft asks these rules whether it is taken, trimmed
// or refused, and shows the refusal as a warning.

import { allowedEfforts, allowedRunModes, isRoutable, type Choice, type HarnessChoice, type ModelChoice } from "../choices";

export type RouteNotice = { tone: "warning"; title: "Route denied"; detail: string };

const denied = (detail: string): RouteNotice => ({ tone: "warning", title: "Route denied", detail });

export type ModelChangeOutcome =
  | { kind: "ignored" }
  | { kind: "refused"; notice: RouteNotice }
  | { kind: "taken"; modelId: string; runMode: string; effort: string };

// The efforts of `efforts` (table order) that the model allows.
export function modelEfforts(efforts: readonly Choice[], model: ModelChoice | undefined): Choice[] {
  if (!model) return [...efforts];
  const allowed = new Set(allowedEfforts(model).map((e) => e.id));
  return efforts.filter((e) => allowed.has(e.id));
}

export function modelChange(
  models: readonly ModelChoice[],
  efforts: readonly Choice[],
  harnessId: string,
  current: { runMode: string; effort: string },
  modelId: string,
): ModelChangeOutcome {
  const model = models.find((m) => m.id === modelId);
  if (!model) return { kind: "ignored" };
  if (!isRoutable(model, harnessId)) return { kind: "refused", notice: denied(model.blockedReason || "The selected model is not available for the active harness.") };
  const modes = allowedRunModes(model);
  const runMode = modes.some((m) => m.id === current.runMode) ? current.runMode : (modes[0]?.id ?? current.runMode);
  const levels = modelEfforts(efforts, model);
  const effort = levels.some((e) => e.id === current.effort) ? current.effort : (levels[levels.length - 1]?.id ?? current.effort);
  return { kind: "taken", modelId: model.id, runMode, effort };
}

export type EffortChangeOutcome = { kind: "taken"; effort: string } | { kind: "refused"; notice: RouteNotice; effort: "max" };

export function effortChange(efforts: readonly Choice[], model: ModelChoice | undefined, effortId: string): EffortChangeOutcome {
  if (modelEfforts(efforts, model).some((e) => e.id === effortId)) return { kind: "taken", effort: effortId };
  return { kind: "refused", notice: denied("Ultracode effort requires an Ultracode-capable (Anthropic) model."), effort: "max" };
}

// The refusal of a run start for a model the harness may not run, or null when it may.
export function startRouteRefusal(models: readonly ModelChoice[], harnesses: readonly HarnessChoice[], modelId: string, harnessId: string): RouteNotice | null {
  const model = models.find((m) => m.id === modelId) ?? models[0];
  if (model && isRoutable(model, harnessId)) return null;
  const harness = harnesses.find((h) => h.id === harnessId) ?? harnesses[0];
  return denied(`${model?.label ?? modelId} is not available for ${harness?.label ?? harnessId}.`);
}

// The effort after `current` among those the model allows, wrapping after the last; the first
// when `current` is not among them.
export function nextEffort(efforts: readonly Choice[], model: ModelChoice | undefined, current: string): string | undefined {
  const levels = modelEfforts(efforts, model);
  if (levels.length === 0) return undefined;
  const at = levels.findIndex((e) => e.id === current);
  return levels[at < 0 ? 0 : (at + 1) % levels.length].id;
}
