// A stand-in for the desktop shell's bridge in page tests: answers commands from a table of
// handlers, records every call, and lets a test hold an answer back until it releases it.

type Handler = (args: Record<string, unknown>) => unknown;

export type BridgeCall = { cmd: string; req: Record<string, unknown> };

export function installTestBridge(handlers: Record<string, Handler>) {
  const calls: BridgeCall[] = [];
  const held = new Map<string, { release: () => void }[]>();
  const holds = new Set<string>();
  (window as unknown as Record<string, unknown>).__VANDRELS_IPC__ = {
    invoke: async (cmd: string, args: { req?: Record<string, unknown> } = {}) => {
      const req = args.req ?? {};
      calls.push({ cmd, req });
      if (holds.has(cmd)) await new Promise<void>((release) => held.set(cmd, [...(held.get(cmd) ?? []), { release }]));
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(req);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
    listen: async () => async () => {},
    once: async () => async () => {},
  };
  return {
    calls,
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.req),
    hold: (cmd: string) => holds.add(cmd),
    release: (cmd: string) => {
      holds.delete(cmd);
      for (const h of held.get(cmd) ?? []) h.release();
      held.delete(cmd);
    },
  };
}

export function removeTestBridge() {
  delete (window as unknown as Record<string, unknown>).__VANDRELS_IPC__;
}

// An error answer as the shell's bridge rejects with it.
export function ipcError(kind: string, message?: string): never {
  throw message === undefined ? { kind } : { kind, message };
}
