// The page outside the desktop shell: the built page served over HTTP and opened in Chromium
// (driven through chromedriver), where it has no bridge and shows its preview data.
//
//   node preview.e2e.mjs --dist DIR --out DIR
//
// Prints "1 passed, 0 failed" or "0 passed, 1 failed" and exits accordingly.

import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";

import { TIMEOUT_MS, check, poll, requireFromWeb, saveScreenshot, webdriver } from "./harness.mjs";

const chrome = requireFromWeb("selenium-webdriver/chrome");

const { By } = webdriver;

function argValue(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const dist = argValue("--dist");
const outDir = argValue("--out");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

// Serves dist/ the way the shell does: a path that names no file gets the entry document.
function serve(root) {
  const server = createServer(async (req, res) => {
    const wanted = path.normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = path.join(root, wanted);
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = path.join(root, "index.html");
      body = await readFile(file);
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function main() {
  if (!dist || !outDir) {
    console.error("usage: node preview.e2e.mjs --dist DIR --out DIR");
    process.exit(2);
  }
  const server = await serve(dist);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const options = new chrome.Options()
    .setChromeBinaryPath("/usr/bin/chromium")
    .addArguments("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--window-size=1200,800", "--no-first-run");
  const service = new chrome.ServiceBuilder("/usr/bin/chromedriver");
  let driver;
  try {
    driver = await new webdriver.Builder().forBrowser("chrome").setChromeOptions(options).setChromeService(service).build();
    await driver.manage().setTimeouts({ script: TIMEOUT_MS, pageLoad: TIMEOUT_MS });
    await driver.get(url);
    const names = await poll("the sample workspaces", async () => {
      const items = await driver.findElements(By.css(".workspace-row strong"));
      const texts = await Promise.all(items.map((li) => li.getText()));
      return texts.length ? texts : null;
    });
    check(JSON.stringify(names) === JSON.stringify(["Sample workspace", "Onboarding notes", "Quarterly review"]), `the sample workspaces, got ${JSON.stringify(names)}`);
    const outside = await driver.executeScript("return { bridge: typeof window.__VANDRELS_IPC__, mode: document.querySelector('main').dataset.runtimeMode };");
    check(outside.bridge === "undefined" && outside.mode === "preview", `the page knows it runs outside the shell, got ${JSON.stringify(outside)}`);
    const pill = await driver.findElement(By.css(".runtime-pill")).getText();
    check(pill === "Preview data", `the runtime pill says preview, got ${pill}`);
    const notice = await driver.findElement(By.css(".notice strong")).getText();
    const detail = await driver.findElement(By.css(".notice .notice-detail")).getText();
    check(
      notice === "Preview data" && detail === "Local runtime is not available in this preview: not running inside the desktop shell",
      `the preview notice names the failure, got ${notice} / ${detail}`,
    );
    const browser = (await driver.getCapabilities()).getBrowserName();
    check(browser === "chrome", `the second browser is Chromium, got ${browser}`);
    await saveScreenshot(driver, outDir, "preview_in_chromium");
    console.log("preview_in_chromium: ok");
    console.log("1 passed, 0 failed");
  } catch (error) {
    console.error(`preview_in_chromium: FAILED\n${error.stack ?? error}`);
    console.log("0 passed, 1 failed");
    process.exitCode = 1;
  } finally {
    if (driver) await driver.quit().catch(() => {});
    server.close();
  }
}

await main();
