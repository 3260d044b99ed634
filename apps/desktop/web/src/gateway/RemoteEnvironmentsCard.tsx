import { useState } from "react";
import {
  REGISTER_ERROR_MESSAGES,
  type KnownEnvironmentsRegistry,
  loadRegistry,
  newEnvironmentRef,
  registerEnvironment,
  removeEnvironment,
  selectEnvironment,
  setEnvironmentPaired,
  storeRegistry,
} from "./gateway";
import "./gateway.css";

// The remote environments the user registers by hand; read each time the card is shown, stored
// whole on every change.
export function RemoteEnvironmentsCard() {
  const [registry, setRegistry] = useState<KnownEnvironmentsRegistry>(() => {
    try {
      return loadRegistry();
    } catch {
      return { environments: [], selectedRef: null };
    }
  });
  const [name, setName] = useState("");
  const [endpoint, setEndpoint] = useState("");
  const [tailnet, setTailnet] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const change = (next: KnownEnvironmentsRegistry) => {
    setRegistry(next);
    storeRegistry(next);
  };

  const register = () => {
    setError(null);
    const result = registerEnvironment(registry, {
      environmentRef: newEnvironmentRef(),
      displayName: name,
      wssEndpoint: endpoint,
      source: tailnet ? "tailnet-serve" : "loopback",
    });
    if (!result.ok) {
      setError(REGISTER_ERROR_MESSAGES[result.error]);
      return;
    }
    change(result.registry);
    setName("");
    setEndpoint("");
  };

  return (
    <section className="developer-mode-card remote-environments">
      <h3>Remote environments</h3>
      <p>
        Register a remote environment from the exact <code>wss://</code> endpoint it advertises, then select it to steer runs there. Environments
        are added by hand — nothing is discovered or scanned. Selecting an environment takes effect on the next launch; until one is paired and
        selected, runs stay on this device.
      </p>
      <div className="remote-environments-form">
        <label>
          Name
          <input aria-label="Environment name" placeholder="dev-1 worker" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          Endpoint
          <input aria-label="Advertised wss endpoint" placeholder="wss://gateway.example.test:8443" value={endpoint} onChange={(e) => setEndpoint(e.target.value)} />
        </label>
        <label>
          <input type="checkbox" checked={tailnet} onChange={(e) => setTailnet(e.target.checked)} /> Tailnet endpoint
        </label>
        <button type="button" className="button secondary" onClick={register}>
          Register environment
        </button>
      </div>
      {error && (
        <p className="remote-environments-error" role="alert">
          {error}
        </p>
      )}
      <ul className="remote-environments-list">
        {registry.environments.length === 0 ? (
          <li>
            No environments registered <code>runs stay on this device</code>
          </li>
        ) : (
          registry.environments.map((env) => {
            const selected = registry.selectedRef === env.environmentRef;
            return (
              <li key={env.environmentRef} data-environment-ref={env.environmentRef}>
                <span>
                  {env.displayName}
                  {selected && " · selected"}
                  {!env.paired && " · pairing required"}
                </span>
                <code>{env.wssEndpoint}</code>
                <button type="button" className="button secondary" disabled={!env.paired || selected} onClick={() => change(selectEnvironment(registry, env.environmentRef))}>
                  Select
                </button>
                <button type="button" className="button secondary" onClick={() => change(setEnvironmentPaired(registry, env.environmentRef, !env.paired))}>
                  {env.paired ? "Mark unpaired" : "Mark paired"}
                </button>
                <button type="button" className="button secondary" onClick={() => change(removeEnvironment(registry, env.environmentRef))}>
                  Remove
                </button>
              </li>
            );
          })
        )}
      </ul>
    </section>
  );
}
