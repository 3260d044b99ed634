// The shell's remote session against a real gateway on the loopback address.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WebSocketServer, type WebSocket as ServerSocket } from "ws";
import { AppShell } from "./AppShell";
import { removeBridge } from "./testBridge";

let server: WebSocketServer | null = null;

beforeEach(() => localStorage.clear());
afterEach(async () => {
  cleanup();
  removeBridge();
  history.replaceState(null, "", "/");
  if (server) {
    for (const client of server.clients) client.terminate();
    await new Promise<void>((resolve) => server!.close(() => resolve()));
    server = null;
  }
});

const strip = () => document.querySelector(".remote-run-stream");

describe("remote session", () => {
  it("shows the gateway's status and events, and refusals as notices, never the token", async () => {
    const sockets: ServerSocket[] = [];
    server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    server.on("connection", (socket) => sockets.push(socket));
    await new Promise<void>((resolve) => server!.once("listening", () => resolve()));
    const port = (server.address() as AddressInfo).port;
    localStorage.setItem("vandrels.remoteGateway", JSON.stringify({ url: `ws://127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}`, host: `127.0.0.1:${port}` }));
    history.replaceState(null, "", "/#secret=s3cr3t-token");

    render(<AppShell />);
    await waitFor(() => expect(strip()?.textContent).toBe("Remote sessionConnected — waiting for activity."));
    expect(strip()?.className).toBe("remote-run-stream remote-run-stream-open");
    act(() => sockets[0].send(JSON.stringify({ type: "event", event: { kind: "started", run: "r1" } })));
    await waitFor(() => expect(strip()?.textContent).toBe("Remote session1 update · Run started"));
    act(() => sockets[0].send(JSON.stringify({ type: "event", event: { kind: "needs_review", packet: "p" } })));
    await waitFor(() => expect(strip()?.textContent).toBe("Remote session2 updates · Review ready"));
    act(() => sockets[0].send(JSON.stringify({ type: "refused", reason: "gateway busy" })));
    await waitFor(() => expect(document.querySelector(".notice")?.textContent).toBe("Remote run refused gateway busyx"));
    expect(document.body.innerHTML).not.toContain("s3cr3t-token");
  });

  it("stays local without a token in the page address", async () => {
    localStorage.setItem("vandrels.remoteGateway", JSON.stringify({ url: "ws://127.0.0.1:9", origin: "o", host: "h" }));
    render(<AppShell />);
    await waitFor(() => expect(document.querySelector("main")?.dataset.runtimeMode).toBe("preview"));
    expect(strip()).toBeNull();
  });
});

describe("pane resizing", () => {
  it.each([
    [1400, 400, "400px"],
    [1400, 900, "520px"],
    [1100, 400, "280px"],
  ])("in a window %i wide a drag to %i gives the rail %s", async (width, to, expected) => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
    render(<AppShell />);
    await waitFor(() => expect(document.querySelector("main")?.dataset.runtimeMode).toBe("preview"));
    fireEvent.click(screen.getByLabelText("Open selected workspace"));
    const main = document.querySelector("main") as HTMLElement;
    expect(main.classList.contains("workbench-shell")).toBe(true);
    const handle = screen.getByLabelText("Resize workspace rail");
    // jsdom's pointer events carry no coordinates; mouse events under the pointer names do.
    const pointer = (type: string, clientX: number) => act(() => void handle.dispatchEvent(new MouseEvent(type, { clientX, bubbles: true })));
    pointer("pointerdown", 280);
    pointer("pointermove", to);
    pointer("pointerup", to);
    pointer("pointermove", 250);
    expect(main.style.getPropertyValue("--rail-width")).toBe(expected);
    expect(main.style.getPropertyValue("--inspector-width")).toBe("368px");
  });
});
