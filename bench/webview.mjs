// Start-up and memory of the host's windows against a bare GTK + WebKitGTK
// program (bench/bare-webview.c) that shows the same web build from nginx, on
// a virtual display with a window manager:
// - start-up: from starting the program to the main page's load event;
// - memory: proportional set size (Pss) of the whole process tree, the
//   program and every web-engine helper it starts, once the page has settled;
// - widgets: the whole app's Pss with both desktop widgets open, against the
//   main window alone, in the real web app (the widgets turned on from its
//   settings as a user does);
// - idle CPU: the CPU time of the whole process tree over a minute in which
//   nothing happens, once with the window shown and once put away: the host's
//   main window closed into the tray, the bare program's window minimized.
// Prints its figures as ROW lines: figure, this host, reference, ratio.
//
// usage: node bench/webview.mjs <bare-webview binary> <nginx url> [runs] [idle runs]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDesktop, startRunner, startHost, waitFor, appHostBinary, processTree, windowsNamed } from "../tests/e2e/harness.mjs";

const [bareBinary, nginxUrl, runsText = "5", idleRunsText = "3"] = process.argv.slice(2);
const runs = Number(runsText);
const idleRuns = Number(idleRunsText);
const productBinary = new URL("../build/host/nomlark", import.meta.url).pathname;
const SETTLE_MS = 4000; // after the load event, before memory is read, or idle CPU once put away
// Rest begins once start-up's work is done: the web UI's first self-update
// check runs 10 s after its page starts.
const REST_MS = 15_000;
const IDLE_MS = 60_000;

const mib = (kb) => kb / 1024;
const totalPss = (tree) => mib(tree.reduce((sum, p) => sum + p.pss, 0));
const breakdown = (tree) => tree.map((p) => `${p.name} ${mib(p.pss).toFixed(0)}`).join(", ");
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Calls back with the time a line matching `pattern` arrives on either stream.
function whenLine(child, pattern) {
  return new Promise((resolve) => {
    let rest = "";
    const look = (chunk) => {
      const at = performance.now();
      rest += chunk;
      const lines = rest.split("\n");
      rest = lines.pop();
      if (lines.some((l) => pattern.test(l))) resolve(at);
    };
    child.stdout.on("data", look);
    child.stderr.on("data", look);
  });
}

// The bare program, once its page has loaded: its start-up time and how to end it.
async function launchBare(desktop) {
  const data = mkdtempSync(join(tmpdir(), "nomlark-bench-bare-"));
  const started = performance.now();
  const child = spawn(bareBinary, [nginxUrl], {
    env: { ...desktop.env, XDG_DATA_HOME: data, XDG_CACHE_HOME: join(data, "cache"), NO_AT_BRIDGE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  const stop = async () => {
    process.kill(-child.pid, "SIGKILL");
    await sleep(200);
    rmSync(data, { recursive: true, force: true });
  };
  const loaded = await Promise.race([whenLine(child, /^loaded \d+/), sleep(30000).then(() => null)]);
  if (loaded === null) {
    await stop();
    throw new Error("the bare program's page did not load");
  }
  return { pid: child.pid, startup: loaded - started, stop };
}

// The product host, once its main page has loaded, as launchBare.
async function launchHost(desktop) {
  const started = performance.now();
  const host = startHost(desktop, { binary: productBinary });
  const stop = async () => {
    await host.stop();
    host.cleanup();
  };
  const loaded = await Promise.race([whenLine(host.child, /window main loaded http/), sleep(30000).then(() => null)]);
  if (loaded === null) {
    await stop();
    throw new Error("the host's main page did not load");
  }
  return { pid: host.child.pid, startup: loaded - started, stop };
}

async function startupRun(launch, desktop) {
  const program = await launch(desktop);
  try {
    await sleep(SETTLE_MS);
    return { startup: program.startup, tree: processTree(program.pid) };
  } finally {
    await program.stop();
  }
}

// The tree's CPU milliseconds over IDLE_MS, in all and by process; a process
// that started meanwhile counts from zero.
async function idleCpu(root) {
  const key = (p) => `${p.pid}@${p.started}`;
  const before = new Map(processTree(root).map((p) => [key(p), p.cpu]));
  await sleep(IDLE_MS);
  // A process whose threads ended meanwhile can show less than before: none.
  const used = processTree(root).map((p) => ({ name: p.name, ms: Math.max(0, p.cpu - (before.get(key(p)) ?? 0)) }));
  return { ms: used.reduce((sum, p) => sum + p.ms, 0), by: used.map((p) => `${p.name} ${p.ms.toFixed(0)}`).join(", ") };
}

// The bare program minimized as from its title bar; the host's main window
// closed, which puts it into the tray.
function minimizeBare(desktop, pid) {
  for (const id of desktop.run("xdotool", "search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean)) {
    desktop.run("xdotool", "windowminimize", "--sync", id);
  }
}
async function hideHost(desktop) {
  const [main] = windowsNamed(desktop);
  desktop.run("wmctrl", "-i", "-c", main.id);
  await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to go into the tray" });
}

async function idleRun(launch, desktop, putAway) {
  const program = await launch(desktop);
  try {
    await sleep(REST_MS);
    const shown = await idleCpu(program.pid);
    await putAway(desktop, program.pid);
    await sleep(SETTLE_MS);
    return { shown, hidden: await idleCpu(program.pid) };
  } finally {
    await program.stop();
  }
}

// The real web app with its probe: main alone, then with both widgets on.
async function widgetRun(desktop, runner) {
  const since = Date.now();
  const host = startHost(desktop, { binary: appHostBinary });
  const act = (task, label = "main") => runner.act(label, task);
  try {
    await host.port();
    await runner.hello("main", since);
    await waitFor(() => act({ action: "text", selector: "body" }).then((t) => t && t.length > 0), { what: "the app" });
    if (await act({ action: "text", selector: '[data-testid="welcome-start"]' }).catch(() => null)) {
      await act({ action: "click", testid: "welcome-start" });
    }
    await act({ action: "click", testid: "tab-you" });
    await sleep(SETTLE_MS);
    const alone = processTree(host.child.pid);
    const opened = Date.now();
    await act({ action: "click", testid: "widget-toggle-cat" });
    await act({ action: "click", testid: "widget-toggle-today" });
    await runner.hello("widget-cat", opened);
    await runner.hello("widget-today", opened);
    await sleep(SETTLE_MS);
    return { alone, widgets: processTree(host.child.pid) };
  } finally {
    await host.stop();
    host.cleanup();
  }
}

const row = (figure, mine, reference, ratio) => console.log(["ROW", figure, mine, reference, ratio].join("\t"));

// A tray, so that a closed main window goes into it.
const desktop = await startDesktop();
const runner = await startRunner();
try {
  const bare = [];
  const host = [];
  for (let i = 0; i < runs; ++i) {
    // Interleaved, so that a busy moment of the machine hits both alike.
    bare.push(await startupRun(launchBare, desktop));
    host.push(await startupRun(launchHost, desktop));
    const [b, h] = [bare.at(-1), host.at(-1)];
    console.log(`run ${i + 1}: start-up host ${h.startup.toFixed(0)} ms, bare ${b.startup.toFixed(0)} ms; ` +
      `Pss host ${totalPss(h.tree).toFixed(1)} MiB (${breakdown(h.tree)}), bare ${totalPss(b.tree).toFixed(1)} MiB (${breakdown(b.tree)})`);
  }
  const bareIdle = [];
  const hostIdle = [];
  for (let i = 0; i < idleRuns; ++i) {
    bareIdle.push(await idleRun(launchBare, desktop, minimizeBare));
    hostIdle.push(await idleRun(launchHost, desktop, hideHost));
    const [b, h] = [bareIdle.at(-1), hostIdle.at(-1)];
    const cpu = ({ ms, by }) => `${ms.toFixed(0)} ms (${by})`;
    console.log(`idle run ${i + 1}: CPU in ${IDLE_MS / 1000} s host shown ${cpu(h.shown)}, hidden ${cpu(h.hidden)}; ` +
      `bare shown ${cpu(b.shown)}, minimized ${cpu(b.hidden)}`);
  }
  const widgets = [];
  for (let i = 0; i < Math.max(1, Math.ceil(runs / 2)); ++i) {
    const w = await widgetRun(desktop, runner);
    widgets.push(w);
    console.log(`widgets run ${i + 1}: Pss main alone ${totalPss(w.alone).toFixed(1)} MiB (${breakdown(w.alone)}); ` +
      `with both widgets ${totalPss(w.widgets).toFixed(1)} MiB (${breakdown(w.widgets)})`);
  }

  const startHostMs = median(host.map((r) => r.startup));
  const startBareMs = median(bare.map((r) => r.startup));
  const memHost = median(host.map((r) => totalPss(r.tree)));
  const memBare = median(bare.map((r) => totalPss(r.tree)));
  const alone = median(widgets.map((w) => totalPss(w.alone)));
  const both = median(widgets.map((w) => totalPss(w.widgets)));
  row("start-up to the main page's load event", `${(startHostMs / 1000).toFixed(2)} s`, `${(startBareMs / 1000).toFixed(2)} s (bare WebKitGTK)`, `${(startHostMs / startBareMs).toFixed(2)}x`);
  const idle = (runsOf, key) => median(runsOf.map((r) => r[key].ms));
  const seconds = IDLE_MS / 1000;
  row(`idle CPU over ${seconds} s, main window shown`, `${idle(hostIdle, "shown").toFixed(0)} ms`,
    `${idle(bareIdle, "shown").toFixed(0)} ms (bare WebKitGTK shown)`, `${(idle(hostIdle, "shown") / idle(bareIdle, "shown")).toFixed(2)}x`);
  row(`idle CPU over ${seconds} s, hidden in the tray`, `${idle(hostIdle, "hidden").toFixed(0)} ms`,
    `${idle(bareIdle, "hidden").toFixed(0)} ms (bare WebKitGTK minimized)`, `${(idle(hostIdle, "hidden") / idle(bareIdle, "hidden")).toFixed(2)}x`);
  row("memory, main window only (Pss)", `${memHost.toFixed(0)} MiB`, `${memBare.toFixed(0)} MiB (bare WebKitGTK)`, `${(memHost / memBare).toFixed(2)}x`);
  row("memory with both widgets open (Pss)", `${both.toFixed(0)} MiB`, `${alone.toFixed(0)} MiB (main window only)`, `${(both / alone).toFixed(2)}x`);
} finally {
  await runner.stop();
  desktop.stop();
}
