import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { WebSocketServer, type WebSocket as ServerSocket } from "ws";
import type { WorkerRunDto } from "../bindings";
import { echoInput, prompt, runTranscript, setupTranscript } from "./terminalScreen";
import { TerminalPane, type TerminalWidget } from "./TerminalPane";
import { base64ToBytes, openTerminalSocket } from "./terminalSocket";

afterEach(cleanup);

const run = (title: string, extra: Partial<WorkerRunDto> = {}): WorkerRunDto => ({
  workspaceId: "akte-7",
  harnessId: "claude-code",
  modelId: "claude-fable-5",
  runMode: "plan",
  effort: "high",
  threadId: "t1",
  runId: `run-${title}`,
  title,
  state: "inProgress",
  active: true,
  startedAtMs: 1,
  liveRuntime: false,
  eventChannel: "harness://x/events",
  events: [],
  closeout: null,
  ...extra,
});

// A local gateway on the loopback address that records every frame and the offered protocols.
async function gateway() {
  // Without compression: the test's client sends a compressed frame after a close it was given later.
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0, perMessageDeflate: false, handleProtocols: (protocols) => [...protocols][0] ?? false });
  await new Promise<void>((resolve) => server.once("listening", () => resolve()));
  const frames: Record<string, unknown>[] = [];
  const offered: string[][] = [];
  let client: ServerSocket | null = null;
  const connected = new Promise<ServerSocket>((resolve) =>
    server.on("connection", (socket, request) => {
      offered.push(String(request.headers["sec-websocket-protocol"]).split(/,\s*/));
      client = socket;
      socket.on("message", (data) => frames.push(JSON.parse(String(data))));
      resolve(socket);
    }),
  );
  const url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}/terminal`;
  const until = async (check: () => boolean) => {
    for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
    expect(check()).toBe(true);
  };
  const stop = () =>
    new Promise<void>((resolve) => {
      client?.terminate();
      server.close(() => resolve());
    });
  return { url, frames, offered, connected, until, stop };
}

describe("terminal socket against a local gateway", () => {
  it("opens with the size, sends typed UTF-8 as Base64, resizes and closes", async () => {
    const gw = await gateway();
    const output: string[] = [];
    let opened = 0;
    const socket = openTerminalSocket({ url: gw.url, token: "s3cret", cols: 91, rows: 33 }, { onOutput: (b) => output.push(new TextDecoder().decode(b)), onOpened: () => opened++ });
    socket.resize(1, 1); // before the socket is open: dropped
    const server = await gw.connected;
    await gw.until(() => gw.frames.length === 1);
    expect(gw.offered[0]).toEqual(["vandrels.gateway.v1", "bearer.s3cret"]);
    expect(gw.frames[0]).toEqual({ type: "terminal_open", request_id: "term-1", cols: 91, rows: 33 });
    server.send(JSON.stringify({ type: "terminal_opened" }));
    server.send("not json");
    server.send(Buffer.from([1, 2, 3]), { binary: true });
    server.send(JSON.stringify({ type: "terminal_output", data: Buffer.from("Schriftsatz ä\r\n").toString("base64") }));
    await gw.until(() => output.length === 1);
    expect(output).toEqual(["Schriftsatz ä\r\n"]);
    expect(opened).toBe(1);
    socket.sendInput("ls ä\r");
    socket.resize(120, 40);
    socket.close();
    await gw.until(() => gw.frames.length === 4);
    expect(gw.frames.slice(1)).toEqual([
      { type: "terminal_input", data: Buffer.from("ls ä\r").toString("base64") },
      { type: "terminal_resize", cols: 120, rows: 40 },
      { type: "terminal_close" },
    ]);
    expect(new TextDecoder().decode(base64ToBytes(gw.frames[1].data as string))).toBe("ls ä\r");
    await gw.stop();
  });

  it("a refusal without a reason reads refused, and the close after it stays silent", async () => {
    const gw = await gateway();
    const ends: string[] = [];
    openTerminalSocket({ url: gw.url, token: "t", cols: 80, rows: 24 }, { onOutput: () => {}, onExited: () => ends.push("exited"), onRefused: (r) => ends.push(`refused ${r}`) });
    const server = await gw.connected;
    server.send(JSON.stringify({ type: "refused" }));
    await gw.until(() => ends.length === 1);
    server.close();
    await new Promise((r) => setTimeout(r, 100));
    expect(ends).toEqual(["refused refused"]);
    await gw.stop();
  });
});

describe("local echo and transcripts", () => {
  it.each([
    ["printable text is appended and echoed", "ab", "c", { buffer: "abc", write: "c" }],
    ["a pasted text counts as one chunk", "", "git status", { buffer: "git status", write: "git status" }],
    ["Return empties the buffer and prompts again", "ls", "\r", { buffer: "", write: `\r\n${prompt("Akte 7")}` }],
    ["Delete removes the last character", "ls", "\x7f", { buffer: "l", write: "\b \b" }],
    ["Delete on an empty buffer writes nothing", "", "\x7f", { buffer: "", write: "" }],
    ["an escape sequence is ignored", "ls", "\x1b[A", { buffer: "ls", write: "" }],
    ["a tab is ignored", "ls", "\t", { buffer: "ls", write: "" }],
  ])("%s", (_n, buffer, chunk, step) => {
    expect(echoInput(buffer, chunk, "Akte 7")).toEqual(step);
  });

  it("Setup lists only live runs; Run lists events and closeouts, or says nothing runs", () => {
    const runs = [
      run("Frist prüfen", { liveRuntime: true, events: [{ runId: "r", sequence: 1, kind: "token", detail: "Hallo" }] }),
      run("Replay", { state: "completed", closeout: { summary: "Done", resultText: null, durationMs: 5, costMicroUsd: null, reviewPacketId: null } }),
    ];
    expect(setupTranscript("Akte 7", runs).split("\r\n")).toEqual([
      "preparing workspace Akte 7",
      "restoring saved state … done",
      "starting sandbox runtime … done",
      "runtime attached for Frist prüfen",
      "setup complete",
    ]);
    expect(runTranscript(runs)).toBe("▸ Frist prüfen — inProgress\r\n  [1] token: Hallo\r\n▸ Replay — completed\r\n  closeout: Done");
    expect(runTranscript([])).toBe("no sessions running");
  });
});

// Records what the pane writes to its screen; the emulator itself needs a real layout engine.
function recordingWidget() {
  const state = { screen: "", listener: null as ((chunk: string) => void) | null, disposed: 0 };
  const make = (): TerminalWidget => ({
    fit: () => ({ cols: 80, rows: 24 }),
    write: (data) => {
      state.screen += typeof data === "string" ? data : new TextDecoder().decode(data);
    },
    clear: () => {
      state.screen = "";
    },
    onData: (listener) => {
      state.listener = listener;
      return () => {
        state.listener = null;
      };
    },
    dispose: () => {
      state.disposed++;
    },
  });
  const type = (chunk: string) => act(() => state.listener?.(chunk));
  return { state, make, type };
}

describe("terminal pane without a channel", () => {
  it("echoes locally, redraws a tab from its buffer and adds numbered tabs", () => {
    const w = recordingWidget();
    render(<TerminalPane collapsed={false} onToggleCollapsed={() => {}} workerRuns={[]} workspaceName="Akte 7" terminalChannel={null} createWidget={w.make} />);
    const p = prompt("Akte 7");
    expect(w.state.screen).toBe(p);
    w.type("ls");
    w.type("\r");
    w.type("x");
    w.type("\x7f");
    w.type("\x7f");
    w.type("cd");
    expect(w.state.screen).toBe(`${p}ls\r\n${p}x\b \bcd`);
    fireEvent.click(screen.getByRole("tab", { name: "Run" }));
    expect(w.state.screen).toBe("no sessions running");
    w.type("ignored");
    expect(w.state.screen).toBe("no sessions running");
    fireEvent.click(screen.getByRole("tab", { name: "Terminal 1" }));
    expect(w.state.screen).toBe(`${p}cd`);
    fireEvent.click(screen.getByRole("button", { name: "Add terminal" }));
    fireEvent.click(screen.getByRole("button", { name: "Add terminal" }));
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Setup", "Run", "Terminal 1", "Terminal 2", "Terminal 3"]);
    expect(screen.getByRole("tab", { name: "Terminal 3" }).getAttribute("aria-selected")).toBe("true");
    expect(w.state.screen).toBe(p);
  });

  it("collapsing removes the screen and disposes the widget; the buffers survive", () => {
    const w = recordingWidget();
    const { rerender } = render(<TerminalPane collapsed={false} onToggleCollapsed={() => {}} workerRuns={[]} workspaceName="w" terminalChannel={null} createWidget={w.make} />);
    w.type("ab");
    rerender(<TerminalPane collapsed onToggleCollapsed={() => {}} workerRuns={[]} workspaceName="w" terminalChannel={null} createWidget={w.make} />);
    expect(document.querySelector(".terminal-output")).toBeNull();
    expect(w.state.disposed).toBe(1);
    expect(screen.getByRole("button", { name: "Show terminal" }).getAttribute("aria-expanded")).toBe("false");
    rerender(<TerminalPane collapsed={false} onToggleCollapsed={() => {}} workerRuns={[]} workspaceName="w" terminalChannel={null} createWidget={w.make} />);
    expect(w.state.screen).toBe(`${prompt("w")}ab`);
  });
});

describe("terminal pane with a channel", () => {
  it("passes keystrokes to the gateway, writes its output, and says when the session ended", async () => {
    const gw = await gateway();
    const w = recordingWidget();
    const channel = { url: gw.url, token: "tok", cols: 80, rows: 24 };
    render(<TerminalPane collapsed={false} onToggleCollapsed={() => {}} workerRuns={[]} workspaceName="w" terminalChannel={channel} createWidget={w.make} />);
    const server = await gw.connected;
    await gw.until(() => gw.frames.length === 1);
    w.type("pwd\r");
    await gw.until(() => gw.frames.length === 2);
    expect(gw.frames[1]).toEqual({ type: "terminal_input", data: Buffer.from("pwd\r").toString("base64") });
    server.send(JSON.stringify({ type: "terminal_output", data: Buffer.from("/home/anna\r\n").toString("base64") }));
    await gw.until(() => w.state.screen.includes("/home/anna"));
    server.send(JSON.stringify({ type: "terminal_exited" }));
    await gw.until(() => w.state.screen.endsWith("\r\nterminal session ended\r\n"));
    expect(w.state.screen).not.toContain(prompt("w"));
    cleanup();
    await gw.stop();
  });
});
