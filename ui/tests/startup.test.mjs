import { test } from "node:test";
import assert from "node:assert/strict";
import { suite, module } from "./harness.mjs";

const open = suite();

const EVENTS = [
  "install-progress",
  "update-start",
  "update-countdown",
  "update-progress",
  "update-error",
  "update-none",
  "module-log",
];

test("before the script runs: both logos, 로딩..., an empty version line and no overlay", async () => {
  const t = await open({ blockScript: true });
  const shell = await t.page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      lang: document.documentElement.lang,
      title: document.title,
      images: [...document.images].map((i) => [i.getAttribute("src"), i.alt, i.naturalWidth, i.naturalHeight]),
      main: document.getElementById("main").textContent.trim(),
      version: document.getElementById("appVer").textContent,
      overlay: style("#updateOverlay").display,
      progress: style("#updProgress").display,
      fill: document.getElementById("updFill").className,
      digit: document.getElementById("updNum").textContent,
      zoom: ["header", "main", "footer", "#updateOverlay"].map((s) => style(s).zoom),
      headerLogoHeight: Math.round(document.querySelector(".brand-logo").getBoundingClientRect().height * 10) / 10,
    };
  });
  assert.deepEqual(shell, {
    lang: "ko",
    title: "카벨로",
    images: [
      ["./kavelo-lockup-white.svg", "카벨로", 624, 260],
      ["./kavelo-full.png", "카벨로", 296, 115],
      ["./kavelo-lockup-white.svg", "카벨로", 624, 260],
    ],
    main: "로딩...",
    version: "",
    overlay: "none",
    progress: "none",
    fill: "upd-fill indeterminate",
    digit: "5",
    zoom: ["1.2", "1.2", "1.2", "1"],
    headerLogoHeight: 28.8, // 24 px enlarged by 1.2
  });
  await t.close();
});

test("start-up subscribes to every event, one after another, before it asks for the version and the token", async () => {
  const t = await open({ bridge: { token: null } });
  await t.until(() => document.getElementById("loginBtn"));
  const order = (await t.calls()).map((c) => (c.event ? `${c.command} ${c.event}` : c.command));
  assert.deepEqual(order, [...EVENTS.flatMap((e) => [`listen ${e}`, `listening ${e}`]), "version", "load_token"]);
  assert.equal(await t.text("#appVer"), "v0.1.25");
  await t.close();
});

const startCases = [
  { name: "no stored token", bridge: { token: null }, screen: "login", version: "v0.1.25" },
  { name: "an empty stored token", bridge: { token: "" }, screen: "login", version: "v0.1.25" },
  { name: "load_token failing", bridge: { loadTokenError: "secret service: locked" }, screen: "login", version: "v0.1.25" },
  { name: "the version failing", bridge: { token: null, versionError: "no version" }, screen: "login", version: "" },
  { name: "a stored token", bridge: { token: "stored-tok" }, screen: "list", version: "v0.1.25" },
];

for (const c of startCases) {
  test(`start-up with ${c.name} opens the ${c.screen === "login" ? "sign-in screen" : "module list"}`, async () => {
    const t = await open({ bridge: c.bridge, modules: [module("a")] });
    await t.until(() => document.querySelector("#loginBtn, .module-card"));
    assert.equal(await t.page.locator("#loginBtn").count(), c.screen === "login" ? 1 : 0);
    assert.equal(await t.text("#appVer"), c.version);
    const manifests = t.requests.filter((r) => r.path === "/api/v1/modules/manifest");
    if (c.screen === "list") {
      assert.equal(manifests.length, 1);
      assert.equal(manifests[0].headers.authorization, "Bearer stored-tok");
    } else {
      assert.equal(manifests.length, 0);
    }
    await t.close();
  });
}
