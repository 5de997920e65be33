import { test } from "node:test";
import assert from "node:assert/strict";
import { suite, module } from "./harness.mjs";

// A development build substitutes a local service for the default address.
const LOCAL = "http://localhost:8787";
const open = suite({ defaultApiUrl: LOCAL });

test("a development build talks to its local default and keeps the port for the dashboard", async () => {
  const t = await open({ bridge: { token: "tok", installed: { a: ["1.0.0"] } }, modules: [module("a")] });
  await t.until(() => document.querySelector(".module-list"));
  assert.equal(t.requests[0].url, `${LOCAL}/api/v1/modules/manifest`);
  await t.page.click("[data-id=a]");
  await t.until(() => window.__calls.some((c) => c.command === "open_dashboard"));
  assert.equal((await t.calls("open_dashboard"))[0].args.url, "http://inkrider.localhost:8787");
  assert.equal((await t.calls("run_module"))[0].args.envVars.LUMADECK_API_URL, LOCAL);
  await t.close();
});
