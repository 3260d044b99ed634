// The remote transport against a real WebSocket server on the loopback address, through the
// page's own WebSocket (the default socket factory).

import type { IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import { setTimeout as delay } from "node:timers/promises";
import { afterEach, describe, expect, it, vi } from "vitest";
import { WebSocket as ServerSocket, WebSocketServer } from "ws";
import { createGatewayTransport, GatewayConnection, type GatewayDelivery, type GatewayEndpoint, type GatewayStatus } from "./gateway";

type Gateway = {
  url: string;
  offers: string[][];
  sockets: ServerSocket[];
  received: string[];
  refuse: boolean;
  stop(): Promise<void>;
};

const servers: WebSocketServer[] = [];

async function startGateway(): Promise<Gateway> {
  const gateway: Gateway = { url: "", offers: [], sockets: [], received: [], refuse: false, stop: async () => {} };
  const server = new WebSocketServer({
    host: "127.0.0.1",
    port: 0,
    verifyClient: (info: { req: IncomingMessage }, done: (ok: boolean, code?: number) => void) => {
      const header = info.req.headers["sec-websocket-protocol"];
      gateway.offers.push(header ? String(header).split(",").map((p) => p.trim()) : []);
      done(!gateway.refuse, 401);
    },
  });
  servers.push(server);
  server.on("connection", (socket) => {
    gateway.sockets.push(socket);
    socket.on("message", (data, binary) => {
      if (!binary) gateway.received.push(data.toString());
    });
  });
  await new Promise<void>((resolve) => server.once("listening", () => resolve()));
  gateway.url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`;
  gateway.stop = () => new Promise<void>((resolve) => server.close(() => resolve()));
  return gateway;
}

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  for (const server of servers.splice(0)) {
    for (const client of server.clients) client.terminate();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }
});

async function until<T>(what: string, probe: () => T | undefined | null | false, timeoutMs = 5000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(10);
  }
}

function endpointOf(url: string, token = "tok3n-A.b_c~"): GatewayEndpoint {
  return { url, origin: "https://127.0.0.1", host: "127.0.0.1", token };
}

function watch(connection: { onStatus(l: (s: GatewayStatus) => void): () => void; subscribe(l: (d: GatewayDelivery) => void): () => void }) {
  const statuses: GatewayStatus[] = [];
  const deliveries: GatewayDelivery[] = [];
  connection.onStatus((s) => statuses.push(s));
  connection.subscribe((d) => deliveries.push(d));
  return { statuses, deliveries };
}

const now = () => Date.now();
const immediately = (_attempt: number, callback: () => void) => setTimeout(callback, 0);

describe("gateway connection against a real server", () => {
  it("offers its protocols in order and resumes from the last cursor after a loss", async () => {
    const gateway = await startGateway();
    const connection = new GatewayConnection(endpointOf(gateway.url), { scheduleReconnect: immediately }, now);
    const seen = watch(connection);
    await until("open", () => connection.status === "open");
    expect(gateway.offers[0]).toEqual(["vandrels.gateway.v1", "bearer.tok3n-A.b_c~"]);

    const [first] = gateway.sockets;
    first.send(JSON.stringify({ type: "event", event: { kind: "started", run: "run-1", extra: 1 } }));
    first.send(JSON.stringify({ type: "event", event: { kind: "started" } }));
    first.send(JSON.stringify({ type: "event", event: { kind: "no_changes" } }));
    await until("two events", () => seen.deliveries.length === 2);
    expect(seen.deliveries).toEqual([
      { event: { kind: "started", run: "run-1" }, cursor: "1" },
      { event: { kind: "no_changes" }, cursor: "2" },
    ]);
    first.close();
    await until("the second socket", () => gateway.sockets.length === 2 && connection.status === "open");
    expect(gateway.offers[1]).toEqual(["vandrels.gateway.v1", "bearer.tok3n-A.b_c~", "resume.2"]);

    gateway.sockets[1].send(JSON.stringify({ type: "event", event: { kind: "needs_review", packet: "rp-7" }, cursor: "c-9" }));
    await until("the third event", () => seen.deliveries.length === 3);
    expect(seen.deliveries[2]).toEqual({ event: { kind: "needs_review", packet: "rp-7" }, cursor: "c-9" });
    gateway.sockets[1].close();
    await until("the third socket", () => gateway.sockets.length === 3 && connection.status === "open");
    expect(gateway.offers[2]).toEqual(["vandrels.gateway.v1", "bearer.tok3n-A.b_c~", "resume.c-9"]);
    connection.close();
    expect(seen.statuses).toEqual(["connecting", "open", "connecting", "open", "connecting", "open", "disconnected"]);
  });

  it("reports refusals and ignores frames that are not events of a known kind", async () => {
    const gateway = await startGateway();
    const connection = new GatewayConnection(endpointOf(gateway.url), {}, now);
    const seen = watch(connection);
    const reasons: string[] = [];
    connection.onRefused((r) => reasons.push(r));
    await until("open", () => connection.status === "open");
    const socket = gateway.sockets[0];
    for (const frame of [
      "not json",
      JSON.stringify({ type: "refused", reason: "workspace busy" }),
      JSON.stringify({ type: "refused", reason: 42 }),
      JSON.stringify({ type: "other", event: { kind: "no_changes" } }),
      JSON.stringify({ type: "event", event: { kind: "needs_review" } }),
      JSON.stringify({ type: "event", event: "started" }),
      JSON.stringify({ type: "event", event: { kind: "finished" } }),
    ])
      socket.send(frame);
    socket.send(Buffer.from(JSON.stringify({ type: "event", event: { kind: "no_changes" } })), { binary: true });
    socket.send(JSON.stringify({ type: "event", event: { kind: "no_changes" } }));
    await until("the one valid event", () => seen.deliveries.length === 1);
    expect(reasons).toEqual(["workspace busy", "refused"]);
    expect(seen.deliveries).toEqual([{ event: { kind: "no_changes" }, cursor: "1" }]);
    connection.close();
  });

  it("sends run commands only over an open socket and never queues them", async () => {
    const gateway = await startGateway();
    const transport = createGatewayTransport({ endpoint: endpointOf(gateway.url) });
    const local = vi.fn(async () => "local answer");
    expect(await transport.startRun("akte-1", local)).toEqual({ mode: "remote", dispatched: false });
    const statuses: GatewayStatus[] = [];
    transport.onStatus((s) => statuses.push(s));
    await until("open", () => statuses.at(-1) === "open");

    const table: [string, "start" | "cancel", boolean][] = [
      ["akte-1", "start", true],
      ["  ", "start", false],
      ["akte-2", "cancel", true],
      ["", "cancel", false],
    ];
    for (const [workspace, action, dispatched] of table) {
      const outcome = action === "start" ? await transport.startRun(workspace, local) : await transport.cancelRun(workspace, local);
      expect(outcome).toEqual({ mode: "remote", dispatched });
    }
    expect(local).not.toHaveBeenCalled();
    await until("two commands", () => gateway.received.length === 2);
    const messages = gateway.received.map((m) => JSON.parse(m));
    expect(messages.map((m) => Object.keys(m))).toEqual([
      ["type", "request_id", "name", "workspace", "apply_token_present"],
      ["type", "request_id", "name", "workspace", "apply_token_present"],
    ]);
    expect(messages.map((m) => [m.type, m.name, m.workspace, m.apply_token_present])).toEqual([
      ["command", "harness_start_run", "akte-1", false],
      ["command", "harness_cancel_run", "akte-2", false],
    ]);
    expect(messages[0].request_id).toMatch(/^harness_start_run-\d{13}$/);

    transport.close();
    expect(statuses.at(-1)).toBe("disconnected");
    expect(await transport.startRun("akte-1", local)).toEqual({ mode: "remote", dispatched: false });
    await delay(100);
    expect(gateway.received).toHaveLength(2);
    expect(gateway.offers).toHaveLength(1);
  });

  it("waits 1 to 5 seconds between attempts, then stays disconnected", async () => {
    const gateway = await startGateway();
    gateway.refuse = true;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const connection = new GatewayConnection(endpointOf(gateway.url), {}, now);
    const seen = watch(connection);
    await until("the first attempt", () => gateway.offers.length === 1);
    for (let attempt = 1; attempt <= 5; attempt++) {
      await until(`loss ${attempt} noticed`, () => vi.getTimerCount() === 1);
      vi.advanceTimersByTime(1000 * attempt - 1);
      await delay(150);
      expect(gateway.offers).toHaveLength(attempt);
      vi.advanceTimersByTime(1);
      await until(`attempt ${attempt + 1}`, () => gateway.offers.length === attempt + 1);
    }
    await until("disconnected", () => connection.status === "disconnected");
    vi.advanceTimersByTime(60_000);
    await delay(150);
    expect(gateway.offers).toHaveLength(6);
    expect(seen.statuses).toEqual(["connecting", "disconnected"]);
  });

  it("starts counting again after a successful open", async () => {
    const gateway = await startGateway();
    gateway.refuse = true;
    const attempts: number[] = [];
    const connection = new GatewayConnection(
      endpointOf(gateway.url),
      {
        scheduleReconnect: (attempt, callback) => {
          attempts.push(attempt);
          if (attempts.length === 3) gateway.refuse = false;
          setTimeout(callback, 0);
        },
      },
      now,
    );
    await until("open after three attempts", () => connection.status === "open");
    gateway.refuse = true;
    gateway.sockets[0].close();
    await until("disconnected", () => connection.status === "disconnected");
    expect(attempts).toEqual([1, 2, 3, 1, 2, 3, 4, 5]);
    expect(gateway.offers).toHaveLength(4 + 5);
  });
});

describe("sub-protocols that are not tokens", () => {
  it.each([
    ["a Base64 token with / and =", "YWJj/ZGVm=", null],
    ["a token with a space", "abc def", null],
    ["a token with a comma", "abc,def", null],
    ["a cursor with a space", "tok", "cursor 1"],
    ["a cursor with a comma", "tok", "c,2"],
  ])("%s never reaches the WebSocket constructor and ends disconnected", async (_name, token, cursor) => {
    const gateway = await startGateway();
    const logged = [vi.spyOn(console, "log"), vi.spyOn(console, "warn"), vi.spyOn(console, "error"), vi.spyOn(console, "info"), vi.spyOn(console, "debug")];
    const made: string[][] = [];
    const socketFactory = (url: string, protocols: string[]) => {
      made.push(protocols);
      return new WebSocket(url, protocols);
    };
    const connection = new GatewayConnection(endpointOf(gateway.url, token), { scheduleReconnect: immediately, socketFactory }, now);
    const seen = watch(connection);
    if (cursor !== null) {
      await until("open", () => connection.status === "open");
      gateway.sockets[0].send(JSON.stringify({ type: "event", event: { kind: "no_changes" }, cursor }));
      await until("the event", () => seen.deliveries.length === 1);
      gateway.sockets[0].close();
    }
    await until("disconnected", () => connection.status === "disconnected");
    await delay(150);
    expect(gateway.offers).toHaveLength(cursor === null ? 0 : 1);
    expect(made).toHaveLength(cursor === null ? 0 : 1);
    expect(connection.status).toBe("disconnected");
    for (const spy of logged) for (const call of spy.mock.calls) expect(JSON.stringify(call)).not.toContain(token);
  });
});

it("a socket factory that throws ends the connection instead of the page", () => {
  const connection = new GatewayConnection(
    endpointOf("ws://127.0.0.1:9"),
    {
      socketFactory: () => {
        throw new SyntaxError("The string did not match the expected pattern.");
      },
    },
    now,
  );
  expect(connection.status).toBe("disconnected");
  expect(connection.startRun("akte-1")).toBe(false);
});
