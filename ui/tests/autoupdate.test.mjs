import { test } from "node:test";
import assert from "node:assert/strict";
import { suite, module, settle } from "./harness.mjs";

const open = suite();

// "old" and "older" have another version installed, "cur" is current, "new" is not installed.
const MANIFEST = [module("old"), module("cur"), module("new"), module("older")];
const INSTALLED = { old: ["0.9.0"], cur: ["1.0.0"], older: ["1.1.0"] };

async function openList(bridge = {}) {
  const t = await open({ modules: MANIFEST, bridge: { token: "tok", installed: { ...INSTALLED }, ...bridge } });
  await t.until(() => document.querySelector(".module-list"));
  return t;
}

const installedIds = async (t) => (await t.calls("install_module")).map((c) => c.args.id);
const manifestLoads = (t) => t.requests.filter((r) => r.path.endsWith("/modules/manifest")).length;
const buttons = (t) => t.page.evaluate(() => [...document.querySelectorAll(".module-actions button")].map((b) => b.textContent));

test('after the verdict "none" outdated modules are replaced one at a time, then the list is drawn again', async () => {
  const t = await openList({ holdInstall: true });
  await settle(t.page);
  assert.deepEqual(await installedIds(t), [], "nothing before the verdict");

  await t.emit("update-none");
  await t.until(() => window.__heldCount("install_module") === 1);
  await settle(t.page);
  assert.deepEqual(await installedIds(t), ["old"], "a single install at a time");
  const card = await t.page.evaluate(() => ({
    button: document.querySelector("[data-id=old]").textContent,
    disabled: document.querySelector("[data-id=old]").disabled,
    progressShown: document.getElementById("prog-old").style.display !== "none",
    otherProgressShown: document.getElementById("prog-older").style.display !== "none",
  }));
  assert.deepEqual(card, { button: "업데이트", disabled: false, progressShown: true, otherProgressShown: false });

  await t.release("install_module");
  await t.until(() => window.__heldCount("install_module") === 1 && window.__calls.filter((c) => c.command === "install_module").length === 2);
  assert.deepEqual(await installedIds(t), ["old", "older"]);
  assert.equal(manifestLoads(t), 1, "no redraw until the pass is over");
  await t.release("install_module");
  await t.until(() => document.querySelector("[data-id=older]")?.textContent === "열기");
  assert.deepEqual(await buttons(t), ["열기", "열기", "설치", "열기"]);
  assert.equal(manifestLoads(t), 2);
  await t.close();
});

test("a verdict given while the sign-in screen is shown decides the first pass after sign-in", async () => {
  const t = await open({ modules: MANIFEST, bridge: { token: null, installed: { ...INSTALLED } } });
  await t.until(() => document.getElementById("loginBtn"));
  await t.emit("update-none");
  await t.page.fill("#email", "user@example.test");
  await t.page.fill("#password", "pw");
  await t.page.click("#loginBtn");
  await t.until(() => document.querySelector("[data-id=older]")?.textContent === "열기");
  assert.deepEqual(await installedIds(t), ["old", "older"]);
  await t.close();
});

test('after the verdict "updating" no automatic pass runs for the rest of the page\'s life', async () => {
  const t = await openList();
  await t.emit("update-start", { current: "0.1.25", version: "0.1.26" });
  await t.page.clock.runFor(10_000);
  await settle(t.page);
  assert.deepEqual(await installedIds(t), []);

  // A manual install draws the list again, which would start another pass.
  await t.page.evaluate(() => document.querySelector("[data-id=new]").click());
  await t.until(() => document.querySelector("[data-id=new]")?.textContent === "열기");
  await t.page.clock.runFor(10_000);
  await settle(t.page);
  assert.deepEqual(await installedIds(t), ["new"]);
  await t.close();
});

test("without a verdict the pass waits 4 s at every display, and a failed module is not retried", async () => {
  const t = await openList({ installErrors: { old: "download_status_503" } });
  await t.page.clock.runFor(3999);
  await settle(t.page);
  assert.deepEqual(await installedIds(t), [], "still waiting just before 4 s");
  await t.page.clock.runFor(1);
  await t.until(() => document.querySelector("[data-id=older]")?.textContent === "열기");
  assert.equal(manifestLoads(t), 2);
  assert.deepEqual(await installedIds(t), ["old", "older"]);
  assert.equal(await t.text("[data-id=old]"), "업데이트", "the failed module still offers its update");
  assert.equal(await t.text("#log-old"), "", "an automatic failure is not shown on the card");

  // The redraw after the success waits again; the failed module is left out this time.
  await t.page.clock.runFor(4000);
  await settle(t.page);
  assert.deepEqual(await installedIds(t), ["old", "older"]);

  await t.page.click("[data-id=old]");
  await t.until(() => document.getElementById("log-old").textContent !== "");
  assert.equal(await t.text("#log-old"), "설치 실패: download_status_503");
  assert.deepEqual(await installedIds(t), ["old", "older", "old"]);
  await t.close();
});
