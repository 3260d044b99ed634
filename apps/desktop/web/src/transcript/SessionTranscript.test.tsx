import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SessionTranscript, type SessionTranscriptProps } from "./SessionTranscript";
import { composerInputs, workerRun } from "./testFixtures";

afterEach(cleanup);

function transcriptProps(overrides: Partial<SessionTranscriptProps> = {}): SessionTranscriptProps {
  return {
    runs: [],
    sessionTitle: "Intake",
    workspace: { displayName: "Akte 12/24" },
    packets: [],
    runtimeState: "ready",
    expandToolCalls: false,
    exampleOpen: false,
    onOpenExample: vi.fn(),
    onCloseExample: vi.fn(),
    composer: composerInputs(() => vi.fn()),
    ...overrides,
  };
}

const section = () => screen.getByRole("region", { name: "Active LLM chat session" });

describe("what the column shows", () => {
  it("a thread without runs shows the blank state, whose button opens the example", () => {
    const props = transcriptProps();
    render(<SessionTranscript {...props} />);
    const blank = within(section()).getByRole("status");
    expect(blank.textContent).toContain("Create a chat");
    expect(blank.querySelector("strong")!.textContent).toBe("Akte 12/24");
    expect(within(blank).getByRole("img", { name: "vandrels" }).querySelectorAll("rect")).toHaveLength(16);
    fireEvent.click(screen.getByRole("button", { name: "See an example" }));
    expect(props.onOpenExample).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("navigation", { name: "Chat position" })).toBeNull();
  });

  it("preview mode never shows runs as chat, and an active sample run is not generating", () => {
    render(<SessionTranscript {...transcriptProps({ runtimeState: "preview", runs: [workerRun({ active: true, events: [["token", "sample"]] })] })} />);
    expect(screen.getByText("Create a chat")).toBeTruthy();
    expect(screen.queryByText("sample")).toBeNull();
    expect(screen.queryByRole("status", { name: "Agent running" })).toBeNull();
  });

  it("the example shows every block kind, its note closes it, and seven changes give six chips", () => {
    const props = transcriptProps({ exampleOpen: true, runs: [workerRun({ events: [["token", "live text"]] })] });
    const { container } = render(<SessionTranscript {...props} />);
    expect(screen.queryByText("live text")).toBeNull();
    expect(container.querySelectorAll("article")).toHaveLength(2);
    expect(container.querySelector(".t-thinking")).toBeTruthy();
    expect(container.querySelector(".t-diff")).toBeTruthy();
    expect(screen.getByLabelText("Attached files").children).toHaveLength(4);
    expect(container.querySelector(".t-tool-error .t-row-name")!.textContent).toBe("Error");
    const chips = container.querySelectorAll(".t-change-chip");
    expect(chips).toHaveLength(6);
    expect(chips[5].textContent).toBe("+2 more+6-2");
    expect(screen.getByText("12m, 4s")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close example" }));
    expect(props.onCloseExample).toHaveBeenCalledTimes(1);
  });

  it("an offline replay shows the practice note above the turns", () => {
    render(<SessionTranscript {...transcriptProps({ runs: [workerRun({ liveRuntime: false, events: [["token", "Canned answer."]] })] })} />);
    expect(screen.getByText(/^Practice replies — this chat ran on the offline harness/)).toBeTruthy();
    expect(screen.getByText("Canned answer.")).toBeTruthy();
  });
});

describe("turns and rows", () => {
  it("a run gives a user turn and an assistant turn with its action row", () => {
    const packets = [{ packetId: "packet-3", groupedChanges: [{ title: "notes.md", changeCount: 1500 }] }];
    const run = workerRun({
      events: [["token", "Reading."], ["toolCall", "Bash: npm test"]],
      closeout: { summary: "Run completed", resultText: "All green.", durationMs: 59_600, costMicroUsd: null, reviewPacketId: "packet-3" },
    });
    const { container } = render(<SessionTranscript {...transcriptProps({ runs: [run], packets })} />);
    const [user, assistant] = container.querySelectorAll("article");
    expect(user.className).toBe("t-turn t-turn-user");
    expect(user.textContent).toBe("Summarise the intake");
    expect(user.querySelector(".t-actions")).toBeNull();
    expect(assistant.getAttribute("data-role")).toBe("assistant");
    const actions = within(assistant).getByLabelText("Message actions", { selector: ".t-actions" });
    expect(actions.textContent).toContain("1m, 0s");
    expect(assistant.querySelector(".t-change-chip")!.textContent).toBe("notes.md+1.5k");
    expect(within(assistant).getByRole("button", { name: "Copy message" })).toBeTruthy();
    expect(assistant.querySelector(".t-pill")!.textContent).toBe("npm test");
  });

  it("a tool row expands only with output; the default opens rows until they are clicked", () => {
    const run = workerRun({ events: [["toolCall", "Bash: ls"], ["artifact", "a/b/c.txt"], ["thinking", "Because."]] });
    const { rerender, container } = render(<SessionTranscript {...transcriptProps({ runs: [run], expandToolCalls: true })} />);
    const [bash, wrote] = container.querySelectorAll<HTMLElement>(".t-tool");
    const bashHead = bash.querySelector("button")!;
    expect(bashHead.getAttribute("aria-expanded")).toBe("true");
    expect(within(bash).getByRole("button", { name: "Copy output" })).toBeTruthy();
    const wroteHead = wrote.querySelector("button")!;
    expect(wroteHead.disabled).toBe(true);
    expect(wroteHead.hasAttribute("aria-expanded")).toBe(false);
    expect(wrote.querySelector(".t-file-chip")!.textContent).toBe("c.txt");
    fireEvent.click(bashHead);
    expect(bashHead.getAttribute("aria-expanded")).toBe("false");
    // The setting no longer reaches a clicked row; it still reaches the untouched thinking row.
    rerender(<SessionTranscript {...transcriptProps({ runs: [run], expandToolCalls: false })} />);
    rerender(<SessionTranscript {...transcriptProps({ runs: [run], expandToolCalls: true })} />);
    expect(bashHead.getAttribute("aria-expanded")).toBe("false");
    const thinking = container.querySelector(".t-thinking")!;
    expect(thinking.className).toBe("t-row t-thinking open");
    expect(thinking.textContent).toContain("Because.");
  });

  it("the overflow menu holds two inert forks and a disabled reset, and closes on Escape", () => {
    render(<SessionTranscript {...transcriptProps({ runs: [workerRun({ events: [["token", "x"]] })] })} />);
    fireEvent.click(screen.getByRole("button", { name: "More message actions" }));
    const menu = screen.getByRole("menu", { name: "Message actions" });
    expect(within(menu).getByRole("menuitem", { name: "Reset to this point" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Fork to new tab" }));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "More message actions" }));
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("while a run is active the last assistant turn streams, with no action row", () => {
    const runs = [workerRun({ runId: "run-1", events: [["token", "first"]] }), workerRun({ runId: "run-2", startedAtMs: 2000, active: true, state: "inProgress" })];
    const { container } = render(<SessionTranscript {...transcriptProps({ runs })} />);
    const turns = container.querySelectorAll("article");
    expect(turns).toHaveLength(4);
    expect(within(turns[3]).getByRole("status", { name: "Generating" })).toBeTruthy();
    expect(turns[3].querySelector(".t-actions")).toBeNull();
    expect(turns[3].textContent).toContain("Working in this workspace. Changes appear in the inspector.");
    expect(turns[1].querySelector(".t-actions")).toBeTruthy();
    expect(screen.getByRole("status", { name: "Agent running" })).toBeTruthy();
  });
});

describe("position", () => {
  it.each([
    [1, 2],
    [3, 6],
    [6, 8],
  ])("with %d runs the minimap has %d bars", (runCount, bars) => {
    const runs = Array.from({ length: runCount }, (_, i) => workerRun({ runId: `run-${i}`, startedAtMs: i }));
    render(<SessionTranscript {...transcriptProps({ runs })} />);
    const map = screen.getByRole("navigation", { name: "Chat position" });
    expect(within(map).getAllByRole("button")).toHaveLength(bars);
    expect(within(map).getByRole("button", { name: `Jump to part ${bars} of ${bars}` }).getAttribute("aria-current")).toBe("true");
  });

  it("Next unread shows while more than 80 px lie below and scrolls to the end", () => {
    render(<SessionTranscript {...transcriptProps({ runs: [workerRun()] })} />);
    const scroller = document.querySelector<HTMLDivElement>(".session-scroll")!;
    Object.defineProperties(scroller, { scrollHeight: { value: 1000, configurable: true }, clientHeight: { value: 400, configurable: true } });
    const scrollTo = vi.fn();
    scroller.scrollTo = scrollTo as unknown as typeof scroller.scrollTo;
    scroller.scrollTop = 519;
    fireEvent.scroll(scroller);
    fireEvent.click(screen.getByRole("button", { name: /Next unread/ }));
    expect(scrollTo).toHaveBeenCalledWith({ top: 1000, behavior: "smooth" });
    expect(screen.getByRole("button", { name: "Jump to part 2 of 2" }).getAttribute("aria-current")).toBe("true");
    scroller.scrollTop = 520;
    fireEvent.scroll(scroller);
    expect(screen.queryByRole("button", { name: /Next unread/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Jump to part 1 of 2" }));
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 0, behavior: "smooth" });
  });
});
