// The end-to-end harness: a virtual display with a window manager, a private
// session bus and a tray, the real host built with the probe web build, and
// the runner the probe pages talk to.

import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const hostBinary = join(root, "build", "host", "nomlark-e2e");
export const appHostBinary = join(root, "build", "host", "nomlark-e2e-app");
export const keysDir = join(root, "build", "host", "e2e-keys");
// The build that talks to nginx on loopback, with its own keys and CA.
export const nginxHostBinary = join(root, "build", "host", "nomlark-e2e-nginx");
export const nginxKeysDir = join(root, "build", "host", "e2e-nginx-keys");
export const probeDir = join(root, "tests", "e2e", "probe");
export const RUNNER_PORT = 47699;

export async function waitFor(check, { timeout = 20000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

function x(args, env) {
  return execFileSync(args[0], args.slice(1), { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
}

// A session bus of the desktop's own, which starts no services: the host
// finds on it only what the test puts there.
async function startBus(dir) {
  const config = join(dir, "session.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = spawn("dbus-daemon", ["--config-file", config, "--nofork", "--print-address"], { stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  bus.stdout.on("data", (chunk) => (out += chunk));
  const address = await waitFor(() => out.includes("\n") && out.trim(), { what: "the session bus" });
  return { bus, address };
}

// A StatusNotifierWatcher on the session bus that reads and clicks the items
// registered with it the way a panel does (sni-watcher.py).
export async function startWatcher(env) {
  // Debian's own Python, which has the GObject bindings.
  const child = spawn("/usr/bin/python3", [join(root, "tests", "e2e", "sni-watcher.py")], { env, stdio: ["pipe", "pipe", "inherit"] });
  const messages = [];
  let rest = "";
  child.stdout.on("data", (chunk) => {
    rest += chunk;
    const lines = rest.split("\n");
    rest = lines.pop();
    messages.push(...lines.filter(Boolean).map((line) => JSON.parse(line)));
  });
  await waitFor(() => messages.some((m) => m.watching), { what: "the status notifier watcher" });
  let nextId = 1;
  return {
    child,
    // The bus name of the newest registered item.
    registered() {
      return waitFor(() => messages.findLast((m) => m.registered)?.registered, { what: "an item to register" });
    },
    // "property" {name}, "layout", "click" {item}, "activate" {x, y}: one at a time.
    async ask(op, args = {}) {
      const id = nextId++;
      child.stdin.write(JSON.stringify({ id, op, ...args }) + "\n");
      const answer = await waitFor(() => messages.find((m) => m.id === id), { what: `the watcher's ${op}` });
      if (!answer.ok) throw new Error(`${op}: ${answer.error}`);
      return answer.value;
    },
  };
}

// Xvfb with openbox (frames, work area, stacking, focus), a private session
// bus, and as asked trayer (an XEmbed tray) and a StatusNotifierWatcher.
export async function startDesktop({ width = 1920, height = 1080, tray = true, watcher = false } = {}) {
  const children = [];
  const dir = mkdtempSync(join(tmpdir(), "nomlark-desktop-"));
  // Xvfb picks a free display itself and names it once it takes connections:
  // a display number of our own could meet another server, or the stale
  // socket of a killed one, and the host would find no display there.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  let named = "";
  xvfb.stdio[3].on("data", (chunk) => (named += chunk));
  await waitFor(() => /^\d+\n/.test(named), { what: "the virtual display" });
  const display = `:${named.trim()}`;
  const { bus, address } = await startBus(dir);
  children.push(bus);
  const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address };
  delete env.WAYLAND_DISPLAY;
  children.push(spawn("openbox", [], { env, stdio: "ignore" }));
  await sleep(300);
  if (tray) {
    children.push(spawn("trayer", ["--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"], { env, stdio: "ignore" }));
    await sleep(300);
  }
  const sni = watcher ? await startWatcher(env) : null;
  if (sni) children.push(sni.child);
  return {
    display,
    env,
    watcher: sni,
    run: (...args) => x(args, env),
    stop() {
      // Xvfb ends on SIGTERM and takes its socket and lock file with it.
      for (const child of children.reverse()) child.kill(child === xvfb ? "SIGTERM" : "SIGKILL");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The window that has the keyboard focus, as wmctrl writes ids.
export function activeWindow(desktop) {
  const id = Number(desktop.run("xdotool", "getactivewindow").trim());
  return `0x${id.toString(16).padStart(8, "0")}`;
}

// The window's frame as the window manager drew it: left, right, top, bottom.
export function frameExtents(desktop, id) {
  const out = desktop.run("xprop", "-id", id, "_NET_FRAME_EXTENTS");
  const match = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(out);
  if (!match) throw new Error(`no frame extents: ${out}`);
  const [left, right, top, bottom] = match.slice(1).map(Number);
  return { left, right, top, bottom };
}

// The work area of the first desktop: x, y, width, height.
export function workArea(desktop) {
  const out = desktop.run("xprop", "-root", "_NET_WORKAREA");
  const [x, y, width, height] = /=\s*(.*)/.exec(out)[1].split(",").map(Number);
  return { x, y, width, height };
}

// The HTTP endpoint the probe pages report to and take their tasks from.
export async function startRunner() {
  const reports = [];
  const queues = new Map();
  const waiting = new Map();
  let nextId = 1;

  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (url.pathname === "/report") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        try {
          reports.push({ ...JSON.parse(body), at: Date.now() });
        } catch {
          // A torn report is dropped; the test waiting for it times out.
        }
        res.end();
      });
      return;
    }
    if (url.pathname === "/next") {
      const from = url.searchParams.get("from") ?? "main";
      const queue = queues.get(from) ?? [];
      if (queue.length > 0) return res.end(JSON.stringify(queue.shift()));
      // Answers this poll with a task, or says false when the page is gone.
      // Only the page's newest poll waits: an earlier one that ends (its
      // host stopped, or its time ran out) must not take a later one's place.
      const answer = (task) => {
        clearTimeout(timer);
        if (waiting.get(from) === answer) waiting.delete(from);
        if (res.destroyed || res.writableEnded) return false;
        res.end(JSON.stringify(task));
        return true;
      };
      const timer = setTimeout(() => answer(null), 20000);
      res.on("close", () => {
        clearTimeout(timer);
        if (waiting.get(from) === answer) waiting.delete(from);
      });
      waiting.set(from, answer);
      return;
    }
    res.statusCode = 404;
    res.end();
  });
  await new Promise((resolve) => server.listen(RUNNER_PORT, "127.0.0.1", resolve));

  const send = (label, task) => {
    const waiter = waiting.get(label);
    if (waiter && waiter(task)) return;
    queues.set(label, [...(queues.get(label) ?? []), task]);
  };

  return {
    reports,
    clear() {
      reports.length = 0;
    },
    find(predicate) {
      return reports.find(predicate);
    },
    hello(label, since = 0) {
      return waitFor(() => reports.find((r) => r.kind === "hello" && r.from === label && r.at >= since), {
        what: `the ${label} page`,
      });
    },
    // Runs a host command in the page of `label` and answers {ok, value | error}.
    async invoke(label, command, args = {}) {
      const id = nextId++;
      send(label, { id, command, args });
      const answer = await waitFor(() => reports.find((r) => r.kind === "answer" && r.data.id === id), {
        what: `the answer to ${command}`,
      });
      return answer.data;
    },
    // Acts on the page like a user: click or type into an element, or read its text.
    async act(label, task) {
      const id = nextId++;
      send(label, { id, ...task });
      const answer = await waitFor(() => reports.find((r) => r.kind === "answer" && r.data.id === id), {
        what: `${task.action} ${task.testid ?? task.selector}`,
      });
      if (!answer.data.ok) throw new Error(`${task.action} ${task.testid ?? task.selector}: ${answer.data.error}`);
      return answer.data.value;
    },
    startDragging(label) {
      const id = nextId++;
      send(label, { id, action: "drag" });
    },
    reload(label) {
      send(label, { id: nextId++, action: "reload" });
    },
    events(label, event) {
      return reports.filter((r) => r.kind === "event" && r.from === label && r.data.event === event).map((r) => r.data.payload);
    },
    stop() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The host process with its own data folder; its log lines are kept. `env`
// adds to or replaces the desktop's variables; `args` are its arguments.
export function startHost(desktop, { dataDir, binary = hostBinary, env = {}, args = [] } = {}) {
  const data = dataDir ?? mkdtempSync(join(tmpdir(), "nomlark-e2e-"));
  const lines = [];
  const child = spawn(binary, args, {
    env: { ...desktop.env, XDG_DATA_HOME: data, XDG_CACHE_HOME: join(data, "cache"), NO_AT_BRIDGE: "1", ...env },
    stdio: ["ignore", "pipe", "pipe"],
    // Its own process group, so that the web view's helper processes go with it.
    detached: true,
  });
  const killAll = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // The whole group has ended already.
    }
  };
  let exit = null;
  const collect = (stream) => {
    let rest = "";
    stream.on("data", (chunk) => {
      rest += chunk;
      const parts = rest.split("\n");
      rest = parts.pop();
      lines.push(...parts);
    });
  };
  collect(child.stdout);
  collect(child.stderr);
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve((exit = { code, signal }))));
  return {
    child,
    data,
    lines,
    exited,
    get exit() {
      return exit;
    },
    line(pattern) {
      return lines.find((l) => pattern.test(l));
    },
    waitForLine(pattern, what = String(pattern)) {
      return waitFor(() => lines.find((l) => pattern.test(l)), { what });
    },
    async port() {
      const line = await this.waitForLine(/serving the web UI at http:\/\/localhost:(\d+)\//, "the app server");
      return Number(/localhost:(\d+)/.exec(line)[1]);
    },
    async stop() {
      if (exit === null) killAll();
      await exited;
    },
    cleanup() {
      // Helpers that outlive the host would still be writing into its folder.
      killAll();
      if (!dataDir) rmSync(data, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// A host started with `options` as for startHost, once its main page has said
// hello, with the name of the build that page runs.
export async function startHostAndHello(desktop, runner, options = {}) {
  const since = Date.now();
  const host = startHost(desktop, options);
  await host.port();
  const hello = await runner.hello("main", since);
  return { host, build: hello.data.probeBuild };
}

// Managed (mapped) windows of the host, by title, with their geometry.
export function windowsNamed(desktop, title = "Nomlark") {
  const ids = desktop
    .run("wmctrl", "-l")
    .split("\n")
    .map((line) => line.split(/\s+/))
    .filter((parts) => parts.length >= 4 && parts.slice(3).join(" ") === title)
    .map((parts) => parts[0]);
  return ids.map((id) => {
    const out = desktop.run("xwininfo", "-id", id);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
    return { id, x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
  });
}

// A session of the real app (nomlark-e2e-app), rendered and past its welcome
// screen.
export async function startAppSession(options = {}) {
  const session = await startSession({ binary: appHostBinary, ...options });
  const text = (selector) => session.runner.act("main", { action: "text", selector });
  await waitFor(() => text("body").then((t) => t && t.length > 0), { what: "the app to render" });
  if (await text('[data-testid="welcome-start"]').catch(() => null)) {
    await session.runner.act("main", { action: "click", testid: "welcome-start" });
  }
  return session;
}

// One desktop, runner and host for a whole test file, up once the main page
// has said hello; `stop` takes them all down.
export async function startSession({ binary, desktop: options, env } = {}) {
  const desktop = await startDesktop(options);
  let runner;
  let host;
  try {
    runner = await startRunner();
    host = startHost(desktop, { binary, env });
    await host.port();
    await runner.hello("main");
  } catch (error) {
    // What came up goes down again, so the test file ends instead of waiting
    // on it, and the host's own lines say why it did not come up.
    if (host) {
      error.message += `\nthe host (${host.exit ? `ended: ${JSON.stringify(host.exit)}` : "running"}) wrote:\n${host.lines.join("\n")}`;
      await host.stop();
      host.cleanup();
    }
    await runner?.stop();
    desktop.stop();
    throw error;
  }
  return {
    desktop,
    runner,
    host,
    async stop() {
      await host.stop();
      host.cleanup();
      await runner.stop();
      desktop.stop();
    },
  };
}

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

// The time a process's live threads have been on a CPU, in ms.
function threadsCpuMs(pid) {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
    } catch {
      // Ended meanwhile.
    }
  }
  return ns / 1e6;
}

// A process and all its descendants (the host and its web-engine helpers),
// each with its name, start time (clock ticks after boot), proportional set
// size in kB and CPU time in ms: the time its threads have been on a CPU, to
// the nanosecond (its user and system time come in clock ticks, too coarse for
// a minute at rest), and that of its ended children it collected, so that a
// helper that ends still counts.
export function processTree(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The name in parentheses may hold spaces; the fields after it do not.
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const reaped = (Number(fields[13]) + Number(fields[14])) * 1000 / TICKS_PER_SECOND;
      parents.set(Number(entry), { parent: Number(fields[1]), started: Number(fields[19]), reaped });
    } catch {
      // Ended meanwhile.
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) {
    for (const [pid, { parent }] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree.flatMap((pid) => {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const { started = 0, reaped = 0 } = parents.get(pid) ?? {};
      const cpu = reaped + threadsCpuMs(pid);
      return [{ pid, name, started, cpu, pss: Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) }];
    } catch {
      return [];
    }
  });
}
