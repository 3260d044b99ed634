// The terminal channel to a remote gateway: keystrokes out and screen output in, as Base64 bytes
// inside JSON text frames.

export type TerminalChannel = { url: string; token: string; cols: number; rows: number };

export type TerminalCallbacks = {
  onOpened?: () => void;
  onOutput: (bytes: Uint8Array) => void;
  onExited?: () => void;
  onRefused?: (reason: string) => void;
};

export type TerminalSocket = {
  sendInput: (text: string) => void;
  resize: (cols: number, rows: number) => void;
  close: () => void;
};

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function openTerminalSocket(channel: TerminalChannel, callbacks: TerminalCallbacks): TerminalSocket {
  const socket = new WebSocket(channel.url, ["vandrels.gateway.v1", `bearer.${channel.token}`]);
  // The first of exited, refused, close and error ends the session; the rest stay silent.
  let ended = false;
  const end = (fire: () => void) => {
    if (ended) return;
    ended = true;
    fire();
  };
  const send = (message: Record<string, unknown>) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  };

  socket.addEventListener("open", () => send({ type: "terminal_open", request_id: "term-1", cols: channel.cols, rows: channel.rows }));
  socket.addEventListener("message", (event: MessageEvent) => {
    if (typeof event.data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (message === null || typeof message !== "object") return;
    const { type, data, reason } = message as { type?: unknown; data?: unknown; reason?: unknown };
    if (type === "terminal_opened") callbacks.onOpened?.();
    else if (type === "terminal_output" && typeof data === "string") {
      let bytes: Uint8Array;
      try {
        bytes = base64ToBytes(data);
      } catch {
        return;
      }
      callbacks.onOutput(bytes);
    } else if (type === "terminal_exited") end(() => callbacks.onExited?.());
    else if (type === "refused") end(() => callbacks.onRefused?.(typeof reason === "string" ? reason : "refused"));
  });
  socket.addEventListener("close", () => end(() => callbacks.onExited?.()));
  socket.addEventListener("error", () => end(() => callbacks.onExited?.()));

  return {
    sendInput: (text) => send({ type: "terminal_input", data: bytesToBase64(new TextEncoder().encode(text)) }),
    resize: (cols, rows) => send({ type: "terminal_resize", cols, rows }),
    close: () => {
      send({ type: "terminal_close" });
      // A web view may still be handing queued frames to the connection: close on the next turn,
      // so the close message is never cut off.
      setTimeout(() => socket.close(), 0);
    },
  };
}
