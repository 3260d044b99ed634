import type { WorkerRunDto } from "../bindings";
import { durationText, runStateClass, runStateLabel } from "../helpers";

// The workspace's agent runs, finished ones included, each with its Stop button.
export function WorkerRoster({ runs, onStopRun }: { runs: readonly WorkerRunDto[]; onStopRun(runId: string): void }) {
  if (runs.length === 0) return <p className="worker-roster-empty">No local runs are active for this workspace.</p>;
  return (
    <div className="worker-roster" aria-label="Worker roster">
      {runs.map((run) => {
        const stateClass = runStateClass(run.state);
        const end = run.closeout;
        return (
          <div key={run.runId} className="worker-row" data-state={stateClass}>
            <div className="worker-state">
              <span className={`thread-dot ${stateClass}`} aria-hidden="true" />
              <span className={`status-chip ${stateClass}`}>{runStateLabel(run.state)}</span>
            </div>
            <div className="worker-main">
              <strong>{run.title}</strong>
              <span className="worker-id">{run.runId}</span>
              <span className="worker-meta">{`${run.threadId} · ${run.runId}`}</span>
              <span className="worker-meta">{`${run.harnessId} · ${run.modelId} · ${run.runMode} · ${run.effort}`}</span>
              <span className="worker-meta">{`${run.events.length} metadata events · ${run.eventChannel}`}</span>
              {end && (
                <div className="worker-closeout">
                  <strong>{end.summary}</strong>
                  {end.resultText && <span>{end.resultText}</span>}
                  <span>{durationText(end.durationMs)}</span>
                  {end.costMicroUsd && <span>{`${end.costMicroUsd} micro USD`}</span>}
                  {end.reviewPacketId && <span>{`Review packet ${end.reviewPacketId}`}</span>}
                </div>
              )}
            </div>
            <button type="button" className="button secondary" disabled={!run.active} onClick={() => onStopRun(run.runId)}>
              Stop
            </button>
          </div>
        );
      })}
    </div>
  );
}
