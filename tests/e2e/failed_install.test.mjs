// An install that fails says why on the card and offers to try again.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { World } from "./harness.mjs";

let world;
let launcher;

before(async () => {
  world = await World.create({
    serviceArgs: (w) => {
      // The service offers one module whose archive is not a ZIP archive at all.
      const folder = w.path("modules", "broken");
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(`${folder}/module.json`, JSON.stringify({ name: "고장 난 모듈", version: "1.0.0", description: "열리지 않는 압축 파일" }));
      fs.writeFileSync(`${folder}/1.0.0.zip`, "this is not a zip archive\n".repeat(100));
      return ["--modules", w.path("modules")];
    },
  });
  launcher = await world.launch();
  await launcher.useTestService();
});

after(async () => {
  await launcher?.stop();
  await world?.stop();
});

test("a failed install shows its reason and a retry button", async () => {
  await launcher.signUp("unlucky@example.com", "correct horse battery");
  await launcher.waitFor("return !!document.querySelector(\"button[data-id='broken']\");", "the module list");
  await launcher.click("button[data-id='broken']");
  const button = await launcher.waitFor(
    "const b = document.querySelector(\"button[data-id='broken']\"); return b && !b.disabled && b.textContent !== '설치' ? b.textContent : null;",
    "the end of the install",
  );
  assert.equal(button, "재시도");
  const message = await launcher.text("#log-broken");
  assert.match(message, /^설치 실패: \S/);
  assert.equal(fs.existsSync(world.path("data", "Lumadeck", "modules", "broken", "1.0.0", "index.js")), false);
  console.log("message:", message);
  console.log("screenshot", await launcher.screenshot("failed-install"));
});
