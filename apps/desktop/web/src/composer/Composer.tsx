import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { SPEED_OPTIONS, type Choice, type ModelChoice } from "../choices";
import { SelectField } from "../SelectField";
import { Glyph } from "../workbench/glyphs";
import { MenuButton } from "../workbench/MenuButton";
import { ModelPicker } from "./ModelPicker";
import { nextEffort } from "./routeRules";
import "./composer.css";

export type SendKey = "enter" | "cmd-enter";

export type ComposerProps = {
  composerText: string;
  selectedModelId: string;
  selectedRunMode: string;
  selectedEffort: string;
  // The model with the draft's id, else the first of the table.
  selectedModel: ModelChoice | undefined;
  modelChoices: readonly ModelChoice[];
  effortChoices: readonly Choice[];
  generating: boolean;
  ultracodeEnabled: boolean;
  sendMessagesWith: SendKey;
  onComposerTextChange: (text: string) => void;
  onSubmitComposer: () => void;
  onSelectedEffortChange: (id: string) => void;
  onSelectedModelChange: (id: string) => void;
  onSelectedRunModeChange: (mode: string) => void;
  onAttachContext: () => void;
  onOpenHarnesses: () => void;
};

// Whether Enter in the prompt sends: never during an input-method composition or with Shift or
// Option; with "cmd-enter" only together with Command or Control.
export function enterSends(
  event: Pick<KeyboardEvent, "key" | "shiftKey" | "altKey" | "metaKey" | "ctrlKey"> & { isComposing?: boolean; keyCode?: number },
  sendWith: SendKey,
): boolean {
  if (event.key !== "Enter") return false;
  if (event.isComposing || event.keyCode === 229 || event.shiftKey || event.altKey) return false;
  if (sendWith === "cmd-enter" && !event.metaKey && !event.ctrlKey) return false;
  return true;
}

function EffortBars({ level }: { level: number }) {
  return (
    <svg className="effort-bars" width="18" height="20" viewBox="0 0 18 20" aria-hidden="true">
      {[0, 1, 2, 3].map((n) => {
        const height = 7 + 3.6 * n;
        return <rect key={n} x={4.4 * n} y={20 - height} width="2.7" height={height} rx="1.1" fill="currentColor" opacity={n < level ? 1 : 0.32} />;
      })}
    </svg>
  );
}

const CONTEXT_ROWS: [string, string][] = [
  ["Free space", "30.3%"],
  ["Messages", "63.7%"],
  ["MCP tools (deferred)", "2.4%"],
  ["System tools (deferred)", "1.5%"],
  ["System tools", "0.9%"],
  ["Skills", "0.5%"],
  ["System prompt", "0.4%"],
  ["Memory files", "0.3%"],
];

function ContextDial() {
  const radius = 6.5;
  const circumference = 2 * Math.PI * radius;
  return (
    <div className="context-dial" tabIndex={0} aria-label="Context usage: 700k of 1M tokens">
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
        <circle cx="8" cy="8" r={radius} fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="2" />
        <circle
          cx="8"
          cy="8"
          r={radius}
          fill="none"
          stroke="currentColor"
          strokeWidth="2"
          strokeDasharray={`${circumference * 0.7} ${circumference}`}
          transform="rotate(-90 8 8)"
        />
      </svg>
      <div className="context-panel" role="tooltip">
        <div className="context-head">
          <strong>Context</strong>
          <span>700.0k/1.0M</span>
        </div>
        <div className="context-bar">
          <span style={{ width: "70%" }} />
        </div>
        {CONTEXT_ROWS.map(([label, value]) => (
          <div key={label} className="context-row">
            <span>{label}</span>
            <span>{value}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

function AddMenu({ onAttach }: { onAttach: () => void }) {
  return (
    <MenuButton label="Add to message" trigger="+" triggerClass="icon-button" rootClass="composer-plus" menuClass="composer-menu">
      {(close) => (
        <>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              close();
              onAttach();
            }}
          >
            <span>Add attachment</span>
            <kbd>⌘U</kbd>
          </button>
          <button type="button" role="menuitem" title="Issue linking lands in PP-12." onClick={close}>
            <span>Link issue</span>
            <kbd>⌘I</kbd>
          </button>
          <button type="button" role="menuitem" title="Workspace linking lands in PP-12." onClick={close}>
            <span>Link workspaces</span>
          </button>
        </>
      )}
    </MenuButton>
  );
}

// The prompt input under the transcript, with the model, speed, effort and mode controls.
export function Composer(props: ComposerProps) {
  const { selectedModel, effortChoices, selectedEffort, onSelectedEffortChange, onAttachContext } = props;
  const textRef = useRef<HTMLTextAreaElement>(null);
  const [focused, setFocused] = useState(false);
  const [speed, setSpeed] = useState("fast");

  const cycleEffort = useCallback(() => {
    const next = nextEffort(effortChoices, selectedModel, selectedEffort);
    if (next !== undefined) onSelectedEffortChange(next);
  }, [effortChoices, selectedModel, selectedEffort, onSelectedEffortChange]);

  // Window-wide keys, bound while the composer is mounted, also behind another center surface.
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      const key = event.key.toLowerCase();
      const command = event.metaKey || event.ctrlKey;
      if (command && key === "l") {
        event.preventDefault();
        textRef.current?.focus();
      } else if (command && key === "u") {
        event.preventDefault();
        onAttachContext();
      } else if (event.altKey && event.code === "KeyT" && !event.metaKey && !event.ctrlKey) {
        event.preventDefault();
        cycleEffort();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [cycleEffort, onAttachContext]);

  const effortIndex = effortChoices.findIndex((e) => e.id === selectedEffort);
  const effortLabel = effortChoices[effortIndex]?.label ?? selectedEffort;
  const level = Math.min(4, Math.max(1, effortIndex + 1));
  const ultra = props.ultracodeEnabled;
  const plan = props.selectedRunMode === "plan";
  const speedLabel = SPEED_OPTIONS.find((o) => o.id === speed)?.label ?? speed;

  return (
    <div className="composer-shell" aria-label="Run composer" role="group" data-generating={props.generating ? "true" : undefined} data-ultra={ultra ? "true" : undefined}>
      <textarea
        ref={textRef}
        className="composer-input"
        aria-label="Run instruction"
        placeholder={props.generating ? "Add a follow up" : "Ask to make changes, @mention files, run /commands"}
        value={props.composerText}
        onChange={(event) => props.onComposerTextChange(event.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={(event) => {
          if (!enterSends({ ...event, isComposing: event.nativeEvent.isComposing }, props.sendMessagesWith)) return;
          event.preventDefault();
          if (!props.generating) props.onSubmitComposer();
        }}
      />
      {!focused && <span className="composer-hint">⌘L to focus</span>}
      <div className="composer-toolbar">
        <div className="composer-left">
          <ModelPicker
            models={props.modelChoices}
            selectedModelId={props.selectedModelId}
            onSelectedModelChange={props.onSelectedModelChange}
            onOpenHarnesses={props.onOpenHarnesses}
          />
          <SelectField
            options={SPEED_OPTIONS.map((o) => ({ value: o.id, label: o.label }))}
            value={speed}
            onChange={setSpeed}
            label="Fast mode"
            ariaLabel={`Fast mode: ${speedLabel}`}
            hideLabel
            hideChevron
            variant="chip"
            glyph={<Glyph name="lightning" size={13} />}
          />
          <button type="button" className="rx-trigger chip effort-chip" data-value={selectedEffort} aria-label={`Reasoning effort: ${effortLabel}. Click to cycle.`} onClick={cycleEffort}>
            <EffortBars level={level} />
            <span>{effortLabel}</span>
            {ultra && <Glyph name="info" size={12} />}
            <span className="effort-tooltip" role="tooltip">
              Adjust effort level <kbd>⌥T</kbd>
            </span>
          </button>
          <button type="button" className="icon-button" aria-label="Send as goal" title="Send as goal" onClick={() => textRef.current?.focus()}>
            <Glyph name="target" />
          </button>
          <button
            type="button"
            className={plan ? "icon-button on" : "icon-button"}
            aria-label="Plan mode"
            title="Plan mode"
            aria-pressed={plan}
            onClick={() => props.onSelectedRunModeChange(plan ? "fast" : "plan")}
          >
            <Glyph name="plan" />
          </button>
        </div>
        <div className="composer-right">
          {props.generating ? (
            <span className="composer-spinner" role="status" aria-label="Agent running">
              Agent running
            </span>
          ) : (
            <ContextDial />
          )}
          <AddMenu onAttach={onAttachContext} />
          <button type="button" className="button primary submit-run" aria-label="Send message" title="Send message" onClick={props.onSubmitComposer}>
            ↑
          </button>
        </div>
      </div>
    </div>
  );
}
