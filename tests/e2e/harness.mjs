// What the end-to-end tests stand on: for each test a scratch home with its own D-Bus session and
// unlocked keyring, the reference service on a free loopback port, and the real launcher (a test
// build, started with "--automation") driven through WebKitWebDriver attached to it. The X display
// comes from scripts/test-session. Everything started here is stopped by `stop()`.
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const LAUNCHER = process.env.KAVELO_LAUNCHER;
export const LAUNCHER_NEXT = process.env.KAVELO_LAUNCHER_NEXT;
export const REFSERVICE = process.env.KAVELO_REFSERVICE;
// The repository, for its release tooling.
const SOURCE_DIR = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
export const SCREENSHOTS = process.env.KAVELO_SCREENSHOTS ?? path.join(os.tmpdir(), "kavelo-e2e");

export async function eventually(check, { timeout = 30000, every = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(every);
  }
}

async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

// A child process whose output lines can be awaited.
class Child {
  constructor(command, args, options = {}) {
    this.lines = [];
    this.waiters = [];
    this.process = spawn(command, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
    this.exited = new Promise((resolve) => this.process.on("exit", (code, signal) => resolve({ code, signal })));
    for (const stream of [this.process.stdout, this.process.stderr]) {
      let rest = "";
      stream.setEncoding("utf8");
      stream.on("data", (chunk) => {
        rest += chunk;
        let end;
        while ((end = rest.indexOf("\n")) >= 0) {
          this.#line(rest.slice(0, end));
          rest = rest.slice(end + 1);
        }
      });
    }
  }
  #line(line) {
    this.lines.push(line);
    if (process.env.KAVELO_E2E_VERBOSE) console.error(`[${path.basename(this.process.spawnfile)}] ${line}`);
    this.waiters = this.waiters.filter(({ test, resolve }) => !(test(line) && (resolve(line), true)));
  }
  // The first line (seen so far or still to come) that passes `test`.
  waitLine(test, what, timeout = 60000, from = 0) {
    const seen = this.lines.slice(from).find(test);
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeout);
      this.waiters.push({ test, resolve: (line) => (clearTimeout(timer), resolve(line)) });
    });
  }
  get pid() {
    return this.process.pid;
  }
  get running() {
    return this.process.exitCode === null && this.process.signalCode === null;
  }
  async stop() {
    if (this.running) this.process.kill("SIGKILL");
    await this.exited;
  }
}

// One test's world: a scratch home, its session bus and keyring, and the reference service.
export class World {
  // `serviceArgs(world)` answers further options of the reference service.
  static async create({ serviceArgs = () => [] } = {}) {
    const world = new World();
    await world.#start(serviceArgs(world));
    return world;
  }

  constructor() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), "kavelo-e2e-"));
    this.children = [];
    this.pids = [];
    for (const folder of ["data", "config", "cache", "tmp", "service"]) fs.mkdirSync(path.join(this.home, folder));
    fs.mkdirSync(path.join(this.home, "runtime"), { mode: 0o700 });
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, "data"),
      XDG_CONFIG_HOME: path.join(this.home, "config"),
      XDG_CACHE_HOME: path.join(this.home, "cache"),
      XDG_RUNTIME_DIR: path.join(this.home, "runtime"),
      TMPDIR: path.join(this.home, "tmp"),
    };
  }

  async #start(serviceArgs) {
    // A session bus and a keyring of this test's own, unlocked with a throw-away password.
    const bus = execFileSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], {
      env: this.env,
      encoding: "utf8",
    }).split("\n");
    this.env.DBUS_SESSION_BUS_ADDRESS = bus[0];
    this.pids.push(Number(bus[1]));
    const keyring = execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
      env: this.env,
      input: "kavelo-e2e",
      encoding: "utf8",
    });
    const keyringPid = /GNOME_KEYRING_PID=(\d+)/.exec(keyring);
    if (keyringPid) this.pids.push(Number(keyringPid[1]));

    this.service = this.spawn(REFSERVICE, [
      "--port", "0", "--data", path.join(this.home, "service"), "--hash-iterations", "1000",
      "--exit-with-parent", "--test-knobs", ...serviceArgs,
    ]);
    const listening = await this.service.waitLine((l) => l.startsWith("listening on "), "the reference service");
    this.serviceUrl = listening.slice("listening on ".length).trim();
  }

  spawn(command, args, env = this.env) {
    const child = new Child(command, args, { env });
    this.children.push(child);
    return child;
  }

  path(...parts) {
    return path.join(this.home, ...parts);
  }

  // Starts the launcher (by default the test build) and attaches a WebDriver session to its main
  // window. `env` adds to the world's environment.
  async launch({ binary = LAUNCHER, env = {} } = {}) {
    const launcher = new Launcher(this, binary, env);
    await launcher.start();
    return launcher;
  }

  async stop() {
    for (const child of this.children.reverse()) await child.stop();
    for (const pid of this.pids) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {}
    }
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// The launcher process, its control channel and the WebDriver session driving it.
export class Launcher {
  constructor(world, binary, env) {
    this.world = world;
    this.binary = binary;
    this.extraEnv = env;
  }

  async start() {
    this.inspectorPort = await freePort();
    this.controlPath = this.world.path("control");
    if (!fs.existsSync(this.controlPath)) execFileSync("mkfifo", [this.controlPath]);
    this.process = this.world.spawn(this.binary, ["--automation"], {
      ...this.world.env,
      KAVELO_TEST_CONTROL: this.controlPath,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${this.inspectorPort}`,
      // The toolkit's own allocations outlive the quick exit on purpose.
      ASAN_OPTIONS: "detect_leaks=0",
      MESA_SHADER_CACHE_DISABLE: "true",
      ...this.extraEnv,
    });
    await this.process.waitLine((l) => l.startsWith("page-loaded main "), "the main window's page");
    this.control = fs.openSync(this.controlPath, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    await this.#attach();
  }

  // After the launcher replaced itself (a self-update): waits for the new program's page and
  // attaches a new WebDriver session to it.
  async reattach(from) {
    await this.driver.stop();
    await this.process.waitLine((l) => l.startsWith("page-loaded main "), "the restarted launcher's page", 90000, from);
    await this.#attach();
  }

  async #attach() {
    const inspectorPort = this.inspectorPort;
    const driverPort = await freePort();
    this.driver = this.world.spawn("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`]);
    this.driverUrl = `http://127.0.0.1:${driverPort}`;
    await eventually(() => fetch(this.driverUrl + "/status").then((r) => r.ok), { what: "WebKitWebDriver" });
    const session = await this.#call("POST", "/session", {
      capabilities: { alwaysMatch: { browserName: "kavelo", "webkitgtk:browserOptions": { targetAddress: "127.0.0.1", targetPort: inspectorPort } } },
    });
    this.session = session.sessionId;
    this.mainHandle = await this.command("GET", "/window");
  }

  get pid() {
    return this.process.pid;
  }

  async #call(method, route, body) {
    const response = await fetch(this.driverUrl + route, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  command(method, route, body) {
    return this.#call(method, `/session/${this.session}${route}`, body);
  }

  // Runs a script body in the current browsing context; a returned promise is awaited.
  run(body, ...args) {
    return this.command("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
               (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ scriptError: String(e) }));`,
      args,
    }).then((value) => {
      if (value && value.scriptError) throw new Error(value.scriptError);
      return value;
    });
  }

  async find(css) {
    const element = await this.command("POST", "/element", { using: "css selector", value: css });
    return Object.values(element)[0];
  }

  // WebKit's WebDriver cannot work out where an element is drawn inside CSS `zoom` (the page
  // zooms its header, main part and footer), so its element clicks and key presses answer
  // "element not interactable" there. Elements are found through WebDriver and activated through
  // the DOM instead, with the events a person's click or typing would raise.
  async click(css) {
    await this.find(css);
    await this.run("document.querySelector(args[0]).click(); return true;", css);
  }

  async type(css, text) {
    await this.find(css);
    await this.run(
      "const field = document.querySelector(args[0]); field.focus(); field.value = args[1]; " +
        "field.dispatchEvent(new Event('input', { bubbles: true })); return true;",
      css,
      text,
    );
  }

  // The text of the first element matching `css`, or null.
  text(css) {
    return this.run("const n = document.querySelector(args[0]); return n ? n.textContent : null;", css);
  }

  waitFor(body, what, timeout = 30000, ...args) {
    return eventually(() => this.run(body, ...args), { what, timeout });
  }

  // Points the page at this test's service (the build's default is the development one) and
  // loads it again.
  async useTestService() {
    await this.run(
      "localStorage.setItem('lumadeck.apiUrl', args[0]); localStorage.setItem('lumadeck.dashboardUrl', args[0]); return true;",
      this.world.serviceUrl,
    );
    await this.command("POST", "/refresh", {});
  }

  async signUp(email, password) {
    await this.waitFor("return !!document.getElementById('authToggle');", "the sign-in screen");
    await this.click("#authToggle");
    await this.type("#email", email);
    await this.type("#password", password);
    await this.click("#loginBtn");
  }

  // Saves a screenshot of the current browsing context after two animation frames.
  async screenshot(name) {
    await this.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    const png = Buffer.from(await this.command("GET", "/screenshot"), "base64");
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    const file = path.join(SCREENSHOTS, name + ".png");
    fs.writeFileSync(file, png);
    return file;
  }

  // A line for the test control channel ("close main", "menu quit").
  send(line) {
    fs.writeSync(this.control, line + "\n");
  }

  async exitCode(timeout = 30000) {
    const ended = await Promise.race([this.process.exited, sleep(timeout).then(() => null)]);
    if (!ended) throw new Error("the launcher did not end");
    return ended.code;
  }

  async stop() {
    if (this.session && this.process.running) await this.#call("DELETE", `/session/${this.session}`).catch(() => {});
    if (this.control !== undefined) fs.closeSync(this.control);
    await this.driver?.stop();
    await this.process.stop();
  }
}

// Processes whose command line mentions `text` (module workers are found by their folder).
export function processesMentioning(text) {
  const out = execFileSync("ps", ["-eo", "pid=,args="], { encoding: "utf8" });
  return out
    .split("\n")
    .filter((line) => line.includes(text) && !line.includes(" ps -eo"))
    .map((line) => Number(line.trim().split(/\s+/)[0]));
}

// The children of a process, from the process table: pid, name, state ("Z" for one that ended
// and was never reaped) and start time, which tells a process from a later one with its pid.
export function childrenOf(parent) {
  const children = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const info = processInfo(Number(entry));
    if (info?.parent === parent) children.push(info);
  }
  return children;
}

// One process's entry in the process table, or null when it has gone.
export function processInfo(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null;
  }
  // The name stands in parentheses and may hold anything, parentheses too.
  const close = stat.lastIndexOf(")");
  const fields = stat.slice(close + 2).split(" ");
  return { pid, name: stat.slice(stat.indexOf("(") + 1, close), state: fields[0], parent: Number(fields[1]), start: fields[19] };
}

// Whether a process is alive.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A passwordless signing key made with minisign for one test: `publicKey` is the form of the
// launcher's update key setting, `sign(file, version)` answers the update manifest's signature
// text, signed as our releases are (the trusted comment names the release's version).
export function makeSigningKey(world) {
  const pub = world.path("update.pub");
  const sec = world.path("update.sec");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  return {
    publicKey: fs.readFileSync(pub).toString("base64"),
    sign(file, version) {
      execFileSync("bash", [path.join(SOURCE_DIR, "scripts/sign-release"), sec, file, version], { stdio: "ignore" });
      return fs.readFileSync(file + ".minisig").toString("base64");
    },
  };
}
