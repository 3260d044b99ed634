// The workbench route and the inspector beside it, drawn from the shell's state and the
// workbench handlers it keeps.

import { CenterChangesView } from "../changes/CenterChangesView";
import { EFFORT_LEVELS, HARNESSES, MODELS, RUN_MODES } from "../choices";
import { BrowserPane } from "../files/BrowserPane";
import { FileIcon } from "../files/FileIcon";
import { FilePreviewPane } from "../files/FilePreviewPane";
import { OpenInMenu } from "../files/OpenInMenu";
import { InspectorPanel } from "../inspector/InspectorPanel";
import { TerminalPane } from "../terminal/TerminalPane";
import { WorkbenchView } from "../workbench/WorkbenchView";
import type { WorkbenchContext } from "./AppShell";

const fileIcon = (name: string) => <FileIcon name={name} />;

export function workbenchRoute(context: WorkbenchContext) {
  const { actions, settings } = context;
  const { composer } = actions;
  return (
    <WorkbenchView
      selectedWorkspace={actions.selectedWorkspace}
      ownerLabel={context.accountLabel}
      runtimeState={context.runtimeState}
      sessionRows={actions.sessionRows}
      historySessionRows={context.historySessionRows}
      workerRuns={actions.sessionRuns}
      packets={actions.workspacePackets}
      selectedPacket={actions.selectedPacket}
      selectedPacketGroups={actions.selectedPacketGroups}
      busyPacket={actions.busyPacket}
      fileTabs={actions.fileTabs}
      activeFileTabId={actions.activeFileTabId}
      activeSessionId={actions.activeSessionId}
      pendingNewChat={actions.pendingNewChat}
      activeInspectorTab={context.inspectorTab}
      inspectorCollapsed={context.inspectorCollapsed}
      developerModeEnabled={settings.developerModeEnabled}
      expandToolCalls={settings.dontCollapseToolCalls}
      examplePreviewOpen={actions.examplePreviewOpen}
      exampleOpenNonce={actions.exampleOpenNonce}
      composerText={composer.composerText}
      selectedModelId={composer.selectedModelId}
      selectedRunMode={composer.selectedRunMode}
      selectedEffort={composer.selectedEffort}
      selectedHarnessId={composer.selectedHarnessId}
      attachedContextCount={composer.attachedContextCount}
      ultracodeEnabled={actions.ultracodeEnabled}
      sendMessagesWith={settings.sendMessagesWith}
      modelChoices={MODELS}
      effortChoices={EFFORT_LEVELS}
      modeChoices={RUN_MODES}
      harnessChoices={HARNESSES}
      onSessionChange={actions.onSessionChange}
      onNewSession={actions.onNewSession}
      onSessionPrimaryAction={actions.onSessionPrimaryAction}
      onComposerTextChange={actions.onComposerTextChange}
      onAttachContext={actions.onAttachContext}
      onSelectedModelChange={actions.onSelectedModelChange}
      onSelectedRunModeChange={actions.onSelectedRunModeChange}
      onSelectedEffortChange={actions.onSelectedEffortChange}
      onSubmitComposer={() => void actions.onSubmitComposer()}
      onFileTabChange={actions.onFileTabChange}
      onCloseFileTab={actions.onCloseFileTab}
      onRevealFilePath={actions.onRevealFilePath}
      onApplyPacket={(packetId) => void actions.onApplyPacket(packetId)}
      onApplySelectedPacket={(packetId, groupIds) => void actions.onApplySelectedPacket(packetId, groupIds)}
      onDiscardPacket={(packetId) => void actions.onDiscardPacket(packetId)}
      onSelectedPacketGroupsChange={actions.onSelectedPacketGroupsChange}
      onToggleInspector={() => context.setInspectorCollapsed(!context.inspectorCollapsed)}
      onOpenHarnesses={() => context.openSettings("Harnesses")}
      onOpenExample={actions.onOpenExample}
      onCloseExample={actions.onCloseExample}
      renderFilePreview={(tab, onReveal) => <FilePreviewPane tab={tab} onReveal={onReveal} />}
      renderBrowserPane={(tab) => <BrowserPane tab={tab} />}
      renderChanges={(packet, review) => <CenterChangesView {...review} selectedPacket={packet} />}
      renderOpenInMenu={(workspace) => <OpenInMenu {...workspace} onNotice={context.showNotice} />}
      fileIcon={fileIcon}
    />
  );
}

export function inspectorRoute(context: WorkbenchContext) {
  const { actions, lifecycle } = context;
  return (
    <InspectorPanel
      activeTab={context.inspectorTab}
      collapsed={context.inspectorCollapsed}
      developerModeEnabled={context.settings.developerModeEnabled}
      fileTree={actions.fileTree}
      fileTreeError={actions.fileTreeError}
      fileTreeState={actions.fileTreeState}
      packets={actions.workspacePackets}
      selectedPacket={actions.selectedPacket}
      selectedWorkspace={actions.selectedWorkspace}
      workerRuns={actions.workspaceRuns}
      terminalChannel={context.terminal}
      canRevealFileTreePath={actions.canRevealFileTreePath}
      workspaceLifecycleBusy={lifecycle.busy}
      onOpenFileTreePath={(path) => actions.onOpenFileTreePath(path)}
      onRefreshFileTree={actions.onRefreshFileTree}
      onRevealFileTreePath={actions.onRevealFileTreePath}
      onStopRun={(runId) => void actions.onStopRun(runId)}
      onToggleCollapsed={() => context.setInspectorCollapsed(!context.inspectorCollapsed)}
      onActiveTabChange={context.setInspectorTab}
      onArchiveWorkspace={(id) => void lifecycle.archive(id)}
      onReclaimWorkspace={(id) => void lifecycle.reclaim(id)}
      onRecoverWorkspace={(id) => void lifecycle.recover(id)}
      onRequestRestoreWorkspace={lifecycle.setRestoreRequest}
      onRequestDeleteWorkspace={lifecycle.setDeleteRequest}
      renderTerminal={(props) => <TerminalPane {...props} />}
    />
  );
}
