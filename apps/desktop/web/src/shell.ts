// The page's thin wrappers over the desktop shell's bridge: calls, events and the file picker.
// Outside the shell there is no bridge, and every call fails inside the page with ShellError.

export class ShellError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ShellError";
  }
}

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget = string | { kind: string; label?: string };
export type UnlistenFn = () => Promise<void>;
export type EventCallback<T> = (record: EventRecord<T>) => void;

interface Bridge {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  listen<T>(event: string, handler: (record: EventRecord<T>) => void, options?: { target?: EventTarget }): Promise<UnlistenFn>;
  once<T>(event: string, handler: (record: EventRecord<T>) => void, options?: { target?: EventTarget }): Promise<UnlistenFn>;
}

const BRIDGE_GLOBAL = "__VANDRELS_IPC__";

function bridge(): Bridge | undefined {
  return (window as unknown as Record<string, Bridge | undefined>)[BRIDGE_GLOBAL];
}

function requireBridge(): Bridge {
  const b = bridge();
  if (!b) throw new ShellError("not running inside the desktop shell");
  return b;
}

export function insideShell(): boolean {
  return bridge() !== undefined;
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await requireBridge().invoke(cmd, args)) as T;
}

export function transformCallback(fn: (data: unknown) => void, once = false): number {
  return requireBridge().transformCallback(fn, once);
}

export async function listen<T>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  options?: { target?: EventTarget },
): Promise<UnlistenFn> {
  return requireBridge().listen<T>(event, handler, options);
}

export async function once<T>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  options?: { target?: EventTarget },
): Promise<UnlistenFn> {
  return requireBridge().once<T>(event, handler, options);
}

// Offered for symmetry with listen; the shell refuses it ("Command plugin:event|emit not allowed
// by ACL"), and the page never emits.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

// A path, a list of paths (multiple), or null when the user cancelled.
export async function openPicker(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

// Text for any rejection value: an error record by its kind (internal ones by their message),
// a page error by its message, anything else as text.
export function errorText(value: unknown): string {
  if (value !== null && typeof value === "object" && "kind" in value) {
    const record = value as { kind: unknown; message?: unknown };
    if (record.kind === "internal") return String(record.message ?? "");
    return String(record.kind);
  }
  if (value instanceof Error) return value.message;
  return String(value);
}
