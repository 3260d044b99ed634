import { useEffect, useState } from "react";
import { commands } from "./bindings";
import { errorText, insideShell, listen } from "./shell";

type SessionView = { state: "pending" } | { state: "ok"; userId: string } | { state: "error"; text: string };

// The page's root for now: it says where it runs and, inside the shell, what the session
// boundary answers, so a look at the window shows whether the bridge works.
export function App() {
  const inside = insideShell();
  const [session, setSession] = useState<SessionView>({ state: "pending" });
  const [settingsRequests, setSettingsRequests] = useState(0);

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
    </main>
  );
}
