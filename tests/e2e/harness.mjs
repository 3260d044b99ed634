// The pieces every end-to-end test needs: a private X server, WebKit's driver on a free port,
// a session that starts the real app with the automation flag, fresh per-user folders, and
// screenshots under the build folder.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
// selenium-webdriver is a development dependency of the page's project.
export const requireFromWeb = createRequire(path.join(here, "../../apps/desktop/web/package.json"));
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

const homes = [];

// Folders the app treats as the user's: data (the store root), configuration (window state),
// cache. Each test gets its own so tests can run side by side; removeHomes takes them away.
export function makeHome(name) {
  const root = mkdtempSync(path.join(tmpdir(), `vandrels-e2e-${name}-`));
  homes.push(root);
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

export function removeHomes() {
  for (const root of homes.splice(0)) rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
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

// True when an 8-bit RGB or RGBA PNG holds fewer than three colours: a view that has not painted
// its page yet (white, perhaps below a black band), while any text brings many shades.
export function pngIsBlank(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("latin1", offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[body[9]];
      check(body[8] === 8 && channels, `screenshot PNG is 8-bit RGB or RGBA (depth ${body[8]}, colour type ${body[9]})`);
    }
    if (type === "IDAT") data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      const p = left + up - upLeft;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
      const paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      line[i] = (line[i] + [0, left, up, (left + up) >> 1, paeth][filter]) & 0xff;
    }
    for (let i = 0; i < stride; i += channels) {
      colours.add(line.readUIntBE(i, 3));
      if (colours.size >= 3) return false;
    }
    previous = line;
  }
  return true;
}

// Saves what the window shows once the view has painted it: a blank picture is taken again
// until the page appears, and a view that stays blank fails the test.
export async function saveScreenshot(driver, outDir, name) {
  mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, `${name}.png`);
  const png = await poll(`a painted window for the screenshot ${name}`, async () => {
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
    const shot = Buffer.from(await driver.takeScreenshot(), "base64");
    return pngIsBlank(shot) ? null : shot;
  }, 20_000);
  writeFileSync(file, png);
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
