// What the shell holds and hands to its views.

export type { Route } from "../navigationHistory";

export type RuntimeMode = "loading" | "ready" | "preview";

export type NoticeTone = "success" | "info" | "warning" | "error";
export type Notice = { tone: NoticeTone; title: string; detail: string };

export type AccountIdentity = { label: string; email: string | null; avatar: string | null };

export type HelpLink = { id: string; label: string; url: string | null };

export const HELP_LINKS: readonly HelpLink[] = [
  { id: "docs", label: "Docs", url: null },
  { id: "best-practices", label: "Best practices", url: null },
  { id: "changelog", label: "Changelog", url: null },
  { id: "discord", label: "Discord", url: null },
];

export const APP_VERSION_LABEL = "vandrelsapp v0.1.0 · Claude Code · dev build";
