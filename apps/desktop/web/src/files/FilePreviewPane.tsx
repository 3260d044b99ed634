import type { FileTab } from "../shellActions/model";
import { FileIcon } from "./FileIcon";
import "./files.css";

function copyText(text: string) {
  if (!navigator.clipboard?.writeText) return;
  navigator.clipboard.writeText(text).catch(() => {});
}

function Body({ tab, onReveal }: { tab: FileTab; onReveal: (path: string) => void }) {
  if (tab.state === "loading") return <p className="file-preview-note">Loading file.</p>;
  if (tab.state === "error") return <p className="file-preview-error">{tab.error || "File could not be opened."}</p>;
  const file = tab.file;
  if (file?.kind === "binary")
    return (
      <div className="file-preview-binary">
        <FileIcon name={tab.name} />
        <p>Binary file - cannot display</p>
        <button type="button" className="button secondary" onClick={() => onReveal(tab.path)}>
          Open in Finder
        </button>
      </div>
    );
  return (
    <>
      {file?.truncated && <p className="file-preview-note">Preview truncated at 512 KB.</p>}
      <pre className="file-preview-text">{file?.text ?? ""}</pre>
    </>
  );
}

// The pane of one file tab: a read-only preview of the file the shell loaded into it.
export function FilePreviewPane({ tab, onReveal }: { tab: FileTab; onReveal: (path: string) => void }) {
  return (
    <section className="file-preview-pane" aria-label="File preview" data-state={tab.state}>
      <div className="file-preview-toolbar">
        <span className="file-path-pill" title={tab.path}>
          <FileIcon name={tab.name} />
          <span>{tab.path}</span>
        </span>
        <button type="button" className="file-copy-path" aria-label="Copy file path" title="Copy file path" onClick={() => copyText(tab.path)}>
          ⧉
        </button>
        <div className="file-view-mode" role="group" aria-label="File view mode">
          <button type="button" className="on" aria-pressed="true">
            Preview
          </button>
          <button type="button" disabled aria-pressed="false">
            Edit
          </button>
        </div>
      </div>
      <div className="file-preview-body">
        <Body tab={tab} onReveal={onReveal} />
      </div>
    </section>
  );
}

export { copyText };
