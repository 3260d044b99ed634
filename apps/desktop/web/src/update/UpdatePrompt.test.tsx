import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { UpdateStatusResp } from "../bindings";
import { DISMISSAL_PERIOD_MS, UpdatePrompt, dismissUpdate, updateKey, updatePromptVisible } from "./UpdatePrompt";

afterEach(cleanup);

const NOW = 1_800_000_000_000;
const HOUR = 3_600_000;
const status = (version: string, extra: Partial<UpdateStatusResp> = {}): UpdateStatusResp => ({
  available: { version, title: "Spring release", summary: "s", changes: [], offlineOnly: true },
  pendingIntent: null,
  flowStarted: false,
  activeRuns: false,
  liveUpdaterEnabled: false,
  uiState: "idle",
  ...extra,
});

describe("when the update card shows", () => {
  it.each([
    ["no status", null, {}, false],
    ["no available update", { ...status("0.2.0"), available: null }, {}, false],
    ["a started flow", status("0.2.0", { flowStarted: true }), {}, false],
    ["no dismissal", status("0.2.0"), {}, true],
    ["dismissed an hour ago", status("0.2.0"), { "0.2.0": NOW - HOUR }, false],
    ["dismissed just under a day ago", status("0.2.0"), { "0.2.0": NOW - DISMISSAL_PERIOD_MS + 1 }, false],
    ["dismissed 25 hours ago", status("0.2.0"), { "0.2.0": NOW - 25 * HOUR }, true],
    ["another version dismissed", status("0.3.0"), { "0.2.0": NOW - HOUR }, true],
    ["a blank version dismissed under its title", status("  "), { "Spring release": NOW - HOUR }, false],
  ])("%s: %s", (_name, given, dismissals, shown) => {
    expect(updatePromptVisible(given, dismissals, NOW)).toBe(shown);
  });

  it("keys updates by trimmed version, else title, and dismissing keeps the other entries", () => {
    expect(updateKey({ version: " 0.2.0 ", title: "t" })).toBe("0.2.0");
    expect(updateKey({ version: "", title: "t" })).toBe("t");
    const available = status("0.2.0").available!;
    expect(dismissUpdate({ "0.1.0": 5 }, available, NOW)).toEqual({ "0.1.0": 5, "0.2.0": NOW });
  });
});

describe("update card buttons", () => {
  const noop = () => {};
  const props = { dismissals: {}, detailsOpen: false, onSeeChanges: noop, onUpdateWhileIdle: noop, onUpdateNow: noop, onDismiss: noop };
  const buttons = () => screen.getAllByRole("button").slice(1).map((b) => [b.textContent, (b as HTMLButtonElement).disabled]);

  it.each([
    ["idle", status("0.2.0"), null, [["See changes", false], ["Update while idle", false], ["Update now", false]], false],
    ["waiting for runs", status("0.2.0", { pendingIntent: "whileIdle", activeRuns: true }), null, [["See changes", false], ["Waiting", true], ["Update now", false]], true],
    ["queuing", status("0.2.0"), "whileIdle", [["See changes", false], ["Queuing", true], ["Update now", true]], false],
    ["starting", status("0.2.0"), "now", [["See changes", false], ["Update while idle", true], ["Starting", true]], false],
  ] as const)("%s", (_name, given, busy, expected, waitingLine) => {
    render(<UpdatePrompt {...props} status={given} busy={busy} now={() => NOW} />);
    expect(buttons()).toEqual(expected);
    expect(screen.queryByText("Waiting for active runs to finish.") !== null).toBe(waitingLine);
  });
});
