import { useEffect, useRef, useState } from "react";
import { commands } from "../bindings";
import { errorText } from "../helpers";
import type { ShellNotice } from "../shellActions/model";
import { copyText } from "./FilePreviewPane";
import "./files.css";

export const OPEN_IN_APPS: readonly { id: string; label: string; hint?: string }[] = [
  { id: "finder", label: "Finder", hint: "⌘O" },
  { id: "cursor", label: "Cursor" },
  { id: "vscode", label: "VS Code" },
  { id: "devin", label: "Devin Desktop" },
  { id: "android", label: "Android Studio" },
  { id: "xcode", label: "Xcode" },
  { id: "terminal", label: "Terminal" },
  { id: "antigravity", label: "Antigravity" },
];

function WindowGlyph() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.2">
      <rect x="1.5" y="2.5" width="13" height="11" rx="2" />
      <path d="M1.5 5.5h13" />
    </svg>
  );
}

function GlobeGlyph() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.2">
      <circle cx="8" cy="8" r="6.5" />
      <path d="M1.5 8h13M8 1.5c2 2 2 11 0 13M8 1.5c-2 2-2 11 0 13" />
    </svg>
  );
}

export type OpenInMenuProps = {
  workspaceId: string;
  workspaceName: string;
  // the project's managed path
  path: string;
  // shown when the application cannot be opened (for example it is not installed)
  onNotice?: (notice: ShellNotice) => void;
};

// Opens the whole project in an external application, or copies its path.
export function OpenInMenu({ workspaceId, workspaceName, path, onNotice }: OpenInMenuProps) {
  const [open, setOpen] = useState(false);
  const [opening, setOpening] = useState<string | null>(null);
  const busy = useRef(false);
  const wrapper = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent | MouseEvent) => {
      if (!wrapper.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const failed = (error: unknown) => {
    console.error("Open in app failed", error);
    onNotice?.({ tone: "error", title: "Open in app failed", detail: errorText(error) });
  };

  const openIn = async (app: string) => {
    if (busy.current) return;
    busy.current = true;
    setOpen(false);
    setOpening(app);
    try {
      const result = await commands.workspaceOpenExternal({ workspaceId, app });
      if (result.status === "error") failed(result.error);
    } catch (error) {
      failed(error);
    } finally {
      busy.current = false;
      setOpening(null);
    }
  };

  return (
    <div className="open-in" ref={wrapper}>
      <button type="button" className="open-in-trigger" title={path} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span>{workspaceName}</span>
        <GlobeGlyph />
        <span aria-hidden="true">⌄</span>
      </button>
      {open && (
        <div className="open-in-menu" role="menu" aria-label="Open workspace in">
          {OPEN_IN_APPS.map((app, i) => (
            <button
              key={app.id}
              type="button"
              role="menuitem"
              className="open-in-item"
              aria-label={`Open in ${app.label}`}
              disabled={opening !== null}
              data-opening={opening === app.id ? "true" : undefined}
              onClick={() => void openIn(app.id)}
            >
              <WindowGlyph />
              <span className="open-in-label">{app.label}</span>
              {app.hint && <span className="open-in-hint">{app.hint}</span>}
              <span className="open-in-number">{i + 1}</span>
            </button>
          ))}
          <div className="open-in-divider" role="separator" />
          <button
            type="button"
            role="menuitem"
            className="open-in-item"
            onClick={() => {
              copyText(path);
              setOpen(false);
            }}
          >
            <span className="open-in-label">Copy path</span>
            <span className="open-in-hint">⌘⇧C</span>
            <span className="open-in-number">9</span>
          </button>
        </div>
      )}
    </div>
  );
}
