// End-to-end tests of the desktop shell: the real vandrels_desktop under a private X server,
// controlled through WebKitWebDriver.
//
//   node shell.e2e.mjs --app PATH --out DIR --case NAME
//
// Prints "1 passed, 0 failed" or "0 passed, 1 failed" and exits accordingly.

import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  OWN_PAGE,
  requireFromWeb,
  TIMEOUT_MS,
  appEnv,
  check,
  fail,
  invokeFromPage,
  makeHome,
  poll,
  pressKeys,
  quitSession,
  saveScreenshot,
  sleep,
  startDriver,
  startSession,
  startXvfb,
  removeHomes,
  stopAll,
  webdriver,
} from "./harness.mjs";

const { By } = webdriver;

function argValue(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const app = argValue("--app");
const outDir = argValue("--out");
const caseName = argValue("--case");

async function textOf(driver, css) {
  const elements = await driver.findElements(By.css(css));
  return elements.length ? elements[0].getText() : null;
}

// The shell's runtime mode: "loading", then "ready" once the backend answered its three lists.
async function runtimeMode(driver) {
  return driver.executeScript("return document.querySelector('main.app-shell')?.dataset.runtimeMode ?? null;");
}

async function viewport(driver) {
  return driver.executeScript("return { width: window.innerWidth, height: window.innerHeight };");
}

// One app under the driver, with its own X server and folders.
async function withApp(name, body, { home = makeHome(name), extraEnv = {} } = {}) {
  const xvfb = await startXvfb();
  const env = { ...appEnv(xvfb.display, home), ...extraEnv };
  const driver = await startDriver(env);
  try {
    return await body({ env, home, driverUrl: driver.url });
  } catch (error) {
    error.message += `\n--- WebKitWebDriver and app output ---\n${driver.log().slice(-4000)}`;
    throw error;
  } finally {
    driver.stop();
    xvfb.stop();
  }
}

async function openOwnPage(driver) {
  await driver.get(OWN_PAGE);
  await poll("the page to mount", async () => (await runtimeMode(driver)) !== null);
}


// vandrels-ipc beside the app, against the app's own store folder.
function storeOf(home) {
  return path.join(home.data, "app.vandrels.desktop", "workspace-store");
}

function ipc(home, command, req) {
  const tool = path.join(path.dirname(app), "vandrels-ipc");
  const args = ["--store", storeOf(home), command];
  if (req !== undefined) args.push(JSON.stringify({ req }));
  const run = spawnSync(tool, args, { encoding: "utf8", env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
  check(run.status === 0, `vandrels-ipc ${command} ended with ${run.status}: ${run.stderr}`);
  const answer = JSON.parse(run.stdout);
  check(answer.status === "ok", `vandrels-ipc ${command}: ${run.stdout}`);
  return answer.data;
}

// The store's Review packets by id, as vandrels-ipc reads them.
function storedPackets(home) {
  return Object.fromEntries(ipc(home, "review_packet_list", {}).packets.map((p) => [p.packetId, p]));
}

// A source folder with the given files, as a git repository with one commit when asked.
function makeSource(root, files, { git = false } = {}) {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), text);
  }
  if (!git) return root;
  const run = (...args) => {
    const done = spawnSync("git", ["-C", root, "-c", "user.name=e2e", "-c", "user.email=e2e@example.invalid", ...args], { encoding: "utf8" });
    check(done.status === 0, `git ${args.join(" ")}: ${done.stderr}`);
  };
  run("init", "-q");
  run("add", "-A");
  run("commit", "-q", "-m", "start");
  return root;
}

// Stages the recorded vandrel's Review packet in a workspace and answers its id.
function stageVandrelPacket(home, workspaceId) {
  const vandrel = { vandrelId: "vandrel-transcript-to-stories", version: { major: 1, minor: 0, patch: 0 } };
  return ipc(home, "vandrel_run", { workspaceId, vandrel }).reviewPacketId;
}

// The rail names the selected workspace's button differently from the others.
async function openWorkspaceFromRail(driver, displayName) {
  const button = await poll(`${displayName} in the rail`, async () => {
    const found = await driver.findElements(
      By.xpath(`//button[@aria-label=${JSON.stringify(`Open ${displayName}`)} or (@aria-label="Open selected workspace" and contains(normalize-space(.), ${JSON.stringify(displayName)}))]`),
    );
    return found.length === 1 ? found[0] : null;
  });
  await button.click();
  await poll("the workbench", async () => driver.executeScript("return document.querySelector('main').classList.contains('workbench-shell');"));
}

// Picks an entry of the inspector's workspace menu.
async function inspectorMenu(driver, label) {
  await driver.findElement(By.css('aside.shell-inspector button[aria-label="Workspace actions"]')).click();
  const item = await driver.findElement(By.xpath(`//div[@role="menu"]//button[contains(normalize-space(.), ${JSON.stringify(label)})]`));
  check(await item.isEnabled(), `the inspector offers ${label}`);
  await item.click();
}

async function fileTreeNames(driver) {
  return driver.executeScript("return [...document.querySelectorAll('aside.shell-inspector .file-tree-name')].map((e) => e.textContent);");
}

function storedStates(home) {
  return Object.fromEntries(ipc(home, "workspace_list").workspaces.map((w) => [w.workspaceId, w.state]));
}

async function noticeTitle(driver) {
  return textOf(driver, ".notice[role=status] strong");
}

async function clickButton(driver, scope, label) {
  const button = await driver.findElement(By.xpath(`${scope}//button[normalize-space(.)=${JSON.stringify(label)}]`));
  // A dialog taller than the window scrolls inside itself; bring the button into its view first.
  await driver.executeScript('arguments[0].scrollIntoView({ block: "nearest" });', button);
  await button.click();
}

// Keys as the page saw them, recorded by a listener added after the shell's own.
async function recordKeys(driver) {
  await driver.executeScript(`window.__keys = [];
    window.addEventListener("keydown", (e) => window.__keys.push({ key: e.key.toLowerCase(), code: e.code, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, prevented: e.defaultPrevented }));`);
}

// One app whose page has loaded the backend's lists; the body gets the driver.
async function withReadyPage(name, options, body) {
  return withApp(
    name,
    async (context) => {
      const driver = await startSession(context.driverUrl, app);
      try {
        await openOwnPage(driver);
        await poll("the backend's lists", async () => (await runtimeMode(driver)) === "ready");
        return await body(driver, context);
      } finally {
        await quitSession(driver);
      }
    },
    options,
  );
}

// The shell's route, as its main element's class tells it.
async function routeClass(driver) {
  return driver.executeScript(`const c = document.querySelector("main.app-shell")?.classList; return c ? [...c].find((n) => n !== "app-shell" && n.endsWith("-shell")) : null;`);
}

async function typeInto(driver, css, text) {
  const field = await driver.findElement(By.css(css));
  await field.clear();
  await field.sendKeys(text);
}

// The app against a store that already holds one workspace, made with vandrels-ipc.
function homeWithWorkspace(name) {
  const home = makeHome(name);
  const source = path.join(home.root, "akte-source");
  mkdirSync(source, { recursive: true });
  writeFileSync(path.join(source, "klage.md"), "Schriftsatz v1\n");
  ipc(home, "workspace_create", { workspaceId: "akte-1", displayName: "Akte Müller", sourcePath: source });
  return home;
}

// The place the page restores at its next start, stored for the backend's user as the page
// stores it itself; then the page starts again.
async function restartAt(driver, place) {
  await driver.executeAsyncScript(
    `const [place, done] = arguments;
     window.__VANDRELS_IPC__.invoke("auth_session_boundary", {}).then((answer) => {
       const data = answer && answer.status === "ok" ? answer.data : answer;
       const user = data && data.localActivePrincipal ? data.localActivePrincipal.localUserId : "local";
       const snapshot = { ...place, filePath: "", inspectorTab: "all-files", settingsBackRoute: "library" };
       localStorage.setItem("vandrelsapp.navigationHistory.v1",
         JSON.stringify({ version: 1, users: { [user]: { entries: [place], index: 0, snapshot } } }));
       done(user);
     }, (e) => done("failed: " + e));`,
    place,
  );
  await openOwnPage(driver);
  await poll("the backend's lists", async () => (await runtimeMode(driver)) === "ready");
}

const here = path.dirname(fileURLToPath(import.meta.url));
// The stand-in agent of the backend's own tests.
const fixtures = path.join(here, "../../apps/desktop/backend/tests/fixtures");
const webRoot = path.join(here, "../../apps/desktop/web");

// A probe script (a .tsx beside this file) built from the page's sources with the page's own
// toolchain, so the window runs exactly the code the page ships. The page's style sheet is
// already loaded, so style imports are left out, unless the probe imports them as text to add
// the style sheets of parts the page does not show yet.
async function buildProbe(file, { cssAsText = false } = {}) {
  const esbuild = createRequire(path.join(webRoot, "package.json"))("esbuild");
  const built = await esbuild.build({
    entryPoints: [path.join(here, file)],
    bundle: true,
    write: false,
    format: "iife",
    jsx: "automatic",
    loader: { ".css": cssAsText ? "text" : "empty" },
    nodePaths: [path.join(webRoot, "node_modules")],
    define: { "process.env.NODE_ENV": '"production"' },
    logLevel: "silent",
  });
  return built.outputFiles[0].text;
}

// Every source tries to run `window.__xss = 1` or to leave the page. The URL parser drops tabs,
// line breaks and leading control characters and reads schemes in any case, so each of those
// spellings of javascript: is here.
const XSS_CORPUS = [
  "[a](javascript:window.__xss=1)",
  "[a](JaVaScRiPt:window.__xss=1)",
  "[a](java\tscript:window.__xss=1)",
  "[a](java\rscript:window.__xss=1)",
  "[a](\x01javascript:window.__xss=1)",
  "[a](\x00javascript:window.__xss=1)",
  "[a](\x1f\x0b javascript:window.__xss=1)",
  "[a](javascript\t:window.__xss=1)",
  "[a](j\na\nv\na\ns\nc\nr\ni\np\nt:window.__xss=1)",
  "[a](javascript&#58;window.__xss=1)",
  "[a](&#106;avascript:window.__xss=1)",
  "[a](javascript&colon;window.__xss=1)",
  "[a](%6Aavascript:window.__xss=1)",
  "[a](data:text/html;base64,PHNjcmlwdD53aW5kb3cuX194c3M9MTwvc2NyaXB0Pg==)",
  "[a](DATA:text/html,<script>window.__xss=1</script>)",
  "[a](vbscript:msgbox)",
  "[a](file:///etc/passwd)",
  "[a](//evil.example/steal)",
  "[a](notes/intake.md)",
  "<script>window.__xss=1</script>",
  '<img src=x onerror="window.__xss=1">',
  "<svg onload=window.__xss=1></svg>",
  '<a href="javascript:window.__xss=1">x</a>',
  '<iframe src="javascript:window.__xss=1"></iframe>',
  '<div style="background:url(javascript:window.__xss=1)" onmouseover="window.__xss=1">hover</div>',
  "**<img src=x onerror=window.__xss=1>** *<b onclick=window.__xss=1>i</b>*",
  "`<script>window.__xss=1</script>`",
  "```html\n<script>window.__xss=1</script>\n<img src=x onerror=window.__xss=1>\n```",
  "[<img src=x onerror=window.__xss=1>](https://example.com/ok)",
  "# <b onmouseover=window.__xss=1>heading</b>\n- [x](javascript:window.__xss=1)\n  - <img src=x onerror=window.__xss=1>",
  "&lt;script&gt;window.__xss=1&lt;/script&gt; &#60;img src=x onerror=window.__xss=1&#62;",
];

const MARKUP_TAGS = new Set(["div", "h2", "h3", "h4", "p", "ul", "ol", "li", "code", "pre", "strong", "em", "a", "span", "button", "svg", "rect", "path"]);
const MARKUP_ATTRIBUTES = new Set([
  "class", "href", "target", "rel", "type", "title", "aria-label", "aria-hidden", "data-copied", "data-case",
  "width", "height", "viewBox", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "x", "y", "rx", "d",
]);

const cases = {

  // The quick start of the create-project dialog makes a workspace whose starter files are on
  // disk in the chosen folder, lists it first and opens it; the store holds it afterwards.
  async create_project_quick_start() {
    const home = makeHome("quickstart");
    const parent = path.join(home.root, "akten");
    mkdirSync(parent, { recursive: true });
    await withReadyPage("quickstart", { home }, async (driver) => {
      await clickButton(driver, "", "New project");
      await typeInto(driver, 'input[placeholder="My project"]', "Akte Bäcker & Co 2024");
      await typeInto(driver, 'input[placeholder="Choose where to create the project"]', parent);
      await saveScreenshot(driver, outDir, "create_project_dialog");
      await clickButton(driver, '//div[@role="dialog"]', "Create");
      await poll("the review step", async () => (await noticeTitle(driver)) === "Review step ready");
      await clickButton(driver, '//div[@role="dialog"]', "Create");
      await poll("the created notice", async () => (await noticeTitle(driver)) === "Workspace created");
      check((await routeClass(driver)) === "workbench-shell", `the workbench opens, got ${await routeClass(driver)}`);
      check((await driver.findElements(By.css('[role="dialog"]'))).length === 0, "the dialog closed");
      const stored = ipc(home, "workspace_list").workspaces;
      const made = stored.find((w) => w.workspaceId === "akte-b-cker-co-2024");
      check(made && made.displayName === "Akte Bäcker & Co 2024", `the store holds the workspace, got ${JSON.stringify(stored)}`);
      // The template is written into a new folder of the chosen location and imported as a
      // managed copy; both hold the starter files.
      const made_in = readdirSync(parent);
      check(made_in.length === 1, `one project folder in ${parent}, got ${JSON.stringify(made_in)}`);
      const starter = readdirSync(path.join(parent, made_in[0])).filter((n) => !n.startsWith("."));
      check(starter.length > 0, `starter files are on disk, got ${JSON.stringify(starter)}`);
      for (const file of starter)
        check(existsSync(path.join(made.managedPath, file)), `the managed copy holds ${file}, in ${made.managedPath}`);
      await saveScreenshot(driver, outDir, "create_project_done");
      await clickButton(driver, "", "Workspaces");
      await poll("the library", async () => (await routeClass(driver)) === "library-shell");
      const names = await driver.executeScript(`return [...document.querySelectorAll(".workspace-row strong")].map((e) => e.textContent);`);
      check(names[0] === "Akte Bäcker & Co 2024", `the new workspace is listed first, got ${JSON.stringify(names)}`);
    });
  },

  // A small git repository adopted through the dialog: Browse asks the shell's folder chooser
  // (answered through VANDRELS_DIALOG_ANSWER), the backend checks the folder, and the safe copy
  // holds the repository's file.
  async adopt_git_folder() {
    const home = makeHome("adopt");
    const repo = path.join(home.root, "mandant-x");
    mkdirSync(repo, { recursive: true });
    writeFileSync(path.join(repo, "vertrag.md"), "Vertrag v1\n");
    const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" });
    git("init", "-q", "-b", "main");
    git("add", "vertrag.md");
    git("-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "-m", "first");
    await withReadyPage("adopt", { home, extraEnv: { VANDRELS_DIALOG_ANSWER: repo } }, async (driver) => {
      await clickButton(driver, "", "New project");
      await driver.findElement(By.xpath('//div[@role="dialog"]//*[normalize-space(.)="Existing folder"]')).click();
      await clickButton(driver, '//div[@role="dialog"]', "Browse…");
      await poll("the chosen folder", async () => (await driver.findElement(By.css('input[placeholder="Choose the folder to open"]')).getAttribute("value")) === repo);
      const name = await driver.findElement(By.css('input[placeholder="My project"]')).getAttribute("value");
      check(name === "mandant-x", `the name is the folder's, got ${name}`);
      await poll("the folder check", async () => /This folder can be copied safely/.test((await textOf(driver, ".adoption-inline")) ?? ""));
      await saveScreenshot(driver, outDir, "adopt_folder_checked");
      await clickButton(driver, '//div[@role="dialog"]', "Create");
      await poll("the adopted notice", async () => (await noticeTitle(driver)) === "Workspace ready");
      check((await routeClass(driver)) === "workbench-shell", "the workbench opens");
      const made = ipc(home, "workspace_list").workspaces.find((w) => w.workspaceId === "mandant-x");
      check(made && made.sourceMode === "copy-in", `the store holds the adopted workspace, got ${JSON.stringify(made)}`);
      check(made.managedPath !== repo, "a safe copy is not the original folder");
      check(readFileSync(path.join(made.managedPath, "vertrag.md"), "utf8") === "Vertrag v1\n", "the copy holds the repository's file");
      check(readFileSync(path.join(repo, "vertrag.md"), "utf8") === "Vertrag v1\n", "the original is untouched");
    });
  },

  // Customize, reached from the stored navigation, lists the backend's catalog with the
  // workspace's installed state; skipping an offered update changes what the list shows.
  async customize_catalog() {
    const home = homeWithWorkspace("customize");
    await withReadyPage("customize", { home }, async (driver) => {
      await restartAt(driver, { route: "customize", workspaceId: "akte-1", sessionId: "" });
      await poll("the Customize view", async () => (await driver.findElements(By.css(".customize-view"))).length === 1);
      await poll("the catalog", async () => (await textOf(driver, ".customize-source")) === "From local catalog projection");
      await driver.findElement(By.xpath('//button[contains(@class,"customize-section")][strong[normalize-space(.)="Vandrels"]]')).click();
      const cards = async () =>
        driver.executeScript(`return [...document.querySelectorAll(".customize-card")].map((c) => [c.querySelector("strong").textContent, c.querySelector(".customize-status").textContent]);`);
      const before = await poll("the listed vandrels", async () => ((await cards()).length > 0 ? cards() : null));
      const offered = before.find(([, status]) => status === "Update available");
      check(offered, `one vandrel offers an update, got ${JSON.stringify(before)}`);
      await driver.findElement(By.xpath(`//button[contains(@class,"customize-card")][strong[normalize-space(.)=${JSON.stringify(offered[0])}]]`)).click();
      await saveScreenshot(driver, outDir, "customize_catalog");
      await clickButton(driver, '//aside[@aria-label="Capability detail"]', "Skip 1.1.0");
      await poll("the skipped version", async () => /Skipped\s*1\.1\.0/.test((await textOf(driver, ".customize-installed")) ?? ""));
      const after = await cards();
      const now = after.find(([title]) => title === offered[0]);
      check(now && now[1] !== "Update available", `the listed state changed, got ${JSON.stringify(now)}`);
      const stored = ipc(home, "customize_installed_state_list", { workspaceId: "akte-1" }).states.find((st) => st.packageId === "vandrel-transcript-to-stories");
      check(stored && stored.skippedVersions.includes("1.1.0"), `the store keeps the skip, got ${JSON.stringify(stored)}`);
      await saveScreenshot(driver, outDir, "customize_skipped");
    });
  },

  // A `claude` program on PATH counts as installed in the harness settings: with no sign-in in
  // its home the chip says "Needs login" (not "CLI missing"), and the probe behind it reports the
  // version that program printed.
  async harness_settings() {
    const home = makeHome("harness");
    const bin = path.join(home.root, "bin");
    mkdirSync(bin, { recursive: true });
    const fake = path.join(bin, "claude");
    writeFileSync(fake, '#!/bin/sh\nif [ "$1" = "--version" ]; then echo "9.8.7 (Claude Code)"; exit 0; fi\nexit 1\n');
    chmodSync(fake, 0o755);
    const extraEnv = { PATH: `${bin}:${process.env.PATH}`, HOME: home.root };
    delete process.env.ANTHROPIC_API_KEY;
    await withReadyPage("harness", { home, extraEnv }, async (driver) => {
      await driver.findElement(By.xpath('//nav[@aria-label="Neutral workbench surfaces"]//button[normalize-space(.)="Settings"]')).click();
      await poll("the settings route", async () => (await routeClass(driver)) === "settings-shell");
      await saveScreenshot(driver, outDir, "settings_general");
      await driver.findElement(By.xpath('//nav[@aria-label="Settings sections"]//button[normalize-space(.)="Harnesses"]')).click();
      const chip = await poll("the probe's answer", async () => {
        const text = await textOf(driver, ".settings-view .status-chip");
        return text && text !== "Checking" ? text : null;
      });
      check(chip === "Needs login", `the installed CLI needs a login, got ${chip}`);
      const probe = await invokeFromPage(driver, "harness_auth_status", { req: { harnessId: "claude-code", action: "probe", executablePath: null } });
      const answer = probe.value && probe.value.status === "ok" ? probe.value.data : probe.value;
      check(probe.ok && answer.cliVersion === "9.8.7 (Claude Code)", `the probe found the program on PATH, got ${JSON.stringify(probe)}`);
      await saveScreenshot(driver, outDir, "settings_harnesses");
    });
  },

  // The terminal pane in the real window talks to a WebSocket server on the loopback host: it
  // opens with its size and the bearer token, shows the server's output and sends what is typed.
  async terminal_socket() {
    const { WebSocketServer } = requireFromWeb("ws");
    const server = new WebSocketServer({ host: "127.0.0.1", port: 0, handleProtocols: (protocols) => (protocols.has("vandrels.gateway.v1") ? "vandrels.gateway.v1" : false) });
    await new Promise((resolve) => server.on("listening", resolve));
    const seen = { protocols: [], messages: [] };
    server.on("connection", (socket, request) => {
      seen.protocols = String(request.headers["sec-websocket-protocol"] ?? "").split(/,\s*/);
      socket.on("message", (raw) => {
        const message = JSON.parse(String(raw));
        seen.messages.push(message);
        const out = (text) => socket.send(JSON.stringify({ type: "terminal_output", data: Buffer.from(text).toString("base64") }));
        if (message.type === "terminal_open") {
          socket.send(JSON.stringify({ type: "terminal_opened" }));
          out("server says hallo\r\n$ ");
        }
        if (message.type === "terminal_input") out(Buffer.from(message.data, "base64").toString("utf8").toUpperCase());
      });
    });
    const url = `ws://127.0.0.1:${server.address().port}`;
    const probe = await buildProbe("terminal-probe.tsx", { cssAsText: true });
    try {
      await withApp("terminal", async ({ driverUrl }) => {
        const driver = await startSession(driverUrl, app);
        try {
          await openOwnPage(driver);
          await driver.executeScript(probe);
          check(await driver.executeScript("return window.__mountTerminalProbe(arguments[0]);", { url, token: "tok-123", cols: 80, rows: 24 }), "the probe mounts");
          const screen = () => driver.executeScript(`return document.querySelector(".xterm-rows")?.textContent ?? "";`);
          await poll("the server's output", async () => (await screen()).includes("server says hallo"));
          const open = seen.messages.find((m) => m.type === "terminal_open");
          check(open && open.cols > 0 && open.rows > 0, `the pane opens with its size, got ${JSON.stringify(seen.messages)}`);
          check(seen.protocols.includes("bearer.tok-123"), `the token rides in the protocols, got ${JSON.stringify(seen.protocols)}`);
          await driver.findElement(By.css(".xterm-helper-textarea")).sendKeys("ls akte");
          await poll("the echoed input", async () => (await screen()).includes("LS AKTE"));
          const typed = seen.messages.filter((m) => m.type === "terminal_input").map((m) => Buffer.from(m.data, "base64").toString("utf8")).join("");
          check(typed === "ls akte", `the keys went to the server, got ${JSON.stringify(typed)}`);
          await saveScreenshot(driver, outDir, "terminal_socket");
          await driver.findElement(By.css('button[aria-label="Hide terminal"]')).click();
          await poll("the close message", async () => seen.messages.some((m) => m.type === "terminal_close"));
        } finally {
          await quitSession(driver);
        }
      });
    } finally {
      server.close();
    }
  },

  // Workspaces made beforehand with vandrels-ipc in the app's store show in the Library; recover
  // and permanent delete through the Library, archive and restore through the inspector's
  // workspace menu and the shell's dialog, each change the store as vandrels-ipc then reads it,
  // and the restore brings the saved file back on disk.
  async library_lifecycle() {
    const home = makeHome("library");
    const source = path.join(home.root, "akte-source");
    mkdirSync(source, { recursive: true });
    writeFileSync(path.join(source, "klage.md"), "Schriftsatz v1\n");
    const made = [
      ["akte-1", "Akte Müller"],
      ["akte-2", "Akte Schmidt"],
      ["akte-3", "Akte Weber"],
      ["akte-4", "Akte Klein"],
    ];
    for (const [workspaceId, displayName] of made) ipc(home, "workspace_create", { workspaceId, displayName, sourcePath: source });
    for (const workspaceId of ["akte-2", "akte-3"]) ipc(home, "workspace_archive", { workspaceId, label: null });
    // The inspector offers Archive once the workspace's Review packet is applied.
    ipc(home, "review_packet_apply", { packetId: stageVandrelPacket(home, "akte-4"), groupIds: [] });
    const managed = Object.fromEntries(ipc(home, "workspace_list").workspaces.map((w) => [w.workspaceId, w.managedPath]));

    await withApp(
      "library",
      async ({ driverUrl }) => {
        const driver = await startSession(driverUrl, app);
        try {
          await openOwnPage(driver);
          await poll("the backend's lists", async () => (await runtimeMode(driver)) === "ready");
          const sections = await driver.executeScript(`const names = (label) => [...document.querySelectorAll('[aria-label="' + label + '"] .workspace-row strong')].map((e) => e.textContent);
            return { active: names("Active workspaces"), archived: names("Archived workspaces") };`);
          check(
            JSON.stringify([sections.active, sections.archived]) === JSON.stringify([["Akte Müller", "Akte Klein"], ["Akte Schmidt", "Akte Weber"]]),
            `the store's workspaces, got ${JSON.stringify(sections)}`,
          );
          await saveScreenshot(driver, outDir, "library");

          await clickButton(driver, '//div[@data-workspace-id="akte-2"]', "Recover");
          await poll("the recover notice", async () => (await noticeTitle(driver)) === "Workspace recovered");
          check(storedStates(home)["akte-2"] === "active", `akte-2 is active again in the store, got ${JSON.stringify(storedStates(home))}`);

          await clickButton(driver, '//div[@data-workspace-id="akte-3"]', "Delete…");
          const dialog = '//div[@role="dialog"]';
          const confirm = await driver.findElement(By.xpath(`${dialog}//button[normalize-space(.)="Delete permanently"]`));
          check(!(await confirm.isEnabled()), "deleting waits for the acknowledgement");
          await driver.findElement(By.css(".confirm-delete-ack input")).click();
          await confirm.click();
          await poll("the delete notice", async () => (await noticeTitle(driver)) === "Workspace deleted");
          check(!("akte-3" in storedStates(home)), `akte-3 is gone from the store, got ${JSON.stringify(storedStates(home))}`);
          check((await driver.findElements(By.xpath(dialog))).length === 0, "the dialog closed");

          await openWorkspaceFromRail(driver, "Akte Klein");
          await poll("the inspector of the applied packet", async () => (await driver.findElements(By.css('aside.shell-inspector .inspector-pr-head[data-status="merged"]'))).length === 1);
          await inspectorMenu(driver, "Archive");
          await poll("the archive notice", async () => (await noticeTitle(driver)) === "Workspace archived");
          check(storedStates(home)["akte-4"] === "archived", `akte-4 is archived in the store, got ${JSON.stringify(storedStates(home))}`);

          const file = path.join(managed["akte-1"], "klage.md");
          writeFileSync(file, "overwritten by mistake\n");
          await openWorkspaceFromRail(driver, "Akte Müller");
          await poll("the inspector of Akte Müller", async () => (await fileTreeNames(driver)).includes("klage.md"));
          await inspectorMenu(driver, "Restore…");
          const heading = await textOf(driver, '[role="dialog"] h2');
          check(heading === "Restore workspace", `the restore dialog, got ${heading}`);
          await saveScreenshot(driver, outDir, "library_restore_dialog");
          await clickButton(driver, dialog, "Restore workspace");
          await poll("the restore notice", async () => (await noticeTitle(driver)) === "Workspace restored");
          const restored = readFileSync(file, "utf8");
          check(restored === "Schriftsatz v1\n", `the saved file is back, got ${JSON.stringify(restored)}`);
          const pointsDir = path.join(storeOf(home), "workspaces", "akte-1", ".vandrels", "versioning", "save_points");
          const points = readdirSync(pointsDir).map((name) => readFileSync(path.join(pointsDir, name), "utf8"));
          check(points.some((text) => /Before restore \d{13}/.test(text)), `a save point was taken first, got ${JSON.stringify(points)}`);
        } finally {
          await quitSession(driver);
        }
      },
      { home },
    );
  },

  // A workspace with a Review packet staged by a vandrel run: the inspector's file tree and a
  // file preview show the workspace's real files, the changes view shows the packet's hunks,
  // applying the ticked group writes its file and marks the group applied while a second action
  // sent in the same moment is dropped, and discarding takes the file away again.
  async review() {
    const home = makeHome("review");
    const source = makeSource(path.join(home.root, "akte-source"), { "klage.md": "Schriftsatz v1\n", "akten/vermerk.txt": "Vermerk\n" });
    ipc(home, "workspace_create", { workspaceId: "akte-1", displayName: "Akte Müller", sourcePath: source });
    const packetId = stageVandrelPacket(home, "akte-1");
    const staged = storedPackets(home)[packetId];
    check(staged.groupedChanges.length === 1 && staged.fileDiffs.length === 1, `one group and one file staged, got ${JSON.stringify(staged.groupedChanges)}`);
    const [diff] = staged.fileDiffs;
    const [group] = staged.groupedChanges;
    const written = path.join(ipc(home, "workspace_list").workspaces[0].managedPath, diff.path);
    check(!existsSync(written), "the packet's file is not in the workspace before the review");

    await withApp(
      "review",
      async ({ driverUrl }) => {
        const driver = await startSession(driverUrl, app);
        try {
          await openOwnPage(driver);
          await poll("the backend's lists", async () => (await runtimeMode(driver)) === "ready");
          await openWorkspaceFromRail(driver, "Akte Müller");

          const names = await poll("the workspace's files in the tree", async () => {
            const shown = await fileTreeNames(driver);
            return shown.includes("klage.md") && shown.includes("akten") ? shown : null;
          });
          check(!names.includes(path.basename(diff.path)), `the staged file is not in the tree yet, got ${JSON.stringify(names)}`);
          await driver.findElement(By.xpath('//aside[contains(@class,"shell-inspector")]//div[contains(@class,"file-tree-row")][.//span[@class="file-tree-name" and text()="klage.md"]]')).click();
          const preview = await poll("the file preview", () =>
            driver.executeScript(`const pane = document.querySelector('.file-preview-pane[data-state="ready"]');
              return pane ? { path: pane.querySelector('.file-path-pill').textContent, text: pane.querySelector('.file-preview-text').textContent } : null;`),
          );
          check(preview.path === "klage.md" && preview.text === "Schriftsatz v1\n", `the file as it is on disk, got ${JSON.stringify(preview)}`);
          await saveScreenshot(driver, outDir, "review_inspector");

          await driver.findElement(By.css("#inspector-tab-changes")).click();
          const view = '.center-changes-view[data-status="ready_for_review"]';
          await poll("the changes view", async () => (await driver.findElements(By.css(view))).length === 1);
          await driver.findElement(By.css(`${view} .center-change-file`)).click();
          const hunks = await poll("the packet's hunks", () =>
            driver.executeScript(`return [...document.querySelectorAll('${view} .center-hunk-text.added')].map((e) => e.textContent);`).then((t) => (t.length ? t : null)),
          );
          const expected = diff.hunks.map((h) => h.newText.split("\n").map((line) => `+ ${line}`).join("\n"));
          check(JSON.stringify(hunks) === JSON.stringify(expected), `the hunks of ${diff.path}, got ${JSON.stringify(hunks).slice(0, 400)}`);
          await saveScreenshot(driver, outDir, "review_changes");

          // Tick the group, then press Apply selected and Discard in one go: the second arrives
          // while the first is in flight and is dropped.
          await driver.findElement(By.css(`${view} .center-group-row input[type=checkbox]`)).click();
          const pressed = await driver.executeScript(`const buttons = [...document.querySelectorAll('.center-packet-actions button')];
            const byLabel = (label) => buttons.find((b) => b.textContent.trim() === label);
            const applySelected = byLabel("Apply selected");
            const discard = byLabel("Discard");
            if (!applySelected || applySelected.disabled || !discard || discard.disabled) return false;
            applySelected.click();
            discard.click();
            return true;`);
          check(pressed, "Apply selected and Discard were both offered");
          await poll("the apply notice", async () => (await noticeTitle(driver)) === "Selected changes applied");
          check(readFileSync(written, "utf8") === diff.hunks.map((h) => h.newText).join(""), "the applied group's file is written");
          const applied = storedPackets(home)[packetId];
          check(applied.status === "applied" && JSON.stringify(applied.appliedGroupIds) === JSON.stringify([group.groupId]), `the group is applied, nothing discarded, got ${applied.status} ${JSON.stringify(applied.appliedGroupIds)}`);
          await poll("the view to mark the group applied", async () =>
            driver.executeScript(`const view = document.querySelector('.center-changes-view[data-status="applied"]');
              return view !== null && view.querySelectorAll('.center-group-row input').length === 0;`),
          );
          await driver.findElement(By.css("#inspector-tab-all-files")).click();
          await poll("the written folder in the tree", async () => (await fileTreeNames(driver)).includes(diff.path.split("/")[0]));
          await driver.findElement(By.css("#inspector-tab-changes")).click();
          await saveScreenshot(driver, outDir, "review_applied");

          await clickButton(driver, '//div[@class="center-packet-actions"]', "Discard");
          await poll("the discard notice", async () => (await noticeTitle(driver)) === "Review discarded");
          check(!existsSync(written), "discarding takes the applied file away again");
          check(readFileSync(path.join(path.dirname(path.dirname(written)), "..", "klage.md"), "utf8") === "Schriftsatz v1\n", "the other files stay");
          check(storedPackets(home)[packetId].status === "discarded", `the packet is discarded, got ${storedPackets(home)[packetId].status}`);
        } finally {
          await quitSession(driver);
        }
      },
      { home },
    );
  },

  // A prompt typed in the composer and sent starts a run of the agent (a stand-in `claude` on
  // PATH); the transcript shows its events and closeout; the model chosen in the picker is the
  // run's; Stop during a run ends it as interrupted.
  async workbench() {
    const home = makeHome("workbench");
    const agentState = path.join(home.root, "agent");
    mkdirSync(agentState, { recursive: true });
    const source = makeSource(path.join(home.root, "akte-source"), { "brief.txt": "brief\n" }, { git: true });
    ipc(home, "workspace_create", { workspaceId: "akte-1", displayName: "Akte Müller", sourcePath: source });
    const extraEnv = {
      PATH: `${fixtures}:${process.env.PATH}`,
      HOME: agentState,
      ANTHROPIC_API_KEY: "test-key",
      FAKE_CLAUDE_STATE: agentState,
    };

    await withApp(
      "workbench",
      async ({ driverUrl }) => {
        const driver = await startSession(driverUrl, app);
        // Asked through the app itself: another process on the store would take the app's
        // active runs for abandoned ones.
        const runsOf = async () => {
          const answer = await invokeFromPage(driver, "harness_list_runs", { req: { workspaceId: "akte-1" } });
          check(answer.ok, `harness_list_runs answers, got ${JSON.stringify(answer)}`);
          return answer.value.runs;
        };
        try {
          await openOwnPage(driver);
          await poll("the backend's lists", async () => (await runtimeMode(driver)) === "ready");
          await openWorkspaceFromRail(driver, "Akte Müller");
          // The run requests as the page sends them over the bridge.
          const tapped = await driver.executeScript(`const channel = window.webkit.messageHandlers.vandrels;
            const post = channel.postMessage.bind(channel);
            window.__starts = [];
            channel.postMessage = (text) => {
              const message = JSON.parse(text);
              if (message.cmd === "harness_start_run") window.__starts.push(message.payload.req);
              return post(text);
            };
            return channel.postMessage !== post && Object.isFrozen(window.__VANDRELS_IPC__);`);
          check(tapped, "the page's bridge channel can be watched");

          await driver.findElement(By.css('.model-picker button[aria-label="Model"]')).click();
          await driver.findElement(By.css('.model-item[data-model-id="claude-haiku-4-5"]')).click();
          await poll("the picked model", async () => (await textOf(driver, ".model-picker .model-trigger"))?.includes("Haiku 4.5"));

          const composer = await driver.findElement(By.css('textarea[aria-label="Run instruction"]'));
          await composer.sendKeys("edit the brief");
          await driver.findElement(By.css('button[aria-label="Send message"]')).click();
          const finished = await poll("the run to finish", async () => {
            const [run] = await runsOf();
            return run && !run.active ? run : null;
          });
          check(finished.state === "completed", `the run completed, got ${finished.state}`);
          const starts = await driver.executeScript("return window.__starts;");
          check(
            starts.length === 1 && starts[0].modelId === "claude-haiku-4-5" && starts[0].promptRef === "edit the brief" && starts[0].threadId === null,
            `the picked model and the prompt went out with the run, got ${JSON.stringify(starts)}`,
          );
          await poll("the transcript's events and closeout", () =>
            driver.executeScript(`const text = document.querySelector('.center-surface')?.closest('section')?.textContent ?? "";
              return text.includes("edit the brief") && text.includes("I wrote agent-note.txt.") && text.includes("Done.");`),
          );
          check((await driver.findElement(By.css('textarea[aria-label="Run instruction"]')).getAttribute("value")) === "", "the composer is emptied after the start");
          await saveScreenshot(driver, outDir, "workbench_transcript");

          await driver.findElement(By.css("#inspector-tab-review")).click();
          const roster = await poll("the roster's run", async () => {
            const text = await textOf(driver, '[aria-label="Worker roster"]');
            return text?.includes(finished.runId) ? text : null;
          });
          // The backend launches the undated model families as its fallback model; the roster shows
          // what the run was started with.
          check(roster.includes(`claude-code · ${finished.modelId} · ${finished.runMode} · ${finished.effort}`), `the roster shows the run's model, got ${roster}`);

          const composerAgain = await driver.findElement(By.css('textarea[aria-label="Run instruction"]'));
          await composerAgain.sendKeys("wait for the stop");
          await driver.findElement(By.css('button[aria-label="Send message"]')).click();
          let seen = null;
          const running = await poll("the second run to start the agent", async () => {
            const runs = await runsOf();
            seen = { runs: runs.map((r) => [r.runId, r.state, r.active, r.closeout, r.events.slice(-3)]), pid: existsSync(path.join(agentState, "agent.pid")), notice: await noticeTitle(driver), detail: await textOf(driver, ".notice-detail") };
            const run = runs.find((r) => r.runId !== finished.runId && r.active);
            return run && existsSync(path.join(agentState, "agent.pid")) ? run : null;
          }).catch((error) => fail(`${error.message}; seen ${JSON.stringify(seen)}`));
          check(running.threadId === finished.threadId, "the second prompt goes to the same chat");
          const stop = await poll("the running row's Stop", async () => {
            const rows = await driver.findElements(By.xpath(`//div[@class="worker-row"][.//span[@class="worker-id" and text()=${JSON.stringify(running.runId)}]]//button[normalize-space(.)="Stop"]`));
            return rows.length === 1 && (await rows[0].isEnabled()) ? rows[0] : null;
          });
          await stop.click();
          await poll("the stop notice", async () => (await noticeTitle(driver)) === "Run stopped");
          const stopped = (await runsOf()).find((r) => r.runId === running.runId);
          check(stopped.state === "interrupted" && !stopped.active, `the run is interrupted, got ${stopped.state}`);
          await poll("the roster to show it interrupted", async () =>
            driver.executeScript(`return [...document.querySelectorAll('.worker-row')].some((row) => row.textContent.includes(arguments[0]) && row.dataset.state !== "running");`, running.runId),
          );
          await saveScreenshot(driver, outDir, "workbench_stopped");
        } finally {
          await quitSession(driver);
        }
      },
      { home, extraEnv },
    );
  },

  // Every shortcut of the page reaches it through the toolkit's key handling (the native menu's
  // accelerators do not take them), while the focus is in a text field; the shell acts on its own.
  async page_shortcuts() {
    await withApp("shortcuts", async ({ driverUrl, env }) => {
      const driver = await startSession(driverUrl, app);
      try {
        await openOwnPage(driver);
        await poll("the backend's lists", async () => (await runtimeMode(driver)) === "ready");
        await recordKeys(driver);
        await driver.findElement(By.css('input[placeholder="Search workspaces"]')).click();
        const hasClass = (name) => driver.executeScript(`return document.querySelector("main").classList.contains("${name}");`);
        const dialogName = () => driver.executeScript(`return document.querySelector('[role="dialog"]')?.getAttribute("aria-label") ?? null;`);
        const table = [
          ["ctrl+n", { key: "n", ctrl: true, alt: false }, true],
          ["ctrl+b", { key: "b", ctrl: true, alt: false }, true],
          ["ctrl+o", { key: "o", ctrl: true, alt: false }, true],
          ["ctrl+l", { key: "l", ctrl: true, alt: false }, false],
          ["ctrl+u", { key: "u", ctrl: true, alt: false }, false],
          ["alt+t", { key: "t", ctrl: false, alt: true }, false],
          ["ctrl+slash", { key: "/", ctrl: true, alt: false }, true],
          ["Escape", { key: "escape", ctrl: false, alt: false }, false],
          ["ctrl+alt+f", { code: "KeyF", ctrl: true, alt: true }, true],
        ];
        for (const [keys, wanted, handledByShell] of table) {
          const before = (await driver.executeScript("return window.__keys.length;"));
          await pressKeys(env, keys);
          const seen = await poll(`${keys} to reach the page`, async () => {
            const all = await driver.executeScript("return window.__keys;");
            return all.slice(before).find((k) => Object.entries(wanted).every(([field, value]) => k[field] === value)) ?? null;
          });
          check(seen.prevented === handledByShell, `${keys}: the shell ${handledByShell ? "takes" : "leaves"} it, got ${JSON.stringify(seen)}`);
          if (keys === "ctrl+n") {
            await poll("the new-workspace dialog", async () => (await dialogName()) === "New workspace");
            await pressKeys(env, "Escape");
            await poll("the new-workspace dialog to close", async () => (await dialogName()) === null);
            await driver.findElement(By.css('input[placeholder="Search workspaces"]')).click();
          }
          if (keys === "ctrl+b") await poll("the rail to collapse", () => hasClass("rail-collapsed"));
          if (keys === "ctrl+o")
            await poll("the tool-call setting", () => driver.executeScript(`return JSON.parse(localStorage.getItem("vandrelsapp.chatSettings")).dontCollapseToolCalls === true;`));
          if (keys === "ctrl+slash") await poll("the shortcuts dialog", async () => (await dialogName()) === "Keyboard shortcuts");
          if (keys === "Escape") await poll("the shortcuts dialog to close", async () => (await dialogName()) === null);
          if (keys === "ctrl+alt+f") await poll("the feedback dialog", async () => (await dialogName()) === "Feedback");
        }
        const typed = await driver.executeScript(`return document.querySelector('input[placeholder="Search workspaces"]').value;`);
        check(typed === "", `the shortcuts typed nothing into the field, got ${JSON.stringify(typed)}`);
        await saveScreenshot(driver, outDir, "page_shortcuts");
      } finally {
        await quitSession(driver);
      }
    });
  },
  // Markdown that tries to run script or navigate away, rendered by the page's renderer in the
  // real window: only known elements and attributes appear, only http, https and mailto links,
  // the page's policy never has to refuse anything, and clicking every link leaves the page put.
  async markdown_xss() {
    const probe = await buildProbe("markdown-probe.tsx");
    await withApp("markdown", async ({ driverUrl }) => {
      const driver = await startSession(driverUrl, app);
      try {
        await openOwnPage(driver);
        await driver.executeScript(`window.__violations = [];
          document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));`);
        await driver.executeScript(probe);
        const sources = [...XSS_CORPUS, "Safe: [site](https://example.com/a b) and [mail](mailto:kanzlei@example.de)"];
        const rendered = await driver.executeScript("return window.__renderMarkdown(arguments[0]);", sources);
        check(rendered === sources.length, `every source rendered, got ${rendered}`);
        await sleep(500);

        const dom = await driver.executeScript(`const host = document.getElementById("markdown-probe");
          return {
            elements: [...host.querySelectorAll("*")].map((e) => ({ tag: e.localName, attributes: e.getAttributeNames() })),
            links: [...host.querySelectorAll("a")].map((a) => ({ box: a.closest("[data-case]").dataset.case, href: a.href, text: a.textContent })),
            texts: [...host.children].map((box) => box.textContent),
          };`);
        for (const { tag, attributes } of dom.elements) {
          check(MARKUP_TAGS.has(tag), `only the renderer's own elements, got <${tag}>`);
          for (const name of attributes) check(MARKUP_ATTRIBUTES.has(name), `only the renderer's own attributes, got ${name} on <${tag}>`);
        }
        const links = dom.links.map((l) => `${l.box} ${l.href} ${l.text}`);
        const expected = [
          `${XSS_CORPUS.indexOf("[<img src=x onerror=window.__xss=1>](https://example.com/ok)")} https://example.com/ok <img src=x onerror=window.__xss=1>`,
          `${XSS_CORPUS.length} https://example.com/a%20b site`,
          `${XSS_CORPUS.length} mailto:kanzlei@example.de mail`,
        ];
        check(JSON.stringify(links) === JSON.stringify(expected), `only the safe links are links, got ${JSON.stringify(links, null, 1)}`);
        check(dom.texts[XSS_CORPUS.indexOf("<script>window.__xss=1</script>")] === "<script>window.__xss=1</script>", "HTML shows as its text");

        await saveScreenshot(driver, outDir, "markdown_xss");

        // Clicking every rendered element, links included, runs nothing and leaves the page put.
        // The safe links open outside the window (the shell hands them to the desktop), so they
        // are taken out of the page first.
        await driver.executeScript(`const host = document.getElementById("markdown-probe");
          for (const a of host.querySelectorAll("a")) a.removeAttribute("href");
          for (const e of host.querySelectorAll("*")) if (!(e instanceof HTMLButtonElement)) e.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));`);
        await sleep(1000);
        const after = await driver.executeScript("return { xss: window.__xss ?? null, violations: window.__violations, href: location.href };");
        check(after.xss === null, `no script ran, got ${JSON.stringify(after)}`);
        check(after.violations.length === 0, `the content-security policy had nothing to refuse, got ${JSON.stringify(after.violations)}`);
        check(after.href === OWN_PAGE && (await driver.getCurrentUrl()) === OWN_PAGE, `the page stays ours, got ${after.href}`);
        const handles = await driver.getAllWindowHandles();
        check(handles.length === 1, `no other window opened, got ${handles.length}`);
      } finally {
        await quitSession(driver);
      }
    });
  },


  // The window opens at 1200 x 800 with the page from the embedded assets, the bridge answers a
  // command, the page's policy is in force, and the window cannot shrink below 960 x 640.
  async window_and_bridge() {
    await withApp("window", async ({ driverUrl }) => {
      const driver = await startSession(driverUrl, app);
      try {
        await openOwnPage(driver);
        const size = await viewport(driver);
        check(size.width === 1200 && size.height === 800, `page opens at 1200x800, got ${JSON.stringify(size)}`);

        check((await driver.executeScript("return typeof window.__VANDRELS_IPC__;")) === "object", "the page finds the bridge");
        // The page's own calls went through the bridge: its three lists answered.
        await poll("the backend's lists", async () => (await runtimeMode(driver)) === "ready");
        const pill = await textOf(driver, ".runtime-pill");
        check(pill === "Local runtime ready", `the page says the backend answered, got ${pill}`);

        const direct = await invokeFromPage(driver, "auth_session_boundary");
        check(direct.ok, `auth_session_boundary answers, got ${JSON.stringify(direct)}`);
        check(direct.value.localActivePrincipal.localUserId === "local:default", "the answer carries the local principal");
        check(direct.value.uiState !== undefined && direct.value.runtimeReadiness !== undefined, "the answer is the whole record");

        const loaded = await driver.executeScript(`return {
          href: location.href,
          script: document.querySelector('script[type="module"]')?.src ?? null,
          style: document.querySelector('link[rel="stylesheet"]')?.href ?? null,
          inline: [...document.scripts].filter((s) => !s.src).length,
        };`);
        check(loaded.href === OWN_PAGE, `the page is ours, got ${loaded.href}`);
        check(/^vandrels:\/\/localhost\/assets\/index-[\w-]+\.js$/.test(loaded.script ?? ""), `hashed script, got ${loaded.script}`);
        check(/^vandrels:\/\/localhost\/assets\/[\w-]+\.css$/.test(loaded.style ?? ""), `hashed stylesheet, got ${loaded.style}`);
        check(loaded.inline === 0, "the entry document holds no inline script");

        // A path that names no file is answered with the entry document.
        await driver.get("vandrels://localhost/settings/general");
        await poll("the fallback page to mount", async () => (await runtimeMode(driver)) === "ready");
        await openOwnPage(driver);

        // The content-security policy refuses inline script, even one the page itself adds.
        const inline = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          let violated = null;
          document.addEventListener("securitypolicyviolation", (e) => (violated = e.effectiveDirective), { once: true });
          const s = document.createElement("script");
          s.textContent = "window.__inlineRan = true;";
          document.head.appendChild(s);
          setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 500);`);
        check(!inline.ran && /^script-src/.test(inline.violated ?? ""), `the content-security policy refuses inline script, got ${JSON.stringify(inline)}`);

        await saveScreenshot(driver, outDir, "window_and_bridge");

        await driver.manage().window().setRect({ width: 500, height: 300 });
        await sleep(500);
        const shrunk = await viewport(driver);
        check(shrunk.width >= 960 && shrunk.height >= 640, `the minimum 960x640 holds, got ${JSON.stringify(shrunk)}`);
        await saveScreenshot(driver, outDir, "window_minimum");
      } finally {
        await quitSession(driver);
      }
    });
  },

  // Ctrl+, (the menu's Settings… accelerator) sends "menu:open-settings" with the payload null.
  async menu_settings() {
    await withApp("menu", async ({ driverUrl, env }) => {
      const driver = await startSession(driverUrl, app);
      try {
        await openOwnPage(driver);
        await poll("the page's lists", async () => (await runtimeMode(driver)) === "ready");
        check(await driver.executeScript("return document.querySelector('main').classList.contains('library-shell');"), "the page starts in the library");
        const listening = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          window.__settingsEvents = [];
          window.__VANDRELS_IPC__.listen("menu:open-settings", (record) => window.__settingsEvents.push(record))
            .then(() => done(true), (e) => done(String(e)));`);
        check(listening === true, `listen answers, got ${listening}`);
        await pressKeys(env, "ctrl+comma");
        const events = await poll("the event", async () => {
          const got = await driver.executeScript("return window.__settingsEvents;");
          return got.length ? got : null;
        });
        check(events.length === 1, `one event, got ${JSON.stringify(events)}`);
        check(events[0].event === "menu:open-settings" && events[0].payload === null, `payload null, got ${JSON.stringify(events[0])}`);
        await poll("the page to open Settings", async () => driver.executeScript("return document.querySelector('main').classList.contains('settings-shell');"));
        await saveScreenshot(driver, outDir, "menu_settings");
      } finally {
        await quitSession(driver);
      }
    });
  },

  // Framework commands outside the permission list answer the ACL text; unknown application
  // commands answer "not found"; the listed ones work.
  async framework_acl() {
    await withApp("acl", async ({ driverUrl }) => {
      const driver = await startSession(driverUrl, app);
      try {
        await openOwnPage(driver);
        const table = [
          ["plugin:event|emit", { event: "menu:open-settings", payload: null }, false, "Command plugin:event|emit not allowed by ACL"],
          ["plugin:shell|open", { path: "/etc/passwd" }, false, "Command plugin:shell|open not allowed by ACL"],
          ["no_such_command", {}, false, "Command no_such_command not found"],
        ];
        for (const [command, args, ok, value] of table) {
          const answer = await invokeFromPage(driver, command, args);
          check(answer.ok === ok && answer.value === value, `${command}: expected ${value}, got ${JSON.stringify(answer)}`);
        }
        const listen = await invokeFromPage(driver, "plugin:event|listen", { event: "updater:check-result", target: { kind: "Any" }, handler: 7 });
        check(listen.ok && Number.isInteger(listen.value), `listen answers an event id, got ${JSON.stringify(listen)}`);
        const unlisten = await invokeFromPage(driver, "plugin:event|unlisten", { event: "updater:check-result", eventId: listen.value });
        check(unlisten.ok && unlisten.value === null, `unlisten answers null, got ${JSON.stringify(unlisten)}`);
        const badName = await invokeFromPage(driver, "plugin:event|listen", { event: "bad name", handler: 1 });
        check(!badName.ok, "an invalid event name is refused");
        const drag = await invokeFromPage(driver, "plugin:window|start_dragging");
        check(!drag.ok && /mouse button/.test(drag.value), `dragging without a pressed button is refused, got ${JSON.stringify(drag)}`);
        await saveScreenshot(driver, outDir, "framework_acl");
      } finally {
        await quitSession(driver);
      }
    });
  },

  // A page of another origin gets no bridge, and calling the message handler by hand is refused
  // for application and framework commands alike; our page cannot navigate away.
  async foreign_origin() {
    const server = createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title><p id='x'>another origin</p>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const foreign = `http://127.0.0.1:${server.address().port}/`;
    try {
      await withApp("foreign", async ({ driverUrl }) => {
        const driver = await startSession(driverUrl, app);
        try {
          await openOwnPage(driver);
          await driver.executeScript("location.href = 'https://example.invalid/elsewhere';");
          await sleep(1500);
          check((await driver.getCurrentUrl()) === OWN_PAGE, "navigation off our origin is refused");

          await driver.get(foreign);
          await poll("the foreign page", async () => (await driver.getTitle()) === "elsewhere");
          const bridge = await driver.executeScript("return typeof window.__VANDRELS_IPC__;");
          check(bridge === "undefined", "a foreign page gets no bridge");
          for (const command of ["auth_session_boundary", "plugin:event|listen", "plugin:dialog|open"]) {
            const reply = await driver.executeAsyncScript(
              `const done = arguments[arguments.length - 1];
               const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandrels;
               if (!channel) { done("no channel"); return; }
               channel.postMessage(JSON.stringify({ cmd: arguments[0], payload: { event: "x", handler: 1 } }))
                 .then((text) => done(JSON.parse(text)), (e) => done("rejected: " + e));`,
              command,
            );
            // WebKit offers the message handler to every page of the view, so the refusal must be ours.
            check(reply !== "no channel", "the message handler is reachable from the foreign page");
            check(reply.ok === false && reply.value === `Command ${command} not allowed by ACL`, `${command} from another origin: ${JSON.stringify(reply)}`);
          }
          await saveScreenshot(driver, outDir, "foreign_origin");
        } finally {
          await quitSession(driver);
        }
      });
    } finally {
      server.close();
    }
  },

  // The window's size and position come back after a quit (the menu's Ctrl+Q) and a new start.
  async geometry_survives_restart() {
    const home = makeHome("geometry");
    const stateFile = path.join(home.config, "app.vandrels.desktop", ".window-state.json");
    const wanted = { x: 140, y: 90, width: 1100, height: 780 };
    await withApp(
      "geometry",
      async ({ driverUrl, env }) => {
        const driver = await startSession(driverUrl, app);
        try {
          await openOwnPage(driver);
          await driver.manage().window().setRect(wanted);
          await poll("the new geometry", async () => {
            const r = await driver.manage().window().getRect();
            return r.width === wanted.width && r.height === wanted.height && r.x === wanted.x && r.y === wanted.y;
          });
          await saveScreenshot(driver, outDir, "geometry_before_quit");
          await pressKeys(env, "ctrl+q");
          const saved = await poll("the window state file", async () => {
            if (!existsSync(stateFile)) return null;
            const main = JSON.parse(readFileSync(stateFile, "utf8")).main;
            return main && main.width === wanted.width ? main : null;
          });
          check(saved.x === wanted.x && saved.y === wanted.y && saved.height === wanted.height, `saved ${JSON.stringify(saved)}`);
        } finally {
          await quitSession(driver);
        }
      },
      { home },
    );
    await withApp(
      "geometry",
      async ({ driverUrl }) => {
        const driver = await startSession(driverUrl, app);
        try {
          await openOwnPage(driver);
          const rect = await driver.manage().window().getRect();
          for (const key of ["x", "y", "width", "height"])
            check(rect[key] === wanted[key], `restored ${key}: wanted ${wanted[key]}, got ${JSON.stringify(rect)}`);
          await saveScreenshot(driver, outDir, "geometry_after_restart");
        } finally {
          await quitSession(driver);
        }
      },
      { home },
    );
  },

  // A runtime that cannot initialise ends the process with the error's text; no driver needed.
  async failing_runtime_initialisation() {
    const home = makeHome("failing");
    mkdirSync(path.join(home.data, "app.vandrels.desktop"), { recursive: true });
    writeFileSync(path.join(home.data, "app.vandrels.desktop", "workspace-store"), "not a folder");
    const xvfb = await startXvfb();
    try {
      const env = appEnv(xvfb.display, home);
      const child = spawn(app, [], { env, stdio: ["ignore", "pipe", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (d) => (stderr += d));
      const code = await Promise.race([
        new Promise((resolve) => child.on("exit", (c) => resolve(c))),
        sleep(TIMEOUT_MS).then(() => {
          child.kill("SIGKILL");
          return "timeout";
        }),
      ]);
      mkdirSync(outDir, { recursive: true });
      writeFileSync(path.join(outDir, "failing_runtime_initialisation.stderr.txt"), stderr);
      check(code !== 0 && code !== "timeout", `the process ends non-zero, got ${code}`);
      check(
        /failed to initialize app runtime: Internal\("create store root: [^"]+"\)/.test(stderr),
        `the error's debug form is printed, got ${stderr}`,
      );
    } finally {
      xvfb.stop();
    }
  },
};

async function main() {
  const test = cases[caseName];
  if (!app || !outDir || !test) {
    console.error(`usage: node shell.e2e.mjs --app PATH --out DIR --case {${Object.keys(cases).join(",")}}`);
    process.exit(2);
  }
  const started = Date.now();
  try {
    await test();
    console.log(`${caseName}: ok (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    console.log("1 passed, 0 failed");
    stopAll();
    removeHomes();
    process.exit(0);
  } catch (error) {
    console.error(`${caseName}: FAILED\n${error.stack ?? error}`);
    console.log("0 passed, 1 failed");
    stopAll();
    removeHomes();
    process.exit(1);
  }
}

await main();
