import type { KeyboardEvent, MouseEvent } from "react";

const ROWS: [string, string][] = [
  ["New workspace", "⌘N"],
  ["Toggle sidebar", "⌘B"],
  ["Send feedback", "⌘⌥F"],
  ["Keyboard shortcuts", "⌘/"],
];

export function ShortcutsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  const backdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  const keys = (event: KeyboardEvent) => {
    if (event.key === "Escape") onClose();
  };
  return (
    <div className="create-modal-layer" onMouseDown={backdrop} onKeyDown={keys}>
      <div className="create-modal help-modal" role="dialog" aria-modal="true" aria-label="Keyboard shortcuts">
        <div className="help-modal-head">
          <h2>Keyboard shortcuts</h2>
        </div>
        <ul className="help-shortcuts">
          {ROWS.map(([label, keys]) => (
            <li key={label} className="help-shortcut-row">
              <span>{label}</span>
              <kbd className="help-kbd">{keys}</kbd>
            </li>
          ))}
        </ul>
        <div className="help-modal-foot">
          <button type="button" className="button primary" autoFocus onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}
