import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import {
  type HistoryState,
  type NavigationEntry,
  type NavigationSnapshot,
  historySessionRows,
  historyUserKey,
  recordPlace,
  restoreFromStorage,
  useNavigationHistory,
} from "./navigationHistory";
import { STORAGE_KEYS } from "./storage";

const KEY = STORAGE_KEYS.navigationHistory;
const LEGACY = STORAGE_KEYS.lastChatLocation;
const at = (route: NavigationEntry["route"], workspaceId = "", sessionId = ""): NavigationEntry => ({ route, workspaceId, sessionId });
const recordAll = (places: NavigationEntry[], from: HistoryState = { entries: [], index: -1 }) => places.reduce(recordPlace, from);

beforeEach(() => localStorage.clear());

describe("recording", () => {
  it("keeps the last 64 of 70 distinct places", () => {
    const state = recordAll(Array.from({ length: 70 }, (_, i) => at("workbench", `ws-${i}`)));
    expect(state.entries).toHaveLength(64);
    expect(state.entries[0].workspaceId).toBe("ws-6");
    expect(state.index).toBe(63);
  });

  it.each([
    ["the same place twice", [at("settings"), at("settings")], [at("settings")], 0],
    ["another project on the Library", [at("library"), at("library", "a"), at("library", "b")], [at("library", "b")], 0],
    ["a session chosen after opening the workbench", [at("library"), at("workbench", "a"), at("workbench", "a", "s1")], [at("library"), at("workbench", "a", "s1")], 1],
    ["a replacement equal to its predecessor", [at("library", "a"), at("workbench", "a"), at("library", "b"), at("library", "a")], [at("library", "a"), at("workbench", "a"), at("library", "a")], 2],
  ])("%s", (_name, places, entries, index) => {
    expect(recordAll(places)).toEqual({ entries, index });
  });

  it("a replacement equal to its predecessor removes the current entry", () => {
    const state = { entries: [at("library", "a"), at("library", "b")], index: 1 };
    expect(recordPlace(state, at("library", "a"))).toEqual({ entries: [at("library", "a")], index: 0 });
  });

  it("a replacement equal to its successor removes the current entry and keeps the index", () => {
    const state = { entries: [at("settings"), at("library", "a"), at("library", "b")], index: 1 };
    expect(recordPlace(state, at("library", "b"))).toEqual({ entries: [at("settings"), at("library", "b")], index: 1 });
  });

  it("a new place after Back drops the forward entries", () => {
    const state = recordAll([at("library"), at("settings"), at("customize")]);
    expect(recordPlace({ ...state, index: 1 }, at("workbench", "a"))).toEqual({ entries: [at("library"), at("settings"), at("workbench", "a")], index: 2 });
  });
});

function store(users: unknown, version: unknown = 1) {
  localStorage.setItem(KEY, JSON.stringify({ version, users }));
}
const snap = (entry: NavigationEntry, extra: Partial<NavigationSnapshot> = {}): NavigationSnapshot => ({
  ...entry,
  filePath: "",
  inspectorTab: "all-files",
  settingsBackRoute: "library",
  ...extra,
});

describe("boot restore", () => {
  const three = [at("library"), at("workbench", "a", "s1"), at("settings")];

  it.each([
    ["an index of 99", 99, 2],
    ["a non-integer index", 1.5, 2],
    ["a text index", "1", 2],
    ["an index of -7", -7, 0],
  ])("%s restores at the clamped entry", (_name, index, restoredAt) => {
    store({ local: { entries: three, index, snapshot: null } });
    expect(restoreFromStorage("local", ["a"], ["s1"])).toEqual({ state: { entries: three, index: restoredAt }, snapshot: snap(three[restoredAt]) });
  });

  it.each([
    ["version 2", () => store({ local: { entries: three, index: 0, snapshot: null } }, 2)],
    ["users as a list", () => store([{ entries: three }])],
    ["unparsable JSON", () => localStorage.setItem(KEY, "{")],
    ["another user's record only", () => store({ other: { entries: three, index: 0, snapshot: null } })],
    ["a record under __proto__ only", () => localStorage.setItem(KEY, `{"version":1,"users":{"__proto__":${JSON.stringify({ entries: three, index: 0 })}}}`)],
  ])("%s counts as no history", (_name, write) => {
    write();
    expect(restoreFromStorage("local", ["a"], ["s1"])).toBeNull();
  });

  it("cleans entries and the snapshot, dropping vanished projects and sessions", () => {
    store({
      "local:default": {
        entries: [at("library", "gone"), "junk", { route: "nowhere" }, { route: "customize", workspaceId: 5 }, at("workbench", "a", "s1"), at("workbench", "gone", "x")],
        index: 4,
        snapshot: { route: "workbench", workspaceId: "a", sessionId: "deleted", filePath: "notes/a.md", inspectorTab: "bogus", settingsBackRoute: "nowhere" },
      },
    });
    expect(restoreFromStorage("local:default", ["a"], ["s1"])).toEqual({
      state: { entries: [at("customize"), at("workbench", "a")], index: 1 },
      snapshot: snap(at("workbench", "a"), { filePath: "notes/a.md" }),
    });
  });

  it("without a valid snapshot or entry answers none", () => {
    store({ local: { entries: [at("workbench", "gone")], index: 0, snapshot: snap(at("workbench")) } });
    expect(restoreFromStorage("local", ["a"], [])).toBeNull();
  });

  describe("the legacy location", () => {
    it("is used when there is no stored history, and removed", () => {
      localStorage.setItem(LEGACY, JSON.stringify({ workspaceId: "a", sessionId: "s1" }));
      expect(restoreFromStorage("local", ["a"], ["s1"])).toEqual({ state: { entries: [at("workbench", "a", "s1")], index: 0 }, snapshot: snap(at("workbench", "a", "s1")) });
      expect(localStorage.getItem(LEGACY)).toBeNull();
    });

    it.each([JSON.stringify({ workspaceId: "gone", sessionId: "s1" }), "{not json", JSON.stringify({ workspaceId: "" })])("%s is removed and ignored", (value) => {
      localStorage.setItem(LEGACY, value);
      expect(restoreFromStorage("local", ["a"], ["s1"])).toBeNull();
      expect(localStorage.getItem(LEGACY)).toBeNull();
    });

    it("is left alone when the user has a stored history", () => {
      store({ local: { entries: [at("settings")], index: 0, snapshot: null } });
      localStorage.setItem(LEGACY, JSON.stringify({ workspaceId: "a" }));
      expect(restoreFromStorage("local", ["a"], [])?.snapshot.route).toBe("settings");
      expect(localStorage.getItem(LEGACY)).not.toBeNull();
    });
  });
});

describe("useNavigationHistory", () => {
  function mount(initial: NavigationSnapshot) {
    const applied: NavigationEntry[] = [];
    const hook = renderHook(({ location }) => useNavigationHistory(location, (e) => applied.push(e)), { initialProps: { location: initial } });
    return { hook, applied, go: (location: NavigationSnapshot) => hook.rerender({ location }) };
  }
  const stored = () => JSON.parse(localStorage.getItem(KEY) ?? "null");

  it("steps back 63 times after 70 places, without recording the steps", () => {
    const { hook, applied, go } = mount(snap(at("workbench", "ws-0")));
    for (let i = 1; i < 70; i++) go(snap(at("workbench", `ws-${i}`)));
    let backs = 0;
    while (hook.result.current.canBack) {
      const target = hook.result.current.entries[hook.result.current.entries.length - 2 - backs];
      act(() => hook.result.current.navigate(-1));
      go(snap(target));
      backs++;
    }
    expect(backs).toBe(63);
    expect(applied.at(-1)).toEqual(at("workbench", "ws-6"));
    expect(hook.result.current.entries).toHaveLength(64);
    expect(hook.result.current.canForward).toBe(true);
  });

  it("writes nothing before the boot restore, then replaces a version 2 document", () => {
    store({ someone: { entries: [], index: -1 } }, 2);
    const before = localStorage.getItem(KEY);
    const { hook, go } = mount(snap(at("library")));
    go(snap(at("settings")));
    expect(localStorage.getItem(KEY)).toBe(before);
    act(() => void hook.result.current.restoreOnBoot("local:default", ["a"], []));
    expect(stored()).toEqual({ version: 1, users: { "local:default": { entries: [at("library"), at("settings")], index: 1, snapshot: snap(at("settings")) } } });
  });

  it("restores the stored place and carries the session into a workbench snapshot without one", () => {
    store({ local: { entries: [at("library"), at("workbench", "a", "s1")], index: 1, snapshot: snap(at("workbench", "a", "s1"), { inspectorTab: "checks" }) }, other: { kept: true } });
    const { hook, go } = mount(snap(at("library")));
    let restored: NavigationSnapshot | null = null;
    act(() => void (restored = hook.result.current.restoreOnBoot("local", ["a"], ["s1"])));
    expect(restored).toEqual(snap(at("workbench", "a", "s1"), { inspectorTab: "checks" }));
    go(snap(at("workbench", "a", "s1"), { inspectorTab: "checks" }));
    go(snap(at("workbench", "a"), { inspectorTab: "checks" }));
    expect(stored().users.local.snapshot.sessionId).toBe("s1");
    expect(stored().users.other).toEqual({ kept: true });
  });
});

describe("helpers", () => {
  it.each([
    [{ localActivePrincipal: { localUserId: "local:default" } }, "local:default"],
    [{ localActivePrincipal: { localUserId: "" } }, "local"],
    [{ localActivePrincipal: null }, "local"],
    [null, "local"],
  ])("user key of %j is %s", (boundary, key) => {
    expect(historyUserKey(boundary)).toBe(key);
  });

  it("orders session rows by last visit, then the rest", () => {
    const rows = [{ id: "s1" }, { id: "s2" }, { id: "s3" }, { id: "s4" }];
    const entries = [at("workbench", "a", "s3"), at("workbench", "b", "s4"), at("workbench", "a", "s2"), at("workbench", "a", "gone"), at("workbench", "a", "s3")];
    expect(historySessionRows(entries, "a", rows).map((r) => r.id)).toEqual(["s3", "s2", "s1", "s4"]);
  });
});
