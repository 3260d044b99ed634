import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useRef, useState } from "react";
import type { WorkerRunDto } from "../bindings";
import { echoInput, isUserTab, prompt, tabNames, tabScreen } from "./terminalScreen";
import { openTerminalSocket, type TerminalChannel, type TerminalSocket } from "./terminalSocket";
import "./terminal.css";

// The emulator as the pane uses it; made by `createXtermWidget` in the app.
export type TerminalWidget = {
  fit: () => { cols: number; rows: number };
  write: (data: string | Uint8Array) => void;
  clear: () => void;
  onData: (listener: (chunk: string) => void) => () => void;
  dispose: () => void;
};

export type WidgetFactory = (host: HTMLElement) => TerminalWidget;

export function createXtermWidget(host: HTMLElement): TerminalWidget {
  const term = new Terminal({
    fontFamily: '"SFMono-Regular", ui-monospace, "SF Mono", Menlo, Consolas, monospace',
    fontSize: 12,
    cursorBlink: false,
    disableStdin: false,
    convertEol: true,
    theme: { background: "#201e1d", foreground: "#d3d1cf", cursor: "#e5e3e0", selectionBackground: "#3a3735" },
  });
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  term.open(host);
  return {
    fit: () => {
      try {
        fitAddon.fit();
      } catch {
        // an area without layout yet keeps the last size
      }
      return { cols: term.cols, rows: term.rows };
    },
    write: (data) => term.write(data),
    clear: () => term.reset(),
    onData: (listener) => {
      const sub = term.onData(listener);
      return () => sub.dispose();
    },
    dispose: () => term.dispose(),
  };
}

export type TerminalPaneProps = {
  collapsed: boolean;
  onToggleCollapsed: () => void;
  workerRuns: readonly WorkerRunDto[];
  workspaceName: string;
  terminalChannel: TerminalChannel | null;
  createWidget?: WidgetFactory;
};

export function TerminalPane({ collapsed, onToggleCollapsed, workerRuns, workspaceName, terminalChannel, createWidget = createXtermWidget }: TerminalPaneProps) {
  const [count, setCount] = useState(1);
  const [active, setActive] = useState("Terminal 1");
  const buffers = useRef<Record<string, string>>({});
  const screenRef = useRef<HTMLDivElement>(null);
  const widgetRef = useRef<TerminalWidget | null>(null);
  const socketRef = useRef<TerminalSocket | null>(null);
  // Keystroke handling reads the current tab and names through this ref.
  const current = useRef({ active, workspaceName });
  current.current = { active, workspaceName };
  const [widgetGeneration, setWidgetGeneration] = useState(0);

  useEffect(() => {
    const host = screenRef.current;
    if (collapsed || !host) return;
    const widget = createWidget(host);
    widgetRef.current = widget;
    const size = widget.fit();
    let socket: TerminalSocket | null = null;
    if (terminalChannel) {
      socket = openTerminalSocket(
        { url: terminalChannel.url, token: terminalChannel.token, cols: size.cols, rows: size.rows },
        {
          onOutput: (bytes) => widget.write(bytes),
          onExited: () => widget.write("\r\nterminal session ended\r\n"),
          onRefused: (reason) => widget.write(`\r\nterminal unavailable: ${reason}\r\n`),
        },
      );
    }
    socketRef.current = socket;
    const stopKeys = widget.onData((chunk) => {
      const { active: tab, workspaceName: name } = current.current;
      if (!isUserTab(tab)) return;
      if (socket) {
        socket.sendInput(chunk);
        return;
      }
      const step = echoInput(buffers.current[tab] ?? "", chunk, name);
      buffers.current[tab] = step.buffer;
      if (step.write) widget.write(step.write);
    });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => {
      const fitted = widget.fit();
      socket?.resize(fitted.cols, fitted.rows);
    });
    observer?.observe(host);
    setWidgetGeneration((g) => g + 1);
    return () => {
      observer?.disconnect();
      stopKeys();
      socket?.close();
      socketRef.current = null;
      widget.dispose();
      widgetRef.current = null;
    };
  }, [collapsed, terminalChannel, createWidget]);

  useEffect(() => {
    const widget = widgetRef.current;
    if (!widget || collapsed) return;
    if (socketRef.current && isUserTab(active)) {
      widget.fit();
      return;
    }
    widget.clear();
    widget.write(tabScreen(active, buffers.current, workspaceName, workerRuns));
    widget.fit();
  }, [active, collapsed, workerRuns, workspaceName, widgetGeneration]);

  const addTerminal = () => {
    const next = count + 1;
    setCount(next);
    setActive(`Terminal ${next}`);
  };

  return (
    <section className="inspector-terminal" aria-label="Integrated terminal">
      <div className="terminal-tabs" role="tablist" aria-label="Terminal tabs">
        <button type="button" className="terminal-collapse" aria-label={collapsed ? "Show terminal" : "Hide terminal"} aria-expanded={!collapsed} onClick={onToggleCollapsed}>
          {collapsed ? "⌃" : "⌄"}
        </button>
        {tabNames(count).map((name) => (
          <button key={name} type="button" role="tab" aria-selected={name === active} className={name === active ? "terminal-tab on" : "terminal-tab"} onClick={() => setActive(name)}>
            {name}
          </button>
        ))}
        <button type="button" className="terminal-tab add" aria-label="Add terminal" onClick={addTerminal}>
          +
        </button>
      </div>
      {!collapsed && <div className="terminal-output" ref={screenRef} />}
    </section>
  );
}

export { prompt as terminalPrompt };
