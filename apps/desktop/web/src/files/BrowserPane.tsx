import "./files.css";

import type { BrowserTab } from "../workbench/workbenchModel";

// The pane of a browser tab. It never loads the address; it lists local development servers,
// of which there are none yet.
export function BrowserPane({ tab }: { tab: BrowserTab }) {
  return (
    <section className="browser-pane" aria-label="Browser preview">
      <div className="browser-address">
        <button type="button" className="button ghost">
          Reload
        </button>
        <span className="browser-url" title={tab.url}>
          {tab.url}
        </span>
        <button type="button" className="button ghost">
          Open externally
        </button>
      </div>
      <div className="browser-body">
        <p className="browser-section-label">Local</p>
        <div className="browser-card">No local servers running. Start your dev server and it'll show up here.</div>
      </div>
    </section>
  );
}
