// Built by the end-to-end test into one script and run inside the real window: it mounts the
// page's own terminal pane in place of the page's root, connected to the channel it is given.
import { createRoot } from "react-dom/client";
import { useState } from "react";
import { TerminalPane } from "../../apps/desktop/web/src/terminal/TerminalPane";
import type { TerminalChannel } from "../../apps/desktop/web/src/terminal/terminalSocket";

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
  const host = document.createElement("div");
  host.id = "probe-root";
  document.body.appendChild(host);
  createRoot(host).render(<Probe channel={channel} />);
  return true;
};
