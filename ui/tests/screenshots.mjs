// Takes screenshots of the page's main screens for a person to look at:
//   node tests/screenshots.mjs [output folder, default /tmp/ui-shots]
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { startUi, launchBrowser, openPage, module } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/ui-shots";
await mkdir(out, { recursive: true });
const ui = await startUi();
const browser = await launchBrowser();
const shot = (t, name) => t.page.screenshot({ path: join(out, name) });

try {
  const login = await openPage(browser, ui, { bridge: { token: null } });
  await login.until(() => document.getElementById("loginBtn"));
  await login.page.fill("#email", "user@example.test");
  await login.page.click("#loginBtn");
  await shot(login, "signin.png");
  await login.page.click("#authToggle");
  await shot(login, "signup.png");
  await login.close();

  const modules = [
    module("notes", { name: "노트 동기화", description: "메모를 대시보드와 자동으로 맞춥니다.", sizeBytes: 3145728 }),
    module("clips", { name: "클립 수집기", description: "클립보드의 링크를 모아 정리합니다.", version: "2.1.0", sizeBytes: 524288 }),
    module("sheets", { name: "시트 내보내기", description: "표를 CSV와 XLSX로 내보냅니다. 아주 긴 설명이 들어가도 카드가 줄바꿈으로 버텨야 합니다.", sizeBytes: 0 }),
    module("bad", { name: "실패하는 모듈", description: "설치가 실패하는 예시입니다." }),
  ];
  const list = await openPage(browser, ui, {
    modules,
    bridge: { token: "tok", installed: { notes: ["1.0.0"], clips: ["2.0.0"] }, holdInstall: true, installErrors: { bad: "sha_mismatch:expected=ab12:got=cd34" } },
  });
  await list.until(() => document.querySelector(".module-list"));
  await list.page.click("[data-id=bad]");
  await list.release("install_module", "sha_mismatch:expected=ab12:got=cd34");
  await list.page.click("[data-id=sheets]");
  await list.emit("install-progress", { id: "sheets", received: 600, total: 1000 });
  await list.emit("module-log", { id: "notes", stream: "stderr", line: "warn: token expires soon" });
  await list.emit("module-log", { id: "notes", stream: "stderr", line: "error: dashboard unreachable (retrying)" });
  await list.page.waitForTimeout(300);
  await list.page.mouse.move(1, 1);
  await shot(list, "list.png");
  await list.page.screenshot({ path: join(out, "list-full.png"), fullPage: true });
  await list.close();

  const overlay = await openPage(browser, ui, { bridge: { token: null } });
  await overlay.until(() => document.getElementById("loginBtn"));
  await overlay.emit("update-start", { current: "0.1.25", version: "0.1.26" });
  await overlay.emit("update-countdown", { n: 3 });
  await overlay.page.waitForTimeout(1000);
  await shot(overlay, "overlay-count.png");
  await overlay.emit("update-progress", { downloaded: 0, total: 0 });
  await overlay.page.waitForTimeout(400);
  await shot(overlay, "overlay-indeterminate.png");
  await overlay.emit("update-progress", { downloaded: 1, total: 3 });
  await overlay.page.waitForTimeout(400);
  await shot(overlay, "overlay-progress.png");
  await overlay.emit("update-error");
  await shot(overlay, "overlay-failed.png");
  await overlay.page.setViewportSize({ width: 760, height: 520 });
  await shot(overlay, "overlay-small.png");
  await overlay.close();
} finally {
  await browser.close();
  await ui.close();
}
console.log(`screenshots in ${out}`);
