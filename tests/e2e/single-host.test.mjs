// One host per user session: a later launch brings the running host's main
// window back and ends; the claim goes with a host that ends, however it
// ends, and a host started right after another gets the same port (and so
// the same web origin, where the user's records are).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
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

// The dialog a launch shows before it has windows of its own: its only
// window, titled as the app.
function dialogOf(pid) {
  try {
    const ids = desktop.run("xdotool", "search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Nomlark$").trim().split("\n");
    return ids.length === 1 && ids[0] ? ids[0] : null;
  } catch {
    return null; // none yet
  }
}

function answerDialog(id, key) {
  desktop.run("xdotool", "windowactivate", "--sync", id);
  desktop.run("xdotool", "key", "--clearmodifiers", key);
}

const stopped = (pid) => /^State:\s+T/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));

test("a host that does not answer is named within seconds; ending it ends only that process and this launch starts in its place", async () => {
  const { host: hung } = await startAndHello();
  // A host of another session (no bus, a data folder of its own) that must outlive the end.
  const other = startHost(desktop, { env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" } });
  let later;
  try {
    assert.equal(await other.port(), 47631);
    process.kill(hung.child.pid, "SIGSTOP");
    await waitFor(() => stopped(hung.child.pid), { what: "the host to stop" });

    const since = Date.now();
    later = startHost(desktop, { dataDir: hung.data });
    const dialog = await waitFor(() => dialogOf(later.child.pid), { what: "the not-responding question" });
    const asked = Date.now() - since;
    assert.ok(asked < 10000, `asked after ${asked} ms`);
    assert.ok(later.line(new RegExp(`process ${hung.child.pid}\\) but does not answer`)), later.lines.join("\n"));

    answerDialog(dialog, "alt+e"); // "End and Start Again"
    const ended = await Promise.race([hung.exited, sleep(15000).then(() => null)]);
    assert.deepEqual(ended, { code: null, signal: "SIGKILL" }, later.lines.join("\n"));
    assert.equal(await later.port(), 47630, later.lines.join("\n"));
    await runner.hello("main", since);
    assert.equal(other.exit, null, "the other session's host runs on");
    assert.deepEqual(hostProcesses().sort(), [later.child.pid, other.child.pid].map(String).sort());

    // The new host is the one the next launch finds.
    const next = await launchAgain(later);
    assert.deepEqual(next.exit, { code: 0, signal: null }, next.lines.join("\n"));
  } finally {
    await later?.stop();
    await other.stop();
    other.cleanup();
    await hung.stop();
    hung.cleanup();
  }
});

test("waiting for a host that does not answer: once it answers, its window comes back and the later launch ends with 0", async () => {
  const { host } = await startAndHello();
  try {
    const [main] = await waitFor(() => windowsNamed(desktop).length === 1 && windowsNamed(desktop), { what: "the main window" });
    desktop.run("wmctrl", "-i", "-c", main.id);
    await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to hide" });
    process.kill(host.child.pid, "SIGSTOP");

    const later = startHost(desktop, { dataDir: host.data });
    const dialog = await waitFor(() => dialogOf(later.child.pid), { what: "the not-responding question" });
    answerDialog(dialog, "Escape"); // closing the question waits
    await waitFor(() => !dialogOf(later.child.pid), { what: "the question to go" });
    process.kill(host.child.pid, "SIGCONT");

    const exit = await Promise.race([later.exited, sleep(20000).then(() => null)]);
    await later.stop();
    assert.deepEqual(exit, { code: 0, signal: null }, later.lines.join("\n"));
    await waitFor(() => windowsNamed(desktop).length === 1, { what: "the main window back" });
    assert.equal(host.exit, null, "the host that was waited for runs on");
    assert.deepEqual(hostProcesses(), [String(host.child.pid)]);
  } finally {
    await host.stop();
    host.cleanup();
  }
});

test("without a session bus a second host on the same data folder says where the first runs and ends with 0", async () => {
  const noBus = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" };
  const since = Date.now();
  const first = startHost(desktop, { env: noBus });
  try {
    assert.equal(await first.port(), 47630);
    await runner.hello("main", since);
    assert.ok(first.line(/starting without the one-host check/), first.lines.join("\n"));

    const second = startHost(desktop, { dataDir: first.data, env: noBus });
    const notice = await waitFor(() => dialogOf(second.child.pid), { what: "the already-running notice" });
    assert.ok(
      second.line(new RegExp(`already runs on this data folder \\(process ${first.child.pid}, at http://localhost:47630/\\)`)),
      second.lines.join("\n"),
    );
    answerDialog(notice, "Return");
    const exit = await Promise.race([second.exited, sleep(10000).then(() => null)]);
    await second.stop();
    assert.deepEqual(exit, { code: 0, signal: null }, second.lines.join("\n"));
    assert.ok(!second.lines.some((l) => /serving the web UI|window main|tray main-tray/.test(l)), "the second launch made nothing");
    assert.equal(first.exit, null);
    assert.deepEqual(hostProcesses(), [String(first.child.pid)]);
  } finally {
    await first.stop();
    first.cleanup();
  }
});
