// Test stand-in for the desktop shell's bridge: each command name maps to a handler that answers
// (or throws) for the request it was called with; every call is recorded in order.

export type BridgeHandler = (args: Record<string, unknown>) => unknown;

export type BridgeCall = { cmd: string; args: Record<string, unknown> };

export function installBridge(handlers: Record<string, BridgeHandler>): BridgeCall[] {
  const calls: BridgeCall[] = [];
  (window as unknown as Record<string, unknown>).__VANDRELS_IPC__ = {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    listen: async () => async () => {},
  };
  return calls;
}

export function removeBridge(): void {
  delete (window as unknown as Record<string, unknown>).__VANDRELS_IPC__;
}

export { deferred } from "../shell/testBridge";
