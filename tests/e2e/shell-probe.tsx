// Built by the end-to-end test into one script and run inside the real window: it mounts the
// page's own shell in place of the page's root, with a small inspector that offers the two
// lifecycle actions the shell hands to the inspector (archive, and restore through its dialog).
import { createRoot } from "react-dom/client";
import { AppShell, type WorkbenchContext } from "../../apps/desktop/web/src/shell/AppShell";

function ProbeInspector(context: WorkbenchContext) {
  const workspace = context.workspaces.find((w) => w.workspaceId === context.selectedWorkspaceId);
  if (!workspace) return null;
  return (
    <aside id="probe-inspector" data-workspace-id={workspace.workspaceId}>
      <button type="button" disabled={context.lifecycle.busy} onClick={() => void context.lifecycle.archive(workspace.workspaceId)}>
        Archive workspace
      </button>
      <button type="button" disabled={context.lifecycle.busy} onClick={() => context.lifecycle.setRestoreRequest(workspace)}>
        Restore workspace…
      </button>
    </aside>
  );
}

(window as unknown as Record<string, unknown>).__mountShellProbe = () => {
  document.getElementById("root")?.remove();
  const host = document.createElement("div");
  host.id = "probe-root";
  document.body.appendChild(host);
  createRoot(host).render(<AppShell views={{ inspector: ProbeInspector }} />);
  return true;
};
