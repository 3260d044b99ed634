import { type KeyboardEvent, useEffect, useState } from "react";
import type { FileTreeNodeDto, WorkspaceFileTreeResp } from "../bindings";
import { FileIcon } from "../files/FileIcon";
import type { FileTreeState } from "../shellActions/useShellActions";

export type FileTreePanelProps = {
  tree: WorkspaceFileTreeResp | null;
  state: FileTreeState;
  error: string;
  canReveal: boolean;
  onOpenFile(path: string): void;
  onRefresh(): void;
  onReveal(path: string): void;
};

const nodeKey = (node: FileTreeNodeDto) => node.path || node.name;

type RowProps = { node: FileTreeNodeDto; depth: number; expanded: ReadonlySet<string>; toggle(key: string): void } & Pick<
  FileTreePanelProps,
  "canReveal" | "onOpenFile" | "onReveal"
>;

function TreeRow({ node, depth, expanded, toggle, canReveal, onOpenFile, onReveal }: RowProps) {
  const key = nodeKey(node);
  const directory = node.kind === "directory";
  const hasChildren = directory && node.children.length > 0;
  const open = expanded.has(key);
  const activate = () => (directory ? toggle(key) : onOpenFile(node.path));
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    activate();
  };
  const revealLabel = directory ? "Open folder in Finder" : "Reveal file in Finder";
  return (
    <>
      <div
        className={`file-tree-row ${directory ? "directory" : "file"}`}
        role="button"
        tabIndex={0}
        style={{ paddingLeft: depth * 14 + 6 }}
        aria-expanded={hasChildren ? open : undefined}
        onClick={activate}
        onKeyDown={onKeyDown}
      >
        {hasChildren && <span className="file-tree-chevron">{open ? "⌄" : "›"}</span>}
        <FileIcon name={node.name} directory={directory} open={open} />
        <span className="file-tree-name" title={node.path || node.name}>
          {node.name}
        </span>
        <button
          type="button"
          className="file-tree-reveal"
          aria-label={`${revealLabel}: ${node.path}`}
          title={revealLabel}
          disabled={!canReveal}
          onClick={(event) => {
            event.stopPropagation();
            onReveal(node.path);
          }}
          onKeyDown={(event) => event.stopPropagation()}
        >
          ↗
        </button>
      </div>
      {hasChildren &&
        open &&
        node.children.map((child) => (
          <TreeRow key={nodeKey(child)} node={child} depth={depth + 1} expanded={expanded} toggle={toggle} canReveal={canReveal} onOpenFile={onOpenFile} onReveal={onReveal} />
        ))}
    </>
  );
}

// The workspace's files as a browsable tree; opening and revealing go to the shell.
export function FileTreePanel({ tree, state, error, canReveal, onOpenFile, onRefresh, onReveal }: FileTreePanelProps) {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const rootName = tree?.root.name;
  const rootPath = tree?.root.path;
  const hasTree = tree !== null;
  useEffect(() => setExpanded(new Set()), [rootName, rootPath, hasTree]);

  const toggle = (key: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  if (state === "loading") return <p className="file-tree-note">Loading files...</p>;
  if (state === "error") return <p className="file-tree-note error">{`Files unavailable: ${error}`}</p>;
  if (!tree) return <p className="file-tree-note">Open a workspace to inspect files.</p>;

  return (
    <div className="file-tree-panel">
      <div className="file-tree-tools">
        <strong>{tree.root.name}</strong>
        <span className="file-tree-flag">{tree.truncated ? "truncated" : "current"}</span>
        <button type="button" className="file-tree-tool" aria-label="Refresh file tree" title="Refresh file tree" onClick={onRefresh}>
          ↻
        </button>
        <button
          type="button"
          className="file-tree-tool"
          aria-label="Open workspace in Finder"
          title="Open workspace in Finder"
          disabled={!canReveal}
          onClick={() => onReveal("")}
        >
          ↗
        </button>
      </div>
      {tree.root.children.length === 0 ? (
        <p className="file-tree-note">No files found in this workspace.</p>
      ) : (
        <div className="file-tree" aria-label="Inspector file tree">
          {tree.root.children.map((node) => (
            <TreeRow key={nodeKey(node)} node={node} depth={0} expanded={expanded} toggle={toggle} canReveal={canReveal} onOpenFile={onOpenFile} onReveal={onReveal} />
          ))}
        </div>
      )}
    </div>
  );
}
