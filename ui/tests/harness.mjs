// Test harness for the launcher page: serves ui/ on loopback under the launcher's content policy,
// drives Debian's Chromium through playwright-core, gives the page a recording fake of the host
// bridge, and answers the page's service requests through route interception (nothing leaves
// the machine: every request that is not for the page's own server is answered or aborted here).
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { join, extname, dirname, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { before, after } from "node:test";
import { chromium } from "playwright-core";

const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), "..");
const DEFAULT_API_LINE = 'const DEFAULT_API_URL = "https://kavelo.app";';
export const DEFAULT_API = "https://kavelo.app";

const MEDIA_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// The launcher's own policy (ui/content-policy.txt, which the build writes into the program):
// one directive per line, "#" comments, {script-hash} standing for the hash source of app.js.
async function contentPolicy(scriptHash) {
  const text = await readFile(join(UI_DIR, "content-policy.txt"), "utf8");
  const directives = text.split("\n").filter((line) => line !== "" && !line.startsWith("#"));
  return directives.join("; ").replace("{script-hash}", `'${scriptHash}'`);
}

// Serves ui/ the way the launcher does: the page document carries a policy whose script-src
// allows only the page's own files and the hash of app.js. `defaultApiUrl` substitutes the
// default service address the way a development build does.
export async function startUi({ defaultApiUrl } = {}) {
  let appJs = await readFile(join(UI_DIR, "app.js"), "utf8");
  if (!appJs.includes(DEFAULT_API_LINE)) throw new Error("app.js lost its default address line");
  if (defaultApiUrl) appJs = appJs.replace(DEFAULT_API_LINE, `const DEFAULT_API_URL = ${JSON.stringify(defaultApiUrl)};`);
  const scriptHash = "sha256-" + createHash("sha256").update(appJs).digest("base64");
  const policy = await contentPolicy(scriptHash);

  const server = createServer(async (req, res) => {
    const path = normalize(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    try {
      const body = path === "app.js" ? Buffer.from(appJs) : await readFile(join(UI_DIR, path));
      const headers = { "Content-Type": MEDIA_TYPES[extname(path)] ?? "application/octet-stream" };
      if (extname(path) === ".html") headers["Content-Security-Policy"] = policy;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Playwright starts Chromium on a fresh temporary profile; each page then gets a context of its
// own, so local storage never leaks from one test into the next.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// The host bridge as the launcher injects it, recording every call. `config` decides answers:
//   token: load_token's answer; loadTokenError, saveTokenError, versionError: rejections;
//   installed: {id: [versions]} for installed_versions (an id mapped to a string rejects);
//   installErrors: {id: text}; holdInstall: install_module waits for __release("install_module");
//   holdRun / runError, dashboardError: run_module and open_dashboard outcomes.
function fakeBridge(config) {
  const calls = [];
  const listeners = {};
  const held = {};
  window.__calls = calls;
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));

  const hold = (command) =>
    new Promise((resolve, reject) => (held[command] ??= []).push({ resolve, reject }));
  window.__release = (command, error) => {
    const next = (held[command] ?? []).shift();
    if (!next) return false;
    if (error) next.reject(error);
    else next.resolve(null);
    return true;
  };
  window.__heldCount = (command) => (held[command] ?? []).length;
  window.__emit = (event, payload) => {
    for (const handler of listeners[event] ?? []) handler({ event, payload });
  };

  const answer = {
    load_token: () => (config.loadTokenError ? Promise.reject(config.loadTokenError) : config.token ?? null),
    save_token: () => (config.saveTokenError ? Promise.reject(config.saveTokenError) : null),
    clear_token: () => null,
    installed_versions: ({ id }) => {
      const versions = (config.installed ?? {})[id] ?? [];
      return typeof versions === "string" ? Promise.reject(versions) : versions;
    },
    install_module: async ({ id, version }) => {
      if (config.holdInstall) {
        const outcome = hold("install_module");
        await outcome;
      }
      const error = (config.installErrors ?? {})[id];
      if (error) throw error;
      (config.installed ??= {})[id] = [version];
      return null;
    },
    run_module: () => (config.holdRun ? hold("run_module") : config.runError ? Promise.reject(config.runError) : 4242),
    open_dashboard: () => (config.dashboardError ? Promise.reject(config.dashboardError) : null),
  };

  window.kavelo = {
    invoke(command, args) {
      calls.push({ command, args: structuredClone(args) });
      const handler = answer[command];
      if (!handler) return Promise.reject(`Command ${command} not found`);
      return Promise.resolve().then(() => handler(args ?? {}));
    },
    // A subscription is in place only some time after the call, as over the real bridge.
    async listen(event, handler) {
      calls.push({ command: "listen", event });
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(0);
      });
      (listeners[event] ??= []).push(handler);
      calls.push({ command: "listening", event });
      return () => {};
    },
    version() {
      calls.push({ command: "version" });
      return config.versionError ? Promise.reject(config.versionError) : Promise.resolve(config.version ?? "0.1.25");
    },
  };
}

export function module(id, extra = {}) {
  return {
    id,
    name: `Module ${id}`,
    version: "1.0.0",
    description: `About ${id}`,
    downloadUrl: `${DEFAULT_API}/dl/${id}.zip`,
    sha256: `sha-${id}`,
    sizeBytes: 1048576,
    ...extra,
  };
}

// The fake service. `service(request)` may answer {status, json | body, headers}, "abort", or
// nothing for the default answers: a token for sign-in and sign-up, `modules` for the manifest.
function serviceRoute(requests, { modules = [], service }) {
  return async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const record = {
      method: request.method(),
      url: request.url(),
      path: url.pathname,
      headers: await request.allHeaders(),
      body: request.postData(),
    };
    requests.push(record);
    let reply = service ? await service(record) : undefined;
    if (reply === undefined) {
      if (/\/api\/v1\/agent\/(login|signup)$/.test(url.pathname)) reply = { json: { token: "tok-1" } };
      else if (url.pathname.endsWith("/api/v1/modules/manifest")) reply = { json: { modules } };
      else reply = "abort";
    }
    if (reply === "abort") return route.abort("failed");
    await route.fulfill({
      status: reply.status ?? 200,
      headers: { "Access-Control-Allow-Origin": "*", ...(reply.headers ?? {}) },
      contentType: reply.json !== undefined ? "application/json" : "text/plain",
      body: reply.json !== undefined ? JSON.stringify(reply.json) : reply.body ?? "",
    });
  };
}

const CLOCK_START = Date.UTC(2025, 0, 1);

// Opens the page with a fake bridge and service. The page's clock is installed and paused, so
// the 4-second wait of the automatic update passes only when a test moves the clock on.
export async function openPage(browser, ui, { bridge = {}, modules, service, storage, blockScript } = {}) {
  const context = await browser.newContext({ viewport: { width: 1040, height: 720 } });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.clock.install({ time: CLOCK_START });
  await page.clock.pauseAt(CLOCK_START + 1000);
  await page.addInitScript(fakeBridge, bridge);
  if (storage) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }
  await page.route((url) => url.origin !== ui.origin, serviceRoute(requests, { modules, service }));
  if (blockScript) await page.route(`${ui.origin}/app.js`, (route) => route.abort("blockedbyclient"));
  await page.goto(`${ui.origin}/index.html`);

  return {
    page,
    requests,
    errors,
    calls: (command) => page.evaluate((c) => window.__calls.filter((x) => !c || x.command === c), command),
    emit: (event, payload = null) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]),
    release: (command, error) => page.evaluate(([c, e]) => window.__release(c, e), [command, error]),
    held: (command) => page.evaluate((c) => window.__heldCount(c), command),
    text: (selector) => page.locator(selector).first().textContent(),
    // Forgets recorded calls and requests, for cases that share one page.
    forget: async () => {
      requests.length = 0;
      await page.evaluate(() => (window.__calls.length = 0));
    },
    until: (fn, arg) => until(page, fn, arg),
    // Fails the test when the page broke its content policy or threw.
    close: async () => {
      const violations = await page.evaluate(() => window.__violations).catch(() => []);
      await context.close();
      if (violations.length) throw new Error("content policy violations: " + violations.join(", "));
      if (errors.length) throw new Error("page errors: " + errors.join(" | "));
    },
  };
}

// Polls from node (the page's own timers are under the fake clock).
export async function until(page, fn, arg, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + fn.toString());
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

// Lets pending page work (promises, fetches, events) settle, for checks that something did NOT happen.
// Lets the page draw the log lines it has been given. Its clock is paused (see open), and frames
// and timers run on that clock, so the clock moves on by the log box's drawing interval (100 ms)
// and a frame on either side of it.
export function nextLogDrawing(page) {
  return page.clock.runFor(100 + 2 * 16);
}

export async function settle(page) {
  for (let i = 0; i < 4; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 40));
    await page.evaluate(() => 0);
  }
}

// One Chromium and one page server per test file.
export function suite(options) {
  const shared = {};
  before(async () => {
    shared.ui = await startUi(options);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.ui?.close();
  });
  return (opts) => openPage(shared.browser, shared.ui, opts);
}
