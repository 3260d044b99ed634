import { afterEach, describe, expect, it } from "vitest";
import {
  gatewayTokenFromFragment,
  isAllowedGatewayUrl,
  isExactWssEndpoint,
  parseKnownEnvironments,
  registerEnvironment,
  removeEnvironment,
  resolveGatewayEndpoint,
  selectEnvironment,
  setEnvironmentPaired,
  storeRegistry,
  type KnownEnvironmentsRegistry,
} from "./gateway";

afterEach(() => localStorage.clear());

const env = (ref: string, endpoint: string, paired = true) => ({ environmentRef: ref, displayName: ref, wssEndpoint: endpoint, source: "loopback", paired });

describe("endpoint rules", () => {
  it.each([
    ["wss://gw.example.test", true],
    ["wss://gw.example.test:8443", true],
    ["wss://gw.example.test/", false],
    ["wss://gw.example.test/path", false],
    ["wss://gw.example.test?x=1", false],
    ["wss://gw.example.test#f", false],
    ["wss://user@gw.example.test", false],
    ["wss://*.example.test", false],
    ["wss:// gw", false],
    ["WSS://gw.example.test", false],
    ["ws://127.0.0.1:9000", false],
    ["wss://", false],
  ])("registered endpoint %s passes: %s", (endpoint, ok) => {
    expect(isExactWssEndpoint(endpoint)).toBe(ok);
  });

  it.each([
    ["wss://gw.example.test/socket", true],
    ["ws://localhost:4000", true],
    ["ws://LOCALHOST:4000", true],
    ["ws://127.0.0.1", true],
    ["ws://[::1]:8080", true],
    ["ws://10.0.0.2:4000", false],
    ["http://localhost", false],
    ["not a url", false],
  ])("gateway url %s allowed: %s", (url, ok) => {
    expect(isAllowedGatewayUrl(url)).toBe(ok);
  });

  it.each([
    ["", null],
    ["#", null],
    ["#secret=%20%20", null],
    ["#a=1&secret=YWJj/ZA==", "YWJj/ZA=="],
    ["secret= padded ", " padded "],
    ["#other=1", null],
  ])("token of fragment %j is %j", (hash, token) => {
    expect(gatewayTokenFromFragment(hash)).toBe(token);
  });
});

describe("known environments registry", () => {
  it("reads stored text, dropping invalid and duplicate entries and a dangling selection", () => {
    const stored = JSON.stringify({
      environments: [
        { ...env(" a ", "wss://one"), displayName: "  One " },
        env("b", "wss://one"),
        env("a", "wss://two"),
        { ...env("c", "wss://three"), paired: "yes" },
        { ...env("d", "wss://four"), source: "cloud" },
        env("e", "wss://five/"),
        "junk",
      ],
      selectedRef: "b",
    });
    expect(parseKnownEnvironments(stored)).toEqual({
      environments: [
        { environmentRef: "a", displayName: "One", wssEndpoint: "wss://one", source: "loopback", paired: true },
        { environmentRef: "c", displayName: "c", wssEndpoint: "wss://three", source: "loopback", paired: false },
      ],
      selectedRef: null,
    });
    for (const text of [null, "", "not json", "[1]", "42"]) expect(parseKnownEnvironments(text)).toEqual({ environments: [], selectedRef: null });
  });

  it.each([
    [{ environmentRef: " ", displayName: "x", wssEndpoint: "wss://new" }, "empty_environment_ref"],
    [{ environmentRef: "n", displayName: " ", wssEndpoint: "wss://new" }, "empty_display_name"],
    [{ environmentRef: "n", displayName: "x", wssEndpoint: "WSS://new" }, "invalid_advertised_endpoint"],
    [{ environmentRef: "n", displayName: "x", wssEndpoint: "wss://new/" }, "invalid_advertised_endpoint"],
    [{ environmentRef: "a", displayName: "x", wssEndpoint: "wss://new" }, "duplicate_environment_ref"],
    [{ environmentRef: "n", displayName: "x", wssEndpoint: "wss://one" }, "duplicate_advertised_endpoint"],
  ])("register %j fails with %s", (input, code) => {
    const registry = parseKnownEnvironments(JSON.stringify({ environments: [env("a", "wss://one")], selectedRef: null }));
    expect(registerEnvironment(registry, input)).toEqual({ ok: false, error: code });
  });

  it("registers, selects, unpairs and removes without changing the registry it was given", () => {
    const empty: KnownEnvironmentsRegistry = { environments: [], selectedRef: null };
    const added = registerEnvironment(empty, { environmentRef: " env-1 ", displayName: " Dev ", wssEndpoint: "wss://dev:8443" });
    if (!added.ok) throw new Error(added.error);
    expect(empty.environments).toHaveLength(0);
    expect(added.entry).toEqual({ environmentRef: "env-1", displayName: "Dev", wssEndpoint: "wss://dev:8443", source: "tailnet-serve", paired: false });
    const paired = setEnvironmentPaired(added.registry, "env-1", true);
    const selected = selectEnvironment(paired, "env-1");
    expect(selected.selectedRef).toBe("env-1");
    expect(selectEnvironment(selected, "nope").selectedRef).toBeNull();
    expect(setEnvironmentPaired(selected, "env-1", false).selectedRef).toBe("env-1");
    expect(removeEnvironment(selected, "env-1")).toEqual({ environments: [], selectedRef: null });

    storeRegistry(selected);
    expect(localStorage.getItem("vandrels.knownEnvironments")).toBe(
      '{"environments":[{"environmentRef":"env-1","displayName":"Dev","wssEndpoint":"wss://dev:8443","source":"tailnet-serve","paired":true}],"selectedRef":"env-1"}',
    );
  });
});

describe("endpoint resolution", () => {
  const handSet = JSON.stringify({ url: "ws://localhost:7000", origin: "http://localhost:7000", host: "localhost:7000" });

  it.each([
    ["a paired selected entry", { environments: [env("a", "wss://gw:8443")], selectedRef: "a" }, null, "#secret=t1", { url: "wss://gw:8443", origin: "https://gw:8443", host: "gw:8443", token: "t1" }],
    ["an unpaired selection falls back to the hand-set record", { environments: [env("a", "wss://gw", false)], selectedRef: "a" }, handSet, "#x=1&secret=t2", { url: "ws://localhost:7000", origin: "http://localhost:7000", host: "localhost:7000", token: "t2" }],
    ["no token", { environments: [env("a", "wss://gw")], selectedRef: "a" }, null, "", null],
    ["a blank token", { environments: [env("a", "wss://gw")], selectedRef: "a" }, null, "#secret=%20", null],
    ["a hand-set ws:// to another host", null, JSON.stringify({ url: "ws://gw.example.test", origin: "o", host: "h" }), "#secret=t", null],
    ["a hand-set record with a blank member", null, JSON.stringify({ url: "wss://gw", origin: " ", host: "h" }), "#secret=t", null],
  ])("%s", (_name, registry, gateway, hash, expected) => {
    if (registry) localStorage.setItem("vandrels.knownEnvironments", JSON.stringify(registry));
    if (gateway) localStorage.setItem("vandrels.remoteGateway", gateway);
    expect(resolveGatewayEndpoint(hash)).toEqual(expected);
    // The hand-set record is read, never rewritten.
    expect(localStorage.getItem("vandrels.remoteGateway")).toBe(gateway);
  });
});
