// Runs start and stop either here (the backend command the caller hands over) or on a remote
// harness gateway over one WebSocket, and the registry of remote environments the user added by
// hand. The bearer token travels only in the socket's sub-protocol list: it is never written to
// a notice, a log line or the console.

import { STORAGE_KEYS, isPlainObject, parseJson, readText, writeText } from "../storage";

export type GatewayEndpoint = { url: string; origin: string; host: string; token: string };

export type GatewayEvent = { kind: "started"; run: string } | { kind: "needs_review"; packet: string } | { kind: "no_changes" };
export type GatewayDelivery = { event: GatewayEvent; cursor: string };
export type GatewayStatus = "connecting" | "open" | "disconnected";

export type KnownEnvironmentSource = "tailnet-serve" | "loopback";
export type KnownEnvironment = {
  environmentRef: string;
  displayName: string;
  wssEndpoint: string;
  source: KnownEnvironmentSource;
  paired: boolean;
};
export type KnownEnvironmentsRegistry = { environments: KnownEnvironment[]; selectedRef: string | null };

export const GATEWAY_PROTOCOL = "vandrels.gateway.v1";
export const DEFAULT_MAX_RECONNECTS = 5;

const text = (value: unknown): value is string => typeof value === "string";
const nonBlank = (value: unknown): value is string => text(value) && value.trim() !== "";

// Endpoint rules --------------------------------------------------------------------------------

export function isExactWssEndpoint(endpoint: string): boolean {
  if (endpoint === "" || /[\s*@]/u.test(endpoint) || !endpoint.startsWith("wss://")) return false;
  const rest = endpoint.slice(6);
  return rest !== "" && !/[/?#]/.test(rest);
}

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "::1", "[::1]"]);

export function isAllowedGatewayUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "wss:") return true;
  return parsed.protocol === "ws:" && LOOPBACK_HOSTS.has(parsed.hostname.toLowerCase());
}

export function gatewayTokenFromFragment(hash: string): string | null {
  if (hash === "") return null;
  const rest = hash.startsWith("#") ? hash.slice(1) : hash;
  if (rest === "") return null;
  const secret = new URLSearchParams(rest).get("secret");
  return secret !== null && secret.trim() !== "" ? secret : null;
}

// A sub-protocol must be an HTTP token: a browser's WebSocket constructor throws a SyntaxError on
// anything else (a Base64 "/" or "=", a space, a comma).
const HTTP_TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

export function isProtocolToken(value: string): boolean {
  return HTTP_TOKEN.test(value);
}

export function gatewayProtocols(token: string, cursor: string | null): string[] {
  const protocols = [GATEWAY_PROTOCOL, `bearer.${token}`];
  if (cursor !== null) protocols.push(`resume.${cursor}`);
  return protocols;
}

// Registry --------------------------------------------------------------------------------------

function emptyRegistry(): KnownEnvironmentsRegistry {
  return { environments: [], selectedRef: null };
}

function entry(environmentRef: string, displayName: string, wssEndpoint: string, source: KnownEnvironmentSource, paired: boolean): KnownEnvironment {
  return { environmentRef, displayName, wssEndpoint, source, paired };
}

function readEnvironment(value: unknown): KnownEnvironment | null {
  if (!isPlainObject(value)) return null;
  const { environmentRef, displayName, wssEndpoint, source, paired } = value;
  if (!nonBlank(environmentRef) || !nonBlank(displayName) || !text(wssEndpoint) || !isExactWssEndpoint(wssEndpoint)) return null;
  if (source !== "loopback" && source !== "tailnet-serve") return null;
  return entry(environmentRef.trim(), displayName.trim(), wssEndpoint, source, paired === true);
}

export function parseKnownEnvironments(stored: string | null | undefined): KnownEnvironmentsRegistry {
  if (!stored) return emptyRegistry();
  const value = parseJson(stored);
  if (!isPlainObject(value)) return emptyRegistry();
  const environments: KnownEnvironment[] = [];
  for (const element of Array.isArray(value.environments) ? value.environments : []) {
    const read = readEnvironment(element);
    if (!read) continue;
    if (environments.some((e) => e.environmentRef === read.environmentRef || e.wssEndpoint === read.wssEndpoint)) continue;
    environments.push(read);
  }
  const selected = value.selectedRef;
  const selectedRef = text(selected) && environments.some((e) => e.environmentRef === selected) ? selected : null;
  return { environments, selectedRef };
}

export type RegisterInput = { environmentRef: string; displayName: string; wssEndpoint: string; source?: KnownEnvironmentSource; paired?: boolean };
export type RegisterError =
  | "empty_environment_ref"
  | "empty_display_name"
  | "invalid_advertised_endpoint"
  | "duplicate_environment_ref"
  | "duplicate_advertised_endpoint";
export type RegisterResult = { ok: true; entry: KnownEnvironment; registry: KnownEnvironmentsRegistry } | { ok: false; error: RegisterError };

export const REGISTER_ERROR_MESSAGES: Record<RegisterError, string> = {
  empty_environment_ref: "Could not assign an internal identifier — try again.",
  empty_display_name: "Enter a name for this environment.",
  invalid_advertised_endpoint: "Enter an exact wss:// endpoint — host and optional port only, with no path, query, or fragment.",
  duplicate_environment_ref: "That environment is already registered.",
  duplicate_advertised_endpoint: "That endpoint is already registered.",
};

export function registerEnvironment(registry: KnownEnvironmentsRegistry, input: RegisterInput): RegisterResult {
  const ref = input.environmentRef.trim();
  const name = input.displayName.trim();
  if (ref === "") return { ok: false, error: "empty_environment_ref" };
  if (name === "") return { ok: false, error: "empty_display_name" };
  if (!isExactWssEndpoint(input.wssEndpoint)) return { ok: false, error: "invalid_advertised_endpoint" };
  if (registry.environments.some((e) => e.environmentRef === ref)) return { ok: false, error: "duplicate_environment_ref" };
  if (registry.environments.some((e) => e.wssEndpoint === input.wssEndpoint)) return { ok: false, error: "duplicate_advertised_endpoint" };
  const added = entry(ref, name, input.wssEndpoint, input.source ?? "tailnet-serve", input.paired ?? false);
  return { ok: true, entry: added, registry: { environments: [...registry.environments, added], selectedRef: registry.selectedRef } };
}

export function selectEnvironment(registry: KnownEnvironmentsRegistry, ref: string | null): KnownEnvironmentsRegistry {
  const selectedRef = ref !== null && registry.environments.some((e) => e.environmentRef === ref) ? ref : null;
  return { environments: [...registry.environments], selectedRef };
}

export function setEnvironmentPaired(registry: KnownEnvironmentsRegistry, ref: string, paired: boolean): KnownEnvironmentsRegistry {
  return {
    environments: registry.environments.map((e) => (e.environmentRef === ref ? entry(e.environmentRef, e.displayName, e.wssEndpoint, e.source, paired) : e)),
    selectedRef: registry.selectedRef,
  };
}

export function removeEnvironment(registry: KnownEnvironmentsRegistry, ref: string): KnownEnvironmentsRegistry {
  return {
    environments: registry.environments.filter((e) => e.environmentRef !== ref),
    selectedRef: registry.selectedRef === ref ? null : registry.selectedRef,
  };
}

export function selectedEnvironment(registry: KnownEnvironmentsRegistry): KnownEnvironment | null {
  return registry.environments.find((e) => e.environmentRef === registry.selectedRef) ?? null;
}

export function environmentEndpoint(environment: KnownEnvironment | null | undefined): Omit<GatewayEndpoint, "token"> | null {
  if (!environment || !environment.paired || !isExactWssEndpoint(environment.wssEndpoint)) return null;
  const host = environment.wssEndpoint.slice(6);
  return { url: environment.wssEndpoint, origin: `https://${host}`, host };
}

export function newEnvironmentRef(now: () => number = Date.now): string {
  const uuid = globalThis.crypto?.randomUUID;
  return typeof uuid === "function" ? `env-${uuid.call(globalThis.crypto)}` : `env-${now()}`;
}

export function loadRegistry(): KnownEnvironmentsRegistry {
  return parseKnownEnvironments(readText(STORAGE_KEYS.knownEnvironments));
}

// Members in the registry's documented order; a refused write is ignored (the card keeps
// showing the new state).
export function storeRegistry(registry: KnownEnvironmentsRegistry): void {
  const stored = {
    environments: registry.environments.map((e) => entry(e.environmentRef, e.displayName, e.wssEndpoint, e.source, e.paired)),
    selectedRef: registry.selectedRef,
  };
  writeText(STORAGE_KEYS.knownEnvironments, JSON.stringify(stored));
}

function handSetEndpoint(): Omit<GatewayEndpoint, "token"> | null {
  const value = parseJson(readText(STORAGE_KEYS.remoteGateway));
  if (!isPlainObject(value)) return null;
  const { url, origin, host } = value;
  return nonBlank(url) && nonBlank(origin) && nonBlank(host) ? { url, origin, host } : null;
}

// Once per launch. The hand-set record is only read, never rewritten.
export function resolveGatewayEndpoint(hash: string = typeof location === "undefined" ? "" : location.hash): GatewayEndpoint | null {
  let found: Omit<GatewayEndpoint, "token"> | null;
  try {
    found = environmentEndpoint(selectedEnvironment(loadRegistry())) ?? handSetEndpoint();
  } catch {
    return null;
  }
  if (!found || !nonBlank(found.url) || !nonBlank(found.origin) || !nonBlank(found.host) || !isAllowedGatewayUrl(found.url)) return null;
  const token = gatewayTokenFromFragment(hash);
  return token === null ? null : { ...found, token };
}

export type TerminalChannel = { url: string; token: string; cols: number; rows: number };

export function terminalChannel(endpoint: GatewayEndpoint | null): TerminalChannel | null {
  return endpoint ? { url: endpoint.url, token: endpoint.token, cols: 80, rows: 24 } : null;
}

// Connection ------------------------------------------------------------------------------------

export type GatewaySocket = {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  addEventListener(type: "open" | "close" | "error" | "message", listener: (event: { data?: unknown }) => void): void;
};

export type TransportOptions = {
  socketFactory?: (url: string, protocols: string[], context: { origin: string; host: string; token: string }) => GatewaySocket;
  maxReconnects?: number;
  scheduleReconnect?: (attempt: number, callback: () => void) => void;
};

const SOCKET_OPEN = 1;

function defaultSocketFactory(url: string, protocols: string[]): GatewaySocket {
  return new WebSocket(url, protocols) as unknown as GatewaySocket;
}

export function defaultScheduleReconnect(attempt: number, callback: () => void): void {
  setTimeout(callback, Math.min(1000 * attempt, 5000));
}

function readGatewayEvent(value: unknown): GatewayEvent | null {
  if (!isPlainObject(value)) return null;
  if (value.kind === "started") return text(value.run) ? { kind: "started", run: value.run } : null;
  if (value.kind === "needs_review") return text(value.packet) ? { kind: "needs_review", packet: value.packet } : null;
  if (value.kind === "no_changes") return { kind: "no_changes" };
  return null;
}

type Listeners<T> = Set<(value: T) => void>;

function addListener<T>(set: Listeners<T>, listener: (value: T) => void): () => void {
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

export class GatewayConnection {
  private socket: GatewaySocket | null = null;
  private closed = false;
  private attempts = 0;
  private eventCount = 0;
  private latestCursor: string | null = null;
  private currentStatus: GatewayStatus = "connecting";
  private readonly events: Listeners<GatewayDelivery> = new Set();
  private readonly refusals: Listeners<string> = new Set();
  private readonly statuses: Listeners<GatewayStatus> = new Set();
  private readonly factory: NonNullable<TransportOptions["socketFactory"]>;
  private readonly maxReconnects: number;
  private readonly schedule: NonNullable<TransportOptions["scheduleReconnect"]>;

  constructor(
    private readonly endpoint: GatewayEndpoint,
    options: TransportOptions = {},
    private readonly now: () => number = Date.now,
  ) {
    this.factory = options.socketFactory ?? defaultSocketFactory;
    this.maxReconnects = options.maxReconnects ?? DEFAULT_MAX_RECONNECTS;
    this.schedule = options.scheduleReconnect ?? defaultScheduleReconnect;
    this.open();
  }

  get status(): GatewayStatus {
    return this.currentStatus;
  }

  get cursor(): string | null {
    return this.latestCursor;
  }

  subscribe(listener: (delivery: GatewayDelivery) => void): () => void {
    return addListener(this.events, listener);
  }

  onRefused(listener: (reason: string) => void): () => void {
    return addListener(this.refusals, listener);
  }

  onStatus(listener: (status: GatewayStatus) => void): () => void {
    const remove = addListener(this.statuses, listener);
    listener(this.currentStatus);
    return remove;
  }

  startRun(workspaceId: string): boolean {
    return this.send("harness_start_run", workspaceId);
  }

  cancelRun(workspaceId: string): boolean {
    return this.send("harness_cancel_run", workspaceId);
  }

  close(): void {
    this.closed = true;
    const socket = this.socket;
    this.socket = null;
    try {
      socket?.close();
    } catch {
      // already closing
    }
    this.setStatus("disconnected");
  }

  private setStatus(status: GatewayStatus): void {
    if (status === this.currentStatus) return;
    this.currentStatus = status;
    for (const listener of [...this.statuses]) listener(status);
  }

  // A sub-protocol that is not a token would make the constructor throw, and would do so again
  // on every retry, since the token and the cursor do not change: such a connection ends at once.
  private open(): void {
    const protocols = gatewayProtocols(this.endpoint.token, this.latestCursor);
    this.setStatus("connecting");
    if (!protocols.every(isProtocolToken)) {
      this.giveUp();
      return;
    }
    let socket: GatewaySocket;
    try {
      socket = this.factory(this.endpoint.url, protocols, { origin: this.endpoint.origin, host: this.endpoint.host, token: this.endpoint.token });
    } catch {
      this.giveUp();
      return;
    }
    this.socket = socket;
    socket.addEventListener("open", () => {
      if (this.socket !== socket) return;
      this.attempts = 0;
      this.setStatus("open");
    });
    socket.addEventListener("message", (event) => {
      if (this.socket === socket) this.handleMessage(event.data);
    });
    socket.addEventListener("close", () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.reconnect();
    });
  }

  private giveUp(): void {
    this.closed = true;
    this.socket = null;
    this.setStatus("disconnected");
  }

  private reconnect(): void {
    if (this.closed || this.attempts >= this.maxReconnects) {
      this.closed = true;
      this.setStatus("disconnected");
      return;
    }
    this.attempts += 1;
    this.setStatus("connecting");
    this.schedule(this.attempts, () => {
      if (!this.closed) this.open();
    });
  }

  private handleMessage(data: unknown): void {
    if (typeof data !== "string") return;
    const message = parseJson(data);
    if (!isPlainObject(message)) return;
    if (message.type === "event") {
      const event = readGatewayEvent(message.event);
      if (!event) return;
      this.eventCount += 1;
      const cursor = text(message.cursor) ? message.cursor : String(this.eventCount);
      this.latestCursor = cursor;
      for (const listener of [...this.events]) listener({ event, cursor });
    } else if (message.type === "refused") {
      const reason = text(message.reason) ? message.reason : "refused";
      for (const listener of [...this.refusals]) listener(reason);
    }
  }

  private send(name: "harness_start_run" | "harness_cancel_run", workspaceId: string): boolean {
    const socket = this.socket;
    if (!nonBlank(workspaceId) || !socket || socket.readyState !== SOCKET_OPEN) return false;
    const message = { type: "command", request_id: `${name}-${this.now()}`, name, workspace: workspaceId, apply_token_present: false };
    try {
      socket.send(JSON.stringify(message));
    } catch {
      return false;
    }
    return true;
  }
}

// Transport -------------------------------------------------------------------------------------

export type RunOutcome<R> = { mode: "local"; response: R } | { mode: "remote"; dispatched: boolean };

export type GatewayTransport = {
  readonly mode: "local" | "remote";
  readonly endpoint: GatewayEndpoint | null;
  startRun<R>(workspaceId: string, localCall: () => Promise<R>): Promise<RunOutcome<R>>;
  cancelRun<R>(workspaceId: string, localCall: () => Promise<R>): Promise<RunOutcome<R>>;
  subscribe(listener: (delivery: GatewayDelivery) => void): () => void;
  onRefused(listener: (reason: string) => void): () => void;
  onStatus(listener: (status: GatewayStatus) => void): () => void;
  close(): void;
};

const nothing = () => {};

function localTransport(): GatewayTransport {
  return {
    mode: "local",
    endpoint: null,
    startRun: async (_workspaceId, localCall) => ({ mode: "local", response: await localCall() }),
    cancelRun: async (_workspaceId, localCall) => ({ mode: "local", response: await localCall() }),
    subscribe: () => nothing,
    onRefused: () => nothing,
    onStatus: (listener) => {
      listener("open");
      return nothing;
    },
    close: nothing,
  };
}

export function createGatewayTransport({ endpoint, transportOptions }: { endpoint?: GatewayEndpoint | null; transportOptions?: TransportOptions } = {}): GatewayTransport {
  if (!endpoint) return localTransport();
  const connection = new GatewayConnection(endpoint, transportOptions);
  return {
    mode: "remote",
    endpoint,
    startRun: async (workspaceId) => ({ mode: "remote", dispatched: connection.startRun(workspaceId) }),
    cancelRun: async (workspaceId) => ({ mode: "remote", dispatched: connection.cancelRun(workspaceId) }),
    subscribe: (listener) => connection.subscribe(listener),
    onRefused: (listener) => connection.onRefused(listener),
    onStatus: (listener) => connection.onStatus(listener),
    close: () => connection.close(),
  };
}
