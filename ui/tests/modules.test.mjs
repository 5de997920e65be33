import { test } from "node:test";
import assert from "node:assert/strict";
import { suite, module, settle, DEFAULT_API } from "./harness.mjs";

const open = suite();

const RED = "rgb(239, 68, 68)";

async function openList(options) {
  const t = await open({ ...options, bridge: { token: "tok", ...options.bridge } });
  await t.until(() => document.querySelector(".module-list") || document.getElementById("main").textContent.startsWith("준비"));
  return t;
}

function cards(t) {
  return t.page.evaluate(() =>
    [...document.querySelectorAll(".module-card")].map((card) => {
      const button = card.querySelector(".module-actions button");
      return {
        heading: card.querySelector("h3").textContent,
        ver: card.querySelector(".ver").textContent,
        badge: card.querySelector("h3 span:not(.ver)")?.textContent ?? null,
        description: card.querySelector("p").textContent,
        button: button.textContent,
        data: { ...button.dataset },
        progressShown: getComputedStyle(card.querySelector(".progress")).display !== "none",
        logHeight: card.querySelector(".log").getBoundingClientRect().height,
      };
    }),
  );
}

test("each card shows the module's state, size and button data", async () => {
  const manifest = [
    module("cur", { sizeBytes: 3145728 }),
    module("both", { sizeBytes: 0 }),
    module("newer", { sizeBytes: undefined }),
    module("fresh", { name: '<img src=x id="injected">', description: "<b>bold</b>" }),
    module("broken"),
  ];
  const installed = { cur: ["1.0.0"], both: ["0.9.0", "1.0.0"], newer: ["1.1.0"], broken: "rm: permission denied" };
  const t = await openList({ modules: manifest, bridge: { installed } });
  const install = (id) => ({ action: "install", id, ver: "1.0.0", url: `${DEFAULT_API}/dl/${id}.zip`, sha: `sha-${id}` });
  const run = (id) => ({ action: "run", id, ver: "1.0.0" });
  const common = { progressShown: false, logHeight: 0 };
  assert.deepEqual(await cards(t), [
    { ...common, heading: "Module curv1.0.0 · 3.0 MB", ver: "v1.0.0 · 3.0 MB", badge: null, description: "About cur", button: "열기", data: run("cur") },
    { ...common, heading: "Module bothv1.0.0 · ? MB", ver: "v1.0.0 · ? MB", badge: null, description: "About both", button: "열기", data: run("both") },
    {
      ...common,
      heading: "Module newerv1.0.0 · ? MB ● 업데이트 있음",
      ver: "v1.0.0 · ? MB",
      badge: "● 업데이트 있음",
      description: "About newer",
      button: "업데이트",
      data: install("newer"),
    },
    {
      ...common,
      heading: '<img src=x id="injected">v1.0.0 · 1.0 MB',
      ver: "v1.0.0 · 1.0 MB",
      badge: null,
      description: "<b>bold</b>",
      button: "설치",
      data: install("fresh"),
    },
    { ...common, heading: "Module brokenv1.0.0 · 1.0 MB", ver: "v1.0.0 · 1.0 MB", badge: null, description: "About broken", button: "설치", data: install("broken") },
  ]);
  assert.equal(await t.page.locator("#injected, b").count(), 0, "manifest values are text, not markup");
  assert.equal(await t.page.evaluate(() => getComputedStyle(document.querySelector(".badge")).color), "rgb(34, 197, 94)");
  await t.close();
});

const manifestCases = [
  { name: "an error status that still lists modules", reply: { status: 503, json: { modules: [module("a")] } }, cards: 1 },
  { name: "an answer without a modules array", reply: { json: { items: [] } }, cards: 0 },
  { name: "an answer that is not JSON", reply: { body: "<html>" }, cards: 0 },
  { name: "a network failure", reply: "abort", cards: 0 },
];

for (const c of manifestCases) {
  test(`a manifest with ${c.name} shows ${c.cards ? "its modules" : "the empty state"}`, async () => {
    const t = await openList({ service: (r) => (r.path === "/api/v1/modules/manifest" ? c.reply : undefined) });
    assert.equal((await cards(t)).length, c.cards);
    if (!c.cards) assert.equal(await t.text("main"), "준비 중입니다. 잠시 후 다시 확인해주세요.");
    await t.close();
  });
}

test("a manifest answer of 401 without modules forgets the token and asks for sign-in", async () => {
  const t = await open({
    bridge: { token: "revoked" },
    service: (r) => (r.path === "/api/v1/modules/manifest" ? { status: 401, json: { error: "token revoked" } } : undefined),
  });
  await t.until(() => document.getElementById("loginBtn"));
  assert.equal((await t.calls("clear_token")).length, 1);
  await t.page.fill("#email", "user@example.test");
  await t.page.fill("#password", "pw");
  await t.page.click("#loginBtn");
  await t.until(() => (window.__calls ?? []).some((c) => c.command === "save_token"));
  await t.close();
});

test("install moves the bar with progress events, then redraws the list with 열기", async () => {
  const t = await openList({ modules: [module("a"), module("b")], bridge: { holdInstall: true } });
  await t.page.click("[data-id=a]");
  const state = () =>
    t.page.evaluate(() => {
      const button = document.querySelector("[data-id=a]");
      return {
        button: button.textContent,
        disabled: button.disabled,
        progressShown: document.getElementById("prog-a").style.display !== "none",
        width: document.querySelector("#prog-a .progress-bar").style.width,
      };
    });
  assert.deepEqual(await state(), { button: "다운로드…", disabled: true, progressShown: true, width: "0%" });
  assert.deepEqual((await t.calls("install_module")).map((c) => c.args), [
    { id: "a", version: "1.0.0", downloadUrl: `${DEFAULT_API}/dl/a.zip`, token: "tok", expectedSha256: "sha-a" },
  ]);

  const widths = [];
  for (const [received, total] of [[25, 100], [40, 0], [150, 100]]) {
    await t.emit("install-progress", { received, total, id: "a" });
    widths.push((await state()).width);
  }
  assert.deepEqual(widths, ["25%", "25%", "100%"], "total 0 leaves the bar; overshoot caps at 100 %");
  assert.equal(await t.page.evaluate(() => document.querySelector("#prog-b .progress-bar").style.width), "0%");

  await t.release("install_module");
  await t.until(() => document.querySelector("[data-id=a]").textContent === "열기");
  assert.equal(t.requests.filter((r) => r.path === "/api/v1/modules/manifest").length, 2);
  await t.close();
});

test("a failed install shows the error in red and offers 재시도, which installs again", async () => {
  const t = await openList({ modules: [module("a")], bridge: { installErrors: { a: "sha_mismatch:expected=1:got=2" } } });
  await t.page.click("[data-id=a]");
  await t.until(() => document.getElementById("log-a").textContent !== "");
  const card = await t.page.evaluate(() => ({
    log: document.getElementById("log-a").textContent,
    color: getComputedStyle(document.getElementById("log-a")).color,
    button: document.querySelector("[data-id=a]").textContent,
    disabled: document.querySelector("[data-id=a]").disabled,
    progressShown: document.getElementById("prog-a").style.display !== "none",
  }));
  assert.deepEqual(card, {
    log: "설치 실패: sha_mismatch:expected=1:got=2",
    color: RED,
    button: "재시도",
    disabled: false,
    progressShown: true,
  });
  await t.page.click("[data-id=a]");
  await t.until(() => document.querySelector("[data-id=a]").textContent === "재시도");
  assert.equal((await t.calls("install_module")).length, 2);
  await t.close();
});

test("열기 starts the worker without waiting for it and opens the dashboard", async () => {
  const t = await openList({ modules: [module("a")], bridge: { installed: { a: ["1.0.0"] }, holdRun: true } });
  await t.page.evaluate(() => document.getElementById("log-a").append("old output"));
  await t.page.click("[data-id=a]");
  await t.until(() => window.__calls.some((c) => c.command === "open_dashboard"));
  await t.until(() => !document.querySelector("[data-id=a]").disabled);
  assert.equal(await t.held("run_module"), 1, "the worker's start is still pending");
  assert.equal(await t.text("[data-id=a]"), "열기");
  assert.equal(await t.text("#log-a"), "");
  const calls = (await t.calls()).filter((c) => ["run_module", "open_dashboard"].includes(c.command));
  assert.deepEqual(calls, [
    { command: "run_module", args: { id: "a", version: "1.0.0", envVars: { LUMADECK_API_URL: DEFAULT_API, LUMADECK_TOKEN: "tok" } } },
    { command: "open_dashboard", args: { url: "https://inkrider.kavelo.app", token: "tok" } },
  ]);
  await t.close();
});

const openFailures = [
  { name: "the dashboard", bridge: { dashboardError: "window: no display" }, log: "열기 실패: window: no display", color: RED },
  { name: "the worker", bridge: { runError: "entrypoint_missing" }, log: "" },
];

for (const c of openFailures) {
  test(`열기 with ${c.name} failing shows ${c.log ? "the error on the card" : "nothing"}`, async () => {
    const t = await openList({ modules: [module("a")], bridge: { installed: { a: ["1.0.0"] }, ...c.bridge } });
    await t.page.click("[data-id=a]");
    await t.until(() => window.__calls.some((x) => x.command === "open_dashboard"));
    await t.until(() => !document.querySelector("[data-id=a]").disabled);
    await settle(t.page);
    assert.equal(await t.text("[data-id=a]"), "열기");
    assert.equal(await t.text("#log-a"), c.log);
    if (c.color) assert.equal(await t.page.evaluate(() => getComputedStyle(document.getElementById("log-a")).color), c.color);
    await t.close();
  });
}

// The addresses are read afresh at every use, so one list serves every case.
const dashboardCases = [
  { name: "the default service", storage: {}, url: "https://inkrider.kavelo.app" },
  { name: "the default service stored", storage: { "lumadeck.apiUrl": "https://kavelo.app" }, url: "https://inkrider.kavelo.app" },
  { name: "a custom host with port, path and query", storage: { "lumadeck.apiUrl": "https://mods.example.test:8443/base?x=1" }, url: "https://mods.example.test" },
  { name: "a loopback service", storage: { "lumadeck.apiUrl": "http://localhost:8787" }, url: "http://localhost" },
  { name: "an unparsable service address", storage: { "lumadeck.apiUrl": "not a url" }, url: "https://inkrider.kavelo.app" },
  { name: "a stored dashboard address", storage: { "lumadeck.dashboardUrl": "https://dash.example.test:9/x" }, url: "https://dash.example.test:9/x" },
];

test("열기 opens the dashboard at the address the service address implies", async (tc) => {
  const t = await openList({ modules: [module("a")], bridge: { installed: { a: ["1.0.0"] } } });
  for (const c of dashboardCases) {
    await tc.test(c.name, async () => {
      await t.page.evaluate((entries) => {
        localStorage.clear();
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, c.storage);
      await t.forget();
      await t.page.click("[data-id=a]");
      await t.until(() => window.__calls.some((x) => x.command === "open_dashboard"));
      await t.until(() => !document.querySelector("[data-id=a]").disabled);
      assert.equal((await t.calls("open_dashboard"))[0].args.url, c.url);
      const apiUrl = c.storage["lumadeck.apiUrl"] ?? DEFAULT_API;
      assert.equal((await t.calls("run_module"))[0].args.envVars.LUMADECK_API_URL, apiUrl);
    });
  }
  await t.close();
});
