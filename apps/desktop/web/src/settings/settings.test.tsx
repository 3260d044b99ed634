import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HarnessAuthStatusResp } from "../bindings";
import { HARNESSES } from "../choices";
import { deferred, installBridge, removeBridge } from "../dialogs/testBridge";
import { defaultChatSettings, STORAGE_KEYS, type ChatSettings } from "../storage";
import { chipLabel, chipTone, connectionRows, homeRelativeSettingsPath, PATH_REFUSAL, probePlan, statusNote } from "./harnessStatus";
import { HarnessesSection, LOGIN_FOLLOW_UP_MS } from "./HarnessesSection";
import { fastModePatch, mergeSettingsPatch, planModePatch, userNavGroups } from "./settingsModel";
import { SettingsView } from "./SettingsView";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

const answer = (extra: Partial<HarnessAuthStatusResp> = {}): HarnessAuthStatusResp => ({
  harnessId: "claude-code",
  provider: "anthropic",
  cliInstalled: true,
  cliVersion: "2.1.0",
  executablePath: "claude",
  apiKeyPresent: false,
  subscriptionLoginPresent: true,
  planLabel: null,
  orgLabel: null,
  accountLabel: null,
  accountName: null,
  accountAvatar: null,
  settingsPath: "/home/anna/.claude/settings.json",
  settingsExists: false,
  liveOptIn: false,
  liveReady: false,
  loginLaunched: false,
  status: "connected",
  detail: "",
  uiState: "success",
  ...extra,
});

// The shell's side of the view: it keeps the settings and the section and merges each patch.
function Shell({ initial, log }: { initial?: Partial<ChatSettings>; log: string[] }) {
  const [settings, setSettings] = useState<ChatSettings>({ ...defaultChatSettings(), ...initial });
  const [section, setSection] = useState("General");
  const [actionLog, setActionLog] = useState("No Developer Mode action yet");
  return (
    <SettingsView
      settings={settings}
      section={section}
      developerModeActionLog={actionLog}
      onSelectSection={setSection}
      onBack={() => log.push("back")}
      onSettingChange={(patch) => {
        log.push(JSON.stringify(patch));
        setSettings((s) => mergeSettingsPatch(s, patch));
      }}
      onDeveloperModeAction={setActionLog}
      onOpenSettingsToml={(scope, file) => log.push(`open ${scope} ${file}`)}
    />
  );
}

const nav = () => screen.getByRole("navigation", { name: "Settings sections" });
const navItems = () => within(nav()).getAllByRole("button").map((b) => b.textContent);

describe("settings navigation and scopes", () => {
  it("Developer Mode adds its group last, and switching it off while shown falls back to General", async () => {
    installBridge({});
    const log: string[] = [];
    render(<Shell log={log} />);
    expect(navItems()).not.toContain("Developer Mode");
    fireEvent.click(screen.getByRole("switch", { name: "Developer Mode" }));
    expect(navItems().at(-1)).toBe("Developer Mode");
    fireEvent.click(within(nav()).getByText("Developer Mode"));
    fireEvent.click(screen.getByText("Commit"));
    expect(screen.getByRole("status").textContent).toBe("Commit queued for Review Packet diff");
    fireEvent.click(within(nav()).getByText("General"));
    fireEvent.click(screen.getByRole("switch", { name: "Developer Mode" }));
    expect(navItems()).not.toContain("Developer Mode");
    expect(screen.getByRole("region", { name: "General settings" })).toBeTruthy();
    expect(userNavGroups(true).map((g) => g.caption)).toEqual(["Settings", "More", "Customize", "Developer"]);
  });

  it("the Repo scope shows its five sections and its own settings file", () => {
    const log: string[] = [];
    render(<Shell log={log} />);
    fireEvent.click(screen.getByRole("tab", { name: "Repo" }));
    expect(navItems()).toEqual(["Environment", "Git", "Scripts", "Actions", "Misc"]);
    fireEvent.click(within(nav()).getByText("Scripts"));
    expect(screen.getByText("This project uses the local-first defaults for Scripts.")).toBeTruthy();
    fireEvent.click(within(nav()).getByText("Environment"));
    expect(screen.getByText("Load variables from env files scoped to this project.")).toBeTruthy();
    fireEvent.click(screen.getByText(/Open settings.local.toml/));
    fireEvent.click(screen.getByRole("tab", { name: "User" }));
    expect(screen.getByRole("region", { name: "General settings" })).toBeTruthy();
    expect(log).toEqual(["open Repo settings.local.toml"]);
  });

  it("the settings file menu closes on Escape and on a press outside, and opens the chosen file", () => {
    const log: string[] = [];
    render(<Shell log={log} />);
    const caret = screen.getByRole("button", { name: "Choose settings file" });
    fireEvent.click(caret);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(caret);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(caret);
    fireEvent.click(within(screen.getByRole("menu")).getByText("Open settings.local.toml"));
    expect(log).toEqual(["open User settings.local.toml"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("General reads Auto for an unknown default model, and the collapse switch stores the opposite", () => {
    const log: string[] = [];
    render(<Shell log={log} initial={{ defaultModelId: "retired-model" }} />);
    expect(screen.getByText("Auto")).toBeTruthy();
    const collapse = screen.getByRole("switch", { name: "Collapse tool details by default" }) as HTMLInputElement;
    expect(collapse.checked).toBe(true);
    fireEvent.click(collapse);
    expect(log).toEqual(['{"dontCollapseToolCalls":true}']);
  });

  it("Appearance values are forgotten when the section is left", () => {
    render(<Shell log={[]} />);
    fireEvent.click(within(nav()).getByText("Appearance"));
    const ligatures = screen.getByRole("switch", { name: "Code ligatures" }) as HTMLInputElement;
    fireEvent.click(ligatures);
    expect(ligatures.checked).toBe(false);
    fireEvent.click(within(nav()).getByText("Git"));
    fireEvent.click(within(nav()).getByText("Appearance"));
    expect((screen.getByRole("switch", { name: "Code ligatures" }) as HTMLInputElement).checked).toBe(true);
  });
});

describe("plan and fast mode exclude each other", () => {
  it.each([
    ["plan on", planModePatch(true), { defaultToPlanMode: true, defaultToFastMode: false }],
    ["plan off", planModePatch(false), { defaultToPlanMode: false }],
    ["fast on", fastModePatch(true), { defaultToFastMode: true, defaultToPlanMode: false }],
    ["fast off", fastModePatch(false), { defaultToFastMode: false }],
  ])("%s", (_n, patch, expected) => expect(patch).toEqual(expected));

  it("through the Models rows: one on switches the other off; off leaves the other", () => {
    const log: string[] = [];
    render(<Shell log={log} initial={{ defaultToFastMode: true }} />);
    fireEvent.click(within(nav()).getByText("Models"));
    const plan = () => screen.getByRole("switch", { name: "Default to plan mode" }) as HTMLInputElement;
    const fast = () => screen.getByRole("switch", { name: "Default to fast mode" }) as HTMLInputElement;
    fireEvent.click(plan());
    expect([plan().checked, fast().checked]).toEqual([true, false]);
    fireEvent.click(fast());
    expect([plan().checked, fast().checked]).toEqual([false, true]);
    fireEvent.click(fast());
    expect([plan().checked, fast().checked]).toEqual([false, false]);
    expect(screen.getAllByRole("switch", { name: /availability$/ })).toHaveLength(12);
  });
});

describe("harness status presentation", () => {
  const claude = HARNESSES.find((h) => h.id === "claude-code")!;
  const gemini = HARNESSES.find((h) => h.id === "gemini")!;
  const local = HARNESSES.find((h) => h.id === "local")!;
  it.each([
    ["busy wins", { answer: answer(), busy: true, error: "" }, "Checking", "done"],
    ["an error", { answer: null, busy: false, error: "internal" }, "Status unavailable", "pending"],
    ["connected", { answer: answer(), busy: false, error: "" }, "Connected", "done"],
    ["needs login", { answer: answer({ status: "needsLogin" }), busy: false, error: "" }, "Needs login", "pending"],
    ["unsupported", { answer: answer({ status: "unsupported" }), busy: false, error: "" }, "Offline preview", "blocked"],
    ["unavailable", { answer: answer({ status: "unavailable" }), busy: false, error: "" }, "CLI missing", "failed"],
    ["no answer for Claude", { answer: null, busy: false, error: "" }, "Unavailable", "pending"],
  ] as const)("%s", (_n, input, label, tone) => {
    expect(chipLabel({ harness: claude, ...input })).toBe(label);
    expect(chipTone(input.answer)).toBe(tone);
  });

  it("the note drops the live opt-in ending once and falls back to the harness detail", () => {
    const needs = answer({ status: "needsLogin", detail: "sign-in missing; live runtime opt-in is off" });
    expect(statusNote({ harness: claude, answer: needs, busy: false, error: "" })).toBe("sign-in missing");
    expect(statusNote({ harness: claude, answer: answer({ detail: "; live runtime opt-in is off" }), busy: false, error: "" })).toBe(claude.detail);
    expect(statusNote({ harness: gemini, answer: null, busy: false, error: "" })).toBe(gemini.detail);
  });

  it.each([
    ["Claude with a plan", claude, answer({ planLabel: "Max", orgLabel: "Kanzlei", accountLabel: "anna@kanzlei.example" }), ["Anthropic API", "Max", "Kanzlei", "anna@kanzlei.example", "Zero-retention", "Sonnet 5 1M · Fable 5 · Opus 4.8 1M", "Allowed"]],
    ["Claude with only a key", claude, answer({ apiKeyPresent: true, subscriptionLoginPresent: false }), ["Anthropic API", "API key", "—", "Environment key", "Zero-retention", "Sonnet 5 1M · Fable 5 · Opus 4.8 1M", "Allowed"]],
    ["Claude unsupported", claude, answer({ status: "unsupported", provider: "unknown" }), ["Claude Code", "—", "—", "Claude account", "Zero-retention", "Sonnet 5 1M · Fable 5 · Opus 4.8 1M", "Allowed"]],
    ["Gemini", gemini, null, ["Gemini CLI", "—", "—", "—", "Policy review required", "Not configured", "Allowed"]],
    ["Local", local, null, ["Local", "—", "—", "—", "Local-only", "Llama 3.3 70B · Mistral Large 3", "Allowed"]],
  ] as const)("connection table: %s", (_n, harness, a, values) => {
    expect(connectionRows(harness, a).map((r) => r.value)).toEqual(values);
  });

  it.each([
    ["", null],
    ["  /opt/homebrew/bin/claude ", "/opt/homebrew/bin/claude"],
    ["claude", "claude"],
  ])("the path %j is sent as %j", (text, sent) => {
    expect(probePlan("claude-code", "probe", text)).toEqual({ send: true, req: { harnessId: "claude-code", action: "probe", executablePath: sent } });
  });

  it("a relative path is refused without a probe, and other harnesses never send a path", () => {
    expect(probePlan("claude-code", "probe", "bin/claude")).toEqual({ send: false, refusal: PATH_REFUSAL });
    expect(probePlan("codex", "login", "bin/claude")).toEqual({ send: true, req: { harnessId: "codex", action: "login", executablePath: null } });
    expect(homeRelativeSettingsPath("/Users/anna/x/.claude/settings.json")).toBe("~/.claude/settings.json");
  });
});

describe("the Harnesses section against the probe", () => {
  it("sends one probe per edit and shows only the latest answer", async () => {
    const held: ReturnType<typeof deferred<HarnessAuthStatusResp>>[] = [];
    const calls = installBridge({
      harness_auth_status: () => {
        const d = deferred<HarnessAuthStatusResp>();
        held.push(d);
        return d.promise;
      },
    });
    render(<HarnessesSection />);
    const field = screen.getByLabelText("Claude Code executable path");
    fireEvent.change(field, { target: { value: "/" } });
    fireEvent.change(field, { target: { value: "/u" } });
    expect(calls.map((c) => (c.args.req as { executablePath: string | null }).executablePath)).toEqual([null, "/", "/u"]);
    expect(localStorage.getItem(STORAGE_KEYS.claudeExecutablePath)).toBe("/u");
    await act(async () => held[2].resolve(answer({ status: "needsLogin", detail: "latest" })));
    expect(screen.getByText("Needs login")).toBeTruthy();
    await act(async () => held[0].resolve(answer({ status: "connected", detail: "oldest" })));
    await act(async () => held[1].reject({ kind: "internal", message: "stale failure" }));
    expect(screen.getByText("Needs login")).toBeTruthy();
    expect(screen.getByText("latest")).toBeTruthy();
    expect(screen.queryByText("stale failure")).toBeNull();
  });

  it("a relative path shows the refusal and drops the probe still on its way", async () => {
    const first = deferred<HarnessAuthStatusResp>();
    const calls = installBridge({ harness_auth_status: () => first.promise });
    render(<HarnessesSection />);
    fireEvent.change(screen.getByLabelText("Claude Code executable path"), { target: { value: "claude-dev" } });
    expect(screen.getByText(PATH_REFUSAL)).toBeTruthy();
    expect(screen.getByText("Status unavailable")).toBeTruthy();
    await act(async () => first.resolve(answer()));
    expect(screen.queryByText("Connected")).toBeNull();
    expect(calls).toHaveLength(1);
  });

  it("a login is followed by a probe 2.5 seconds later; a missing CLI disables the login", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const calls = installBridge({
      harness_auth_status: (args) => answer({ loginLaunched: (args.req as { action: string }).action === "login", settingsExists: true }),
    });
    render(<HarnessesSection />);
    await waitFor(() => expect(screen.getByText("Connected")).toBeTruthy());
    expect((screen.getByText("Open") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByText(/Run claude \/login/));
    await waitFor(() => expect(calls.map((c) => (c.args.req as { action: string }).action)).toEqual(["probe", "login"]));
    await act(async () => vi.advanceTimersByTime(LOGIN_FOLLOW_UP_MS - 100));
    expect(calls).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(200));
    await waitFor(() => expect(calls.map((c) => (c.args.req as { action: string }).action)).toEqual(["probe", "login", "probe"]));
    cleanup();
    installBridge({ harness_auth_status: () => answer({ status: "unavailable", cliInstalled: false }) });
    render(<HarnessesSection />);
    await waitFor(() => expect(screen.getByText("CLI missing")).toBeTruthy());
    expect((screen.getByText(/Run claude \/login/) as HTMLButtonElement).disabled).toBe(true);
  });

  it("the Local harness selects the Local card; another harness reads its stored mode", async () => {
    localStorage.setItem(`${STORAGE_KEYS.harnessAuthModePrefix}codex`, "apiKey");
    installBridge({ harness_auth_status: () => answer({ status: "unsupported" }) });
    render(<HarnessesSection />);
    const card = (label: string) => screen.getByRole("button", { name: label }) as HTMLButtonElement;
    expect(card("Local").disabled).toBe(true);
    fireEvent.click(screen.getByRole("tab", { name: "Local" }));
    expect(card("Local").getAttribute("aria-pressed")).toBe("true");
    expect(card("Local").disabled).toBe(false);
    expect(card("CLI").disabled).toBe(false);
    fireEvent.click(screen.getByRole("tab", { name: "Codex" }));
    expect(card("API key").getAttribute("aria-pressed")).toBe("true");
    expect((document.querySelector(".harness-login") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the Local Network panel", () => {
  it("shows the empty state before an answer and the error in the sidecar row after a failure", async () => {
    installBridge({
      local_discovery_sidecar: () => {
        throw { kind: "internal", message: "inventory unreadable" };
      },
    });
    render(<Shell log={[]} />);
    fireEvent.click(within(nav()).getByText("Advanced"));
    expect(screen.getByText("_vandrels-team._tcp")).toBeTruthy();
    expect(screen.getByText("No local candidates visible")).toBeTruthy();
    await waitFor(() => expect(screen.getByText("Unavailable · inventory unreadable")).toBeTruthy());
    expect(screen.queryByRole("table", { name: "Discovery posture" })).toBeNull();
  });
});
