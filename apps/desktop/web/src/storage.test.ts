import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  STORAGE_KEYS,
  appendFeedbackCapture,
  appendPromptCapture,
  defaultChatSettings,
  loadChatSettings,
  loadClaudeChromeEnabled,
  loadClaudeExecutablePath,
  loadHarnessAuthMode,
  loadKnownEnvironments,
  loadRailCollapsed,
  loadRemoteGateway,
  loadUpdateDismissals,
  onStorageFull,
  resetStorageFullReport,
  saveChatSettings,
  saveRailCollapsed,
} from "./storage";

beforeEach(() => {
  localStorage.clear();
  resetStorageFullReport();
});

const env = { environmentRef: "env-1", displayName: "Studio Mac", wssEndpoint: "wss://mac.example:8443/gateway", source: "tailnet-serve", paired: true };

// Every key: what a missing, a corrupt, a wrongly typed and a "__proto__"-carrying value read as,
// and what is stored afterwards (undefined: the key is absent).
const keyCases: { key: string; load: () => unknown; stored: string | null; value: unknown; after: unknown }[] = [
  { key: STORAGE_KEYS.updateDismissals, load: loadUpdateDismissals, stored: null, value: {}, after: undefined },
  { key: STORAGE_KEYS.updateDismissals, load: loadUpdateDismissals, stored: "{not json", value: {}, after: "{}" },
  { key: STORAGE_KEYS.updateDismissals, load: loadUpdateDismissals, stored: "[1,2]", value: {}, after: "{}" },
  { key: STORAGE_KEYS.updateDismissals, load: loadUpdateDismissals, stored: '{"1.2.0":5,"1.3.0":"5","1.4.0":null}', value: { "1.2.0": 5 }, after: '{"1.2.0":5}' },
  { key: STORAGE_KEYS.railCollapsed, load: loadRailCollapsed, stored: null, value: false, after: undefined },
  { key: STORAGE_KEYS.railCollapsed, load: loadRailCollapsed, stored: "1", value: true, after: "1" },
  { key: STORAGE_KEYS.railCollapsed, load: loadRailCollapsed, stored: "true", value: false, after: "0" },
  { key: STORAGE_KEYS.harnessAuthModePrefix + "codex", load: () => loadHarnessAuthMode("codex"), stored: null, value: "cli", after: undefined },
  { key: STORAGE_KEYS.harnessAuthModePrefix + "codex", load: () => loadHarnessAuthMode("codex"), stored: "apiKey", value: "apiKey", after: "apiKey" },
  { key: STORAGE_KEYS.harnessAuthModePrefix + "codex", load: () => loadHarnessAuthMode("codex"), stored: '"apiKey"', value: "cli", after: "cli" },
  { key: STORAGE_KEYS.harnessAuthModePrefix + "__proto__", load: () => loadHarnessAuthMode("__proto__"), stored: "apiKey", value: "apiKey", after: "apiKey" },
  { key: STORAGE_KEYS.claudeExecutablePath, load: loadClaudeExecutablePath, stored: null, value: "", after: undefined },
  { key: STORAGE_KEYS.claudeExecutablePath, load: loadClaudeExecutablePath, stored: "/opt/claude/bin/claude", value: "/opt/claude/bin/claude", after: "/opt/claude/bin/claude" },
  { key: STORAGE_KEYS.claudeChromeEnabled, load: loadClaudeChromeEnabled, stored: null, value: false, after: undefined },
  { key: STORAGE_KEYS.claudeChromeEnabled, load: loadClaudeChromeEnabled, stored: "true", value: true, after: "true" },
  { key: STORAGE_KEYS.claudeChromeEnabled, load: loadClaudeChromeEnabled, stored: "1", value: false, after: "false" },
  { key: STORAGE_KEYS.knownEnvironments, load: loadKnownEnvironments, stored: null, value: { environments: [], selectedRef: null }, after: undefined },
  { key: STORAGE_KEYS.knownEnvironments, load: loadKnownEnvironments, stored: "]", value: { environments: [], selectedRef: null }, after: '{"environments":[],"selectedRef":null}' },
  {
    key: STORAGE_KEYS.knownEnvironments,
    load: loadKnownEnvironments,
    stored: JSON.stringify({ environments: [env, { ...env, environmentRef: 7 }, { ...env, source: "lan" }], selectedRef: "env-1" }),
    value: { environments: [env], selectedRef: "env-1" },
    after: JSON.stringify({ environments: [env], selectedRef: "env-1" }),
  },
  {
    key: STORAGE_KEYS.knownEnvironments,
    load: loadKnownEnvironments,
    stored: JSON.stringify({ environments: [env], selectedRef: "gone" }),
    value: { environments: [env], selectedRef: null },
    after: JSON.stringify({ environments: [env], selectedRef: null }),
  },
  { key: STORAGE_KEYS.remoteGateway, load: loadRemoteGateway, stored: null, value: null, after: undefined },
  { key: STORAGE_KEYS.remoteGateway, load: loadRemoteGateway, stored: "nope", value: null, after: undefined },
  { key: STORAGE_KEYS.remoteGateway, load: loadRemoteGateway, stored: '{"url":"wss://h/g","origin":" ","host":"h"}', value: null, after: undefined },
  {
    key: STORAGE_KEYS.remoteGateway,
    load: loadRemoteGateway,
    stored: '{"url":"wss://h/g","origin":"https://h","host":"h"}',
    value: { url: "wss://h/g", origin: "https://h", host: "h" },
    after: '{"url":"wss://h/g","origin":"https://h","host":"h"}',
  },
];

describe("stored values", () => {
  it.each(keyCases)("$key holding $stored reads $value", ({ key, load, stored, value, after }) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(load()).toEqual(value);
    expect(localStorage.getItem(key) ?? undefined).toBe(after);
  });

  it("a stored dismissal under __proto__ stays a plain key", () => {
    localStorage.setItem(STORAGE_KEYS.updateDismissals, '{"__proto__":{"polluted":1},"constructor":3}');
    const dismissals = loadUpdateDismissals();
    expect(Object.getPrototypeOf(dismissals)).toBe(Object.prototype);
    expect(Object.keys(dismissals)).toEqual(["constructor"]);
    expect(dismissals.constructor).toBe(3);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("reads defaults when the storage refuses access", () => {
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("denied", "SecurityError");
      },
    });
    try {
      expect(loadChatSettings()).toEqual(defaultChatSettings());
      expect(loadRailCollapsed()).toBe(false);
      expect(saveRailCollapsed(true)).toBe(false);
    } finally {
      Object.defineProperty(window, "localStorage", original);
    }
  });
});

describe("ChatSettings", () => {
  const key = STORAGE_KEYS.chatSettings;

  it("missing: the defaults, written back whole", () => {
    expect(loadChatSettings()).toEqual(defaultChatSettings());
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual(defaultChatSettings());
  });

  it.each(["not json", "[]", "42", "null", '"text"'])("%s: the defaults, which replace it", (stored) => {
    localStorage.setItem(key, stored);
    expect(loadChatSettings()).toEqual(defaultChatSettings());
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual(defaultChatSettings());
  });

  it("an older object gets the newer fields and is written back complete, in field order", () => {
    localStorage.setItem(key, JSON.stringify({ developerModeEnabled: true, sendMessagesWith: "cmd-enter", laterField: [1] }));
    const settings = loadChatSettings();
    expect(settings).toEqual({ ...defaultChatSettings(), developerModeEnabled: true, sendMessagesWith: "cmd-enter", laterField: [1] });
    const written = JSON.parse(localStorage.getItem(key)!);
    expect(Object.keys(written)).toEqual([...Object.keys(defaultChatSettings()), "laterField"]);
    expect(written.developerModeEnabled).toBe(true);
  });

  it("fields of the wrong type take their defaults", () => {
    localStorage.setItem(key, JSON.stringify({ sendMessagesWith: "shift-enter", desktopNotifications: "yes", defaultModelId: 7, caffeinateAgents: true }));
    expect(loadChatSettings()).toEqual({ ...defaultChatSettings(), caffeinateAgents: true });
  });

  it("a stored __proto__ or constructor stays inert", () => {
    localStorage.setItem(key, '{"__proto__":{"developerModeEnabled":true,"polluted":true},"constructor":{"prototype":{"polluted":true}}}');
    const settings = loadChatSettings();
    expect(Object.getPrototypeOf(settings)).toBe(Object.prototype);
    expect(settings.developerModeEnabled).toBe(false);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(loadChatSettings()).toEqual(settings);
  });

  it("saving stores the whole object", () => {
    saveChatSettings({ ...defaultChatSettings(), defaultToPlanMode: true });
    expect(loadChatSettings().defaultToPlanMode).toBe(true);
  });
});

describe("captures", () => {
  const at = new Date("2026-03-01T09:30:00.000Z");

  it("append trimmed captures stamped with the time", () => {
    appendFeedbackCapture("  Slow start  ", true, at);
    appendFeedbackCapture("Second", false, at);
    appendPromptCapture(" Draft a reply ", " me ", at);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.feedbackCaptures)!)).toEqual([
      { message: "Slow start", includeLogs: true, attachImages: false, capturedAt: "2026-03-01T09:30:00.000Z" },
      { message: "Second", includeLogs: false, attachImages: false, capturedAt: "2026-03-01T09:30:00.000Z" },
    ]);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.promptCaptures)!)).toEqual([{ prompt: "Draft a reply", credit: "me", capturedAt: "2026-03-01T09:30:00.000Z" }]);
  });

  it.each(["{broken", '{"0":1}'])("a corrupt list %s is replaced and the capture kept", (stored) => {
    localStorage.setItem(STORAGE_KEYS.promptCaptures, stored);
    expect(appendPromptCapture("p", "", at)).toBe(true);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.promptCaptures)!)).toHaveLength(1);
  });
});

describe("a full storage", () => {
  let reports: unknown[];
  let stop: () => void;
  beforeEach(() => {
    reports = [];
    stop = onStorageFull((e) => reports.push(e));
  });
  afterEach(() => stop());

  // Fills the real storage to its quota.
  function fill() {
    let chunk = "x".repeat(1 << 20);
    for (let i = 0; chunk.length > 0; ) {
      try {
        localStorage.setItem(`filler-${i}`, chunk);
        i++;
      } catch {
        chunk = chunk.slice(Math.ceil(chunk.length / 2));
      }
    }
  }

  it("is reported once and the write answers false", () => {
    fill();
    expect(saveRailCollapsed(true)).toBe(false);
    expect(appendFeedbackCapture("lost?", false)).toBe(false);
    expect(reports).toHaveLength(1);
    expect((reports[0] as DOMException).name).toBe("QuotaExceededError");
  });

  it("reads still answer while writes are refused", () => {
    localStorage.setItem(STORAGE_KEYS.chatSettings, '{"developerModeEnabled":true}');
    fill();
    expect(loadChatSettings().developerModeEnabled).toBe(true);
    expect(reports).toHaveLength(1);
  });
});
