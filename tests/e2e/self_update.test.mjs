// The launcher's own update: the service offers a newer signed build; the page shows the overlay
// with its countdown, the launcher replaces itself and comes back as the new version.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { LAUNCHER, LAUNCHER_NEXT, World, childrenOf, eventually, makeSigningKey, processInfo } from "./harness.mjs";

let world;

before(async () => {
  world = await World.create({
    serviceArgs: (w) => {
      fs.mkdirSync(w.path("updates"));
      return ["--update-manifest", w.path("latest.json"), "--update-dir", w.path("updates")];
    },
  });
});

after(async () => {
  await world?.stop();
});

test("updates itself to the newer build and comes back as it", async () => {
  const key = makeSigningKey(world);
  // The newer build is the same launcher built as the next release; it says which.
  const [, version] = execFileSync(LAUNCHER_NEXT, ["--version"], { encoding: "utf8" }).trim().split(" ");
  assert.notEqual(version, "0.1.25");
  const next = world.path("updates", "kavelo");
  fs.copyFileSync(LAUNCHER_NEXT, next);
  fs.writeFileSync(
    world.path("latest.json"),
    JSON.stringify({
      version,
      notes: "The next build",
      pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
      url: world.serviceUrl + "/downloads/files/kavelo",
      signature: key.sign(next, version),
    }),
  );
  // A user-writable installation: a copy of the test build, which the update replaces.
  fs.mkdirSync(world.path("app"));
  const installed = world.path("app", "kavelo");
  fs.copyFileSync(LAUNCHER, installed);
  fs.chmodSync(installed, 0o755);

  const launcher = await world.launch({
    binary: installed,
    env: {
      // The answer comes slowly (as over a slow network: about 15 s), so the page of this
      // sanitizer build has loaded and listens by the time the update is announced, even on a
      // busy machine.
      KAVELO_TEST_UPDATE_ENDPOINT: world.serviceUrl + "/downloads/latest.json?slow_ms=2500&chunk=100",
      KAVELO_TEST_UPDATE_PUBKEY: key.publicKey,
    },
  });
  try {
    // Everything the first program printed; the restarted one's page comes after.
    const restartedFrom = launcher.process.lines.length;
    const announced = await launcher.waitFor(
      "const o = document.getElementById('updateOverlay'); return o && getComputedStyle(o).display !== 'none' ? document.getElementById('updVer').textContent || null : null;",
      "the update overlay",
    );
    assert.equal(announced, `v0.1.25 → v${version}`);
    // The engine's processes of the program before the update (the restart comes after the
    // countdown), which the restart must not leave behind.
    const oldEngine = childrenOf(launcher.pid).filter((child) => child.name.startsWith("WebKit"));
    assert.ok(oldEngine.length > 0, "the engine runs in processes of its own");
    assert.match(await launcher.text("#updNum"), /^[1-5]$/);
    // The countdown lasts five seconds: on a busy machine the window may be gone before the
    // picture is taken, which is no fault of the launcher.
    console.log("screenshot", await launcher.screenshot("self-update-countdown").catch((error) => `none (${error.message})`));

    await launcher.reattach(restartedFrom);
    assert.equal(await launcher.waitFor("return document.getElementById('appVer')?.textContent || null;", "the version in the footer"), "v" + version);
    // The restart leaves nothing behind: every process of the old engine has ended and been
    // reaped, and the restarted launcher has no child that ended unreaped.
    let leftBehind;
    await eventually(
      () => {
        leftBehind = [
          ...oldEngine.flatMap((old) => {
            const now = processInfo(old.pid);
            return now?.start === old.start ? [now] : [];
          }),
          ...childrenOf(launcher.pid).filter((child) => child.state === "Z"),
        ];
        return leftBehind.length === 0;
      },
      { timeout: 10000, what: "the old engine's processes to be gone" },
    ).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(leftBehind)}`));
    console.log("screenshot", await launcher.screenshot("self-update-done"));
    assert.equal(fs.readFileSync(installed).equals(fs.readFileSync(next)), true);

    // The restarted launcher checks again (as slowly as the first time) and finds itself current.
    const readLog = () => fs.readFileSync(world.path("tmp", "kavelo-upd.log"), "utf8").trim().split("\n");
    const log = await eventually(() => readLog().length >= 5 && readLog(), { timeout: 60000, what: "the second check in the update log" });
    assert.deepEqual(log, ["updater: start", `check: update 0.1.25 -> ${version}`, "install ok: true", "updater: start", "check: no update"]);
    launcher.send("menu quit");
    assert.equal(await launcher.exitCode(), 0);
  } finally {
    await launcher.stop();
  }
});
