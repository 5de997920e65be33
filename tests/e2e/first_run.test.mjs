// A newcomer's first run: sign-up, the module list, an install whose progress reaches the card,
// Open (the worker runs, its output reaches the page, the dashboard window is signed in), closing
// the window (hidden, its state written) and the tray's quit (exit 0, the worker keeps running).
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { World, alive, eventually, processesMentioning } from "./harness.mjs";

const EMAIL = "newcomer@example.com";
let world;
let launcher;
const workers = [];

before(async () => {
  world = await World.create();
  launcher = await world.launch();
  await launcher.useTestService();
});

after(async () => {
  for (const pid of workers) if (alive(pid)) process.kill(pid, "SIGKILL");
  await launcher?.stop();
  await world?.stop();
});

test("sign-up leads to the module list", async () => {
  await launcher.signUp(EMAIL, "correct horse battery");
  const names = await launcher.waitFor(
    "const cards = [...document.querySelectorAll('.module-card h3')]; return cards.length ? cards.map((h) => h.firstChild.textContent) : null;",
    "the module list",
  );
  assert.deepEqual(names.sort(), ["날씨 알림", "메모 동기화", "펄스 모니터"].sort());
  assert.equal(await launcher.text("#appVer"), "v0.1.25");
  console.log("screenshot", await launcher.screenshot("first-run-list"));
});

test("install: progress events reach the card, then the card offers Open", async () => {
  await launcher.run(
    "window.progressSeen = []; await window.kavelo.listen('install-progress', (e) => { " +
      "const bar = document.querySelector('#prog-pulse .progress-bar'); " +
      "window.progressSeen.push([e.payload.received, e.payload.total, bar && bar.style.width]); }); return true;",
  );
  await launcher.click("button[data-id='pulse']");
  await launcher.waitFor("return document.querySelector(\"button[data-id='pulse']\")?.textContent === '열기';", "the Open button");
  const progress = await launcher.run("return window.progressSeen;");
  assert.ok(progress.length >= 1, JSON.stringify(progress));
  const [received, total, width] = progress.at(-1);
  assert.equal(received, total);
  assert.equal(width, "100%");
  assert.ok(fs.existsSync(world.path("data", "Lumadeck", "modules", "pulse", "1.0.0", "index.js")));
});

test("Open starts the worker, relays its output and opens the signed-in dashboard", async () => {
  await launcher.run(
    "window.workerLines = []; await window.kavelo.listen('module-log', (e) => window.workerLines.push(e.payload)); return true;",
  );
  await launcher.click("button[data-id='pulse']");
  const worker = await eventually(() => processesMentioning(world.path("data", "Lumadeck", "modules", "pulse"))[0], {
    what: "the worker process",
  });
  workers.push(worker);

  const lines = await launcher.waitFor(
    "const l = window.workerLines; return l.some((x) => x.stream === 'stdout') && l.filter((x) => x.stream === 'stderr').length >= 2 ? l : null;",
    "the worker's output",
  );
  assert.ok(lines.some((l) => l.stream === "stdout" && l.line.startsWith("pulse: started (pid ")));
  // The card shows what the worker writes to its standard error; ordinary output stays off it.
  // The card draws its lines with the next frame.
  const shown = await launcher.waitFor(
    "const d = [...document.querySelectorAll('#log-pulse div')].map((d) => d.textContent); return d.length >= 2 ? d : null;",
    "the card's lines",
  );
  assert.deepEqual(shown.slice(0, 2), ["pulse: token present", "pulse: 경고 예시 — 표준 오류 줄"]);
  console.log("screenshot", await launcher.screenshot("first-run-worker"));

  const dashboard = await eventually(
    async () => (await launcher.command("GET", "/window/handles")).find((h) => h !== launcher.mainHandle),
    { what: "the dashboard window" },
  );
  await launcher.command("POST", "/window", { handle: dashboard });
  const account = await launcher.waitFor("return document.getElementById('account')?.textContent ?? null;", "the signed-in dashboard");
  assert.equal(account, "로그인한 계정: " + EMAIL);
  console.log("screenshot", await launcher.screenshot("first-run-dashboard"));
  await launcher.command("POST", "/window", { handle: launcher.mainHandle });
});

test("closing the window hides it and writes its state; the tray's quit ends with 0", async () => {
  const stateFile = world.path("data", "kavelo", "main-window.json");
  assert.equal(fs.existsSync(stateFile), false);
  launcher.send("close main");
  await launcher.waitFor("return document.visibilityState === 'hidden';", "the hidden window");
  const state = JSON.parse(fs.readFileSync(await eventually(() => fs.existsSync(stateFile) && stateFile), "utf8"));
  assert.deepEqual([state.w, state.h], [1040, 720]);
  assert.equal(alive(launcher.pid), true, "closing the window must not end the launcher");

  launcher.send("menu quit");
  assert.equal(await launcher.exitCode(), 0);
  assert.equal(alive(workers[0]), true, "the worker keeps running after the launcher quits");
});
