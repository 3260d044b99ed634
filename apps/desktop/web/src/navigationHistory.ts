// The back/forward history of places (route, project, session), kept per local user in browser
// storage, with the restore that returns the user to where they left off.

import { useCallback, useEffect, useRef, useState } from "react";
import { STORAGE_KEYS, isPlainObject, ownValue, parseJson, readText, removeKey, setOwn, writeJson } from "./storage";

export const ROUTES = ["library", "customize", "workbench", "settings"] as const;
export type Route = (typeof ROUTES)[number];
export const INSPECTOR_TABS = ["all-files", "changes", "checks", "review"] as const;
export type InspectorTab = (typeof INSPECTOR_TABS)[number];

export type NavigationEntry = { route: Route; workspaceId: string; sessionId: string };
export type NavigationSnapshot = NavigationEntry & { filePath: string; inspectorTab: InspectorTab; settingsBackRoute: Route };
export type HistoryState = { entries: NavigationEntry[]; index: number };

export const HISTORY_LIMIT = 64;
const DOCUMENT_VERSION = 1;

export function samePlace(a: NavigationEntry | undefined, b: NavigationEntry | undefined): boolean {
  return !!a && !!b && a.route === b.route && a.workspaceId === b.workspaceId && a.sessionId === b.sessionId;
}

function placeOf(location: NavigationEntry): NavigationEntry {
  return { route: location.route, workspaceId: location.workspaceId, sessionId: location.sessionId };
}

function snapshotOfEntry(entry: NavigationEntry): NavigationSnapshot {
  return { ...placeOf(entry), filePath: "", inspectorTab: "all-files", settingsBackRoute: "library" };
}

const clamp = (n: number, low: number, high: number) => Math.min(Math.max(n, low), high);

// The state after the location moved to `place`.
export function recordPlace(state: HistoryState, place: NavigationEntry): HistoryState {
  const current = state.entries[state.index];
  if (samePlace(current, place)) return state;
  const bothLibrary = current?.route === "library" && place.route === "library";
  const sessionChosen =
    current !== undefined && current.route === place.route && current.workspaceId === place.workspaceId && current.sessionId === "" && place.sessionId !== "";
  if (bothLibrary || sessionChosen) {
    const entries = [...state.entries];
    entries[state.index] = placeOf(place);
    if (samePlace(entries[state.index - 1], place)) {
      entries.splice(state.index, 1);
      return { entries, index: state.index - 1 };
    }
    if (samePlace(entries[state.index + 1], place)) entries.splice(state.index, 1);
    return { entries, index: state.index };
  }
  const entries = [...state.entries.slice(0, state.index + 1), placeOf(place)].slice(-HISTORY_LIMIT);
  return { entries, index: entries.length - 1 };
}

function cleanEntry(value: unknown): NavigationEntry | null {
  if (!isPlainObject(value)) return null;
  const route = ownValue(value, "route");
  if (!(ROUTES as readonly unknown[]).includes(route)) return null;
  const text = (key: string) => {
    const v = ownValue(value, key);
    return typeof v === "string" ? v : "";
  };
  return { route: route as Route, workspaceId: text("workspaceId"), sessionId: text("sessionId") };
}

function cleanSnapshot(value: unknown): NavigationSnapshot | null {
  const entry = cleanEntry(value);
  if (!entry || !isPlainObject(value)) return null;
  const filePath = ownValue(value, "filePath");
  const tab = ownValue(value, "inspectorTab");
  const back = ownValue(value, "settingsBackRoute");
  return {
    ...entry,
    filePath: typeof filePath === "string" ? filePath : "",
    inspectorTab: (INSPECTOR_TABS as readonly unknown[]).includes(tab) ? (tab as InspectorTab) : "all-files",
    settingsBackRoute: (ROUTES as readonly unknown[]).includes(back) ? (back as Route) : "library",
  };
}

// The stored users; anything but a version 1 document counts as none.
function storedUsers(): Record<string, unknown> {
  const doc = parseJson(readText(STORAGE_KEYS.navigationHistory));
  if (!isPlainObject(doc) || ownValue(doc, "version") !== DOCUMENT_VERSION) return {};
  const users = ownValue(doc, "users");
  return isPlainObject(users) ? users : {};
}

function storedRecord(userKey: string): { entries: NavigationEntry[]; index: number; snapshot: NavigationSnapshot | null } | null {
  const record = ownValue(storedUsers(), userKey);
  if (!isPlainObject(record)) return null;
  const list = ownValue(record, "entries");
  const entries = (Array.isArray(list) ? list : [])
    .map(cleanEntry)
    .filter((e): e is NavigationEntry => e !== null)
    .slice(-HISTORY_LIMIT);
  const index = ownValue(record, "index");
  return {
    entries,
    index: Number.isInteger(index) ? clamp(index as number, -1, entries.length - 1) : entries.length - 1,
    snapshot: cleanSnapshot(ownValue(record, "snapshot")),
  };
}

// Read once, and only when the user has no stored history: earlier versions kept only the last
// chat there.
function legacyRecord(workspaceIds: ReadonlySet<string>) {
  const text = readText(STORAGE_KEYS.lastChatLocation);
  if (text === null) return null;
  removeKey(STORAGE_KEYS.lastChatLocation);
  const value = parseJson(text);
  if (!isPlainObject(value)) return null;
  const workspaceId = ownValue(value, "workspaceId");
  if (typeof workspaceId !== "string" || workspaceId === "" || !workspaceIds.has(workspaceId)) return null;
  const sessionId = ownValue(value, "sessionId");
  const entry: NavigationEntry = { route: "workbench", workspaceId, sessionId: typeof sessionId === "string" ? sessionId : "" };
  return { entries: [entry], index: 0, snapshot: snapshotOfEntry(entry) };
}

export type BootRestore = { state: HistoryState; snapshot: NavigationSnapshot } | null;

// The stored history cleaned against what still exists, and the place to show; null when there
// is nothing to restore.
export function restoreFromStorage(userKey: string, workspaceIdList: readonly string[], sessionIdList: readonly string[]): BootRestore {
  const workspaceIds = new Set(workspaceIdList);
  const sessionIds = new Set(sessionIdList);
  const record = storedRecord(userKey) ?? legacyRecord(workspaceIds);
  if (!record) return null;

  const known = (id: string) => id === "" || workspaceIds.has(id);
  let index = record.index;
  const entries = record.entries.filter((entry, i) => {
    if (known(entry.workspaceId)) return true;
    if (i <= record.index) index--;
    return false;
  });

  let snapshot = record.snapshot;
  if (snapshot && (!known(snapshot.workspaceId) || (snapshot.route === "workbench" && snapshot.workspaceId === ""))) snapshot = null;
  if (!snapshot) {
    const entry = entries[clamp(index, 0, entries.length - 1)];
    if (!entry || (entry.route === "workbench" && entry.workspaceId === "")) return null;
    snapshot = snapshotOfEntry(entry);
  }
  if (snapshot.sessionId !== "" && !sessionIds.has(snapshot.sessionId)) snapshot = { ...snapshot, sessionId: "" };

  const place = placeOf(snapshot);
  if (entries.length === 0) return { state: { entries: [place], index: 0 }, snapshot };
  index = clamp(index, 0, entries.length - 1);
  if (!samePlace(entries[index], place)) entries[index] = place;
  return { state: { entries, index }, snapshot };
}

export function persistHistory(userKey: string, state: HistoryState, snapshot: NavigationSnapshot): void {
  const users = storedUsers();
  const next: Record<string, unknown> = {};
  for (const key of Object.keys(users)) setOwn(next, key, users[key]);
  setOwn(next, userKey, { entries: state.entries, index: state.index, snapshot });
  writeJson(STORAGE_KEYS.navigationHistory, { version: DOCUMENT_VERSION, users: next });
}

// The history user key: the local principal's id, "local" when there is none.
export function historyUserKey(boundary: { localActivePrincipal: { localUserId: string } | null } | null | undefined): string {
  const id = boundary?.localActivePrincipal?.localUserId;
  return id ? id : "local";
}

// The project's session rows, the most recently visited first, then the rest in their order.
export function historySessionRows<R extends { id: string }>(entries: readonly NavigationEntry[], workspaceId: string, rows: readonly R[]): R[] {
  const taken: R[] = [];
  for (let i = entries.length - 1; i >= 0; i--) {
    const entry = entries[i];
    if (entry.workspaceId !== workspaceId || entry.sessionId === "" || taken.some((r) => r.id === entry.sessionId)) continue;
    const row = rows.find((r) => r.id === entry.sessionId);
    if (row) taken.push(row);
  }
  return [...taken, ...rows.filter((r) => !taken.includes(r))];
}

export type NavigationHistory = {
  entries: NavigationEntry[];
  canBack: boolean;
  canForward: boolean;
  navigate(delta: number): void;
  restoreOnBoot(userKey: string, workspaceIds: readonly string[], sessionIds: readonly string[]): NavigationSnapshot | null;
};

// The shell's history: it records the location it is given on every render, and persists once
// the boot restore has named the user.
export function useNavigationHistory(location: NavigationSnapshot, apply: (entry: NavigationEntry) => void): NavigationHistory {
  const [state, setState] = useState<HistoryState>({ entries: [], index: -1 });
  const stateRef = useRef(state);
  stateRef.current = state;
  const suppress = useRef(false);
  const userKey = useRef<string | null>(null);
  const lastSnapshot = useRef<NavigationSnapshot | null>(null);
  const locationRef = useRef(location);
  locationRef.current = location;
  const applyRef = useRef(apply);
  applyRef.current = apply;

  const { route, workspaceId, sessionId, filePath, inspectorTab, settingsBackRoute } = location;

  useEffect(() => {
    if (suppress.current) {
      suppress.current = false;
      return;
    }
    setState((s) => recordPlace(s, { route, workspaceId, sessionId }));
  }, [route, workspaceId, sessionId]);

  useEffect(() => {
    if (userKey.current === null || state.entries.length === 0) return;
    let snapshot: NavigationSnapshot = { route, workspaceId, sessionId, filePath, inspectorTab, settingsBackRoute };
    const previous = lastSnapshot.current;
    if (route === "workbench" && sessionId === "" && previous && previous.workspaceId === workspaceId && previous.sessionId !== "")
      snapshot = { ...snapshot, sessionId: previous.sessionId };
    lastSnapshot.current = snapshot;
    persistHistory(userKey.current, state, snapshot);
  }, [state, route, workspaceId, sessionId, filePath, inspectorTab, settingsBackRoute]);

  const navigate = useCallback((delta: number) => {
    const current = stateRef.current;
    const target = current.entries[current.index + delta];
    if (!target) return;
    const here = locationRef.current;
    suppress.current =
      target.route !== here.route || target.sessionId !== here.sessionId || (target.workspaceId !== "" && target.workspaceId !== here.workspaceId);
    setState({ entries: current.entries, index: current.index + delta });
    applyRef.current(target);
  }, []);

  const restoreOnBoot = useCallback((key: string, workspaceIds: readonly string[], sessionIds: readonly string[]) => {
    userKey.current = key;
    const restored = restoreFromStorage(key, workspaceIds, sessionIds);
    if (!restored) {
      setState((s) => ({ ...s }));
      return null;
    }
    lastSnapshot.current = restored.snapshot;
    setState(restored.state);
    return restored.snapshot;
  }, []);

  return {
    entries: state.entries,
    canBack: state.index > 0,
    canForward: state.index < state.entries.length - 1,
    navigate,
    restoreOnBoot,
  };
}
