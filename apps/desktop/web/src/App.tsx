import { AppShell } from "./shell/AppShell";

// The page's root. The views of the workbench, inspector, settings, Customize and the create
// dialogs are handed to the shell here once they exist.
export function App() {
  return <AppShell />;
}
