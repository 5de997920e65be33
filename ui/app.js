// The launcher page: sign-in, module list, actions, host events and the update overlay.
// It reaches the host only through the injected `window.kavelo` bridge and the service only with fetch.

// The build may substitute this literal (development builds point it at a local service).
const DEFAULT_API_URL = "https://kavelo.app";

const DEFAULT_URL = new URL(DEFAULT_API_URL);
const DEFAULT_HOST = DEFAULT_URL.host;
const DASHBOARD_SUBDOMAIN = "inkrider.";
const AUTO_UPDATE_WAIT_MS = 4000;
const ERROR_RED = "#ef4444";
const STDERR_PINK = "#fca5a5";

const API_URL_KEY = "lumadeck.apiUrl";
const DASHBOARD_URL_KEY = "lumadeck.dashboardUrl";

let TOKEN = "";

let autoUpdateRunning = false;
const autoUpdateFailed = new Set();
let _launcherVerdictResolve;
const launcherChecked = new Promise((resolve) => {
  _launcherVerdictResolve = resolve;
});

// ---------------------------------------------------------------------------------------------
// Small helpers

const $ = (id) => document.getElementById(id);

// Always a promise, so a missing bridge fails like any other command instead of throwing.
async function invoke(command, args = {}) {
  return window.kavelo.invoke(command, args);
}

// A rejected command carries its error text as the reason; other failures carry an Error.
function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  const { style, dataset, ...rest } = props;
  Object.assign(node, rest);
  if (style) Object.assign(node.style, style);
  if (dataset) Object.assign(node.dataset, dataset);
  for (const child of children) node.append(child);
  return node;
}

function storageGet(key) {
  try {
    const value = localStorage.getItem(key);
    return nonEmptyString(value) ? value : null;
  } catch {
    return null;
  }
}

function nonEmptyString(value) {
  return typeof value === "string" && value !== "";
}

// Service answers are read as JSON objects; anything else counts as an empty object.
async function readJsonObject(response) {
  try {
    const body = await response.json();
    return body && typeof body === "object" && !Array.isArray(body) ? body : {};
  } catch {
    return {};
  }
}

function replaceMain(...children) {
  $("main").replaceChildren(...children);
}

// ---------------------------------------------------------------------------------------------
// Service address

// Read afresh at every use, so an address stored at sign-in applies to every later request.
function getApiUrl() {
  return storageGet(API_URL_KEY) ?? DEFAULT_API_URL;
}

function getDashboardUrl() {
  const stored = storageGet(DASHBOARD_URL_KEY);
  if (stored) return stored;
  let base;
  try {
    base = new URL(getApiUrl());
  } catch {
    return DEFAULT_URL.protocol + "//" + DASHBOARD_SUBDOMAIN + DEFAULT_HOST;
  }
  // The dashboard lives on a subdomain of the default service; any other service hosts it itself.
  if (base.host === DEFAULT_HOST) return base.protocol + "//" + DASHBOARD_SUBDOMAIN + DEFAULT_HOST;
  return base.protocol + "//" + base.hostname;
}

// ---------------------------------------------------------------------------------------------
// Sign-in and sign-up

const AUTH_TEXT = {
  login: {
    word: "로그인",
    heading: "로그인",
    description: "가입한 이메일과 비밀번호로 로그인하세요.",
    passwordAutocomplete: "current-password",
    button: "시작하기",
    busy: "로그인 중…",
    prompt: "처음이세요?",
    toggle: "가입하기",
    path: "/api/v1/agent/login",
  },
  signup: {
    word: "가입",
    heading: "가입",
    description: "이메일과 비밀번호(8자 이상)로 바로 시작하세요. 웹 가입 따로 안 해도 됩니다.",
    passwordAutocomplete: "new-password",
    button: "가입하고 시작",
    busy: "가입 중…",
    prompt: "이미 계정이 있나요?",
    toggle: "로그인",
    path: "/api/v1/agent/signup",
  },
};

function loginUI() {
  renderLoginBox("login");
}

function renderLoginBox(mode) {
  const text = AUTH_TEXT[mode];
  const email = el("input", { id: "email", type: "email", placeholder: "이메일", autocomplete: "username" });
  const password = el("input", {
    id: "password",
    type: "password",
    placeholder: "비밀번호",
    autocomplete: text.passwordAutocomplete,
  });
  const button = el("button", { id: "loginBtn", className: "primary", textContent: text.button, style: { width: "100%" } });
  const error = el("p", { id: "loginErr", style: { color: ERROR_RED, fontSize: "12px", margin: "8px 0 0" } });
  const toggle = el("a", {
    id: "authToggle",
    href: "#",
    textContent: text.toggle,
    style: { color: "#818cf8", textDecoration: "none", fontWeight: "600" },
  });

  replaceMain(
    el("div", { className: "login-box" }, [
      el("h2", { textContent: text.heading, style: { marginTop: "0" } }),
      el("p", { textContent: text.description, style: { fontSize: "13px", color: "#94a3b8", margin: "0 0 16px" } }),
      email,
      password,
      button,
      error,
      el("p", { style: { fontSize: "12px", color: "#94a3b8", margin: "14px 0 0", textAlign: "center" } }, [
        text.prompt + " ",
        toggle,
      ]),
    ]),
  );

  const submit = () => {
    // Enter while a request is under way must not send a second one.
    if (!button.disabled) submitAuth(mode, { email, password, button, error });
  };
  button.addEventListener("click", submit);
  password.addEventListener("keydown", (e) => {
    if (e.key === "Enter") submit();
  });
  toggle.addEventListener("click", (e) => {
    e.preventDefault();
    renderLoginBox(mode === "login" ? "signup" : "login");
  });
}

function authFailureText(mode, status, body) {
  if (nonEmptyString(body.error)) return body.error;
  if (nonEmptyString(body.message)) return body.message;
  if (status === 429) return "시도 초과 — 잠시 후 다시";
  return AUTH_TEXT[mode].word + " 실패 (HTTP " + status + ")";
}

async function submitAuth(mode, form) {
  const text = AUTH_TEXT[mode];
  const base = getApiUrl();
  const email = form.email.value.trim();
  const password = form.password.value;
  form.error.textContent = "";

  if (!email || !password) {
    form.error.textContent = "이메일과 비밀번호를 입력하세요.";
    return;
  }
  // Counted in characters as the user sees them, not in UTF-16 units.
  if (mode === "signup" && [...password].length < 8) {
    form.error.textContent = "비밀번호는 8자 이상이어야 합니다.";
    return;
  }

  form.button.disabled = true;
  form.button.textContent = text.busy;
  const restoreButton = () => {
    form.button.disabled = false;
    form.button.textContent = text.button;
  };

  let token;
  try {
    const response = await fetch(base + text.path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email, password }),
    });
    const body = await readJsonObject(response);
    if (!response.ok || !nonEmptyString(body.token)) {
      form.error.textContent = authFailureText(mode, response.status, body);
      restoreButton();
      return;
    }
    token = body.token;
    localStorage.setItem(API_URL_KEY, base);
    await invoke("save_token", { token });
  } catch (e) {
    form.error.textContent = "네트워크 오류: " + errorText(e);
    restoreButton();
    return;
  }
  TOKEN = token;
  await renderMain();
}

// ---------------------------------------------------------------------------------------------
// Module list

function asText(value) {
  return typeof value === "string" ? value : value == null ? "" : String(value);
}

// Only the fields the page uses are kept; every one of them is shown as text.
function readModule(entry) {
  return {
    id: asText(entry.id),
    name: asText(entry.name),
    version: asText(entry.version),
    description: asText(entry.description),
    downloadUrl: asText(entry.downloadUrl),
    sha256: asText(entry.sha256),
    sizeBytes: entry.sizeBytes,
  };
}

function sizeText(sizeBytes) {
  return typeof sizeBytes === "number" && sizeBytes > 0 ? (sizeBytes / 1024 / 1024).toFixed(1) : "?";
}

// The manifest's status code is not examined for listing: an error answer that still lists
// modules is shown. `listed` tells whether the answer carried a module array at all.
async function loadManifest() {
  let status = 0;
  try {
    const response = await fetch(getApiUrl() + "/api/v1/modules/manifest", {
      headers: { Authorization: "Bearer " + TOKEN },
      cache: "no-store",
    });
    status = response.status;
    const body = await response.json();
    const entries = body && Array.isArray(body.modules) ? body.modules : null;
    const modules = (entries ?? []).filter((m) => m && typeof m === "object").map(readModule);
    return { status, modules, listed: entries !== null };
  } catch (e) {
    console.error("manifest:", e);
    return { status, modules: [], listed: false };
  }
}

async function moduleState(module) {
  let versions = [];
  try {
    const answer = await invoke("installed_versions", { id: module.id });
    if (Array.isArray(answer)) versions = answer;
  } catch (e) {
    console.error("installed_versions", module.id, e);
  }
  const current = versions.includes(module.version);
  return { module, current, hasOlder: versions.length > 0 && !current };
}

function cardButton({ module, current, hasOlder }) {
  const data = { action: current ? "run" : "install", id: module.id, ver: module.version };
  if (!current) Object.assign(data, { url: module.downloadUrl, sha: module.sha256 });
  const text = current ? "열기" : hasOlder ? "업데이트" : "설치";
  return el("button", { className: "primary", textContent: text, dataset: data });
}

function moduleCard(state) {
  const { module, hasOlder } = state;
  const heading = el("h3", {}, [
    module.name,
    el("span", { className: "ver", textContent: "v" + module.version + " · " + sizeText(module.sizeBytes) + " MB" }),
  ]);
  if (hasOlder) heading.append(" ", el("span", { className: "badge", textContent: "● 업데이트 있음" }));

  return el("div", { className: "module-card" }, [
    el("div", {}, [
      heading,
      el("p", { textContent: module.description }),
      el("div", { className: "progress", id: "prog-" + module.id, style: { display: "none" } }, [
        el("div", { className: "progress-bar", style: { width: "0%" } }),
      ]),
      el("div", { className: "log", id: "log-" + module.id }),
    ]),
    el("div", { className: "module-actions" }, [cardButton(state)]),
  ]);
}

// A token the service no longer accepts sends the user back to sign-in instead of an empty list.
async function forgetRejectedToken() {
  try {
    await invoke("clear_token");
  } catch (e) {
    console.error("clear_token failed:", e);
  }
  TOKEN = "";
  loginUI();
}

async function renderMain() {
  const manifest = await loadManifest();
  if (manifest.status === 401 && !manifest.listed) {
    await forgetRejectedToken();
    return;
  }
  if (manifest.modules.length === 0) {
    replaceMain(el("div", { className: "empty-state", textContent: "준비 중입니다. 잠시 후 다시 확인해주세요." }));
    return;
  }

  const states = await Promise.all(manifest.modules.map(moduleState));
  const list = el("div", { className: "module-list" }, states.map(moduleCard));
  replaceMain(list);
  for (const button of list.querySelectorAll(".module-actions button")) {
    button.addEventListener("click", () => handleAction(button));
  }

  await autoUpdatePass(states);
}

function installArgs(id, version, downloadUrl, expectedSha256) {
  return { id, version, downloadUrl, token: TOKEN, expectedSha256 };
}

function showError(box, text) {
  box.textContent = text;
  box.style.color = ERROR_RED;
}

async function handleAction(btn) {
  const { action, id, ver } = btn.dataset;
  const card = btn.closest(".module-card");
  const progress = card.querySelector(".progress");
  const log = card.querySelector(".log");

  if (action === "install") {
    btn.disabled = true;
    btn.textContent = "다운로드…";
    progress.style.display = "";
    try {
      await invoke("install_module", installArgs(id, ver, btn.dataset.url, btn.dataset.sha));
    } catch (e) {
      btn.disabled = false;
      btn.textContent = "재시도";
      showError(log, "설치 실패: " + errorText(e));
      return;
    }
    btn.textContent = "완료";
    await renderMain();
    return;
  }

  if (action === "run") {
    btn.disabled = true;
    btn.textContent = "여는 중…";
    log.textContent = "";
    // The worker runs on its own; its start is not awaited and its failure is for developers only.
    invoke("run_module", {
      id,
      version: ver,
      envVars: { LUMADECK_API_URL: getApiUrl(), LUMADECK_TOKEN: TOKEN },
    }).catch((e) => console.error("worker:", e));
    try {
      await invoke("open_dashboard", { url: getDashboardUrl(), token: TOKEN });
    } catch (e) {
      showError(log, "열기 실패: " + errorText(e));
    }
    btn.disabled = false;
    btn.textContent = "열기";
  }
}

// Outdated modules are replaced one at a time, but only once the launcher knows it is not about
// to restart for its own update (or the verdict is overdue).
async function autoUpdatePass(states) {
  if (autoUpdateRunning) return;
  autoUpdateRunning = true;

  let timer;
  const overdue = new Promise((resolve) => {
    timer = setTimeout(() => resolve("timeout"), AUTO_UPDATE_WAIT_MS);
  });
  const verdict = await Promise.race([launcherChecked, overdue]);
  clearTimeout(timer);
  if (verdict === "updating") {
    autoUpdateRunning = false;
    return;
  }

  let updated = 0;
  for (const { module, hasOlder } of states) {
    if (!hasOlder || autoUpdateFailed.has(module.id)) continue;
    const progress = $("prog-" + module.id);
    if (progress) progress.style.display = "";
    try {
      await invoke("install_module", installArgs(module.id, module.version, module.downloadUrl, module.sha256));
      updated += 1;
    } catch (e) {
      autoUpdateFailed.add(module.id);
      console.error("auto-update", module.id, e);
    }
  }
  autoUpdateRunning = false;
  if (updated > 0) await renderMain();
}

// ---------------------------------------------------------------------------------------------
// Host events and the update overlay

function setText(id, text) {
  const node = $(id);
  if (node) node.textContent = text;
}

function setShown(id, shown, display = "") {
  const node = $(id);
  if (node) node.style.display = shown ? display : "none";
}

function percent(part, total) {
  return Math.min(100, (part / total) * 100);
}

function onInstallProgress({ id, received, total } = {}) {
  const block = $("prog-" + id);
  const bar = block && block.querySelector(".progress-bar");
  if (bar && total > 0) bar.style.width = percent(received, total) + "%";
}

function onUpdateStart({ current, version } = {}) {
  _launcherVerdictResolve("updating");
  setText("updVer", "v" + current + " → v" + version);
  setText("updTitle", "다음 버전으로 업데이트");
  setShown("updCount", true);
  setShown("updProgress", false);
  setText("updHint", "클릭하지 않아도 자동으로 진행됩니다.");
  setShown("updateOverlay", true, "flex");
}

function onUpdateCountdown({ n } = {}) {
  const digit = $("updNum");
  if (!digit) return;
  digit.textContent = String(n);
  // Restart the entry animation so every count pops in anew.
  digit.style.animation = "none";
  void digit.offsetWidth;
  digit.style.animation = "";
}

function onUpdateProgress({ downloaded, total } = {}) {
  setText("updTitle", "업데이트 중");
  setShown("updCount", false);
  setShown("updProgress", true);
  setText("updHint", "잠시만요. 끝나면 자동으로 다시 켜집니다.");
  if (!(total > 0)) return;
  const p = percent(downloaded, total);
  const fill = $("updFill");
  if (fill) {
    fill.classList.remove("indeterminate");
    fill.style.width = p + "%";
  }
  setText("updPct", Math.round(p) + "%");
}

function onUpdateError() {
  setText("updTitle", "업데이트 실패");
  setText("updHint", "잠시 후 런처를 다시 켜주세요.");
}

function onUpdateNone() {
  _launcherVerdictResolve("none");
}

// A card's log box keeps its latest lines only: a worker that writes without end costs the page
// no more than a box of scroll-back. Drawing, not reading events, is what a flood costs the page
// (each drawing is a repaint of the window), so lines are put on screen in one frame at most every
// LOG_DRAWING_INTERVAL_MS, however many batches of events the host delivered meanwhile, and lines
// that would be let go at once are never made into elements. A line after a quiet spell shows in
// the next frame; during a flood the box moves ten times a second, as fast as anyone can read it,
// and the page keeps up with half as many lines again as when it drew every frame. A hidden
// window draws nothing until it is shown again.
const LOG_LINES_KEPT = 100;
const LOG_DRAWING_INTERVAL_MS = 100;
const logLinesWaiting = new Map(); // log box -> lines not yet on screen
let logLinesDrawnAt = -Infinity;

function onModuleLog({ id, stream, line } = {}) {
  if (stream !== "stderr") return;
  const box = $("log-" + id);
  if (!box) return;
  if (logLinesWaiting.size === 0) scheduleLogDrawing();
  const waiting = logLinesWaiting.get(box) ?? [];
  waiting.push(asText(line));
  if (waiting.length > 2 * LOG_LINES_KEPT) waiting.splice(0, waiting.length - LOG_LINES_KEPT);
  logLinesWaiting.set(box, waiting);
}

function scheduleLogDrawing() {
  const wait = logLinesDrawnAt + LOG_DRAWING_INTERVAL_MS - performance.now();
  if (wait <= 0) requestAnimationFrame(showWaitingLogLines);
  else setTimeout(() => requestAnimationFrame(showWaitingLogLines), wait);
}

function showWaitingLogLines() {
  logLinesDrawnAt = performance.now();
  for (const [box, lines] of logLinesWaiting) {
    if (!box.isConnected) continue;
    const shown = document.createDocumentFragment();
    for (const line of lines.slice(-LOG_LINES_KEPT)) {
      shown.append(el("div", { textContent: line, style: { color: STDERR_PINK } }));
    }
    box.append(shown);
    for (let extra = box.childElementCount - LOG_LINES_KEPT; extra > 0; extra--) {
      box.firstElementChild.remove();
    }
    box.scrollTop = box.scrollHeight;
  }
  logLinesWaiting.clear();
}

const EVENT_HANDLERS = [
  ["install-progress", onInstallProgress],
  ["update-start", onUpdateStart],
  ["update-countdown", onUpdateCountdown],
  ["update-progress", onUpdateProgress],
  ["update-error", onUpdateError],
  ["update-none", onUpdateNone],
  ["module-log", onModuleLog],
];

async function setupEventListeners() {
  for (const [name, handler] of EVENT_HANDLERS) {
    await window.kavelo.listen(name, (event) => handler(event && event.payload ? event.payload : undefined));
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up

async function init() {
  try {
    await setupEventListeners();
  } catch (e) {
    console.error("listen failed:", e);
  }
  try {
    const version = await window.kavelo.version();
    if (nonEmptyString(version)) $("appVer").textContent = "v" + version;
  } catch {
    // The version line stays empty.
  }
  let stored = null;
  try {
    stored = await invoke("load_token");
  } catch (e) {
    console.error("load_token failed:", e);
  }
  if (nonEmptyString(stored)) {
    TOKEN = stored;
    await renderMain();
    return;
  }
  loginUI();
}

init();
