import { useEffect, useState } from "react";
import { commands, type WorkspaceDto } from "./bindings";
import { unwrap } from "./helpers";
import { previewWorkspaces } from "./previewData";
import { errorText, insideShell, listen } from "./shell";
import { onStorageFull } from "./storage";

type Notice = { tone: "info" | "warning" | "error"; title: string; detail: string };
type Workspaces = { mode: "loading" | "ready" | "preview"; list: WorkspaceDto[] };

type SessionView = { state: "pending" } | { state: "ok"; userId: string } | { state: "error"; text: string };

// The page's root for now: it says where it runs and, inside the shell, what the session
// boundary answers, so a look at the window shows whether the bridge works.
export function App() {
  const inside = insideShell();
  const [session, setSession] = useState<SessionView>({ state: "pending" });
  const [settingsRequests, setSettingsRequests] = useState(0);
  const [workspaces, setWorkspaces] = useState<Workspaces>({ mode: "loading", list: [] });
  const [notice, setNotice] = useState<Notice | null>(null);

  // The workspace list; when the backend cannot be reached (always so outside the shell) the
  // page shows the sample workspaces instead.
  useEffect(() => {
    let live = true;
    unwrap(commands.workspaceList()).then(
      (answer) => live && setWorkspaces({ mode: "ready", list: answer.workspaces }),
      (error: unknown) => {
        if (!live) return;
        setWorkspaces({ mode: "preview", list: previewWorkspaces() });
        setNotice({ tone: "warning", title: "Preview data", detail: `Local runtime is not available in this preview: ${errorText(error)}` });
      },
    );
    const stop = onStorageFull(() =>
      setNotice({ tone: "warning", title: "Preferences not saved", detail: "Browser storage is full; changes stay in effect until the app is closed." }),
    );
    return () => {
      live = false;
      stop();
    };
  }, []);

  useEffect(() => {
    if (!inside) return;
    let live = true;
    commands.authSessionBoundary().then(
      (result) => {
        if (!live) return;
        if (result.status === "ok")
          setSession({ state: "ok", userId: result.data.localActivePrincipal?.localUserId ?? "local" });
        else setSession({ state: "error", text: errorText(result.error) });
      },
      (error: unknown) => live && setSession({ state: "error", text: errorText(error) }),
    );
    let unlisten: (() => Promise<void>) | undefined;
    listen<null>("menu:open-settings", () => setSettingsRequests((n) => n + 1)).then(
      (fn) => {
        if (live) unlisten = fn;
        else void fn();
      },
      () => {},
    );
    return () => {
      live = false;
      void unlisten?.();
    };
  }, [inside]);

  return (
    <main className="shell-status">
      <h1>vandrels</h1>
      <p data-testid="where">{inside ? "Running inside the desktop shell" : "Running in a browser: preview mode"}</p>
      {inside && (
        <p data-testid="session">
          {session.state === "pending" && "Asking the backend…"}
          {session.state === "ok" && `Session: ${session.userId}`}
          {session.state === "error" && `Session unavailable: ${session.text}`}
        </p>
      )}
      {inside && <p data-testid="settings-requests">Settings requested: {settingsRequests}</p>}
      {notice && (
        <div className="notice" role="status" data-tone={notice.tone} data-testid="notice">
          <strong>{notice.title}</strong> {notice.detail}
        </div>
      )}
      <section className="workspace-list" data-mode={workspaces.mode}>
        <h2>Workspaces</h2>
        <ul data-testid="workspaces">
          {workspaces.list.map((w) => (
            <li key={w.workspaceId} data-workspace-id={w.workspaceId}>
              {w.displayName}
            </li>
          ))}
        </ul>
      </section>
    </main>
  );
}
