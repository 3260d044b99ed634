import { memo, useMemo, useState, type ReactNode } from "react";
import { CopyButton } from "../CopyButton";
import { Markdown } from "../Markdown";
import { Glyph, isImageName, type GlyphName } from "../workbench/glyphs";
import { MenuButton } from "../workbench/MenuButton";
import { countText, lastPathSegment, TOOL_NAMES, turnCopyText, type ChangedFile, type ToolKind, type TranscriptBlock, type TranscriptTurn } from "./blocks";

export type FileIcon = (name: string) => ReactNode;

type RowOptions = { expandByDefault: boolean; fileIcon: FileIcon };

const TOOL_GLYPHS: Record<ToolKind, GlyphName> = {
  workflow: "wrench",
  read: "document",
  edit: "pencil",
  search: "magnifier",
  web: "globe",
  task: "checklist",
  bash: "terminal",
  generic: "terminal",
};

function toolGlyph(block: Extract<TranscriptBlock, { kind: "tool" }>): GlyphName {
  if (block.error) return "warning";
  if (block.tool === "read" && block.file && isImageName(block.file)) return "image";
  return TOOL_GLYPHS[block.tool];
}

// The row's own choice, once the user clicked it; until then the expand-by-default setting.
function useExpansion(expandByDefault: boolean) {
  const [own, setOwn] = useState<boolean | undefined>(undefined);
  const open = own ?? expandByDefault;
  return [open, () => setOwn(!open)] as const;
}

function ThinkingRow({ block, options }: { block: Extract<TranscriptBlock, { kind: "thinking" }>; options: RowOptions }) {
  const [open, toggle] = useExpansion(options.expandByDefault);
  return (
    <div className={open ? "t-row t-thinking open" : "t-row t-thinking"}>
      <Glyph name="sparkle" />
      <button type="button" className="t-row-head" aria-expanded={open} onClick={toggle}>
        <span className="t-row-name">Thinking</span>
        {!open && <span className="t-pill">{block.preview}</span>}
        <Glyph name="chevron" size={12} className="t-chevron" />
      </button>
      {open && <p className="t-thinking-text">{block.text}</p>}
    </div>
  );
}

function FileChip({ name, fileIcon }: { name: string; fileIcon: FileIcon }) {
  return (
    <span className="t-file-chip" title={name}>
      {fileIcon(name)}
      <span className="t-file-name">{name}</span>
    </span>
  );
}

function ToolRow({ block, options }: { block: Extract<TranscriptBlock, { kind: "tool" }>; options: RowOptions }) {
  const expandable = !!block.output;
  const [chosen, toggle] = useExpansion(options.expandByDefault);
  const open = expandable && chosen;
  const classes = ["t-row", "t-tool", block.error ? "t-tool-error" : "", open ? "open" : ""].filter(Boolean).join(" ");
  return (
    <div className={classes} data-tool={block.tool}>
      <Glyph name={toolGlyph(block)} />
      <button type="button" className="t-row-head" disabled={!expandable} aria-expanded={expandable ? open : undefined} onClick={toggle}>
        <span className="t-row-name">{block.error ? "Error" : TOOL_NAMES[block.tool]}</span>
        {block.title && <span className="t-row-title">{block.title}</span>}
        {block.file ? (
          <FileChip name={block.file} fileIcon={options.fileIcon} />
        ) : (
          block.command && <span className={block.error ? "t-pill t-pill-error" : "t-pill"}>{block.command}</span>
        )}
        {block.file && (block.add !== undefined || block.del !== undefined) && (
          <span className="t-stat">
            <span className="t-add">+{block.add ?? 0}</span> <span className="t-del">-{block.del ?? 0}</span>
          </span>
        )}
        {expandable && <Glyph name="chevron" size={12} className="t-chevron" />}
      </button>
      {open && (
        <div className="t-output">
          <pre>{block.output}</pre>
          <CopyButton value={block.output ?? ""} label="Copy output" />
        </div>
      )}
    </div>
  );
}

const LINE_PREFIX = { add: "+", del: "-", ctx: " " } as const;

function DiffRow({ block }: { block: Extract<TranscriptBlock, { kind: "diff" }> }) {
  const lines = block.hunks.flatMap((h) => h.lines);
  const adds = lines.filter((l) => l.type === "add").length;
  const dels = lines.filter((l) => l.type === "del").length;
  return (
    <div className="t-row t-diff">
      <div className="t-diff-head">
        <span className="t-file-name" title={block.path}>
          {lastPathSegment(block.path)}
        </span>
        {adds > 0 && <span className="t-add">+{adds}</span>}
        {dels > 0 && <span className="t-del">-{dels}</span>}
      </div>
      {block.hunks.map((hunk, i) => (
        <div key={i} className="t-hunk">
          <div className="t-hunk-meta">{hunk.meta}</div>
          <pre>
            {hunk.lines.map((line, j) => (
              <span key={j} className={`t-line t-line-${line.type}`}>
                {LINE_PREFIX[line.type]}
                {line.text}
                {"\n"}
              </span>
            ))}
          </pre>
        </div>
      ))}
    </div>
  );
}

function AttachmentRow({ items }: { items: string[] }) {
  if (items.length === 0) return null;
  return (
    <div className="t-attachments" aria-label="Attached files">
      {items.map((name, i) => (
        <span key={i} className="t-file-chip t-attachment" title={name}>
          <Glyph name="image" size={13} className="file-glyph" />
          <span className="t-file-name">{name}</span>
        </span>
      ))}
    </div>
  );
}

function BlockRow({ block, options }: { block: TranscriptBlock; options: RowOptions }) {
  switch (block.kind) {
    case "markdown":
      return (
        <div className="t-prose">
          <Markdown source={block.text} />
        </div>
      );
    case "thinking":
      return <ThinkingRow block={block} options={options} />;
    case "tool":
      return <ToolRow block={block} options={options} />;
    case "diff":
      return <DiffRow block={block} />;
    case "attachment":
      return <AttachmentRow items={block.items} />;
  }
}

// A run of blocks; full runs keep their identity while a turn grows, so they skip re-rendering.
const BlockChunk = memo(function BlockChunk({ blocks, options }: { blocks: TranscriptBlock[]; options: RowOptions }) {
  return blocks.map((block, i) => <BlockRow key={i} block={block} options={options} />);
});

function ChangeChips({ changes, fileIcon }: { changes: ChangedFile[]; fileIcon: FileIcon }) {
  const shown = changes.slice(0, 5);
  const rest = changes.slice(5);
  const restAdd = rest.reduce((sum, c) => sum + c.add, 0);
  const restDel = rest.reduce((sum, c) => sum + c.del, 0);
  return (
    <div className="t-changes">
      {shown.map((change, i) => (
        <span key={i} className="t-change-chip" title={change.name}>
          {fileIcon(change.name)}
          <span className="t-file-name">{change.name}</span>
          {change.add > 0 && <span className="t-add">+{countText(change.add)}</span>}
          {change.del > 0 && <span className="t-del">-{countText(change.del)}</span>}
        </span>
      ))}
      {rest.length > 0 && (
        <span className="t-change-chip t-change-more">
          <span>+{rest.length} more</span>
          {restAdd > 0 && <span className="t-add">+{countText(restAdd)}</span>}
          {restDel > 0 && <span className="t-del">-{countText(restDel)}</span>}
        </span>
      )}
    </div>
  );
}

function OverflowMenu() {
  return (
    <MenuButton label="More message actions" trigger={<Glyph name="dots" />} triggerClass="t-icon-button" rootClass="t-overflow" menuClass="t-menu" menuLabel="Message actions">
      {(close) => (
        <>
          <button type="button" role="menuitem" onClick={close}>
            Fork to new tab
          </button>
          <button type="button" role="menuitem" onClick={close}>
            Fork to new workspace
          </button>
          <button type="button" role="menuitem" disabled aria-disabled="true">
            Reset to this point
          </button>
        </>
      )}
    </MenuButton>
  );
}

function ActionRow({ turn, fileIcon }: { turn: TranscriptTurn; fileIcon: FileIcon }) {
  const copyText = useMemo(() => turnCopyText(turn), [turn]);
  return (
    <div className="t-actions" aria-label="Message actions">
      {turn.elapsed && <span className="t-elapsed">{turn.elapsed}</span>}
      <CopyButton value={copyText} label="Copy message" />
      <OverflowMenu />
      {turn.changes && turn.changes.length > 0 && <ChangeChips changes={turn.changes} fileIcon={fileIcon} />}
    </div>
  );
}

export type TurnViewProps = { turn: TranscriptTurn; streaming: boolean; expandByDefault: boolean; fileIcon: FileIcon };

export const TurnView = memo(function TurnView({ turn, streaming, expandByDefault, fileIcon }: TurnViewProps) {
  const options = useMemo(() => ({ expandByDefault, fileIcon }), [expandByDefault, fileIcon]);
  const chunks = turn.chunks ?? [turn.blocks];
  return (
    <article className={`t-turn t-turn-${turn.role}`} data-role={turn.role}>
      {chunks.map((blocks, i) => (
        <BlockChunk key={i} blocks={blocks} options={options} />
      ))}
      {streaming && <span className="t-cursor" role="status" aria-label="Generating" />}
      {turn.role === "assistant" && !streaming && <ActionRow turn={turn} fileIcon={fileIcon} />}
    </article>
  );
});
