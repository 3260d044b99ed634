// The page's preferences and small local records in the web view's local storage. Every read
// tolerates a missing key, unparsable JSON, values of the wrong type and a storage that refuses
// access: the key's default is used, and a stored value that was unusable is replaced by it.
// A write refused because the storage is full keeps the in-memory value in force and is
// reported once to whoever listens (the shell shows it as a notice).

export const STORAGE_KEYS = {
  chatSettings: "vandrelsapp.chatSettings",
  updateDismissals: "vandrelsapp.updateDismissals",
  railCollapsed: "vandrelsapp.railCollapsed",
  feedbackCaptures: "vandrelsapp.pp22.feedbackCaptures",
  promptCaptures: "vandrelsapp.pp22.promptCaptures",
  navigationHistory: "vandrelsapp.navigationHistory.v1",
  lastChatLocation: "vandrelsapp.lastChatLocation",
  harnessAuthModePrefix: "vandrelsapp.harnessAuthMode.",
  claudeExecutablePath: "vandrelsapp.claudeExecutablePath",
  claudeChromeEnabled: "vandrelsapp.claudeChromeEnabled",
  knownEnvironments: "vandrels.knownEnvironments",
  remoteGateway: "vandrels.remoteGateway",
} as const;

type StorageFullListener = (error: unknown) => void;
const storageFullListeners = new Set<StorageFullListener>();
let storageFullReported = false;

export function onStorageFull(listener: StorageFullListener): () => void {
  storageFullListeners.add(listener);
  return () => storageFullListeners.delete(listener);
}

// For tests: a fresh page life.
export function resetStorageFullReport(): void {
  storageFullReported = false;
}

function isQuotaError(error: unknown): boolean {
  if (typeof DOMException === "undefined" || !(error instanceof DOMException)) return false;
  return error.name === "QuotaExceededError" || error.name === "NS_ERROR_DOM_QUOTA_REACHED" || error.code === 22;
}

function browserStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return browserStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// False when the value was not stored. Only a full storage is reported; a storage that refuses
// access altogether leaves nothing to tell the user that would help.
export function writeText(key: string, value: string): boolean {
  try {
    const storage = browserStorage();
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch (error) {
    if (isQuotaError(error) && !storageFullReported) {
      storageFullReported = true;
      for (const listener of storageFullListeners) listener(error);
    }
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    browserStorage()?.removeItem(key);
  } catch {
    // nothing to undo
  }
}

export function writeJson(key: string, value: unknown): boolean {
  return writeText(key, JSON.stringify(value));
}

export function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// Defines an own data property, so a key such as "__proto__" stays a plain key and never
// reaches an object's prototype.
export function setOwn<T>(target: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

export function ownValue(source: Record<string, unknown>, key: string): unknown {
  return Object.hasOwn(source, key) ? source[key] : undefined;
}

// Reads one JSON value: `decode` answers the value or undefined when it is unusable. A missing
// key gives the default; an unusable value gives the default and is replaced by it (or removed,
// when the default is to have no value). A value that needed cleaning is written back cleaned.
function readStoredJson<T>(key: string, decode: (value: unknown) => T | undefined, fallback: () => T, stored: (value: T) => unknown = (v) => v): T {
  const text = readText(key);
  if (text === null) return fallback();
  const decoded = decode(parseJson(text));
  const value = decoded === undefined ? fallback() : decoded;
  const kept = stored(value);
  if (kept === undefined) removeKey(key);
  else if (JSON.stringify(kept) !== text) writeJson(key, kept);
  return value;
}

function readStoredText<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const text = readText(key);
  if (text === null) return fallback;
  if ((allowed as readonly string[]).includes(text)) return text as T;
  writeText(key, fallback);
  return fallback;
}

// ChatSettings ---------------------------------------------------------------------------------

export type ChatSettings = {
  sendMessagesWith: "enter" | "cmd-enter";
  followUpBehavior: string;
  desktopNotifications: boolean;
  completionSound: string;
  autoConvertLongText: boolean;
  stripAbsolutelyRight: boolean;
  alwaysShowContextUsage: boolean;
  caffeinateAgents: boolean;
  restartOnUpdate: boolean;
  showMcpStatus: boolean;
  dontCollapseToolCalls: boolean;
  defaultModelId: string;
  defaultModelEffort: string;
  reviewModelId: string;
  reviewModelEffort: string;
  defaultToPlanMode: boolean;
  defaultToFastMode: boolean;
  developerModeEnabled: boolean;
};

export function defaultChatSettings(): ChatSettings {
  return {
    sendMessagesWith: "enter",
    followUpBehavior: "steer",
    desktopNotifications: true,
    completionSound: "Inbound train",
    autoConvertLongText: true,
    stripAbsolutelyRight: false,
    alwaysShowContextUsage: true,
    caffeinateAgents: false,
    restartOnUpdate: false,
    showMcpStatus: false,
    dontCollapseToolCalls: false,
    defaultModelId: "claude-fable-5",
    defaultModelEffort: "high",
    reviewModelId: "claude-opus-4-8-1m",
    reviewModelEffort: "high",
    defaultToPlanMode: false,
    defaultToFastMode: false,
    developerModeEnabled: false,
  };
}

function fieldFits(key: keyof ChatSettings, value: unknown, fallback: unknown): boolean {
  if (key === "sendMessagesWith") return value === "enter" || value === "cmd-enter";
  return typeof value === typeof fallback;
}

// The stored object laid over fresh defaults key by key: a known field takes the stored value
// when it has the field's type, a field the defaults lack is carried along as stored.
export function mergeChatSettings(stored: unknown): ChatSettings {
  const settings = defaultChatSettings();
  if (!isPlainObject(stored)) return settings;
  const target = settings as unknown as Record<string, unknown>;
  for (const key of Object.keys(stored)) {
    const value = stored[key];
    if (Object.hasOwn(settings, key)) {
      if (fieldFits(key as keyof ChatSettings, value, target[key])) target[key] = value;
    } else {
      setOwn(target, key, value);
    }
  }
  return settings;
}

// Read at mount: the merged object is written back at once, so the stored copy is complete.
export function loadChatSettings(): ChatSettings {
  const settings = readStoredJson(STORAGE_KEYS.chatSettings, mergeChatSettings, defaultChatSettings);
  if (readText(STORAGE_KEYS.chatSettings) === null) saveChatSettings(settings);
  return settings;
}

export function saveChatSettings(settings: ChatSettings): boolean {
  return writeJson(STORAGE_KEYS.chatSettings, settings);
}

// Update dismissals ----------------------------------------------------------------------------

export type UpdateDismissals = Record<string, number>;

function decodeDismissals(value: unknown): UpdateDismissals | undefined {
  if (!isPlainObject(value)) return undefined;
  const out: UpdateDismissals = {};
  for (const key of Object.keys(value)) {
    const at = value[key];
    if (typeof at === "number" && Number.isFinite(at)) setOwn(out, key, at);
  }
  return out;
}

export function loadUpdateDismissals(): UpdateDismissals {
  return readStoredJson(STORAGE_KEYS.updateDismissals, decodeDismissals, () => ({}));
}

export function saveUpdateDismissals(dismissals: UpdateDismissals): boolean {
  return writeJson(STORAGE_KEYS.updateDismissals, dismissals);
}

// Rail -----------------------------------------------------------------------------------------

export function loadRailCollapsed(): boolean {
  return readStoredText(STORAGE_KEYS.railCollapsed, ["1", "0"], "0") === "1";
}

export function saveRailCollapsed(collapsed: boolean): boolean {
  return writeText(STORAGE_KEYS.railCollapsed, collapsed ? "1" : "0");
}

// Captures -------------------------------------------------------------------------------------

export type FeedbackCapture = { message: string; includeLogs: boolean; attachImages: false; capturedAt: string };
export type PromptCapture = { prompt: string; credit: string; capturedAt: string };

// Appends one capture stamped with the current time. A stored list that is not a list is
// replaced, so the new capture is kept rather than lost with it.
function appendCapture<C extends { capturedAt: string }>(key: string, capture: Omit<C, "capturedAt">, now: Date): boolean {
  const stored = parseJson(readText(key));
  const list = Array.isArray(stored) ? stored : [];
  list.push({ ...capture, capturedAt: now.toISOString() });
  return writeJson(key, list);
}

export function appendFeedbackCapture(message: string, includeLogs: boolean, now = new Date()): boolean {
  return appendCapture<FeedbackCapture>(STORAGE_KEYS.feedbackCaptures, { message: message.trim(), includeLogs, attachImages: false }, now);
}

export function appendPromptCapture(prompt: string, credit: string, now = new Date()): boolean {
  return appendCapture<PromptCapture>(STORAGE_KEYS.promptCaptures, { prompt: prompt.trim(), credit: credit.trim() }, now);
}

// Harness settings -----------------------------------------------------------------------------

export type HarnessAuthMode = "apiKey" | "cli";

export function loadHarnessAuthMode(harnessId: string): HarnessAuthMode {
  return readStoredText<HarnessAuthMode>(STORAGE_KEYS.harnessAuthModePrefix + harnessId, ["apiKey", "cli"], "cli");
}

export function saveHarnessAuthMode(harnessId: string, mode: HarnessAuthMode): boolean {
  return writeText(STORAGE_KEYS.harnessAuthModePrefix + harnessId, mode);
}

export function loadClaudeExecutablePath(): string {
  return readText(STORAGE_KEYS.claudeExecutablePath) ?? "";
}

export function saveClaudeExecutablePath(path: string): boolean {
  return writeText(STORAGE_KEYS.claudeExecutablePath, path);
}

export function loadClaudeChromeEnabled(): boolean {
  return readStoredText(STORAGE_KEYS.claudeChromeEnabled, ["true", "false"], "false") === "true";
}

export function saveClaudeChromeEnabled(enabled: boolean): boolean {
  return writeText(STORAGE_KEYS.claudeChromeEnabled, enabled ? "true" : "false");
}

// Remote environments --------------------------------------------------------------------------

export type KnownEnvironment = {
  environmentRef: string;
  displayName: string;
  wssEndpoint: string;
  source: "loopback" | "tailnet-serve";
  paired: boolean;
};
export type KnownEnvironments = { environments: KnownEnvironment[]; selectedRef: string | null };

function decodeEnvironment(value: unknown): KnownEnvironment | undefined {
  if (!isPlainObject(value)) return undefined;
  const { environmentRef, displayName, wssEndpoint, source, paired } = value;
  if (typeof environmentRef !== "string" || typeof displayName !== "string" || typeof wssEndpoint !== "string") return undefined;
  if ((source !== "loopback" && source !== "tailnet-serve") || typeof paired !== "boolean") return undefined;
  return { environmentRef, displayName, wssEndpoint, source, paired };
}

// The registry's shape only; whether an endpoint may be used is the gateway client's to decide.
function decodeKnownEnvironments(value: unknown): KnownEnvironments | undefined {
  if (!isPlainObject(value) || !Array.isArray(value.environments)) return undefined;
  const environments = value.environments.map(decodeEnvironment).filter((e): e is KnownEnvironment => e !== undefined);
  const selectedRef = typeof value.selectedRef === "string" && environments.some((e) => e.environmentRef === value.selectedRef) ? value.selectedRef : null;
  return { environments, selectedRef };
}

export function loadKnownEnvironments(): KnownEnvironments {
  return readStoredJson(STORAGE_KEYS.knownEnvironments, decodeKnownEnvironments, () => ({ environments: [], selectedRef: null }));
}

export function saveKnownEnvironments(registry: KnownEnvironments): boolean {
  return writeJson(STORAGE_KEYS.knownEnvironments, registry);
}

export type RemoteGateway = { url: string; origin: string; host: string };

function decodeRemoteGateway(value: unknown): RemoteGateway | null | undefined {
  if (!isPlainObject(value)) return undefined;
  const { url, origin, host } = value;
  const text = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
  return text(url) && text(origin) && text(host) ? { url, origin, host } : undefined;
}

export function loadRemoteGateway(): RemoteGateway | null {
  return readStoredJson<RemoteGateway | null>(STORAGE_KEYS.remoteGateway, decodeRemoteGateway, () => null, (v) => v ?? undefined);
}
