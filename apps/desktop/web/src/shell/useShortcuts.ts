import { useEffect, useRef } from "react";

export type ShortcutActions = {
  newWorkspace: () => void;
  toggleRail: () => void;
  feedback: () => void;
  shortcuts: () => void;
  toggleToolCalls: () => void;
};

// Which of the shell's shortcuts a key press is, if any. Command and Control count alike, except
// for Ctrl+O, which wants Control alone.
export function shortcutOf(event: Pick<KeyboardEvent, "key" | "code" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">): keyof ShortcutActions | null {
  const key = event.key.toLowerCase();
  const command = event.metaKey || event.ctrlKey;
  if (command && !event.altKey && !event.shiftKey) {
    if (key === "n") return "newWorkspace";
    if (key === "b") return "toggleRail";
    if (key === "/") return "shortcuts";
  }
  if (command && event.altKey && !event.shiftKey && event.code === "KeyF") return "feedback";
  if (event.ctrlKey && !event.metaKey && !event.altKey && key === "o") return "toggleToolCalls";
  return null;
}

// Window-level, whatever has the focus, text fields included.
export function useShortcuts(actions: ShortcutActions): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const shortcut = shortcutOf(event);
      if (!shortcut) return;
      event.preventDefault();
      latest.current[shortcut]();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
