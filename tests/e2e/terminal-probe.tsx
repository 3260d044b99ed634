// Built by the end-to-end test into one script and run inside the real window: it mounts the
// page's own terminal pane (with its style sheets) in place of the page's root, connected to the
// channel it is given.
import { createRoot } from "react-dom/client";
import { useState } from "react";
import { TerminalPane } from "../../apps/desktop/web/src/terminal/TerminalPane";
import type { TerminalChannel } from "../../apps/desktop/web/src/terminal/terminalSocket";
import xtermStyles from "@xterm/xterm/css/xterm.css";
import paneStyles from "../../apps/desktop/web/src/terminal/terminal.css";

function Probe({ channel }: { channel: TerminalChannel }) {
  const [collapsed, setCollapsed] = useState(false);
  return (
    <div id="probe-terminal" style={{ width: 720, height: 360 }}>
      <TerminalPane collapsed={collapsed} onToggleCollapsed={() => setCollapsed((c) => !c)} workerRuns={[]} workspaceName="akte-1" terminalChannel={channel} />
    </div>
  );
}

(window as unknown as Record<string, unknown>).__mountTerminalProbe = (channel: TerminalChannel) => {
  document.getElementById("root")?.remove();
  const styles = document.createElement("style");
  styles.textContent = `${xtermStyles}\n${paneStyles}`;
  document.head.appendChild(styles);
  const host = document.createElement("div");
  host.id = "probe-root";
  document.body.appendChild(host);
  createRoot(host).render(<Probe channel={channel} />);
  return true;
};
