import { AppShell, type AppShellViews } from "./shell/AppShell";
import { inspectorRoute, workbenchRoute } from "./shell/workbenchRoute";

// The views the shell places: the workbench and its inspector here; a route without one shows
// its name only.
const views: AppShellViews = { workbench: workbenchRoute, inspector: inspectorRoute };

export function App() {
  return <AppShell views={views} />;
}
