// Coming back: a second start is signed in from the stored token, and a module left at an older
// version is brought up to date on its own once the launcher's update verdict has come.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { World, makeSigningKey } from "./harness.mjs";

let world;

before(async () => {
  world = await World.create();
});

after(async () => {
  await world?.stop();
});

test("the second start is signed in and updates an outdated module by itself", async () => {
  const first = await world.launch();
  await first.useTestService();
  await first.signUp("returning@example.com", "correct horse battery");
  await first.waitFor("return document.querySelectorAll('.module-card').length === 3;", "the module list");
  first.send("menu quit");
  assert.equal(await first.exitCode(), 0);
  await first.stop();

  // An older version of a module, as an earlier install would have left it.
  const modules = world.path("data", "Lumadeck", "modules", "notes-sync");
  fs.mkdirSync(`${modules}/0.2.0`, { recursive: true });
  fs.writeFileSync(`${modules}/0.2.0/index.js`, "console.log('old');\n");

  const second = await world.launch({
    // No update is offered: the verdict is "none" as soon as the service has answered.
    env: {
      KAVELO_TEST_UPDATE_ENDPOINT: world.serviceUrl + "/downloads/latest.json",
      KAVELO_TEST_UPDATE_PUBKEY: makeSigningKey(world).publicKey,
    },
  });
  try {
    // Straight to the list: no sign-in screen on the way.
    await second.waitFor("return document.querySelectorAll('.module-card').length === 3;", "the list without signing in");
    assert.equal(await second.run("return !!document.getElementById('loginBtn');"), false);
    await second.waitFor(
      "return document.querySelector(\"button[data-id='notes-sync']\")?.textContent === '열기';",
      "the outdated module updated",
    );
    assert.deepEqual(fs.readdirSync(modules), ["0.3.1"]);
    const log = fs.readFileSync(world.path("tmp", "kavelo-upd.log"), "utf8");
    assert.match(log, /^check: no update$/m);
    console.log("screenshot", await second.screenshot("restart-updated-list"));
    second.send("menu quit");
    assert.equal(await second.exitCode(), 0);
  } finally {
    await second.stop();
  }
});
