#!/usr/bin/env python3
"""Start-up, idle memory and event-flood figures of the launcher, against a bare WebKitGTK window
loading the same page from a custom scheme (the engine's floor), in one run. The launcher draws its
own page without hardware acceleration; the floor is timed both with the engine's default drawing
(the goal's reference) and drawn like the launcher ("floor, CPU-drawn"), so that the note can tell
what the drawing choice gives from what the launcher's own start-up costs.

Run through bench/shell_bench.sh, which builds an optimised test build (the launcher's control
channel reports the page's load and drives the flood) and provides a display."""

import argparse
import ctypes
import ctypes.util
import os
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import json


def descendants(root):
    """The process and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def memory_kib(root):
    """Summed PSS and RSS of a process tree, in KiB."""
    pss = rss = 0
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


class Program:
    """A started program whose standard output is read line by line."""

    def __init__(self, argv, env):
        self.started = time.monotonic()
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.buffer = b""
        self.steps = {}  # start-up step -> seconds after the start, from "startup STEP CLOCK"

    def wait_for(self, prefix, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                if text.startswith("startup "):
                    _, step, clock = text.split()
                    self.steps.setdefault(step, float(clock) - self.started)
                if text.startswith(prefix):
                    return text, time.monotonic()
            if self.selector.select(timeout=max(0, deadline - time.monotonic())):
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    break
                self.buffer += chunk
        raise RuntimeError(f"no line starting with {prefix!r}")

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        # The engine's helper processes end when their parent's connection closes.
        time.sleep(0.5)


class Clicker:
    """Left clicks where the pointer is, sent through the X test extension from this process:
    the time taken just before the click leaves is the click's time, with no process start
    (xdotool's, tens of milliseconds on a loaded machine) counted in the page's latency."""

    def __init__(self):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def click(self):
        """Clicks; answers the time the click was sent, in ms since the epoch."""
        at = time.time() * 1000
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)
        return at


def fresh_env(scratch, control=None):
    env = dict(os.environ)
    home = tempfile.mkdtemp(dir=scratch)
    for name, folder in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_CONFIG_HOME", "config")):
        os.makedirs(os.path.join(home, folder))
        env[name] = os.path.join(home, folder)
    if control:
        env["KAVELO_TEST_CONTROL"] = control
    return env


def measure_start(argv, env, loaded_prefix):
    program = Program(argv, env)
    _, loaded = program.wait_for(loaded_prefix)
    seconds = loaded - program.started
    time.sleep(2)
    memory = memory_kib(program.process.pid)
    if program.steps and "setup-done" not in program.steps:
        try:  # the steps printed after the load, up to the end of the setup
            program.wait_for("startup setup-done", timeout=0.5)
        except RuntimeError:
            pass
    return program, seconds, memory


class Control:
    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.fd = None

    def open(self, timeout=30):
        deadline = time.monotonic() + timeout
        while self.fd is None:
            try:
                self.fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def send(self, line):
        os.write(self.fd, (line + "\n").encode())


def evaluate(program, control, body):
    control.send("eval main " + body)
    line, _ = program.wait_for("eval")
    if not line.startswith("eval "):
        raise RuntimeError(line)
    return json.loads(line[5:])


def page_rss_kib(launcher_pid):
    """Summed RSS of the launcher's helper processes (the page's web process among them)."""
    return sum(rss_kib(pid) for pid in descendants(launcher_pid) if pid != launcher_pid)


def flood(args, scratch):
    """args.events "module-log" lines of stderr sent by the launcher as fast as it can, into a
    card's log box on the page, with clicks meanwhile; the helper processes' memory is sampled."""
    control = Control(os.path.join(scratch, "control"))
    program = Program([args.launcher], fresh_env(scratch, control.path))
    control.open()
    program.wait_for("page-loaded main")
    pid = program.process.pid
    # A card's log box for the flood's module, as a module card has it.
    evaluate(program, control,
             "const box = document.createElement('div'); box.className = 'log'; "
             "box.id = 'log-flood'; document.body.append(box); "
             "window.flood = {count: 0, disorder: 0, last: 0, clicks: []}; "
             "document.addEventListener('click', () => window.flood.clicks.push("
             "performance.timeOrigin + performance.now()), true); "
             "await window.kavelo.listen('module-log', (e) => { if (e.payload.id !== 'flood') "
             "return; if (Number(e.payload.line) !== window.flood.count) window.flood.disorder++; "
             "window.flood.count++; window.flood.last = performance.timeOrigin + performance.now(); "
             "}); return true;")
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                             str(pid), "--name", "카벨로"],
                            capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "mousemove", "--window", window, "520", "690"], check=True)
    clicker = Clicker()

    def click():
        clicked.append(clicker.click())

    # Clicks on the idle page first: the reference for the clicks during the flood (the very
    # first click also focuses the window).
    clicked = []
    for _ in range(5):
        click()
        time.sleep(0.3)
    idle = evaluate(program, control, "return window.flood.clicks;")
    idle_latencies = [page - sent_at for page, sent_at in zip(idle, clicked)]
    evaluate(program, control, "window.flood.clicks = []; return true;")
    time.sleep(1)

    sent = time.time() * 1000
    control.send(f"flood {args.events} stderr")
    clicked, samples = [], []
    next_click = time.monotonic() + 0.1
    sender_line = None
    deadline = time.monotonic() + 300
    # Clicks every 0.2 s and memory samples every 0.1 s, until the sender is done and a few
    # seconds more (the page may still be catching up); clicks after the last event are dropped.
    while time.monotonic() < deadline:
        samples.append((time.time() * 1000, page_rss_kib(pid)))
        if time.monotonic() >= next_click and len(clicked) < args.clicks:
            click()
            next_click = time.monotonic() + 0.2
        if sender_line is None:
            try:
                sender_line, _ = program.wait_for("flood-sent", timeout=0.01)
            except RuntimeError:
                pass
        if sender_line is not None and len(clicked) >= args.clicks:
            break
        time.sleep(0.1)
    if sender_line is None:
        sender_line, _ = program.wait_for("flood-sent")
    sender_ms = float(sender_line.split()[2])
    state = {}
    while time.monotonic() < deadline:
        state = evaluate(program, control, "return window.flood;")
        if state["count"] >= args.events:
            break
        samples.append((time.time() * 1000, page_rss_kib(pid)))
        time.sleep(0.2)
    shown = evaluate(program, control,
                     "return document.getElementById('log-flood').childElementCount;")
    program.stop()
    last = state.get("last", 0)
    latencies = [page - sent_at for page, sent_at in zip(state.get("clicks", []), clicked)
                 if sent_at <= last]
    during = [rss for at, rss in samples if sent <= at <= last]
    return {
        "events": args.events,
        "delivered": state.get("count", 0),
        "out_of_order": state.get("disorder", -1),
        "sender_ms": sender_ms,
        "all_delivered_ms": last - sent,
        "click_latency_ms": latencies,
        "idle_click_latency_ms": idle_latencies,
        "page_rss_mib": [rss / 1024 for rss in during],
        "lines_shown": shown,
    }


# A module whose worker writes numbered lines of about 100 bytes as fast as its pipe takes them,
# then records how many it wrote.
FLOOD_WORKER = r"""
const fs = require("fs");
const total = Number(process.env.FLOOD_BYTES);
const filler = " " + "x".repeat(90);
let line = 0, sent = 0;
function pump() {
  while (sent < total) {
    let chunk = "";
    while (chunk.length < 65536) chunk += line++ + filler + "\n";
    sent += chunk.length;
    if (!process.stdout.write(chunk)) return process.stdout.once("drain", pump);
  }
  // Written aside and renamed, so the benchmark never reads a half-written count.
  process.stdout.write("", () => {
    fs.writeFileSync(process.env.FLOOD_COUNT + ".part", String(line));
    fs.renameSync(process.env.FLOOD_COUNT + ".part", process.env.FLOOD_COUNT);
  });
}
pump();
"""


def rss_kib(pid):
    """The resident size of one process, in KiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def worker_flood(args, scratch):
    """A real worker writing args.worker_mb MB of lines through the launcher: the launcher's peak
    RSS above its idle RSS, the lines that reached the page (in order?) and click latency."""
    control = Control(os.path.join(scratch, "worker-control"))
    env = fresh_env(scratch, control.path)
    module = os.path.join(env["XDG_DATA_HOME"], "Lumadeck", "modules", "flood", "1.0.0")
    os.makedirs(module)
    with open(os.path.join(module, "index.js"), "w") as script:
        script.write(FLOOD_WORKER)
    count_file = os.path.join(scratch, "flood-count")
    program = Program([args.launcher], env)
    pid = program.process.pid
    control.open()
    program.wait_for("page-loaded main")
    evaluate(program, control,
             "window.flood = {count: 0, disorder: 0, clicks: [], first: []}; "
             "document.addEventListener('click', () => window.flood.clicks.push("
             "performance.timeOrigin + performance.now()), true); "
             "await window.kavelo.listen('module-log', (e) => { if (e.payload.id !== 'flood') "
             "return; if (e.payload.stream !== 'stdout') return; "
             "const n = parseInt(e.payload.line); if (n !== window.flood.count) { "
             "window.flood.disorder++; if (window.flood.first.length < 5) "
             "window.flood.first.push([window.flood.count, e.payload.line.slice(0, 24)]); } "
             "window.flood.count++; }); return true;")
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                             "카벨로"], capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "mousemove", "--window", window, "520", "690"], check=True)
    clicker = Clicker()
    clicker.click()  # focuses the window
    time.sleep(2)
    idle = rss_kib(pid)
    evaluate(program, control, "window.flood.clicks = []; return true;")

    started = time.monotonic()
    evaluate(program, control,
             "window.kavelo.invoke('run_module', {id: 'flood', version: '1.0.0', envVars: "
             f"{{FLOOD_BYTES: '{args.worker_mb * 1000 * 1000}', FLOOD_COUNT: '{count_file}'}}}}); "
             "return true;")
    peak, clicked, next_click = idle, [], time.monotonic() + 0.5
    expected, state = None, {}
    while time.monotonic() - started < 1800:
        peak = max(peak, rss_kib(pid))
        if time.monotonic() >= next_click and len(clicked) < args.clicks:
            clicked.append(clicker.click())
            next_click = time.monotonic() + 1.0
        if expected is None and os.path.exists(count_file):
            with open(count_file) as counted:
                expected = int(counted.read() or 0)
        if expected is not None and len(clicked) >= args.clicks:
            state = evaluate(program, control, "return window.flood;")
            if state["count"] >= expected:
                break
        time.sleep(0.05)
    seconds = time.monotonic() - started
    state = evaluate(program, control, "return window.flood;")
    program.stop()
    latencies = [page - sent_at for page, sent_at in zip(state.get("clicks", []), clicked)]
    return {"idle_mib": idle / 1024, "peak_above_idle_mib": (peak - idle) / 1024,
            "lines": expected, "delivered": state.get("count", 0),
            "out_of_order": state.get("disorder", -1), "seconds": seconds,
            "first_out_of_order": state.get("first", []),
            "click_latency_ms": latencies}


def print_click_latencies(during, latencies, goal_ms=50):
    if latencies:
        ordered = sorted(latencies)
        p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
        print(f"clicks during {during} ({len(ordered)}) handled after: min {ordered[0]:.0f}, "
              f"median {statistics.median(ordered):.0f}, p90 {p90:.0f}, max {ordered[-1]:.0f} ms "
              f"(goal: max < {goal_ms}); all: {', '.join(f'{l:.0f}' for l in latencies)}")
    else:
        print(f"clicks during {during}: none reached the page")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--events", type=int, default=1000000, help="0: no flood")
    parser.add_argument("--clicks", type=int, default=25)
    parser.add_argument("--worker-mb", type=int, default=0,
                        help="also run a real worker writing this many MB of lines (0: skip)")
    parser.add_argument("--worker-only", action="store_true")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="kavelo-bench-")
    try:
        if args.worker_mb:
            figures = worker_flood(args, scratch)
            latencies = figures["click_latency_ms"]
            print(f"worker flood of {args.worker_mb} MB: {figures['delivered']} of "
                  f"{figures['lines']} lines reached the page, {figures['out_of_order']} out of "
                  f"order, in {figures['seconds']:.0f} s; launcher RSS idle "
                  f"{figures['idle_mib']:.1f} MiB, peak {figures['peak_above_idle_mib']:.1f} MiB "
                  f"above idle (goal < 150)")
            if figures["first_out_of_order"]:
                print(f"first lines out of order (expected number, line received): "
                      f"{figures['first_out_of_order']}")
            print_click_latencies("the worker flood", latencies)
            if args.worker_only:
                return 0
        contenders = (("launcher", [args.launcher], "page-loaded main"),
                      ("floor", [args.floor, args.page], "page-loaded"),
                      ("floor, CPU-drawn", [args.floor, args.page, "--cpu-drawing"], "page-loaded"))
        results = {name: [] for name, _, _ in contenders}
        steps = {name: {} for name, _, _ in contenders}
        for _ in range(args.runs):
            for name, argv, prefix in contenders:
                env = fresh_env(scratch)
                env["KAVELO_STARTUP_STEPS"] = "1"
                program, seconds, memory = measure_start(argv, env, prefix)
                program.stop()
                results[name].append((seconds, memory))
                for step, at in program.steps.items():
                    steps[name].setdefault(step, []).append(at * 1000)

        def summary(name):
            runs = results[name]
            return (statistics.median(r[0] for r in runs) * 1000,
                    statistics.median(r[1][0] for r in runs) / 1024,
                    statistics.median(r[1][1] for r in runs) / 1024)

        launcher, floor = summary("launcher"), summary("floor")
        cpu_floor = summary("floor, CPU-drawn")
        print(f"start to page load (median of {args.runs}): launcher {launcher[0]:.0f} ms, "
              f"floor {floor[0]:.0f} ms, ratio {launcher[0] / floor[0]:.2f} (goal <= 1.00)")
        print(f"idle memory 2 s after load, PSS of the process tree: launcher {launcher[1]:.1f} "
              f"MiB, floor {floor[1]:.1f} MiB, ratio {launcher[1] / floor[1]:.2f} (goal <= 1.05)")
        print(f"idle memory, RSS summed: launcher {launcher[2]:.1f} MiB, floor {floor[2]:.1f} MiB, "
              f"ratio {launcher[2] / floor[2]:.2f}")
        print(f"against the floor CPU-drawn like the launcher: start {cpu_floor[0]:.0f} ms, ratio "
              f"{launcher[0] / cpu_floor[0]:.2f}; idle PSS {cpu_floor[1]:.1f} MiB, ratio "
              f"{launcher[1] / cpu_floor[1]:.2f}")
        for name, _, _ in contenders:
            print(f"where the {name}'s start-up goes (median ms after the process started): " +
                  ", ".join(f"{step} {statistics.median(at):.0f}"
                            for step, at in sorted(steps[name].items(),
                                                   key=lambda s: statistics.median(s[1]))))

        if not args.events:
            return 0
        figures = flood(args, scratch)
        latencies = figures["click_latency_ms"]
        rate = figures["events"] / max(figures["all_delivered_ms"], 1) * 1000
        print(f"event flood: {figures['delivered']} of {figures['events']} \"module-log\" events "
              f"reached the listener, {figures['out_of_order']} out of order; the sending thread took "
              f"{figures['sender_ms']:.0f} ms, all delivered after "
              f"{figures['all_delivered_ms']:.0f} ms: {rate:.0f} events/s (goal >= 150000)")
        idle = figures["idle_click_latency_ms"]
        print(f"clicks on the idle page handled after {', '.join(f'{l:.0f}' for l in idle)} ms")
        print_click_latencies("the flood", latencies)
        rss = figures["page_rss_mib"]
        if len(rss) >= 4:
            quarter = len(rss) // 4
            print(f"page processes' RSS during the flood (the card showing "
                  f"{figures['lines_shown']} lines): at 1/4 {rss[quarter]:.1f} MiB, 1/2 "
                  f"{rss[2 * quarter]:.1f}, 3/4 {rss[3 * quarter]:.1f}, end {rss[-1]:.1f}, peak "
                  f"{max(rss):.1f}; growth from 1/4 to the end {rss[-1] - rss[quarter]:+.1f} MiB "
                  f"(goal: flat)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
