// The pieces every end-to-end test needs: a private X server, WebKit's driver on a free port,
// a session that starts the real app with the automation flag, fresh per-user folders, and
// screenshots under the build folder.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
// selenium-webdriver is a development dependency of the page's project.
const requireFromWeb = createRequire(path.join(here, "../../apps/desktop/web/package.json"));
export const webdriver = requireFromWeb("selenium-webdriver");

// Generous: a loaded 2-core machine starts WebKit slowly.
export const TIMEOUT_MS = 60_000;

export function fail(message) {
  throw new Error(message);
}

export function check(condition, message) {
  if (!condition) fail(message);
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function poll(what, probe, timeoutMs = TIMEOUT_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(200);
  }
  fail(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Folders the app treats as the user's: data (the store root), configuration (window state),
// cache. Each test gets its own so tests can run side by side.
export function makeHome(name) {
  const root = mkdtempSync(path.join(tmpdir(), `vandrels-e2e-${name}-`));
  const dirs = { root, data: path.join(root, "data"), config: path.join(root, "config"), cache: path.join(root, "cache") };
  for (const d of [dirs.data, dirs.config, dirs.cache]) mkdirSync(d, { recursive: true });
  return dirs;
}

export function appEnv(display, home) {
  const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: home.data, XDG_CONFIG_HOME: home.config, XDG_CACHE_HOME: home.cache };
  delete env.WAYLAND_DISPLAY;
  env.ASAN_OPTIONS = [env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":");
  env.GDK_BACKEND = "x11";
  env.NO_AT_BRIDGE = "1";
  return env;
}

const children = new Set();

function track(child) {
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
}

export function stopAll() {
  for (const child of children) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}

// A private X server; -displayfd hands back a free display number without races between
// tests that start at the same time.
export async function startXvfb() {
  const child = track(
    spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
      detached: true,
    }),
  );
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const display = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), TIMEOUT_MS);
    child.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    child.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}: ${stderr}`)));
  });
  return { display, stop: () => stopChild(child) };
}

function stopChild(child) {
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // already gone
  }
}

export async function startDriver(env) {
  const port = await freePort();
  const child = track(spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"], detached: true }));
  let log = "";
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  const url = `http://127.0.0.1:${port}`;
  await poll("WebKitWebDriver to listen", async () => {
    const res = await fetch(`${url}/status`);
    return res.ok;
  });
  return { url, log: () => log, stop: () => stopChild(child) };
}

export async function startSession(driverUrl, app) {
  const capabilities = new webdriver.Capabilities({
    browserName: "vandrels",
    "webkitgtk:browserOptions": { binary: app, args: ["--automation"] },
  });
  const driver = await new webdriver.Builder().usingServer(driverUrl).withCapabilities(capabilities).build();
  await driver.manage().setTimeouts({ script: TIMEOUT_MS, pageLoad: TIMEOUT_MS });
  return driver;
}

export async function quitSession(driver) {
  try {
    await Promise.race([driver.quit(), sleep(20_000)]);
  } catch {
    // The app may already have ended the session by quitting.
  }
}

export async function saveScreenshot(driver, outDir, name) {
  mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, `${name}.png`);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  return file;
}

// Presses keys as a person would: X input events to the focused app window, through the
// toolkit's own key handling (menu accelerators included), not injected into the page.
export async function pressKeys(env, keys) {
  const run = (args) =>
    new Promise((resolve, reject) => {
      const child = spawn("xdotool", args, { env, stdio: ["ignore", "pipe", "pipe"] });
      let out = "";
      let err = "";
      child.stdout.on("data", (d) => (out += d));
      child.stderr.on("data", (d) => (err += d));
      child.on("error", reject);
      child.on("exit", (code) => (code === 0 ? resolve(out.trim()) : reject(new Error(`xdotool ${args.join(" ")}: ${code} ${err}`))));
    });
  const window = (await poll("the app window", () => run(["search", "--onlyvisible", "--name", "^vandrels$"]))).split("\n")[0];
  await run(["windowfocus", "--sync", window]);
  await run(["key", "--clearmodifiers", keys]);
}

export const OWN_PAGE = "vandrels://localhost/index.html";

// Calls a command from the page through the bridge and answers {ok, value}.
export async function invokeFromPage(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const bridge = window.__VANDRELS_IPC__;
     if (!bridge) { done({ ok: false, value: "no bridge" }); return; }
     bridge.invoke(arguments[0], arguments[1]).then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
    command,
    args,
  );
}
