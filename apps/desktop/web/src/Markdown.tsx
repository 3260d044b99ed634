import type { ReactNode } from "react";
import { CopyButton } from "./CopyButton";
import { type ListNode, type MarkdownBlock, parseInline, parseMarkdown, safeLinkHref } from "./markdownSyntax";

function Inline({ text }: { text: string }): ReactNode {
  return parseInline(text).map((piece, i) => {
    switch (piece.kind) {
      case "text":
        return piece.text;
      case "code":
        return (
          <code key={i} className="md-code">
            {piece.text}
          </code>
        );
      case "strong":
        return <strong key={i}>{piece.text}</strong>;
      case "em":
        return <em key={i}>{piece.text}</em>;
      case "link": {
        const href = safeLinkHref(piece.target);
        if (href === null) return piece.text;
        return (
          <a key={i} className="md-link" href={href} target="_blank" rel="noreferrer">
            {piece.text}
          </a>
        );
      }
    }
  });
}

function List({ node }: { node: ListNode }) {
  const items = node.items.map((item, i) => (
    <li key={i}>
      <Inline text={item.text} />
      {item.children && <List node={item.children} />}
    </li>
  ));
  return node.ordered ? <ol className="md-list md-ol">{items}</ol> : <ul className="md-list md-ul">{items}</ul>;
}

function Block({ block }: { block: MarkdownBlock }) {
  switch (block.kind) {
    case "code":
      return (
        <div className="md-codeblock-wrap">
          <div className="md-codeblock-tools">
            {block.lang !== "" && <span className="md-code-lang">{block.lang}</span>}
            <CopyButton value={block.text} label="Copy code" className="md-copy" />
          </div>
          <pre className="md-codeblock">
            <code>{block.text}</code>
          </pre>
        </div>
      );
    case "heading": {
      const content = <Inline text={block.text} />;
      if (block.level === 1) return <h2 className="md-h md-h1">{content}</h2>;
      if (block.level === 2) return <h3 className="md-h md-h2">{content}</h3>;
      return <h4 className="md-h md-h3">{content}</h4>;
    }
    case "list":
      return <List node={block.node} />;
    case "p":
      return (
        <p className="md-p">
          <Inline text={block.text} />
        </p>
      );
  }
}

export function Markdown({ source }: { source: string }) {
  return (
    <div className="md">
      {parseMarkdown(source).map((block, i) => (
        <Block key={i} block={block} />
      ))}
    </div>
  );
}
