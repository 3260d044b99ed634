import { useCallback, useEffect, useRef, useState } from "react";
import { commands, type HarnessAuthStatusResp } from "../bindings";
import { HARNESSES } from "../choices";
import { errorText, unwrap } from "../helpers";
import { openPicker } from "../shell";
import {
  loadClaudeChromeEnabled,
  loadClaudeExecutablePath,
  loadHarnessAuthMode,
  saveClaudeChromeEnabled,
  saveClaudeExecutablePath,
  saveHarnessAuthMode,
} from "../storage";
import {
  activeHarness,
  chipLabel,
  chipTone,
  CLAUDE,
  connectionRows,
  homeRelativeSettingsPath,
  initialHarnessId,
  policyAllowed,
  probePlan,
  settingsPathText,
  statusNote,
  type AuthMode,
} from "./harnessStatus";
import { ActionButton, InfoRow, InlineValue, PanelTitle, StatusChip } from "./rows";

// Milliseconds between a login answer and the probe that follows it.
export const LOGIN_FOLLOW_UP_MS = 2500;

function modeFor(harnessId: string): AuthMode {
  return harnessId === "local" ? "local" : loadHarnessAuthMode(harnessId);
}

const MODE_CARDS: readonly { id: AuthMode; label: string; glyph: string }[] = [
  { id: "cli", label: "CLI", glyph: ">_" },
  { id: "apiKey", label: "API key", glyph: "⌖" },
  { id: "local", label: "Local", glyph: "◇" },
];

export function HarnessesSection() {
  const [selectedId, setSelectedId] = useState(initialHarnessId);
  const harness = activeHarness(selectedId);
  const claude = harness.id === CLAUDE;
  const [mode, setMode] = useState<AuthMode>(() => modeFor(harness.id));
  const [answer, setAnswer] = useState<HarnessAuthStatusResp | null>(null);
  const [pathText, setPathText] = useState(loadClaudeExecutablePath);
  const [chrome, setChrome] = useState(loadClaudeChromeEnabled);
  const [busy, setBusy] = useState(false);
  const [openBusy, setOpenBusy] = useState(false);
  const [error, setError] = useState("");
  // Each automatic probe takes a ticket; only the newest ticket's answer is kept.
  const ticket = useRef(0);
  const mounted = useRef(true);
  const followUp = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      ticket.current += 1;
      if (followUp.current) clearTimeout(followUp.current);
    };
  }, []);

  useEffect(() => setMode(modeFor(harness.id)), [harness.id]);

  useEffect(() => {
    const mine = ++ticket.current;
    setBusy(true);
    setError("");
    const plan = probePlan(harness.id, "probe", pathText);
    if (!plan.send) {
      setAnswer(null);
      setError(plan.refusal);
      setBusy(false);
      return;
    }
    unwrap(commands.harnessAuthStatus(plan.req)).then(
      (resp) => {
        if (mine !== ticket.current) return;
        setAnswer(resp);
        setBusy(false);
      },
      (failure: unknown) => {
        if (mine !== ticket.current) return;
        setError(errorText(failure));
        setBusy(false);
      },
    );
  }, [harness.id, pathText]);

  const manual = useCallback(
    async (action: "probe" | "login") => {
      const mine = ++ticket.current;
      setBusy(true);
      setError("");
      const plan = probePlan(harness.id, action, pathText);
      if (!plan.send) {
        setError(plan.refusal);
        setBusy(false);
        return;
      }
      try {
        const resp = await unwrap(commands.harnessAuthStatus(plan.req));
        if (!mounted.current) return;
        if (mine === ticket.current) setAnswer(resp);
        if (action === "login") followUp.current = setTimeout(() => void manual("probe"), LOGIN_FOLLOW_UP_MS);
      } catch (failure) {
        if (mounted.current && mine === ticket.current) setError(errorText(failure));
      } finally {
        if (mounted.current && mine === ticket.current) setBusy(false);
      }
    },
    [harness.id, pathText],
  );

  const chooseMode = (next: AuthMode) => {
    setMode(next);
    if (next !== "local") saveHarnessAuthMode(harness.id, next);
  };
  const changePath = (text: string) => {
    setPathText(text);
    saveClaudeExecutablePath(text);
  };
  const pickExecutable = async () => {
    try {
      const picked = await openPicker({ directory: false, multiple: false, title: "Choose Claude Code executable" });
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (typeof chosen === "string" && chosen !== "") changePath(chosen);
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const openSettings = async () => {
    setOpenBusy(true);
    setError("");
    try {
      await unwrap(commands.harnessOpenClaudeSettings());
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setOpenBusy(false);
    }
  };

  const status = { harness, answer, busy, error };
  const allowed = policyAllowed(harness);
  const loginEnabled = claude && !busy && mode === "cli" && answer?.cliInstalled !== false;

  return (
    <div className="harnesses-section">
      <PanelTitle title="Harnesses" text="Choose a harness and a model independently for each thread. Policies can block harnesses or retention classes." />
      <div className="harness-tabs" role="tablist" aria-label="Harness">
        {HARNESSES.map((h) => (
          <button
            key={h.id}
            type="button"
            role="tab"
            aria-selected={h.id === harness.id}
            className={h.id === harness.id ? "harness-tab on" : "harness-tab"}
            onClick={() => setSelectedId(h.id)}
          >
            {h.label}
            {h.id === "opencode" && <span className="harness-tab-badge">New</span>}
          </button>
        ))}
      </div>
      <h2 className="settings-subhead">Authentication</h2>
      <div className="harness-auth-cards">
        {MODE_CARDS.map((card) => (
          <button
            key={card.id}
            type="button"
            className={mode === card.id ? "harness-auth-card on" : "harness-auth-card"}
            aria-pressed={mode === card.id}
            disabled={card.id === "local" && harness.id !== "local"}
            onClick={() => chooseMode(card.id)}
          >
            <span className="harness-auth-glyph" aria-hidden="true">
              {card.glyph}
            </span>
            {card.label}
            {mode === card.id && (
              <span className="harness-auth-check" aria-hidden="true">
                ✓
              </span>
            )}
          </button>
        ))}
      </div>
      <div className="harness-status-line">
        <StatusChip tone={chipTone(answer)}>{chipLabel(status)}</StatusChip>
        <span className="harness-status-note">{statusNote(status)}</span>
        <button type="button" className="harness-refresh" disabled={!claude || busy} onClick={() => void manual("probe")}>
          ↻ Refresh
        </button>
      </div>
      <table className="harness-connection" aria-label="Connection">
        <tbody>
          {connectionRows(harness, answer).map((row) => (
            <tr key={row.label}>
              <th scope="row">{row.label}</th>
              <td>{row.value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <button type="button" className="harness-login" disabled={!loginEnabled} onClick={() => void manual("login")}>
        ▶ {busy ? "Checking" : "Run claude /login"}
      </button>
      {claude ? (
        <InfoRow icon="Harnesses" title="Executable path" detail="Bundled by default; override locally when needed." control={<InlineValue>{pathText || "Bundled"}</InlineValue>} />
      ) : (
        <InfoRow icon="Harnesses" title="Executable path" detail="No local executable override is available for this harness yet." control={<ActionButton>Unavailable</ActionButton>} />
      )}
      <InfoRow
        icon="Policies"
        title="Policy status"
        detail={allowed ? "Allowed for this workspace." : "Visible for planning, blocked for this offline build."}
        control={<StatusChip tone={allowed ? "done" : "pending"}>{allowed ? "Allowed" : "Unavailable in offline build"}</StatusChip>}
      />
      {claude ? (
        <InfoRow icon="Connectors" title="Harness option" detail="Chrome control is a local opt-in." control={<InlineValue>{chrome ? "Chrome control on" : "Chrome control off"}</InlineValue>} />
      ) : (
        <InfoRow icon="Connectors" title="Harness option" detail="Harness-specific options land with the controller." control={<ActionButton>Configure</ActionButton>} />
      )}
      {claude && (
        <div className="harness-claude-settings">
          <InfoRow
            className="settings-row harness-chrome-row"
            icon="Connectors"
            title="Use Claude Code with Chrome"
            detail="Allow Claude Code to control your Chrome browser through the installed local extension."
            control={
              <input
                type="checkbox"
                role="switch"
                className="settings-switch"
                aria-label="Use Claude Code with Chrome"
                checked={chrome}
                onChange={(e) => {
                  setChrome(e.target.checked);
                  saveClaudeChromeEnabled(e.target.checked);
                }}
              />
            }
          />
          <div className="harness-path-block">
            <strong>Claude Code executable path</strong>
            <span>Override the bundled Claude Code executable with a custom one. Leave empty to use the bundled version.</span>
            <div className="harness-path-row">
              <input
                value={pathText}
                placeholder="/opt/homebrew/bin/claude"
                aria-label="Claude Code executable path"
                onChange={(e) => changePath(e.target.value)}
              />
              <button type="button" aria-label="Choose Claude Code executable" title="Choose executable" onClick={() => void pickExecutable()}>
                ▢
              </button>
              <button type="button" className="harness-system-claude" onClick={() => changePath("")}>
                Use system Claude Code
              </button>
            </div>
          </div>
          <div className="harness-settings-file">
            <strong>Claude settings</strong>
            <code>{homeRelativeSettingsPath(settingsPathText(answer))}</code>
            <button type="button" disabled={answer?.settingsExists !== true || openBusy} onClick={() => void openSettings()}>
              Open
            </button>
            <button type="button" disabled aria-label="Claude settings open options">
              ⌄
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
