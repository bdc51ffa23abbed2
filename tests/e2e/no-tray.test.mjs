// A desktop that shows no tray at all: neither an XEmbed tray nor a
// StatusNotifierWatcher. Closing the main window must not strand the user.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, windowsNamed, waitFor, activeWindow } from "./harness.mjs";

let session;
let desktop;
let runner;
let host;
before(async () => {
  session = await startSession({ desktop: { tray: false } });
  ({ desktop, runner, host } = session);
});
after(() => session?.stop());

const minimized = (id) => desktop.run("xprop", "-id", id, "_NET_WM_STATE").includes("_NET_WM_STATE_HIDDEN");

test("closing the main window minimizes it and keeps its page", async () => {
  const [main] = await waitFor(() => windowsNamed(desktop).length === 1 && windowsNamed(desktop), { what: "the main window" });
  const hellos = runner.reports.filter((r) => r.kind === "hello").length;
  desktop.run("wmctrl", "-i", "-c", main.id);
  await waitFor(() => minimized(main.id), { what: "the main window to minimize" });
  await host.waitForLine(/window main minimized/);
  assert.equal(host.line(/window main hidden/), undefined);
  assert.deepEqual(windowsNamed(desktop).map((w) => w.id), [main.id], "still on the desktop's window list");

  desktop.run("wmctrl", "-i", "-a", main.id);
  await waitFor(() => !minimized(main.id) && activeWindow(desktop) === main.id, { what: "the main window back" });
  await sleep(300);
  assert.equal(runner.reports.filter((r) => r.kind === "hello").length, hellos, "the page was not reloaded");
});

test("quit in the application menu ends the host with 0", async () => {
  const [main] = windowsNamed(desktop);
  // The menu bar's first menu, "Nomlark": About, Close to Menu Bar, Start at sign-in, Quit Nomlark.
  desktop.run("xdotool", "mousemove", String(main.x + 20), String(main.y + 10), "click", "1");
  await sleep(500);
  for (const key of ["Up", "Return"]) {
    desktop.run("xdotool", "key", key);
    await sleep(150);
  }
  const exit = await waitFor(() => host.exit, { what: "the host to end" });
  assert.equal(exit.code, 0);
});
