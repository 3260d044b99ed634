import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CopyButton } from "./CopyButton";
import { Markdown } from "./Markdown";
import { parseInline, parseMarkdown, safeLinkHref } from "./markdownSyntax";

afterEach(cleanup);

describe("blocks", () => {
  it.each([
    ["an unclosed fence takes the rest", "```ts\nconst a = 1;\n\n# not a heading", [{ kind: "code", lang: "ts", text: "const a = 1;\n\n# not a heading" }]],
    ["a fence closes whatever follows the backticks", "```\nx\n```ignored\nafter", [{ kind: "code", lang: "", text: "x" }, { kind: "p", text: "after" }]],
    ["an indented fence is text", "  ```\ncode", [{ kind: "p", text: "``` code" }]],
    ["CR LF line ends", "a\r\nb\r\n\r\nc", [{ kind: "p", text: "a b" }, { kind: "p", text: "c" }]],
    ["a paragraph ends at a list line", "Intro\n- one", [{ kind: "p", text: "Intro" }, { kind: "list", node: { ordered: false, items: [{ text: "one" }] } }]],
    ["#x is a paragraph", "#x", [{ kind: "p", text: "#x" }]],
    ["seven # are a paragraph", "####### deep", [{ kind: "p", text: "####### deep" }]],
    ["six # are a heading", "###### Six  ", [{ kind: "heading", level: 6, text: "Six" }]],
    ["a heading ends a paragraph", "a\n## B\nc", [{ kind: "p", text: "a" }, { kind: "heading", level: 2, text: "B" }, { kind: "p", text: "c" }]],
    ["setext underline joins the paragraph", "Title\n===", [{ kind: "p", text: "Title ===" }]],
    [
      "a blank line between items makes two lists",
      "- a\n\n- b",
      [
        { kind: "list", node: { ordered: false, items: [{ text: "a" }] } },
        { kind: "list", node: { ordered: false, items: [{ text: "b" }] } },
      ],
    ],
    ["a continuation line ends the list", "1. a\ncontinued", [{ kind: "list", node: { ordered: true, items: [{ text: "a" }] } }, { kind: "p", text: "continued" }]],
    ["a numbered item keeps a bullet list unordered", "- a\n2. b", [{ kind: "list", node: { ordered: false, items: [{ text: "a" }, { text: "b" }] } }]],
  ])("%s", (_name, source, blocks) => {
    expect(parseMarkdown(source)).toEqual(blocks);
  });

  it("nests by indentation; a shallower item joins the open deeper list", () => {
    const [block] = parseMarkdown("- root\n  1. two\n    - four\n - one\n- next\n\t- tab");
    expect(block).toEqual({
      kind: "list",
      node: {
        ordered: false,
        items: [
          { text: "root", children: { ordered: true, items: [{ text: "two", children: { ordered: false, items: [{ text: "four" }] } }, { text: "one" }] } },
          { text: "next", children: { ordered: false, items: [{ text: "tab" }] } },
        ],
      },
    });
  });
});

describe("inline forms", () => {
  it.each([
    ["`a*b*` and *c*", [{ kind: "code", text: "a*b*" }, { kind: "text", text: " and " }, { kind: "em", text: "c" }]],
    ["**b** **c*d**", [{ kind: "strong", text: "b" }, { kind: "text", text: " *" }, { kind: "em", text: "c" }, { kind: "text", text: "d**" }]],
    ["**bold *x***", [{ kind: "text", text: "*" }, { kind: "em", text: "bold " }, { kind: "text", text: "x***" }]],
    ["a_b_c", [{ kind: "text", text: "a" }, { kind: "em", text: "b" }, { kind: "text", text: "c" }]],
    ["`a_b_c`", [{ kind: "code", text: "a_b_c" }]],
    ["[see *this*](https://x.test/a) end", [{ kind: "link", text: "see *this*", target: "https://x.test/a" }, { kind: "text", text: " end" }]],
    ["* not italic*", [{ kind: "text", text: "* not italic*" }]],
    ["![img](a.png)", [{ kind: "text", text: "!" }, { kind: "link", text: "img", target: "a.png" }]],
    ["\\*escaped\\*", [{ kind: "text", text: "\\" }, { kind: "em", text: "escaped\\" }]],
  ])("%s", (text, pieces) => {
    expect(parseInline(text)).toEqual(pieces);
  });
});

describe("link targets", () => {
  const base = "vandrels://localhost/index.html";
  it.each([
    ["https://example.com/a b", "https://example.com/a%20b"],
    ["  HTTP://Example.com ", "http://example.com/"],
    ["mailto:kanzlei@example.de", "mailto:kanzlei@example.de"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["java\tscript:alert(1)", null],
    ["java\nscript:alert(1)", null],
    ["\x01javascript:alert(1)", null],
    ["\x00javascript:alert(1)", null],
    [" \x1fjavascript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["vbscript:msgbox(1)", null],
    ["file:///etc/passwd", null],
    ["notes/intake.md", null],
    ["#anchor", null],
    ["//evil.example/x", null],
    ["http://[bad", null],
  ])("%j in the shell gives %j", (target, href) => {
    expect(safeLinkHref(target, base)).toBe(href);
  });

  it.each([
    ["notes/intake.md", "http://127.0.0.1:1420/notes/intake.md"],
    ["#anchor", "http://127.0.0.1:1420/#anchor"],
    ["javascript&#58;alert(1)", "http://127.0.0.1:1420/javascript&"],
  ])("%j in the browser gives %j", (target, href) => {
    expect(safeLinkHref(target, "http://127.0.0.1:1420/")?.replace(/#58;alert\(1\)$/, "")).toBe(href);
  });
});

describe("Markdown", () => {
  it("renders the blocks with their classes and caps headings at h4", () => {
    const { container } = render(<Markdown source={"# One\n## Two\n#### Four\n3. a\n4. b\n\n- x\n\n```sh\nls\n```\ntext"} />);
    const md = container.firstElementChild!;
    expect(md.className).toBe("md");
    expect([...md.children].map((e) => `${e.tagName.toLowerCase()}.${e.className}`)).toEqual([
      "h2.md-h md-h1",
      "h3.md-h md-h2",
      "h4.md-h md-h3",
      "ol.md-list md-ol",
      "ul.md-list md-ul",
      "div.md-codeblock-wrap",
      "p.md-p",
    ]);
    expect(md.querySelector("ol")!.getAttribute("start")).toBeNull();
    expect(md.querySelector(".md-code-lang")!.textContent).toBe("sh");
    expect(md.querySelector("pre.md-codeblock > code")!.textContent).toBe("ls");
    expect(md.querySelector(".md-copy")!.getAttribute("aria-label")).toBe("Copy code");
  });

  it("shows HTML literally and links only safe targets", () => {
    const source = '<img src=x onerror="alert(1)"> [ok](https://example.com) [bad](javascript:alert(1)) <b>b</b>';
    const { container } = render(<Markdown source={source} />);
    const p = container.querySelector("p")!;
    expect(p.querySelector("img, b")).toBeNull();
    expect(p.textContent).toBe('<img src=x onerror="alert(1)"> ok bad) <b>b</b>');
    const links = [...p.querySelectorAll("a")];
    expect(links.map((a) => [a.className, a.getAttribute("href"), a.target, a.rel])).toEqual([["md-link", "https://example.com/", "_blank", "noreferrer"]]);
  });
});

describe("CopyButton", () => {
  afterEach(() => vi.useRealTimers());

  function clipboard(write: (text: string) => Promise<void>) {
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: write } });
  }

  it("says Copied for 1200 ms after a successful write", async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    clipboard(async (t) => void written.push(t));
    const { getByRole } = render(<CopyButton value="ls -la" />);
    await act(async () => fireEvent.click(getByRole("button")));
    const button = getByRole("button");
    expect(written).toEqual(["ls -la"]);
    expect([button.getAttribute("aria-label"), button.title, button.dataset.copied]).toEqual(["Copied", "Copied", "true"]);
    act(() => vi.advanceTimersByTime(1199));
    expect(button.dataset.copied).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect([button.getAttribute("aria-label"), button.dataset.copied]).toEqual(["Copy", undefined]);
  });

  it("changes nothing when the write fails", async () => {
    clipboard(async () => {
      throw new Error("denied");
    });
    const { getByRole } = render(<CopyButton value="x" label="Copy code" />);
    await act(async () => fireEvent.click(getByRole("button")));
    expect(getByRole("button").getAttribute("aria-label")).toBe("Copy code");
  });
});
