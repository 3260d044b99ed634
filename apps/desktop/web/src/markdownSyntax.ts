// The line-based Markdown of transcript prose: blocks (code, heading, list, paragraph) in one
// pass over the lines, and five inline forms. It only describes structure; the renderer turns
// every piece of source into text nodes, so no markup ever comes from the source.

export type ListItem = { text: string; children?: ListNode };
export type ListNode = { ordered: boolean; items: ListItem[] };
export type MarkdownBlock =
  | { kind: "code"; lang: string; text: string }
  | { kind: "heading"; level: number; text: string }
  | { kind: "list"; node: ListNode }
  | { kind: "p"; text: string };

const BLANK = /^\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const BULLET_START = /^\s*[-*]\s+/;
const ORDERED_START = /^\s*\d+\.\s+/;
const LIST_ITEM = /^(\s*)([-*]|\d+\.)\s+(.*)$/;
const FENCE = "```";

const isFence = (line: string) => line.startsWith(FENCE);
const isListStart = (line: string) => BULLET_START.test(line) || ORDERED_START.test(line);
const stopsParagraph = (line: string) => BLANK.test(line) || isFence(line) || HEADING.test(line) || isListStart(line);
const indentWidth = (indent: string) => indent.replaceAll("\t", "  ").length;
const isOrderedMarker = (marker: string) => /^\d/.test(marker);

function listTree(lines: string[]): ListNode {
  const parsed = lines.map((line) => {
    const [, indent, marker, text] = LIST_ITEM.exec(line)!;
    return { width: indentWidth(indent), marker, text };
  });
  const root: ListNode = { ordered: isOrderedMarker(parsed[0].marker), items: [] };
  const stack: { width: number; node: ListNode }[] = [{ width: parsed[0].width, node: root }];
  for (const { width, marker, text } of parsed) {
    while (stack.length > 1 && width < stack[stack.length - 1].width) stack.pop();
    let level = stack[stack.length - 1];
    if (width > level.width && level.node.items.length > 0) {
      const last = level.node.items[level.node.items.length - 1];
      last.children ??= { ordered: isOrderedMarker(marker), items: [] };
      level = { width, node: last.children };
      stack.push(level);
    }
    level.node.items.push({ text });
  }
  return root;
}

export function parseMarkdown(source: string): MarkdownBlock[] {
  const lines = source.replaceAll("\r\n", "\n").split("\n");
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isFence(line)) {
      const lang = line.slice(FENCE.length).trim();
      const body: string[] = [];
      for (i++; i < lines.length && !isFence(lines[i]); i++) body.push(lines[i]);
      i++;
      blocks.push({ kind: "code", lang, text: body.join("\n") });
      continue;
    }
    if (BLANK.test(line)) {
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length, text: heading[2].trim() });
      i++;
      continue;
    }
    if (isListStart(line)) {
      const items: string[] = [];
      for (; i < lines.length && LIST_ITEM.test(lines[i]); i++) items.push(lines[i]);
      blocks.push({ kind: "list", node: listTree(items) });
      continue;
    }
    const paragraph: string[] = [line.trim()];
    for (i++; i < lines.length && !stopsParagraph(lines[i]); i++) paragraph.push(lines[i].trim());
    blocks.push({ kind: "p", text: paragraph.join(" ") });
  }
  return blocks;
}

export type InlinePiece =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "strong"; text: string }
  | { kind: "em"; text: string }
  | { kind: "link"; text: string; target: string };

// In this order: when two forms start at the same place, the earlier one wins.
const INLINE_FORMS: { kind: Exclude<InlinePiece["kind"], "text">; pattern: RegExp }[] = [
  { kind: "code", pattern: /`[^`]+`/ },
  { kind: "strong", pattern: /\*\*[^*]+\*\*/ },
  { kind: "link", pattern: /\[[^\]]+\]\([^)]+\)/ },
  { kind: "em", pattern: /\*[^*\s][^*]*\*/ },
  { kind: "em", pattern: /_[^_\s][^_]*_/ },
];

function piece(kind: Exclude<InlinePiece["kind"], "text">, match: string): InlinePiece {
  switch (kind) {
    case "code":
    case "em":
      return { kind, text: match.slice(1, -1) };
    case "strong":
      return { kind, text: match.slice(2, -2) };
    case "link": {
      const [, text, target] = /^\[([^\]]+)\]\(([^)]+)\)$/.exec(match)!;
      return { kind, text, target };
    }
  }
}

export function parseInline(text: string): InlinePiece[] {
  const pieces: InlinePiece[] = [];
  let rest = text;
  while (rest.length > 0) {
    let best: { index: number; match: string; kind: Exclude<InlinePiece["kind"], "text"> } | null = null;
    for (const { kind, pattern } of INLINE_FORMS) {
      const found = pattern.exec(rest);
      if (found && (best === null || found.index < best.index)) best = { index: found.index, match: found[0], kind };
    }
    if (best === null) {
      pieces.push({ kind: "text", text: rest });
      break;
    }
    if (best.index > 0) pieces.push({ kind: "text", text: rest.slice(0, best.index) });
    pieces.push(piece(best.kind, best.match));
    rest = rest.slice(best.index + best.match.length);
  }
  return pieces;
}

const LINK_PROTOCOLS = new Set(["http:", "https:", "mailto:"]);

// The address a link may carry, or null. The target is judged by what the browser's own URL
// parser makes of it (which drops tabs, line breaks and leading control characters, so a
// pattern test on the text would let "java\tscript:" through), and the parsed address is the
// one used, so what was checked is what is followed.
export function safeLinkHref(target: string, base: string = location.href): string | null {
  let url: URL;
  try {
    url = new URL(target.trim(), base);
  } catch {
    return null;
  }
  return LINK_PROTOCOLS.has(url.protocol) ? url.href : null;
}
