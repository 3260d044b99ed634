import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReviewPacketHunkDto, ReviewPacketSummaryDto } from "../bindings";
import { previewPackets } from "../previewData";
import type { PacketAction } from "../shellActions/model";
import { CenterChangesView, type CenterChangesViewProps } from "./CenterChangesView";
import { enablement } from "./enablement";

afterEach(cleanup);

const base = previewPackets()[0];
const packet = (over: Partial<ReviewPacketSummaryDto>): ReviewPacketSummaryDto => ({ ...base, ...over });

describe("enablement matrix", () => {
  const AMBIGUOUS = { applyBlockedReason: "Change groups overlap", applyBlockedCode: "ambiguous_change_groups" };
  const BLOCKED = { applyBlockedReason: "Conflicts need choices", applyBlockedCode: "conflicts_need_choices" };
  const NONE = { applyBlockedReason: null, applyBlockedCode: null };
  type Row = [status: string, block: typeof NONE | typeof AMBIGUOUS | typeof BLOCKED, busy: boolean, ticked: number, expected: string];
  // expected: apply / groups / applySelected / discard as 1 or 0
  const rows: Row[] = [
    ["ready_for_review", NONE, false, 1, "1111"],
    ["ready_for_review", NONE, false, 0, "1101"],
    ["ready_for_review", NONE, true, 1, "0000"],
    ["approved", NONE, false, 1, "1111"],
    ["partially_applied", NONE, false, 1, "1111"],
    ["ready_for_review", AMBIGUOUS, false, 1, "0111"],
    ["ready_for_review", AMBIGUOUS, true, 1, "0000"],
    ["ready_for_review", BLOCKED, false, 1, "0001"],
    ["applied", NONE, false, 1, "0001"],
    ["discarded", NONE, false, 1, "0001"],
    ["draft", AMBIGUOUS, false, 1, "0001"],
    ["blocked", NONE, true, 0, "0000"],
  ];
  it.each(rows)("%s, blocked %o, busy %s, %i ticked", (status, block, busy, ticked, expected) => {
    const rules = enablement(packet({ status, ...block }), ticked, busy);
    expect([rules.apply, rules.groups, rules.applySelected, rules.discard].map((b) => (b ? "1" : "0")).join("")).toBe(expected);
  });

  it.each([
    ["applied", NONE, 0, "Packet is not ready for review.", "Packet is not ready for review."],
    ["ready_for_review", AMBIGUOUS, 0, "Change groups overlap", "Select at least one change group."],
    ["ready_for_review", AMBIGUOUS, 1, "Change groups overlap", undefined],
    ["ready_for_review", BLOCKED, 1, "Conflicts need choices", "Conflicts need choices"],
    ["ready_for_review", NONE, 1, undefined, undefined],
    ["draft", BLOCKED, 0, "Conflicts need choices", "Conflicts need choices"],
  ] as const)("tooltips for %s with %o and %i ticked", (status, block, ticked, applyTitle, selectedTitle) => {
    const rules = enablement(packet({ status, ...block }), ticked, false);
    expect([rules.applyTitle, rules.applySelectedTitle]).toEqual([applyTitle, selectedTitle]);
  });
});

function view(over: Partial<CenterChangesViewProps> = {}) {
  const props: CenterChangesViewProps = {
    packets: [base],
    selectedPacket: base,
    selectedPacketGroups: {},
    busyPacket: null,
    onApplyPacket: vi.fn(),
    onApplySelectedPacket: vi.fn(),
    onDiscardPacket: vi.fn(),
    onSelectedPacketGroupsChange: vi.fn(),
    ...over,
  };
  const utils = render(<CenterChangesView {...props} />);
  return { ...utils, props, rerender: (next: Partial<CenterChangesViewProps>) => utils.rerender(<CenterChangesView {...props} {...next} />) };
}
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("changes view", () => {
  it("without a packet says nothing is waiting", () => {
    view({ packets: [], selectedPacket: null });
    expect(screen.getByLabelText("Center Changes view").textContent).toBe(
      "No review packets are waiting.Changed files and review gates appear here when a packet is ready.",
    );
  });

  it("shows the header, the files with figures and the first file's hunks", () => {
    view();
    expect(screen.getByText("packet-intake-summary · ready for review")).toBeTruthy();
    expect(screen.getByLabelText("Review packet summary").textContent).toBe("2 files · 3 changes · 1 checks");
    const files = within(screen.getByLabelText("Changed files")).getAllByRole("button");
    expect(files.map((f) => [f.title, f.className, f.querySelector(".center-change-figures")!.textContent])).toEqual([
      ["notes/intake.md", "center-change-file on", "+2modified"],
      ["tasks/review.json", "center-change-file", "+1added"],
    ]);
    const pane = screen.getByLabelText("Selected file changes");
    expect(pane.querySelector(".center-diff-head")!.textContent).toBe("notes/intake.md1 groups");
    const hunk = within(pane).getByLabelText("Change hunk");
    expect(hunk.querySelector(".removed")!.textContent).toBe("- Initial notes");
    expect(hunk.querySelector(".added")!.textContent).toBe("+ Initial notes\n+ - Citation: source A p. 2\n+ - Follow-up prepared");
    fireEvent.click(files[1]);
    const second = within(screen.getByLabelText("Selected file changes")).getByLabelText("Change hunk");
    expect([...second.querySelectorAll("pre, p")].map((e) => [e.className, e.textContent])).toEqual([["center-hunk-text added", '+ {"status":"ready_for_review"}']]);
  });

  it.each([
    ["an old side only", { oldExists: true, newExists: false, oldText: "", newText: "" }, ["Empty file before"]],
    ["a new side only with text", { oldExists: false, newExists: true, oldText: "", newText: "x" }, ["+ x"]],
    ["neither side", { oldExists: false, newExists: false, oldText: "", newText: "" }, ["No text preview available."]],
  ])("a hunk with %s", (_name, sides, shown) => {
    const hunk: ReviewPacketHunkDto = { oldStart: 3, oldLen: 1, newStart: 4, newLen: 2, ...sides };
    const p = packet({ fileDiffs: [{ path: "a.md", groupIds: [], hunks: [hunk] }] });
    view({ packets: [p], selectedPacket: p });
    const block = screen.getByLabelText("Change hunk");
    expect(block.querySelector(".center-hunk-head")!.textContent).toBe("-3,1 +4,2");
    expect([...block.querySelectorAll("pre, p")].map((e) => e.textContent)).toEqual(shown);
  });

  it("keeps the chosen file across reloads and falls back to the first when it disappears", () => {
    const { rerender } = view();
    fireEvent.click(screen.getByTitle("tasks/review.json"));
    const reloaded = packet({ fileDiffs: [...base.fileDiffs] });
    rerender({ packets: [reloaded], selectedPacket: reloaded });
    expect(screen.getByTitle("tasks/review.json").className).toContain("on");
    const fewer = packet({ fileDiffs: [base.fileDiffs[0]] });
    rerender({ packets: [fewer], selectedPacket: fewer });
    expect(screen.getByTitle("notes/intake.md").className).toContain("on");
  });

  it("a partially applied packet lists only its remaining groups and drops stale ticks from the count", () => {
    const p = packet({ status: "partially_applied", appliedGroupIds: ["group-summary"] });
    const onChange = vi.fn();
    view({ packets: [p], selectedPacket: p, selectedPacketGroups: { [p.packetId]: ["group-summary"], other: ["z"] }, onSelectedPacketGroupsChange: onChange });
    expect(screen.getByText("0 of 1 selected")).toBeTruthy();
    const boxes = screen.getAllByRole("checkbox").slice(1);
    expect(boxes.map((b) => b.closest("label")!.textContent)).toEqual(["Task updatesFollow-up checklist · 1 changes"]);
    fireEvent.click(boxes[0]);
    expect(onChange).toHaveBeenCalledWith({ [p.packetId]: ["group-summary", "group-tasks"], other: ["z"] });
    expect(button("Apply selected").title).toBe("Select at least one change group.");
  });

  it("apply selected sends the ticked remaining groups in ticking order", () => {
    const onApplySelected = vi.fn();
    view({ selectedPacketGroups: { [base.packetId]: ["group-tasks", "group-summary"] }, onApplySelectedPacket: onApplySelected });
    expect(screen.getByText("2 of 2 selected")).toBeTruthy();
    fireEvent.click(button("Apply selected"));
    expect(onApplySelected).toHaveBeenCalledWith(base.packetId, ["group-tasks", "group-summary"]);
  });

  it("while Apply runs every decision and group box is disabled and the button says Applying", () => {
    const busy: PacketAction = { action: "apply", packetId: base.packetId };
    view({ busyPacket: busy, selectedPacketGroups: { [base.packetId]: ["group-tasks"] } });
    expect(["Apply selected", "Applying", "Discard"].map((n) => button(n).disabled)).toEqual([true, true, true]);
    const groupBoxes = screen.getAllByRole("checkbox").slice(1) as HTMLInputElement[];
    expect(groupBoxes.map((b) => b.disabled)).toEqual([true, true]);
  });

  it("an applied packet can only be discarded", () => {
    const p = packet({ status: "applied" });
    const onDiscard = vi.fn();
    view({ packets: [p], selectedPacket: p, onDiscardPacket: onDiscard });
    expect([button("Apply").disabled, button("Apply").title, button("Apply selected").disabled]).toEqual([true, "Packet is not ready for review.", true]);
    fireEvent.click(button("Discard"));
    expect(onDiscard).toHaveBeenCalledWith(p.packetId);
  });

  it("shows checks, the base-moved card and conflicts", () => {
    const p = packet({
      stale: true,
      checks: [
        { name: "Facts cited", status: "passed", detail: "ok", requiresCheckoff: false },
        { name: "Signed", status: "needs_human_checkoff", detail: "lawyer", requiresCheckoff: true },
      ],
      conflicts: [{ conflictId: "c1", classLabel: "Overlapping edit", path: "a.md", resolved: true, choicesCount: 2 }],
    });
    view({ packets: [p], selectedPacket: p });
    const gates = screen.getByLabelText("Review gates");
    const checks = [...gates.querySelectorAll(".center-check-row")];
    expect(checks.map((c) => [c.textContent, (c.querySelector("input") as HTMLInputElement).checked])).toEqual([
      ["Facts citedpassed · ok", true],
      ["Signedneeds human checkoff · lawyer", false],
    ]);
    expect([...gates.querySelectorAll(".center-conflict-row")].map((c) => [c.className, c.textContent])).toEqual([
      ["center-conflict-row stale", "Base movedRefresh review before applying."],
      ["center-conflict-row resolved", "Overlapping edita.md · 2 choices"],
    ]);
  });

  it("without a selection shows the first ready packet, labelled by its number", () => {
    const applied = packet({ packetId: "review-3", status: "applied" });
    const ready = packet({ packetId: "review-12", fileDiffs: [], checks: [] });
    view({ packets: [applied, ready], selectedPacket: null });
    expect(screen.getByText("#12 · ready for review")).toBeTruthy();
    expect(screen.getByText("No changed files")).toBeTruthy();
    expect(screen.getByText("No file selected.")).toBeTruthy();
    expect(screen.getByText("No critical checks attached.")).toBeTruthy();
    expect(screen.getByText("No conflicts detected.")).toBeTruthy();
  });

  it("large line figures use the compact count", () => {
    const lines = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag}${i}`).join("\n");
    const p = packet({
      fileDiffs: [{ path: "big.txt", groupIds: [], hunks: [{ oldStart: 1, oldLen: 999, newStart: 1, newLen: 10500, oldExists: true, newExists: true, oldText: lines(999, "o"), newText: lines(10500, "n") }] }],
    });
    view({ packets: [p], selectedPacket: p });
    expect(screen.getByTitle("big.txt").querySelector(".center-change-figures")!.textContent).toBe("+11k-999modified");
  });
});
