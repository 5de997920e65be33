import { test } from "node:test";
import assert from "node:assert/strict";
import { suite, settle, DEFAULT_API } from "./harness.mjs";

const open = suite();

const IDLE = { login: "시작하기", signup: "가입하고 시작" };

async function openSignIn(options = {}) {
  const t = await open({ bridge: { token: null }, ...options });
  await t.until(() => document.getElementById("loginBtn"));
  return t;
}

async function fillAndSubmit(t, { email, password }) {
  await t.page.fill("#email", email);
  await t.page.fill("#password", password);
  await t.page.click("#loginBtn");
}

function apiUrlStored(t) {
  return t.page.evaluate(() => localStorage.getItem("lumadeck.apiUrl"));
}

// Sign-in cases send a 7-character password: sign-in has no length rule.
const rejected = [
  { name: "an e-mail of only spaces", email: "   ", password: "secret", error: "이메일과 비밀번호를 입력하세요." },
  { name: "an empty password", email: "a@b.test", password: "", error: "이메일과 비밀번호를 입력하세요." },
  { name: "a sign-up password of 7 characters", mode: "signup", password: "1234567", error: "비밀번호는 8자 이상이어야 합니다." },
  { name: "a sign-up password of 4 emoji", mode: "signup", password: "😀😀😀😀", error: "비밀번호는 8자 이상이어야 합니다." },
  { name: "429 with a message", reply: { status: 429, json: { message: "Slow down" } }, error: "Slow down" },
  { name: "429 without a message", reply: { status: 429, json: {} }, error: "시도 초과 — 잠시 후 다시" },
  { name: "error winning over message", reply: { status: 401, json: { error: "bad password", message: "m" } }, error: "bad password" },
  { name: "500 that is not JSON", reply: { status: 500, body: "<h1>oops</h1>" }, error: "로그인 실패 (HTTP 500)" },
  { name: "sign-up 500 that is not JSON", mode: "signup", password: "12345678", reply: { status: 500, body: "x" }, error: "가입 실패 (HTTP 500)" },
  { name: "200 without a token", reply: { json: { ok: true } }, error: "로그인 실패 (HTTP 200)" },
  { name: "200 with an empty token", reply: { json: { token: "" } }, error: "로그인 실패 (HTTP 200)" },
  { name: "200 with a JSON array", reply: { json: [1] }, error: "로그인 실패 (HTTP 200)" },
  { name: "a network failure", reply: "abort", error: /^네트워크 오류: \S/ },
];

test("the sign-in screen rejects what it must, keeps the user there and stores nothing", async (tc) => {
  let reply;
  const t = await openSignIn({ service: () => reply });
  for (const c of rejected) {
    await tc.test(c.name, async () => {
      const mode = c.mode ?? "login";
      // A fresh box in the wanted mode: the link renders the box anew each time.
      await t.page.click("#authToggle");
      if ((await t.text("#loginBtn")) !== IDLE[mode]) await t.page.click("#authToggle");
      await t.forget();
      reply = c.reply;
      await t.page.fill("#email", c.email ?? "user@example.test");
      await t.page.fill("#password", c.password ?? "1234567");
      await t.page.click("#loginBtn");
      if (c.reply) await t.until(() => document.getElementById("loginErr").textContent !== "");
      else await settle(t.page);

      const error = await t.text("#loginErr");
      if (c.error instanceof RegExp) assert.match(error, c.error);
      else assert.equal(error, c.error);
      assert.equal(await t.page.isEnabled("#loginBtn"), true);
      assert.equal(await t.text("#loginBtn"), IDLE[mode]);
      assert.equal(t.requests.length, c.reply ? 1 : 0);
      if (c.reply) assert.equal(t.requests[0].path, `/api/v1/agent/${mode}`);
      assert.deepEqual(await t.calls("save_token"), []);
      assert.equal(await apiUrlStored(t), null);
    });
  }
  await t.close();
});

test("sign-in sends the trimmed e-mail and the password as typed, stores the address and the token, then lists", async () => {
  let release;
  const answered = new Promise((resolve) => (release = resolve));
  const t = await openSignIn({
    service: async (r) => {
      if (r.path !== "/api/v1/agent/login") return undefined;
      await answered;
      return { json: { token: "tok-9" } };
    },
  });
  await fillAndSubmit(t, { email: "  user@example.test ", password: " pass word " });
  await t.until(() => document.getElementById("loginBtn").disabled);
  assert.equal(await t.text("#loginBtn"), "로그인 중…");
  release();
  await t.until(() => document.querySelector(".empty-state"));

  const [login, manifest] = t.requests;
  assert.equal(login.method, "POST");
  assert.equal(login.url, `${DEFAULT_API}/api/v1/agent/login`);
  assert.equal(login.headers["content-type"], "application/json");
  assert.deepEqual(JSON.parse(login.body), { email: "user@example.test", password: " pass word " });
  assert.equal(await apiUrlStored(t), DEFAULT_API);
  assert.deepEqual(await t.calls("save_token"), [{ command: "save_token", args: { token: "tok-9" } }]);
  assert.equal(manifest.headers.authorization, "Bearer tok-9");
  assert.equal(await t.text("main"), "준비 중입니다. 잠시 후 다시 확인해주세요.");
  await t.close();
});

test("sign-up with Enter in the password field uses the stored service address", async () => {
  const custom = "https://modules.example.test:8443";
  const t = await openSignIn({ storage: { "lumadeck.apiUrl": custom } });
  await t.page.click("#authToggle");
  await t.page.fill("#email", "new@example.test");
  await t.page.press("#email", "Enter");
  await t.page.fill("#password", "long enough");
  await settle(t.page);
  assert.equal(t.requests.length, 0, "Enter in the e-mail field does not submit");
  await t.page.press("#password", "Enter");
  await t.until(() => document.querySelector(".empty-state"));
  assert.equal(t.requests[0].url, `${custom}/api/v1/agent/signup`);
  assert.equal(t.requests[1].url, `${custom}/api/v1/modules/manifest`);
  assert.equal(await apiUrlStored(t), custom);
  await t.close();
});

test("a failing save_token shows a network error and keeps the user on the sign-in screen", async () => {
  const t = await openSignIn({ bridge: { token: null, saveTokenError: "keyring: locked" } });
  await fillAndSubmit(t, { email: "user@example.test", password: "pw" });
  await t.until(() => document.getElementById("loginErr").textContent !== "");
  assert.equal(await t.text("#loginErr"), "네트워크 오류: keyring: locked");
  assert.equal(await t.text("#loginBtn"), "시작하기");
  assert.equal(t.requests.filter((r) => r.path === "/api/v1/modules/manifest").length, 0);
  await t.close();
});

test("the mode link switches texts and switching twice returns to an empty sign-in form", async () => {
  const t = await openSignIn();
  const screen = () =>
    t.page.evaluate(() => ({
      heading: document.querySelector(".login-box h2").textContent,
      description: document.querySelector(".login-box h2 + p").textContent,
      button: document.getElementById("loginBtn").textContent,
      passwordAutocomplete: document.getElementById("password").autocomplete,
      closing: document.getElementById("authToggle").parentElement.textContent,
      email: document.getElementById("email").value,
      error: document.getElementById("loginErr").textContent,
      hash: location.hash,
    }));
  const signIn = {
    heading: "로그인",
    description: "가입한 이메일과 비밀번호로 로그인하세요.",
    button: "시작하기",
    passwordAutocomplete: "current-password",
    closing: "처음이세요? 가입하기",
    email: "",
    error: "",
    hash: "",
  };
  assert.deepEqual(await screen(), signIn);

  await t.page.fill("#email", "typed@example.test");
  await t.page.click("#loginBtn");
  await t.page.click("#authToggle");
  assert.deepEqual(await screen(), {
    heading: "가입",
    description: "이메일과 비밀번호(8자 이상)로 바로 시작하세요. 웹 가입 따로 안 해도 됩니다.",
    button: "가입하고 시작",
    passwordAutocomplete: "new-password",
    closing: "이미 계정이 있나요? 로그인",
    email: "",
    error: "",
    hash: "",
  });
  await t.page.click("#authToggle");
  assert.deepEqual(await screen(), signIn);
  await t.close();
});
