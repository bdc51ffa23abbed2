// One host per user session: a later launch brings the running host's main
// window back and ends; the claim goes with a host that ends, however it
// ends, and a host started right after another gets the same port (and so
// the same web origin, where the user's records are).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readlinkSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { startDesktop, startRunner, startHost, windowsNamed, waitFor, activeWindow, hostBinary } from "./harness.mjs";
import { chooseTrayItem } from "./tray.mjs";

const IDENTIFIER = "com.zentiq.nomlark.desktop";

let desktop;
let runner;
before(async () => {
  desktop = await startDesktop();
  runner = await startRunner();
});
after(async () => {
  await runner.stop();
  desktop.stop();
});

// Host processes running the e2e build (its web-engine helpers are other programs).
function hostProcesses() {
  return readdirSync("/proc").filter((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    try {
      return readlinkSync(`/proc/${entry}/exe`) === hostBinary;
    } catch {
      return false;
    }
  });
}

const minimized = (id) => desktop.run("xprop", "-id", id, "_NET_WM_STATE").includes("_NET_WM_STATE_HIDDEN");

// A later launch with the same data folder, and how it ended.
async function launchAgain(first) {
  const again = startHost(desktop, { dataDir: first.data });
  const exit = await Promise.race([again.exited, sleep(15000).then(() => null)]);
  await again.stop();
  return { exit, lines: again.lines };
}

async function startAndHello(options = {}) {
  const since = Date.now();
  const host = startHost(desktop, options);
  const port = await host.port();
  await runner.hello("main", since);
  return { host, port };
}

test("a later launch brings back the hidden or minimized main window and ends with 0", async () => {
  const { host, port } = await startAndHello();
  try {
    assert.equal(port, 47630);
    const [main] = await waitFor(() => windowsNamed(desktop).length === 1 && windowsNamed(desktop), { what: "the main window" });
    const hellos = runner.reports.filter((r) => r.kind === "hello").length;

    // Hidden into the tray.
    desktop.run("wmctrl", "-i", "-c", main.id);
    await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to hide" });
    const second = await launchAgain(host);
    assert.deepEqual(second.exit, { code: 0, signal: null }, second.lines.join("\n"));
    assert.ok(!second.lines.some((l) => /serving the web UI|window main|tray main-tray/.test(l)), "the later launch made nothing");
    await waitFor(() => windowsNamed(desktop).length === 1 && activeWindow(desktop) === main.id, { what: "the main window back with the focus" });
    assert.deepEqual(hostProcesses().length, 1, "one host runs");

    // Minimized.
    desktop.run("xdotool", "windowminimize", String(Number(main.id)));
    await waitFor(() => minimized(main.id), { what: "the main window to minimize" });
    const third = await launchAgain(host);
    assert.deepEqual(third.exit, { code: 0, signal: null }, third.lines.join("\n"));
    await waitFor(() => !minimized(main.id) && activeWindow(desktop) === main.id, { what: "the main window back from the taskbar" });

    assert.deepEqual(windowsNamed(desktop).map((w) => w.id), [main.id], "one window");
    assert.equal(runner.reports.filter((r) => r.kind === "hello").length, hellos, "the page was not reloaded");
    assert.equal(host.exit, null, "the first host keeps running");
  } finally {
    await host.stop();
    host.cleanup();
  }
});

test("quit then a start at once gets 47630 again; the session bus's quit request ends the host as Quit does", async () => {
  const { host: first, port } = await startAndHello();
  let second;
  try {
    assert.equal(port, 47630);
    // Connections the page had open are closed by the host's end.
    await chooseTrayItem(desktop, 1); // "Quit Nomlark"
    assert.equal((await first.exited).code, 0);

    ({ host: second } = await startAndHello({ dataDir: first.data }));
    assert.equal(await second.port(), 47630);

    // The installer's way on Windows, here through the bus: the request ends
    // the host with 0 as its Quit item does.
    const path = `/${IDENTIFIER.replaceAll(".", "/")}`;
    execFileSync("gdbus", ["call", "--session", "--dest", IDENTIFIER, "--object-path", path, "--method", `${IDENTIFIER}.Host.Quit`], {
      env: desktop.env,
      stdio: "ignore",
    });
    const exit = await Promise.race([second.exited, sleep(5000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null });
    await sleep(300);
    assert.equal(windowsNamed(desktop).length, 0);
  } finally {
    await second?.stop();
    await first.stop();
    first.cleanup();
  }
});

test("a host killed outright leaves nothing that stops the next start", async () => {
  const { host: killed } = await startAndHello();
  let next;
  try {
    await killed.stop(); // SIGKILL to the host and its helpers
    assert.equal(killed.exit.signal, "SIGKILL");

    ({ host: next } = await startAndHello({ dataDir: killed.data }));
    assert.equal(await next.port(), 47630);
    await waitFor(() => windowsNamed(desktop).length === 1, { what: "the new host's window" });

    // And the new host is the one a later launch finds.
    const later = await launchAgain(next);
    assert.deepEqual(later.exit, { code: 0, signal: null }, later.lines.join("\n"));
  } finally {
    await next?.stop();
    killed.cleanup();
  }
});
