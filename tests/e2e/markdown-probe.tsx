// Built by the end-to-end test into one script and run inside the real window: it renders
// Markdown sources with the page's own renderer into the page.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Markdown } from "../../apps/desktop/web/src/Markdown";

(window as unknown as Record<string, unknown>).__renderMarkdown = (sources: string[]) => {
  const host = document.createElement("section");
  host.id = "markdown-probe";
  // Compact, so one screenshot shows every case.
  Object.assign(host.style, { display: "grid", gridTemplateColumns: "repeat(4, 1fr)", gap: "0 16px", padding: "8px", fontSize: "12px" });
  document.body.prepend(host);
  sources.forEach((source, i) => {
    const box = document.createElement("div");
    box.dataset.case = String(i);
    host.appendChild(box);
    flushSync(() => createRoot(box).render(<Markdown source={source} />));
  });
  return host.children.length;
};
