import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EFFORT_LEVELS, HARNESSES, MODELS, type ModelChoice } from "../choices";
import { Composer, type ComposerProps } from "./Composer";
import { composerInputs } from "../transcript/testFixtures";
import { effortChange, modelChange, nextEffort, startRouteRefusal } from "./routeRules";

afterEach(cleanup);

const byId = (id: string) => MODELS.find((m) => m.id === id)!;

function composerProps(overrides: Partial<ComposerProps> = {}): ComposerProps {
  return { ...composerInputs(() => vi.fn(), { composerText: "Draft the reply" }), generating: false, ...overrides };
}

describe("send keys", () => {
  type Keys = { shiftKey?: boolean; altKey?: boolean; metaKey?: boolean; ctrlKey?: boolean; isComposing?: boolean };
  // [setting, keys, generating, sends]
  it.each<[ComposerProps["sendMessagesWith"], string, Keys, boolean, boolean]>([
    ["enter", "Enter", {}, false, true],
    ["enter", "⌘Enter", { metaKey: true }, false, true],
    ["enter", "Ctrl+Enter", { ctrlKey: true }, false, true],
    ["enter", "Shift+Enter", { shiftKey: true }, false, false],
    ["enter", "Option+Enter", { altKey: true }, false, false],
    ["enter", "Enter while composing", { isComposing: true }, false, false],
    ["cmd-enter", "Enter", {}, false, false],
    ["cmd-enter", "⌘Enter", { metaKey: true }, false, true],
    ["cmd-enter", "Ctrl+Enter", { ctrlKey: true }, false, true],
    ["cmd-enter", "Shift+⌘Enter", { shiftKey: true, metaKey: true }, false, false],
    ["enter", "Enter while a run is active", {}, true, false],
    ["cmd-enter", "⌘Enter while a run is active", { metaKey: true }, true, false],
  ])("with %s, %s", (setting, _name, keys, generating, sends) => {
    const props = composerProps({ sendMessagesWith: setting, generating });
    render(<Composer {...props} />);
    const box = screen.getByRole("textbox", { name: "Run instruction" });
    const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...keys });
    act(() => {
      box.dispatchEvent(event);
    });
    expect(props.onSubmitComposer).toHaveBeenCalledTimes(sends ? 1 : 0);
    // A line break stays only where Enter is not taken for sending.
    const taken = sends || (generating && (setting === "enter" || keys.metaKey));
    expect(event.defaultPrevented).toBe(taken);
  });

  it("the send button submits on every click, also while a run is active", () => {
    const props = composerProps({ generating: true });
    render(<Composer {...props} />);
    fireEvent.click(screen.getByRole("button", { name: "Send message" }));
    fireEvent.click(screen.getByRole("button", { name: "Send message" }));
    expect(props.onSubmitComposer).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("status", { name: "Agent running" })).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Run instruction" }).getAttribute("placeholder")).toBe("Add a follow up");
  });
});

describe("window keys", () => {
  function press(init: KeyboardEventInit) {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    act(() => {
      window.dispatchEvent(event);
    });
    return event;
  }

  it.each<[string, string, string[]]>([
    // Option+T types "†" on a Mac layout: the physical key counts, not the character.
    ["claude-fable-5", "high", ["extra-high", "max", "ultracode", "low"]],
    ["gpt-5-5", "extra-high", ["max", "low", "medium"]],
  ])("⌥T cycles the efforts %s allows", (modelId, start, expected) => {
    const seen: string[] = [];
    const { rerender } = render(<Composer {...composerProps({ selectedModel: byId(modelId), selectedEffort: start })} />);
    let effort = start;
    for (let i = 0; i < expected.length; i += 1) {
      const onSelectedEffortChange = (id: string) => {
        seen.push(id);
        effort = id;
      };
      rerender(<Composer {...composerProps({ selectedModel: byId(modelId), selectedEffort: effort, onSelectedEffortChange })} />);
      const event = press({ key: "†", code: "KeyT", altKey: true });
      expect(event.defaultPrevented).toBe(true);
    }
    expect(seen).toEqual(expected);
  });

  it.each<[string, KeyboardEventInit]>([
    ["the letter t without the physical key", { key: "t", code: "KeyY", altKey: true }],
    ["⌘⌥T", { key: "†", code: "KeyT", altKey: true, metaKey: true }],
    ["Ctrl+⌥T", { key: "†", code: "KeyT", altKey: true, ctrlKey: true }],
    ["T without Option", { key: "t", code: "KeyT" }],
  ])("%s does not cycle", (_name, init) => {
    const props = composerProps();
    render(<Composer {...props} />);
    press(init);
    expect(props.onSelectedEffortChange).not.toHaveBeenCalled();
  });

  it("⌥T also works from inside the prompt, and ⌘L and ⌘U focus and attach", () => {
    const props = composerProps();
    render(<Composer {...props} />);
    const box = screen.getByRole("textbox", { name: "Run instruction" });
    act(() => {
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "†", code: "KeyT", altKey: true, bubbles: true, cancelable: true }));
    });
    expect(props.onSelectedEffortChange).toHaveBeenCalledWith("extra-high");
    expect(document.activeElement).not.toBe(box);
    expect(screen.getByText("⌘L to focus")).toBeTruthy();
    expect(press({ key: "L", metaKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(box);
    expect(screen.queryByText("⌘L to focus")).toBeNull();
    press({ key: "u", ctrlKey: true });
    expect(props.onAttachContext).toHaveBeenCalledTimes(1);
  });

  it("drops its key bindings when unmounted", () => {
    const props = composerProps();
    const { unmount } = render(<Composer {...props} />);
    unmount();
    press({ key: "†", code: "KeyT", altKey: true });
    press({ key: "u", metaKey: true });
    expect(props.onSelectedEffortChange).not.toHaveBeenCalled();
    expect(props.onAttachContext).not.toHaveBeenCalled();
  });
});

describe("tool bar", () => {
  it("the effort chip names the effort, cycles on click and marks Ultracode", () => {
    const props = composerProps({ selectedEffort: "ultracode", ultracodeEnabled: true });
    const { container } = render(<Composer {...props} />);
    const chip = screen.getByRole("button", { name: "Reasoning effort: Ultracode. Click to cycle." });
    expect(chip.getAttribute("data-value")).toBe("ultracode");
    expect(container.querySelector(".composer-shell")!.getAttribute("data-ultra")).toBe("true");
    // Level 6 is clamped to 4: every bar full.
    expect([...chip.querySelectorAll("rect")].map((r) => r.getAttribute("opacity"))).toEqual(["1", "1", "1", "1"]);
    fireEvent.click(chip);
    expect(props.onSelectedEffortChange).toHaveBeenCalledWith("low");
  });

  it("Plan mode toggles between plan and fast", () => {
    const props = composerProps({ selectedRunMode: "plan" });
    render(<Composer {...props} />);
    const plan = screen.getByRole("button", { name: "Plan mode" });
    expect(plan.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(plan);
    expect(props.onSelectedRunModeChange).toHaveBeenCalledWith("fast");
  });

  it("the add menu attaches once and its link entries only close it", () => {
    const props = composerProps();
    render(<Composer {...props} />);
    const plus = screen.getByRole("button", { name: "Add to message" });
    fireEvent.click(plus);
    fireEvent.click(screen.getByRole("menuitem", { name: /Link issue/ }));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(plus);
    fireEvent.click(screen.getByRole("menuitem", { name: /Add attachment/ }));
    expect(props.onAttachContext).toHaveBeenCalledTimes(1);
    fireEvent.click(plus);
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("model picker", () => {
  function openPicker(props: ComposerProps) {
    render(<Composer {...props} />);
    fireEvent.click(screen.getByRole("button", { name: "Model" }));
    return screen.getByRole("listbox", { name: "Model" });
  }

  it("groups by provider in table order, numbers the first nine and marks the choice", () => {
    const list = openPicker(composerProps());
    const groups = within(list).getAllByRole("group");
    expect(groups.map((g) => g.getAttribute("aria-label"))).toEqual(["Claude Code", "Codex"]);
    const numbers = within(list)
      .getAllByRole("option")
      .map((o) => o.querySelector(".model-number")!.textContent);
    expect(numbers).toEqual(["1", "2", "3", "4", "5", "6", "7", "8", "9", ""]);
    const chosen = within(list).getByRole("option", { selected: true });
    expect(chosen.textContent).toContain("Fable 5");
    expect(chosen.textContent).toContain("✓");
    expect(within(list).getAllByText("NEW")).toHaveLength(1);
  });

  it("the star toggles a favourite without choosing or closing; choosing raises the id", () => {
    const props = composerProps();
    const list = openPicker(props);
    const star = within(list).getByRole("button", { name: "Favorite Haiku 4.5" });
    fireEvent.click(star);
    expect(within(list).getByRole("button", { name: "Unfavorite Haiku 4.5" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(list).getByRole("button", { name: "Unfavorite GPT-5.5" }).textContent).toBe("★");
    expect(props.onSelectedModelChange).not.toHaveBeenCalled();
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.click(within(list).getByText("GPT-5.5"));
    expect(props.onSelectedModelChange).toHaveBeenCalledWith("gpt-5-5");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("a disabled model cannot be chosen and the footer opens the harness settings", () => {
    const models: ModelChoice[] = [...MODELS.slice(0, 2), { ...MODELS[2], enabled: false }];
    const props = composerProps({ modelChoices: models });
    const list = openPicker(props);
    fireEvent.click(within(list).getByText(models[2].label));
    expect(props.onSelectedModelChange).not.toHaveBeenCalled();
    fireEvent.click(within(list).getByRole("button", { name: /Harnesses/ }));
    expect(props.onOpenHarnesses).toHaveBeenCalledTimes(1);
  });
});

describe("route refusal", () => {
  const current = { runMode: "plan", effort: "ultracode" };

  it.each<[string, string, ReturnType<typeof modelChange>]>([
    ["a Codex model for the claude-code harness", "gpt-5-5", { kind: "refused", notice: { tone: "warning", title: "Route denied", detail: "The selected model is not available for the active harness." } }],
    ["an unknown id", "no-such-model", { kind: "ignored" }],
    ["a Claude model keeps mode and Ultracode", "claude-haiku-4-5", { kind: "taken", modelId: "claude-haiku-4-5", runMode: "plan", effort: "ultracode" }],
  ])("model change: %s", (_name, id, outcome) => {
    expect(modelChange(MODELS, EFFORT_LEVELS, "claude-code", current, id)).toEqual(outcome);
  });

  it("a model for its own harness trims the effort to the last level it allows", () => {
    expect(modelChange(MODELS, EFFORT_LEVELS, "codex", current, "gpt-5-4")).toEqual({ kind: "taken", modelId: "gpt-5-4", runMode: "plan", effort: "max" });
  });

  it("a refused model names its blocked reason when it has one", () => {
    const models: ModelChoice[] = [{ ...MODELS[0], enabled: false, blockedReason: "Sonnet 5 is paused for this office." }];
    expect(modelChange(models, EFFORT_LEVELS, "claude-code", current, MODELS[0].id)).toEqual({
      kind: "refused",
      notice: { tone: "warning", title: "Route denied", detail: "Sonnet 5 is paused for this office." },
    });
  });

  it.each<[string, string, ReturnType<typeof effortChange>]>([
    ["gpt-5-5", "ultracode", { kind: "refused", effort: "max", notice: { tone: "warning", title: "Route denied", detail: "Ultracode effort requires an Ultracode-capable (Anthropic) model." } }],
    ["gpt-5-5", "low", { kind: "taken", effort: "low" }],
    ["claude-opus-4-8-1m", "ultracode", { kind: "taken", effort: "ultracode" }],
  ])("effort change with %s to %s", (modelId, effort, outcome) => {
    expect(effortChange(EFFORT_LEVELS, byId(modelId), effort)).toEqual(outcome);
  });

  it("a run start with a model the harness may not run names both labels", () => {
    expect(startRouteRefusal(MODELS, HARNESSES, "gpt-5-5", "claude-code")?.detail).toBe("GPT-5.5 is not available for Claude Code.");
    expect(startRouteRefusal(MODELS, HARNESSES, "claude-fable-5", "claude-code")).toBeNull();
    // A missing id falls back to the first entry of each table.
    expect(startRouteRefusal(MODELS, HARNESSES, "gone", "codex")?.detail).toBe("Sonnet 5 1M is not available for Codex.");
  });

  it("the next effort starts over at the first level for an effort the model does not allow", () => {
    expect(nextEffort(EFFORT_LEVELS, byId("gpt-5-4"), "ultracode")).toBe("low");
  });
});
