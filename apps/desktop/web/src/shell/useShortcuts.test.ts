import { describe, expect, it } from "vitest";
import { shortcutOf } from "./useShortcuts";

const press = (key: string, code: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  key,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("shortcutOf", () => {
  it.each([
    [press("n", "KeyN", { metaKey: true }), "newWorkspace"],
    [press("N", "KeyN", { ctrlKey: true }), "newWorkspace"],
    [press("n", "KeyN", { ctrlKey: true, shiftKey: true }), null],
    [press("n", "KeyN", { ctrlKey: true, altKey: true }), null],
    [press("b", "KeyB", { ctrlKey: true }), "toggleRail"],
    [press("/", "Slash", { metaKey: true }), "shortcuts"],
    [press("/", "Digit7", { ctrlKey: true, shiftKey: true }), null],
    [press("ƒ", "KeyF", { metaKey: true, altKey: true }), "feedback"],
    [press("f", "KeyF", { ctrlKey: true, altKey: true }), "feedback"],
    [press("F", "KeyF", { ctrlKey: true, altKey: true, shiftKey: true }), null],
    [press("f", "KeyF", { ctrlKey: true }), null],
    [press("o", "KeyO", { ctrlKey: true }), "toggleToolCalls"],
    [press("O", "KeyO", { ctrlKey: true, shiftKey: true }), "toggleToolCalls"],
    [press("o", "KeyO", { metaKey: true }), null],
    [press("o", "KeyO", { ctrlKey: true, altKey: true }), null],
    [press("n", "KeyN"), null],
  ])("%j is %s", (event, shortcut) => {
    expect(shortcutOf(event)).toBe(shortcut);
  });
});
