// Stands in for the desktop shell's bridge in page tests: answers calls from a table (a value,
// a refusal, or a function of the arguments that may return a promise or throw), keeps listeners
// so a test can send events, and lets a test hold a command's answers back until it releases them.

type Handler = (record: { event: string; id: number; payload: unknown }) => void;
// The arguments as the bindings send them: the request under "req".
export type BridgeArgs = { req: Record<string, any> };
export type Answer = { ok: boolean; value: unknown } | ((args: BridgeArgs) => unknown);

export function installBridge(answers: Record<string, Answer>) {
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<string, Handler[]>();
  const holds = new Set<string>();
  const held = new Map<string, (() => void)[]>();
  (window as unknown as Record<string, unknown>).__VANDRELS_IPC__ = {
    invoke: async (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      if (holds.has(cmd)) await new Promise<void>((release) => held.set(cmd, [...(held.get(cmd) ?? []), release]));
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      if (typeof answer === "function") return answer((args ?? { req: {} }) as BridgeArgs);
      if (answer.ok) return answer.value;
      throw answer.value;
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
    listen: async (event: string, handler: Handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return async () => {
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      };
    },
    once: async () => async () => {},
  };
  return {
    answers,
    calls,
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    // the requests of one command, in call order
    requestsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => (c.args as Partial<BridgeArgs> | undefined)?.req ?? {}),
    hold: (cmd: string) => holds.add(cmd),
    release: (cmd: string) => {
      holds.delete(cmd);
      for (const release of held.get(cmd) ?? []) release();
      held.delete(cmd);
    },
    listening: (event: string) => (listeners.get(event) ?? []).length,
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h({ event, id: 1, payload });
    },
  };
}

export function removeBridge() {
  delete (window as unknown as Record<string, unknown>).__VANDRELS_IPC__;
}

// An error answer as the shell's bridge rejects with it.
export function ipcError(kind: string, message?: string): never {
  throw message === undefined ? { kind } : { kind, message };
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function workspaceRecord(workspaceId: string, displayName: string, state = "active") {
  return { workspaceId, displayName, state, managedPath: `/store/${workspaceId}`, initialCheckpointId: "c0", sourceMode: "copy-in" as const };
}
