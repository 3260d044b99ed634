import { ShellCreateProjectModal, ShellNewWorkspaceModal } from "./dialogs/ShellDialogs";
import { CustomizeView } from "./customize/CustomizeView";
import { RemoteEnvironmentsCard } from "./gateway/RemoteEnvironmentsCard";
import { SettingsView } from "./settings/SettingsView";
import { AppShell, type AppShellViews } from "./shell/AppShell";
import { inspectorRoute, workbenchRoute } from "./shell/workbenchRoute";

// The page's root: the shell with the views it shows.
const views: AppShellViews = {
  settings: (props) => <SettingsView {...props} remoteEnvironments={<RemoteEnvironmentsCard />} />,
  customize: (props) => <CustomizeView {...props} />,
  workbench: workbenchRoute,
  inspector: inspectorRoute,
  createProjectModal: (context) => <ShellCreateProjectModal {...context} />,
  newWorkspaceModal: (context) => <ShellNewWorkspaceModal {...context} />,
};

export function App() {
  return <AppShell views={views} />;
}
