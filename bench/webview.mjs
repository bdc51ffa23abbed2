// Start-up and memory of the host's windows against a bare GTK + WebKitGTK
// program (bench/bare-webview.c) that shows the same web build from nginx, on
// a virtual display with a window manager:
// - start-up: from starting the program to the main page's load event;
// - memory: proportional set size (Pss) of the whole process tree, the
//   program and every web-engine helper it starts, once the page has settled;
// - widgets: the whole app's Pss with both desktop widgets open, against the
//   main window alone, in the real web app (the widgets turned on from its
//   settings as a user does).
// Prints its figures as ROW lines: figure, this host, reference, ratio.
//
// usage: node bench/webview.mjs <bare-webview binary> <nginx url> [runs]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDesktop, startRunner, startHost, waitFor, appHostBinary, processTree } from "../tests/e2e/harness.mjs";

const [bareBinary, nginxUrl, runsText = "5"] = process.argv.slice(2);
const runs = Number(runsText);
const productBinary = new URL("../build/host/nomlark", import.meta.url).pathname;
const SETTLE_MS = 4000; // after the load event, before memory is read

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

async function bareRun(desktop) {
  const data = mkdtempSync(join(tmpdir(), "nomlark-bench-bare-"));
  const started = performance.now();
  const child = spawn(bareBinary, [nginxUrl], {
    env: { ...desktop.env, XDG_DATA_HOME: data, XDG_CACHE_HOME: join(data, "cache"), NO_AT_BRIDGE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  try {
    const loaded = await Promise.race([whenLine(child, /^loaded \d+/), sleep(30000).then(() => null)]);
    if (loaded === null) throw new Error("the bare program's page did not load");
    await sleep(SETTLE_MS);
    return { startup: loaded - started, tree: processTree(child.pid) };
  } finally {
    process.kill(-child.pid, "SIGKILL");
    await sleep(200);
    rmSync(data, { recursive: true, force: true });
  }
}

async function hostRun(desktop) {
  const started = performance.now();
  const host = startHost(desktop, { binary: productBinary });
  try {
    const loaded = await Promise.race([whenLine(host.child, /window main loaded http/), sleep(30000).then(() => null)]);
    if (loaded === null) throw new Error("the host's main page did not load");
    await sleep(SETTLE_MS);
    return { startup: loaded - started, tree: processTree(host.child.pid) };
  } finally {
    await host.stop();
    host.cleanup();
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

const desktop = await startDesktop({ tray: false });
const runner = await startRunner();
try {
  const bare = [];
  const host = [];
  for (let i = 0; i < runs; ++i) {
    // Interleaved, so that a busy moment of the machine hits both alike.
    bare.push(await bareRun(desktop));
    host.push(await hostRun(desktop));
    const [b, h] = [bare.at(-1), host.at(-1)];
    console.log(`run ${i + 1}: start-up host ${h.startup.toFixed(0)} ms, bare ${b.startup.toFixed(0)} ms; ` +
      `Pss host ${totalPss(h.tree).toFixed(1)} MiB (${breakdown(h.tree)}), bare ${totalPss(b.tree).toFixed(1)} MiB (${breakdown(b.tree)})`);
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
  row("memory, main window only (Pss)", `${memHost.toFixed(0)} MiB`, `${memBare.toFixed(0)} MiB (bare WebKitGTK)`, `${(memHost / memBare).toFixed(2)}x`);
  row("memory with both widgets open (Pss)", `${both.toFixed(0)} MiB`, `${alone.toFixed(0)} MiB (main window only)`, `${(both / alone).toFixed(2)}x`);
} finally {
  await runner.stop();
  desktop.stop();
}
