// What the terminal pane writes without a remote terminal: the local echo of the user tabs and
// the short transcripts of the "Setup" and "Run" tabs.

import type { WorkerRunDto } from "../bindings";

export const FIXED_TABS = ["Setup", "Run"] as const;

export function tabNames(count: number): string[] {
  return [...FIXED_TABS, ...Array.from({ length: count }, (_, i) => `Terminal ${i + 1}`)];
}

export function isUserTab(name: string): boolean {
  return name.startsWith("Terminal ");
}

export function prompt(workspaceName: string): string {
  return `counsel@local ${workspaceName} % `;
}

export type EchoStep = { buffer: string; write: string };

// One chunk of typed input against a tab's line buffer: what the buffer becomes and what the
// screen gets. The line is never run.
export function echoInput(buffer: string, chunk: string, workspaceName: string): EchoStep {
  if (chunk === "\r") return { buffer: "", write: `\r\n${prompt(workspaceName)}` };
  if (chunk === "\x7f") return buffer === "" ? { buffer, write: "" } : { buffer: buffer.slice(0, -1), write: "\b \b" };
  if (chunk >= " ") return { buffer: buffer + chunk, write: chunk };
  return { buffer, write: "" };
}

export function setupTranscript(workspaceName: string, runs: readonly WorkerRunDto[]): string {
  return [
    `preparing workspace ${workspaceName}`,
    "restoring saved state … done",
    "starting sandbox runtime … done",
    ...runs.filter((r) => r.liveRuntime).map((r) => `runtime attached for ${r.title}`),
    "setup complete",
  ].join("\r\n");
}

export function runTranscript(runs: readonly WorkerRunDto[]): string {
  if (runs.length === 0) return "no sessions running";
  const lines: string[] = [];
  for (const run of runs) {
    lines.push(`▸ ${run.title} — ${run.state}`);
    for (const event of run.events) lines.push(`  [${event.sequence}] ${event.kind}: ${event.detail}`);
    if (run.closeout) lines.push(`  closeout: ${run.closeout.summary}`);
  }
  return lines.join("\r\n");
}

// The whole screen of a tab after a redraw without a remote terminal.
export function tabScreen(tab: string, buffers: Readonly<Record<string, string>>, workspaceName: string, runs: readonly WorkerRunDto[]): string {
  if (isUserTab(tab)) return prompt(workspaceName) + (Object.hasOwn(buffers, tab) ? buffers[tab] : "");
  return tab === "Setup" ? setupTranscript(workspaceName, runs) : runTranscript(runs);
}
