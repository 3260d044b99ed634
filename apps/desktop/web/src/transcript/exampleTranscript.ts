// The sample chat shown by "See an example": one exchange that uses every block kind, so the
// session surface can be looked at before any run exists.

import type { TranscriptTurn } from "./blocks";

export function exampleTurns(workspaceName: string, sessionTitle: string): TranscriptTurn[] {
  const user: TranscriptTurn = {
    id: "turn-user",
    role: "user",
    blocks: [{ kind: "markdown", text: `Build the center chat pane for **${workspaceName}**: ${sessionTitle}` }],
  };
  const assistant: TranscriptTurn = {
    id: "turn-assistant",
    role: "assistant",
    blocks: [
      {
        kind: "thinking",
        preview: "The pane needs one row type per block kind, so I start from the block model…",
        text: "The pane needs one row type per block kind, so I start from the block model. Prose goes through the Markdown renderer; thinking, tool calls, diffs and attachments get rows of their own that expand in place.",
      },
      {
        kind: "markdown",
        text: [
          "## Chat pane plan",
          "",
          "The transcript is **rebuilt from the runs** on every render, so nothing is stored twice.",
          "",
          "1. `markdown` blocks carry the prose of a reply.",
          "2. `thinking` blocks fold the reasoning behind a one-line preview.",
          "3. `tool` blocks show each step the agent took, with its output.",
          "4. `diff` blocks show a change inline.",
          "",
          "Every row keeps its own open or closed state.",
          "",
          "```ts",
          'type Block = { kind: "markdown" | "thinking" | "tool" | "diff" };',
          "```",
        ].join("\n"),
      },
      {
        kind: "markdown",
        text: [
          "The rows nest like this:",
          "",
          "- Turn",
          "  - Block",
          "    - Row header and body",
        ].join("\n"),
      },
      { kind: "attachment", items: ["pane-sketch.png", "tool-row.png", "thinking-row.png", "diff-row.png"] },
      { kind: "tool", tool: "read", title: "Read image", command: "", file: "diff-row.png" },
      {
        kind: "tool",
        tool: "workflow",
        title: "Check the layout",
        command: "layout-check --pane center",
        output: "center pane: 2 rows\nscroll area: fills the remaining height\ncomposer: natural height",
      },
      { kind: "tool", tool: "read", title: "45 lines", command: "", file: "src/transcript/SessionTranscript.tsx" },
      { kind: "tool", tool: "edit", title: "", command: "", file: "src/transcript/SessionTranscript.tsx", add: 96, del: 12 },
      { kind: "markdown", text: "Tool rows start folded; **Settings → General** can keep them open, and `^O` toggles that at any time." },
      { kind: "tool", tool: "generic", title: "", command: "error: snapshot for the tool row is out of date", error: true },
      {
        kind: "tool",
        tool: "bash",
        title: "Run the page tests",
        command: "npx vitest run src/transcript",
        output: "✓ blocks (12 tests)\n✓ SessionTranscript (9 tests)\nTest Files  2 passed (2)",
      },
      { kind: "tool", tool: "edit", title: "", command: "", file: "src/transcript/transcript.css", add: 21, del: 9 },
      { kind: "markdown", text: "The row styles live in `src/transcript/transcript.css`." },
      {
        kind: "diff",
        path: "src/transcript/transcript.css",
        hunks: [
          {
            meta: "@@ -12,2 +12,5 @@",
            lines: [
              { type: "ctx", text: ".t-row {" },
              { type: "del", text: "  padding: 4px;" },
              { type: "add", text: "  display: grid;" },
              { type: "add", text: "  gap: 4px;" },
              { type: "add", text: "  padding: 4px 8px;" },
              { type: "add", text: "  border-radius: var(--radius-sm);" },
            ],
          },
        ],
      },
    ],
    elapsed: "12m, 4s",
    changes: [
      { name: "SessionTranscript.tsx", add: 96, del: 12 },
      { name: "transcript.css", add: 21, del: 9 },
      { name: "blocks.ts", add: 140, del: 0 },
      { name: "exampleTranscript.ts", add: 88, del: 0 },
      { name: "Composer.tsx", add: 12, del: 4 },
      { name: "pane-sketch.png", add: 0, del: 0 },
      { name: "README.md", add: 6, del: 2 },
    ],
  };
  return [user, assistant];
}
