import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HELP_LINKS } from "../shell/types";
import { SideRail, letterAvatar, projectBadge, type SideRailProps } from "./SideRail";

afterEach(cleanup);

describe("badges", () => {
  it.each([
    ["🚀 Launch", { kind: "emoji", text: "🚀" }],
    ["   akte", { kind: "letter", text: "A" }],
    ["   ", { kind: "letter", text: "?" }],
    ["ßeta", { kind: "letter", text: "SS" }],
    ["👩‍⚖️ Kanzlei", { kind: "emoji", text: "👩" }],
  ])("project %j", (name, badge) => {
    expect(projectBadge(name)).toEqual(badge);
  });

  it.each([
    ["weber", "W"],
    ["  ", "?"],
  ])("letter avatar of %j is %s", (label, letter) => {
    expect(letterAvatar(label)).toBe(letter);
  });
});

function rail(overrides: Partial<SideRailProps> = {}) {
  const callbacks = Object.fromEntries(
    ["onCreate", "onNewWorkspace", "onOpenLibrary", "onOpenSettings", "onSelectSession", "onSelectWorkspace", "onToggleRail", "onNavBack", "onNavForward", "onLogout", "onSendFeedback", "onSubmitPrompt", "onShowExample", "onOpenShortcuts", "onOpenDiagnostics", "onOpenDebugTools"].map((name) => [name, vi.fn()]),
  ) as unknown as SideRailProps;
  const props: SideRailProps = {
    ...callbacks,
    accountLabel: "Local account",
    accountEmail: null,
    accountAvatar: null,
    activeRoute: "library",
    activeSessionId: "t2",
    canNavBack: false,
    canNavForward: true,
    selectedWorkspaceId: "akte-1",
    workspaces: [
      { workspaceId: "akte-1", displayName: "Akte Müller" },
      { workspaceId: "akte-2", displayName: "Akte Schmidt" },
    ],
    sessionRowsByWorkspace: {
      "akte-1": [
        { id: "t1", title: "Klage", status: "running", detail: "d", changeStat: "3 changes", changeCount: 3, additions: 1500, deletions: 0 },
        { id: "t2", title: "Antwort", status: "done", detail: "d", changeStat: "", changeCount: 0, additions: 0, deletions: 0 },
      ],
    },
    developerModeEnabled: false,
    helpLinks: HELP_LINKS,
    appVersionLabel: "vandrelsapp v0.1.0 · Claude Code · dev build",
    ...overrides,
  };
  render(<SideRail {...props} />);
  return props;
}

describe("SideRail", () => {
  it("lists the selected project's sessions with their figures, and other projects collapsed", () => {
    const props = rail();
    const sessions = screen.getByLabelText("Akte Müller workspaces");
    const rows = within(sessions).getAllByRole("button");
    expect(rows.map((r) => [r.className, r.textContent])).toEqual([
      ["session-row generating", "⑂Klage+1.5k"],
      ["session-row active", "⑂Antwort"],
    ]);
    expect(screen.queryByLabelText("Akte Schmidt workspaces")).toBeNull();
    fireEvent.click(screen.getByLabelText("Expand Akte Schmidt"));
    expect(within(screen.getByLabelText("Akte Schmidt workspaces")).getByText("No workspaces yet")).toBeTruthy();
    fireEvent.click(rows[0]);
    expect(props.onSelectSession).toHaveBeenCalledWith("t1", "akte-1");
    fireEvent.click(screen.getByLabelText("New workspace in Akte Schmidt"));
    expect(props.onNewWorkspace).toHaveBeenCalledWith("akte-2");
    expect((screen.getByLabelText("Back") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Workspaces").className).toBe("nav-button on");
  });

  it.each([
    [false, ["Send feedback⌘⌥F", "Submit a prompt", "See an example", "Keyboard shortcuts⌘/"]],
    [true, ["Send feedback⌘⌥F", "Submit a prompt", "See an example", "Keyboard shortcuts⌘/", "Diagnostics", "Open debug tools"]],
  ])("the Help menu with Developer Mode %s has no link section and closes on Escape", (developerModeEnabled, items) => {
    const props = rail({ developerModeEnabled });
    fireEvent.click(screen.getByLabelText("Help"));
    const menu = screen.getByRole("menu", { name: "Help" });
    expect(within(menu).getAllByRole("menuitem").map((i) => i.textContent)).toEqual(items);
    expect(within(menu).getByText("vandrelsapp v0.1.0 · Claude Code · dev build")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu", { name: "Help" })).toBeNull();
    fireEvent.click(screen.getByLabelText("Help"));
    fireEvent.click(screen.getByText("Keyboard shortcuts"));
    expect(props.onOpenShortcuts).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu", { name: "Help" })).toBeNull();
  });

  it("closes the add-project menu on a press outside it", () => {
    const props = rail();
    fireEvent.click(screen.getByLabelText("Add project"));
    expect((screen.getByText("Connect source").closest("button") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu", { name: "Add project" })).toBeNull();
    fireEvent.click(screen.getByLabelText("Add project"));
    fireEvent.click(screen.getByText("Quick start"));
    expect(props.onCreate).toHaveBeenCalledTimes(1);
  });
});
