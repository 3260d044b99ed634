import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Composer, type ComposerProps } from "../composer/Composer";
import { plainFileIcon } from "../workbench/glyphs";
import { TranscriptCache, type TranscriptPacket, type TranscriptRun, type TranscriptTurn } from "./blocks";
import { exampleTurns } from "./exampleTranscript";
import { TurnView, type FileIcon } from "./TurnView";
import "./transcript.css";

export type RuntimeMode = "loading" | "ready" | "preview";

export type ComposerInputs = Omit<ComposerProps, "generating">;

export type SessionTranscriptProps = {
  runs: readonly TranscriptRun[];
  sessionTitle: string;
  workspace: { displayName: string } | null;
  packets: readonly TranscriptPacket[];
  runtimeState: RuntimeMode;
  expandToolCalls: boolean;
  exampleOpen: boolean;
  onOpenExample: () => void;
  onCloseExample: () => void;
  composer: ComposerInputs;
  fileIcon?: (name: string) => ReactNode;
};

// More than this many pixels below the visible part counts as "away from the end".
const AWAY_PX = 80;

function ProductMark({ size }: { size: number }) {
  // A "V" of 15 cells on a 7 by 5 grid.
  const cells: [number, number][] = [
    [0, 0], [1, 0], [5, 0], [6, 0],
    [0, 1], [1, 1], [5, 1], [6, 1],
    [1, 2], [2, 2], [4, 2], [5, 2],
    [2, 3], [4, 3],
    [3, 4],
  ];
  const step = 2.1;
  const cell = 1.7;
  const x0 = (24 - (6 * step + cell)) / 2;
  const y0 = (24 - (4 * step + cell)) / 2;
  return (
    <svg className="pmark-svg" role="img" aria-label="vandrels" width={size} height={size} viewBox="0 0 24 24" shapeRendering="crispEdges">
      <rect width="24" height="24" rx="5.5" style={{ fill: "var(--panel2, #2c2826)" }} />
      {cells.map(([c, r]) => (
        <rect key={`${c}-${r}`} x={x0 + c * step} y={y0 + r * step} width={cell} height={cell} style={{ fill: "var(--ink, #ffffff)" }} />
      ))}
    </svg>
  );
}

function BlankState({ workspaceName, onOpenExample }: { workspaceName: string; onOpenExample: () => void }) {
  return (
    <div className="t-blank" role="status">
      <ProductMark size={40} />
      <h2>Create a chat</h2>
      <p>
        Start a chat about <strong>{workspaceName}</strong> in the composer below. Your agent works here and your files stay on this device.
      </p>
      <button type="button" className="button" onClick={onOpenExample}>
        See an example
      </button>
    </div>
  );
}

type ScrollMeasure = { away: boolean; progress: number; scrollable: number };

function measure(el: HTMLElement): ScrollMeasure {
  const scrollable = el.scrollHeight - el.clientHeight;
  const below = el.scrollHeight - el.scrollTop - el.clientHeight;
  const progress = scrollable > 0 ? Math.min(1, Math.max(0, el.scrollTop / scrollable)) : 1;
  return { away: below > AWAY_PX, progress, scrollable: Math.max(0, scrollable) };
}

function scrollSmoothly(el: HTMLElement | null, top: number) {
  if (!el) return;
  if (typeof el.scrollTo === "function") el.scrollTo({ top, behavior: "smooth" });
  else el.scrollTop = top;
}

function Minimap({ turns, progress, onJump }: { turns: number; progress: number; onJump: (fraction: number) => void }) {
  const bars = Math.min(8, Math.max(2, turns));
  const marked = Math.round(progress * (bars - 1));
  return (
    <nav className="t-minimap" aria-label="Chat position">
      {Array.from({ length: bars }, (_, i) => (
        <button
          key={i}
          type="button"
          className={i === marked ? "t-minimap-bar on" : "t-minimap-bar"}
          aria-label={`Jump to part ${i + 1} of ${bars}`}
          aria-current={i === marked ? "true" : undefined}
          onClick={() => onJump(i / (bars - 1))}
        />
      ))}
    </nav>
  );
}

const TURNS_PER_CHUNK = 16;

// Splits the turns into fixed runs, reusing the previous run array where every turn in it is
// the same object as before, so an unchanged stretch of a long chat is skipped as a whole.
function chunkTurns(turns: TranscriptTurn[], previous: TranscriptTurn[][]): TranscriptTurn[][] {
  const chunks: TranscriptTurn[][] = [];
  for (let start = 0; start < turns.length; start += TURNS_PER_CHUNK) {
    const chunk = turns.slice(start, start + TURNS_PER_CHUNK);
    const before = previous[chunks.length];
    chunks.push(before && before.length === chunk.length && before.every((t, i) => t === chunk[i]) ? before : chunk);
  }
  return chunks;
}

type TurnChunkProps = { turns: TranscriptTurn[]; streamingId: string; expandByDefault: boolean; fileIcon: FileIcon };

const TurnChunk = memo(function TurnChunk({ turns, streamingId, expandByDefault, fileIcon }: TurnChunkProps) {
  return turns.map((turn) => <TurnView key={turn.id} turn={turn} streaming={turn.id === streamingId} expandByDefault={expandByDefault} fileIcon={fileIcon} />);
});

// The chat of the active thread: a column of turns derived from its runs, the composer below.
export function SessionTranscript(props: SessionTranscriptProps) {
  const { runs, runtimeState, exampleOpen, packets } = props;
  const preview = runtimeState === "preview";
  const liveChat = !preview && !exampleOpen && runs.length > 0;
  const generating = !preview && runs.some((r) => r.active);
  const workspaceName = props.workspace?.displayName ?? "";
  const fileIcon = props.fileIcon ?? plainFileIcon;

  const cache = useRef<TranscriptCache | null>(null);
  cache.current ??= new TranscriptCache();
  // Rebuilt only when the runs or packets change, not on every keystroke in the composer.
  const liveTurns = useMemo(() => (liveChat ? cache.current!.turns(runs, packets) : []), [liveChat, runs, packets]);
  const example = useMemo(() => exampleTurns(workspaceName, props.sessionTitle), [workspaceName, props.sessionTitle]);
  const turns: TranscriptTurn[] = exampleOpen ? example : liveTurns;
  const practice = liveChat && runs.some((r) => !r.liveRuntime);

  const scrollRef = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState<ScrollMeasure>({ away: false, progress: 1, scrollable: 0 });
  const remeasure = useCallback(() => {
    if (!scrollRef.current) return;
    const next = measure(scrollRef.current);
    setScroll((prev) => (prev.away === next.away && prev.progress === next.progress && prev.scrollable === next.scrollable ? prev : next));
  }, []);
  useLayoutEffect(remeasure, [turns.length, remeasure]);

  const lastTurn = turns[turns.length - 1];
  const streamingId = liveChat && generating && lastTurn?.role === "assistant" ? lastTurn.id : "";
  const chunksRef = useRef<TranscriptTurn[][]>([]);
  const chunks = useMemo(() => (chunksRef.current = chunkTurns(turns, chunksRef.current)), [turns]);

  return (
    <section className="session-transcript" aria-label="Active LLM chat session">
      <div className="session-scroll-wrap">
        <div className="session-scroll" ref={scrollRef} onScroll={remeasure}>
          {exampleOpen && (
            <p className="t-note">
              <span className="t-note-dot" aria-hidden="true" />
              Example — a sample chat showing the session UI. The messages, timings, and file changes below are illustrative, not your work.
              <button type="button" className="t-note-action" onClick={props.onCloseExample}>
                Close example
              </button>
            </p>
          )}
          {!exampleOpen && practice && (
            <p className="t-note">
              <span className="t-note-dot" aria-hidden="true" />
              Practice replies — this chat ran on the offline harness, so the answers are canned. Turn on the live runtime in Settings → Harnesses to talk to Claude.
            </p>
          )}
          {exampleOpen || liveChat ? (
            chunks.map((chunk, i) => (
              <TurnChunk
                key={i}
                turns={chunk}
                streamingId={i === chunks.length - 1 ? streamingId : ""}
                expandByDefault={props.expandToolCalls}
                fileIcon={fileIcon}
              />
            ))
          ) : (
            <BlankState workspaceName={workspaceName} onOpenExample={props.onOpenExample} />
          )}
        </div>
        {turns.length > 0 && <Minimap turns={turns.length} progress={scroll.progress} onJump={(f) => scrollSmoothly(scrollRef.current, scrollRef.current ? measure(scrollRef.current).scrollable * f : 0)} />}
        {scroll.away && (
          <button
            type="button"
            className="next-unread"
            onClick={() => scrollSmoothly(scrollRef.current, scrollRef.current?.scrollHeight ?? 0)}
          >
            Next unread <span aria-hidden="true">›</span>
          </button>
        )}
      </div>
      <Composer {...props.composer} generating={generating} />
    </section>
  );
}
