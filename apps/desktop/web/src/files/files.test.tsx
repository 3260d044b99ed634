import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ShellNotice } from "../shellActions/model";
import type { FileTab } from "../shellActions/model";
import { installBridge, ipcError, removeBridge } from "../shell/testBridge";
import { BrowserPane } from "./BrowserPane";
import { FileIcon } from "./FileIcon";
import { FilePreviewPane } from "./FilePreviewPane";
import { fileIconKey } from "./fileIcon";
import { OpenInMenu } from "./OpenInMenu";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.restoreAllMocks();
});

describe("file icons", () => {
  it.each([
    ["package.json", "package-json"],
    ["pnpm-lock.yaml", "lock"],
    ["package-lock.json", "lock"],
    ["Cargo.lock", "lock"],
    ["tsconfig.base.json", "tsconfig"],
    ["vite.config.mjs", "vite"],
    ["Dockerfile", "docker"],
    ["logo.SVG", "img"],
    ["photo.webp", "img"],
    ["ci.yaml", "yml"],
    ["app.cjs", "js"],
    ["setup.cfg", "toml"],
    ["run.zsh", "sh"],
    ["main.tsx", "tsx"],
    ["Makefile", "doc"],
    [".gitignore", "doc"],
    ["notes.docx", "doc"],
  ])("%s gets %s", (name, key) => {
    expect(fileIconKey(name)).toBe(key);
  });

  it("draws a folder outline for directories, open or closed, hidden from assistive technology", () => {
    const { container } = render(
      <>
        <FileIcon name="src" directory />
        <FileIcon name="src" directory open />
        <FileIcon name="a.ts" />
      </>,
    );
    const icons = [...container.querySelectorAll("svg")];
    expect(icons.map((i) => i.getAttribute("data-icon"))).toEqual(["folder", "folder-open", "ts"]);
    expect(icons.every((i) => i.getAttribute("aria-hidden") === "true" && i.getAttribute("viewBox") === "0 0 16 16")).toBe(true);
    expect(icons[2].textContent).toBe("TS");
  });
});

const tab = (over: Partial<FileTab>): FileTab => ({ id: "file:a/b.md", path: "a/b.md", name: "b.md", state: "ready", file: null, error: "", ...over });
const file = (over: object) => ({ path: "a/b.md", name: "b.md", kind: "text" as const, text: "hello", sizeBytes: 5, truncated: false, uiState: "success" as const, ...over });

describe("file preview pane", () => {
  it.each([
    ["loading", tab({ state: "loading" }), "Loading file."],
    ["error with text", tab({ state: "error", error: "notFound" }), "notFound"],
    ["error without text", tab({ state: "error" }), "File could not be opened."],
    ["text", tab({ file: file({}) }), "hello"],
    ["text without body", tab({ file: file({ text: null }) }), ""],
  ])("%s", (_name, t, shown) => {
    render(<FilePreviewPane tab={t} onReveal={() => {}} />);
    const body = screen.getByLabelText("File preview").querySelector(".file-preview-body")!;
    expect(body.textContent).toBe(shown);
    expect(screen.getByTitle("a/b.md").textContent).toBe("a/b.md");
    expect(screen.getByRole("button", { name: "Edit" })).toHaveProperty("disabled", true);
  });

  it("a truncated file shows the note above its first part", () => {
    render(<FilePreviewPane tab={tab({ file: file({ truncated: true, text: "first part" }) })} onReveal={() => {}} />);
    const body = screen.getByLabelText("File preview").querySelector(".file-preview-body")!;
    expect([...body.children].map((c) => c.textContent)).toEqual(["Preview truncated at 512 KB.", "first part"]);
  });

  it("a binary file shows the placeholder whose button reveals the file", () => {
    const onReveal = vi.fn();
    render(<FilePreviewPane tab={tab({ path: "img/scan.pdf", name: "scan.pdf", file: file({ kind: "binary", text: null }) })} onReveal={onReveal} />);
    expect(screen.getByText("Binary file - cannot display")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open in Finder" }));
    expect(onReveal).toHaveBeenCalledWith("img/scan.pdf");
  });

  it("copy writes the path when a clipboard exists", () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<FilePreviewPane tab={tab({})} onReveal={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy file path" }));
    expect(writeText).toHaveBeenCalledWith("a/b.md");
  });
});

describe("open-in menu", () => {
  function openMenu() {
    fireEvent.click(screen.getByTitle("/store/ws/source"));
    return screen.getByRole("menu", { name: "Open workspace in" });
  }

  it("lists eight applications then Copy path, in order with their numbers", () => {
    installBridge({});
    render(<OpenInMenu workspaceId="ws" workspaceName="Akte 12" path="/store/ws/source" />);
    const menu = openMenu();
    const items = within(menu).getAllByRole("menuitem");
    expect(items.map((i) => i.getAttribute("aria-label") ?? i.textContent)).toEqual([
      "Open in Finder", "Open in Cursor", "Open in VS Code", "Open in Devin Desktop", "Open in Android Studio",
      "Open in Xcode", "Open in Terminal", "Open in Antigravity", "Copy path⌘⇧C9",
    ]);
    expect(items[0].textContent).toBe("Finder⌘O1");
  });

  it("a second application cannot be chosen while the first call runs", async () => {
    const bridge = installBridge({ workspace_open_external: () => ({ uiState: "success" }) });
    bridge.hold("workspace_open_external");
    render(<OpenInMenu workspaceId="ws" workspaceName="Akte 12" path="/store/ws/source" />);
    fireEvent.click(within(openMenu()).getByLabelText("Open in VS Code"));
    expect(screen.queryByRole("menu")).toBeNull();
    const again = openMenu();
    expect(within(again).getAllByRole("menuitem").slice(0, 8).every((i) => (i as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.click(within(again).getByLabelText("Open in Cursor"));
    await act(async () => bridge.release("workspace_open_external"));
    expect(bridge.requestsOf("workspace_open_external")).toEqual([{ workspaceId: "ws", app: "vscode" }]);
    expect((within(screen.getByRole("menu")).getByLabelText("Open in Cursor") as HTMLButtonElement).disabled).toBe(false);
  });

  it("an application that cannot be opened is logged and shown as a notice", async () => {
    installBridge({ workspace_open_external: () => ipcError("internal", "Xcode is not installed") });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const notices: ShellNotice[] = [];
    render(<OpenInMenu workspaceId="ws" workspaceName="Akte 12" path="/store/ws/source" onNotice={(n) => notices.push(n)} />);
    const item = within(openMenu()).getByLabelText("Open in Xcode");
    await act(async () => fireEvent.click(item));
    expect(notices).toEqual([{ tone: "error", title: "Open in app failed", detail: "Xcode is not installed" }]);
    expect(errors).toHaveBeenCalledWith("Open in app failed", { kind: "internal", message: "Xcode is not installed" });
  });

  it("closes on Escape and on a press outside; Copy path copies and closes", () => {
    installBridge({});
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(
      <>
        <p>outside</p>
        <OpenInMenu workspaceId="ws" workspaceName="Akte 12" path="/store/ws/source" />
      </>,
    );
    openMenu();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    openMenu();
    fireEvent.pointerDown(screen.getByText("outside"));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(within(openMenu()).getByText("Copy path"));
    expect(writeText).toHaveBeenCalledWith("/store/ws/source");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("browser pane", () => {
  it("shows the address and the local servers placeholder", () => {
    render(<BrowserPane tab={{ id: "b1", url: "http://127.0.0.1:5173/", title: "Dev" }} />);
    const pane = screen.getByLabelText("Browser preview");
    expect(within(pane).getByTitle("http://127.0.0.1:5173/").textContent).toBe("http://127.0.0.1:5173/");
    expect(pane.textContent).toContain("No local servers running. Start your dev server and it'll show up here.");
    expect(within(pane).getAllByRole("button").map((b) => b.textContent)).toEqual(["Reload", "Open externally"]);
  });
});
