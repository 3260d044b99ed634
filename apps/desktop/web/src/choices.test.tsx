import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { EFFORT_LEVELS, HARNESSES, MODELS, allowedEfforts, allowedRunModes, isRoutable, isUltracodeCapable } from "./choices";
import { SelectField, type SelectOption } from "./SelectField";

describe("choice tables", () => {
  it("hold the harnesses and models in order", () => {
    expect(HARNESSES.map((h) => [h.id, h.enabled])).toEqual([
      ["claude-code", true],
      ["codex", true],
      ["cursor", true],
      ["opencode", true],
      ["gemini", true],
      ["local", false],
    ]);
    expect(MODELS.map((m) => m.id)).toEqual([
      "claude-sonnet-5-1m",
      "claude-fable-5",
      "claude-opus-4-8-1m",
      "claude-opus-4-7-1m",
      "claude-opus-4-6-1m",
      "claude-sonnet-4-6-1m",
      "claude-sonnet-4-6",
      "claude-haiku-4-5",
      "gpt-5-5",
      "gpt-5-4",
    ]);
    expect(MODELS.filter((m) => m.isNew || m.favorite).map((m) => [m.id, !!m.isNew, !!m.favorite])).toEqual([
      ["claude-sonnet-5-1m", true, false],
      ["gpt-5-5", false, true],
    ]);
  });

  it.each([
    ["a claude-code model", { harnessIds: ["claude-code"], provider: "Codex" }, true],
    ["an Anthropic provider", { harnessIds: ["x"], provider: "ANTHROPIC direct" }, true],
    ["a provider naming Claude", { harnessIds: [], provider: "my claude" }, true],
    ["a Codex model", { harnessIds: ["codex"], provider: "Codex" }, false],
  ])("%s: ultracode %s", (_name, model, capable) => {
    expect(isUltracodeCapable(model)).toBe(capable);
    const efforts = allowedEfforts(model).map((e) => e.id);
    expect(efforts).toEqual(capable ? EFFORT_LEVELS.map((e) => e.id) : ["low", "medium", "high", "extra-high", "max"]);
    expect(allowedRunModes(model).map((m) => m.id)).toEqual(["plan", "fast"]);
  });

  it.each([
    ["gpt-5-5", "codex", true],
    ["gpt-5-5", "claude-code", false],
    ["claude-fable-5", "claude-code", true],
  ])("%s is routable for %s: %s", (id, harness, routable) => {
    expect(isRoutable(MODELS.find((m) => m.id === id)!, harness)).toBe(routable);
  });

  it("a disabled model is never routable", () => {
    expect(isRoutable({ enabled: false, harnessIds: ["codex"] }, "codex")).toBe(false);
  });
});

describe("SelectField", () => {
  beforeAll(() => {
    // What jsdom lacks and the popup's positioning asks for.
    Element.prototype.hasPointerCapture ??= () => false;
    Element.prototype.releasePointerCapture ??= () => {};
    Element.prototype.scrollIntoView ??= () => {};
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  });
  afterEach(cleanup);

  const options: SelectOption[] = [
    { value: "low", label: "Low" },
    { value: "high", label: "High", triggerLabel: "Hi" },
    { value: "max", label: "Max", disabled: true },
  ];

  it.each([
    ["the trigger label", "high", {}, "Hi▾"],
    ["the plain label", "low", {}, "Low▾"],
    ["nothing for an unknown value", "nope", {}, "▾"],
    ["the up-down chevron", "low", { chevron: "updown" as const }, "Low⌃⌄"],
    ["no chevron", "low", { hideChevron: true }, "Low"],
  ])("shows %s", (_name, value, props, text) => {
    render(<SelectField options={options} value={value} onChange={() => {}} label="Effort" {...props} />);
    const trigger = screen.getByRole("combobox");
    expect(trigger.textContent).toBe(text);
    expect(trigger.dataset.value).toBe(value);
    expect(trigger.getAttribute("aria-label")).toBe("Effort");
  });

  it("stands in a labelled field unless the label is hidden, and offers the chip variant", () => {
    const { container, rerender } = render(<SelectField options={options} value="low" onChange={() => {}} label="Effort" />);
    const field = container.querySelector("label.field-select")!;
    expect(field.firstElementChild!.textContent).toBe("Effort");
    rerender(<SelectField options={options} value="low" onChange={() => {}} label="Effort" ariaLabel="Reasoning effort" hideLabel variant="chip" />);
    expect(container.querySelector("label")).toBeNull();
    expect(screen.getByRole("combobox").className).toBe("rx-trigger chip");
    expect(screen.getByRole("combobox").getAttribute("aria-label")).toBe("Reasoning effort");
  });

  it("lists the options with a check on the chosen one and reports a choice", async () => {
    const chosen: string[] = [];
    render(<SelectField options={options} value="high" onChange={(v) => chosen.push(v)} label="Effort" />);
    await act(async () => fireEvent.keyDown(screen.getByRole("combobox"), { key: "Enter" }));
    const items = screen.getAllByRole("option");
    expect(items.map((o) => o.textContent)).toEqual(["Low", "High✓", "Max"]);
    expect(items[2].getAttribute("aria-disabled")).toBe("true");
    await act(async () => fireEvent.keyDown(items[0], { key: "Enter" }));
    expect(chosen).toEqual(["low"]);
  });
});
