import type { MouseEvent } from "react";
import { insideShell, invoke } from "../shell";

// A press of the main button on a drag region (not on a control inside it) moves the window.
export function startWindowDrag(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.target !== event.currentTarget || !insideShell()) return;
  invoke("plugin:window|start_dragging").catch(() => {});
}
