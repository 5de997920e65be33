import { test } from "node:test";
import assert from "node:assert/strict";
import { suite, module, settle, nextLogDrawing } from "./harness.mjs";

const open = suite();

function overlay(t) {
  return t.page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const shown = (id) => getComputedStyle(byId(id)).display !== "none";
    const box = byId("updateOverlay").getBoundingClientRect();
    return {
      overlay: getComputedStyle(byId("updateOverlay")).display,
      covers: box.x === 0 && box.y === 0 && box.width === innerWidth && box.height === innerHeight,
      title: byId("updTitle").textContent,
      ver: byId("updVer").textContent,
      count: shown("updCount") ? byId("updNum").textContent : null,
      progress: shown("updProgress"),
      fill: byId("updFill").classList.contains("indeterminate") ? "sliding" : byId("updFill").style.width,
      pct: byId("updPct").textContent,
      hint: byId("updHint").textContent,
    };
  });
}

const HIDDEN = {
  overlay: "none",
  covers: false,
  title: "업데이트가 있습니다",
  ver: "",
  count: "5",
  progress: false,
  fill: "sliding",
  pct: "",
  hint: "클릭하지 않아도 자동으로 진행됩니다.",
};
const ANNOUNCED = {
  ...HIDDEN,
  overlay: "flex",
  covers: true,
  title: "다음 버전으로 업데이트",
  ver: "v0.1.25 → v0.1.26",
};
const INSTALLING = { ...ANNOUNCED, title: "업데이트 중", count: null, progress: true, hint: "잠시만요. 끝나면 자동으로 다시 켜집니다." };

// The host's order: start twice, the countdown, download progress, and possibly a failure.
const overlaySteps = [
  ["update-start", { current: "0.1.25", version: "0.1.26" }, ANNOUNCED],
  ["update-start", { current: "0.1.25", version: "0.1.26" }, ANNOUNCED],
  ["update-countdown", { n: 3 }, { ...ANNOUNCED, count: "3" }],
  ["update-progress", { downloaded: 10, total: 0 }, INSTALLING],
  ["update-progress", { downloaded: 1, total: 3 }, { ...INSTALLING, fill: "33.3333%", pct: "33%" }],
  ["update-progress", { downloaded: 2, total: 3 }, { ...INSTALLING, fill: "66.6667%", pct: "67%" }],
  ["update-progress", { downloaded: 5, total: 3 }, { ...INSTALLING, fill: "100%", pct: "100%" }],
  ["update-error", null, { ...INSTALLING, fill: "100%", pct: "100%", title: "업데이트 실패", hint: "잠시 후 런처를 다시 켜주세요." }],
];

test("the update overlay follows the host's events and covers the whole window", async () => {
  const t = await open({ bridge: { token: null } });
  await t.until(() => document.getElementById("loginBtn"));
  assert.deepEqual(await overlay(t), HIDDEN);
  for (const [event, payload, expected] of overlaySteps) {
    await t.emit(event, payload);
    assert.deepEqual(await overlay(t), expected, `after ${event} ${JSON.stringify(payload)}`);
  }
  await t.page.setViewportSize({ width: 760, height: 520 });
  assert.equal((await overlay(t)).covers, true, "also at the smallest window size");
  await t.close();
});

test("download progress alone does not show the overlay", async () => {
  const t = await open({ bridge: { token: null } });
  await t.until(() => document.getElementById("loginBtn"));
  await t.emit("update-progress", { downloaded: 1, total: 2 });
  await t.emit("update-countdown", { n: 4 });
  assert.equal((await overlay(t)).overlay, "none");
  await t.close();
});

test('"module-log" shows only stderr lines, in order, on the card of their module', async () => {
  const t = await open({ bridge: { token: "tok" }, modules: [module("a"), module("b")] });
  await t.until(() => document.querySelector(".module-list"));
  const lines = [
    ["a", "stdout", "plain output"],
    ["a", "stderr", "warning: <b>first</b>"],
    ["zzz", "stderr", "for no card"],
    ["a", "exit", "exit code 1"],
    ...Array.from({ length: 12 }, (_, i) => ["a", "stderr", `line ${i}`]),
  ];
  for (const [id, stream, line] of lines) await t.emit("module-log", { id, stream, line });
  await nextLogDrawing(t.page);

  const boxes = await t.page.evaluate(() => {
    const a = document.getElementById("log-a");
    return {
      a: [...a.children].map((line) => [line.textContent, getComputedStyle(line).color]),
      aAtBottom: Math.abs(a.scrollTop + a.clientHeight - a.scrollHeight) <= 1,
      aHeight: a.getBoundingClientRect().height,
      bHeight: document.getElementById("log-b").getBoundingClientRect().height,
    };
  });
  const pink = "rgb(252, 165, 165)";
  assert.deepEqual(boxes.a, [["warning: <b>first</b>", pink], ...Array.from({ length: 12 }, (_, i) => [`line ${i}`, pink])]);
  assert.equal(boxes.aAtBottom, true, "the newest line is visible");
  assert.ok(boxes.aHeight <= 120 * 1.2 + 1, "the box stops growing and scrolls");
  assert.equal(boxes.bHeight, 0, "an empty box takes no space");
  await t.close();
});

test('"module-log" floods leave a card with its latest lines only, whether they come in one batch or one by one', async () => {
  const t = await open({ bridge: { token: "tok" }, modules: [module("a")] });
  await t.until(() => document.querySelector(".module-list"));
  const shown = () =>
    t.page.evaluate(() => {
      const box = document.getElementById("log-a");
      return {
        lines: [...box.children].map((line) => line.textContent),
        atBottom: Math.abs(box.scrollTop + box.clientHeight - box.scrollHeight) <= 1,
      };
    });
  // One batch, as the host delivers a flood: 1,000 lines handled in one task.
  await t.page.evaluate(() => {
    for (let i = 0; i < 1000; i++) window.__emit("module-log", { id: "a", stream: "stderr", line: `batch ${i}` });
  });
  await nextLogDrawing(t.page);
  let box = await shown();
  assert.deepEqual(box.lines, Array.from({ length: 100 }, (_, i) => `batch ${900 + i}`));
  assert.equal(box.atBottom, true);

  // Then one at a time: the oldest lines make way.
  for (let i = 0; i < 30; i++) await t.emit("module-log", { id: "a", stream: "stderr", line: `single ${i}` });
  await nextLogDrawing(t.page);
  box = await shown();
  assert.equal(box.lines.length, 100);
  assert.deepEqual(box.lines.slice(0, 2), ["batch 930", "batch 931"]);
  assert.deepEqual(box.lines.slice(-2), ["single 28", "single 29"]);
  assert.equal(box.atBottom, true);
  await t.close();
});

test("events for cards that are not on screen are ignored", async () => {
  const t = await open({ bridge: { token: null } });
  await t.until(() => document.getElementById("loginBtn"));
  await t.emit("install-progress", { received: 5, total: 10, id: "a" });
  await t.emit("module-log", { id: "a", stream: "stderr", line: "x" });
  await t.emit("update-none");
  await settle(t.page);
  assert.equal(await t.page.locator("#loginBtn").count(), 1);
  await t.close(); // fails on any page error
});
