// The page's side of the one-way message channel (the Windows shell's page bridge), run in the
// page tests' Chromium, the engine WebView2 is built on. The scripts are the shell's own, as
// written by message_channel_browser_test.cpp into the JSON file named by the first argument;
// window.chrome.webview is a stand-in that carries posts to this script, which answers as the host
// does (replies posted as objects, event batches as strings). Like WebView2, the browser runs
// every document-creation script in every frame. Prints nothing and ends with 0 when all holds.
//
//   node message_channel_browser.mjs SCRIPTS.json SOURCE_DIR
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [scriptsFile, sourceDir] = process.argv.slice(2);
const scripts = JSON.parse(await readFile(scriptsFile, "utf8"));
const { launchBrowser } = await import(pathToFileURL(join(sourceDir, "ui/tests/harness.mjs")));

// The page and a frame of the same origin inside it.
const server = createServer((request, response) => {
  const body = request.url.startsWith("/frame")
    ? "<!doctype html><p>frame</p>"
    : `<!doctype html><a id="out" href="https://example.com/docs" target="_blank">docs</a>
       <a id="here" href="https://example.com/same">same</a>
       <iframe id="frame" src="/frame.html"></iframe>`;
  response.writeHead(200, { "Content-Type": "text/html" }).end(body);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  // What the page posted, as the host reads it (JSON), in order.
  const posts = [];
  await page.exposeBinding("__toHost", (_, json) => posts.push(JSON.parse(json)));
  // The webview's channel object exists before any script of the page's.
  await page.addInitScript(() => {
    const listeners = [];
    window.chrome = {
      webview: {
        postMessage: (data) => window.__toHost(JSON.stringify(data)),
        addEventListener: (type, listener) => type === "message" && listeners.push(listener),
      },
    };
    window.__fromHost = (data) => listeners.forEach((listener) => listener({ data }));
  });
  for (const script of [scripts.channel, scripts.bridge, scripts.link]) {
    await page.addInitScript({ content: script });
  }
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.getElementById("frame").contentWindow.document.body);

  const waitFor = async (ready) => {
    for (let i = 0; i < 500 && !ready(); i++) await new Promise((r) => setTimeout(r, 10));
    assert.ok(ready(), "the page did not post in time");
  };
  const posted = (what) => posts.filter((post) => what in post);
  const hostReplies = (call, text) => page.evaluate(([call, text]) => window.__fromHost({ reply: call, text }), [call, text]);

  // A call reaches the host as {call, text}, and the reply posted back settles it; replies may
  // come in any order, and one for no call is ignored.
  const calls = page.evaluate(() =>
    Promise.all([
      window.kavelo.invoke("load_token"),
      window.kavelo.invoke("install_module", { id: "m" }).then(() => "resolved", (error) => error),
    ]));
  await waitFor(() => posted("call").length === 2);
  const [first, second] = posted("call");
  const firstCall = JSON.parse(first.text);
  const secondCall = JSON.parse(second.text);
  assert.equal(firstCall.cmd, "load_token");
  assert.deepEqual(secondCall.args, { id: "m" });
  await hostReplies(9999, JSON.stringify({ id: 77, ok: "nobody's" }));
  await hostReplies(second.call, JSON.stringify({ id: secondCall.id, error: "mkdir: denied" }));
  await hostReplies(first.call, JSON.stringify({ id: firstCall.id, ok: "tok" }));
  assert.deepEqual(await calls, ["tok", "mkdir: denied"]);

  // A batch of events (a string) reaches the listeners in order; the page tells how long it took.
  const listened = page.evaluate(async () => {
    window.__seen = [];
    await window.kavelo.listen("module-log", (event) => window.__seen.push(event.payload.line));
  });
  await waitFor(() => posted("call").length === 3);
  const listen = posted("call")[2];
  assert.equal(JSON.parse(listen.text).cmd, "event.listen");
  await hostReplies(listen.call, JSON.stringify({ id: JSON.parse(listen.text).id, ok: null }));
  await listened;
  await page.evaluate(() => window.__fromHost(JSON.stringify([
    { event: "module-log", payload: { line: "a" } },
    { event: "update-none", payload: null },
    { event: "module-log", payload: { line: "b" } },
  ])));
  await waitFor(() => posted("delivered").length === 1);
  assert.deepEqual(await page.evaluate(() => window.__seen), ["a", "b"]);
  assert.equal(typeof posted("delivered")[0].delivered, "number");
  assert.ok(posted("delivered")[0].delivered >= 0);

  // Page code that swaps the channel object afterwards does not take the bridge's messages.
  await page.evaluate(() => {
    window.__stolen = [];
    window.chrome.webview.postMessage = (data) => window.__stolen.push(data);
    window.kavelo.invoke("clear_token");
  });
  await waitFor(() => posted("call").length === 4);
  assert.deepEqual(await page.evaluate(() => window.__stolen), []);

  // A click on a link to another window asks for the default handler; the page stays.
  await page.click("#out");
  await waitFor(() => posted("open").length === 1);
  assert.equal(posted("open")[0].open, "https://example.com/docs");
  assert.equal(page.url(), `${origin}/index.html`);

  // The frame got none of it: the scripts run in the top-level document only.
  const frame = page.frames().find((f) => f.url().endsWith("/frame.html"));
  assert.deepEqual(
    await frame.evaluate(() => [typeof window.kavelo, typeof window.__kaveloChannel]),
    ["undefined", "undefined"]);
  await page.close();
} finally {
  await browser.close();
  server.close();
}
