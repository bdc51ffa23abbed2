// The real web app in the real host, with a recording notification service on
// the desktop's session bus: a focus session that ends while the main window
// is hidden in the tray is told once, under the app's name, and a click on it
// brings the window back; nothing is told while the window is shown, after a
// reload, or with the setting off.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { startAppSession, waitFor, windowsNamed } from "./harness.mjs";
import { startNotificationService } from "./notification-service.mjs";

let session;
let desktop;
let runner;
let host;
let service;
const click = (testid) => runner.act("main", { action: "click", testid });

before(async () => {
  session = await startAppSession();
  ({ desktop, runner, host } = session);
  service = await startNotificationService(desktop.env);
});
after(() => {
  service?.stop();
  return session?.stop();
});

async function putAway() {
  const [main] = await waitFor(() => windowsNamed(desktop).length === 1 && windowsNamed(desktop), { what: "the main window" });
  desktop.run("wmctrl", "-i", "-c", main.id);
  await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to go into the tray" });
}

// A focus session as a later run of the app finds it, `leftMs` from its end.
async function sessionEndingIn(leftMs) {
  await click("tab-focus");
  await click("focus-start");
  const state = JSON.parse(await runner.act("main", { action: "stored", key: "nomlark.state" }));
  const endsAt = Date.now() + leftMs;
  state.focus.current.startedAt = endsAt - state.focus.current.plannedMinutes * 60_000;
  const since = Date.now();
  await runner.act("main", { action: "restore", key: "nomlark.state", value: JSON.stringify(state) });
  await runner.hello("main", since);
  return endsAt;
}

const sessionEnded = async (from) =>
  waitFor(() => host.lines.slice(from).some((l) => /tray main-tray tooltip: Nomlark$/.test(l)), {
    timeout: 40000,
    what: "the session's end in the tray",
  });

test("a session that ends while the window is hidden is told once, in the app's name, and its click shows the window", async () => {
  await sessionEndingIn(12000);
  const from = host.lines.length;
  await putAway();
  const [shown] = await waitFor(() => service.notifications().length > 0 && service.notifications(), {
    timeout: 40000,
    what: "a notification",
  });
  await sessionEnded(from);
  assert.equal(shown.app_name, "Nomlark");
  assert.equal(shown.summary, "Focus session done");
  assert.match(shown.body, /^25 min focus · \+\d+ coins$/);
  assert.deepEqual(shown.actions, ["default", "Nomlark"]);
  assert.equal(shown.hints["desktop-entry"], "com.zentiq.nomlark.desktop");
  assert.deepEqual(shown.hints["image-data"], { width: 128, height: 128, alpha: true, bits: 8, channels: 4, bytes: 128 * 128 * 4 });

  await service.invoke(shown.id);
  await host.waitForLine(new RegExp(`notification ${shown.id} activated`));
  await waitFor(() => windowsNamed(desktop).length === 1, { what: "the main window back" });
  // The page hears the click too, and asks the host for its Focus screen
  // (what brings the window back where the host hears no click itself).
  await waitFor(() => runner.events("main", "desktop-widget-link").includes("nomlark://focus"), { what: "the page's click" });
  // Reloaded right after (as an OTA update does): the page does not tell it again.
  const since = Date.now();
  runner.reload("main");
  await runner.hello("main", since);
  await sleep(4000);
  assert.equal(service.notifications().length, 1);
});

test("a session that ends while the window is shown is not told", async () => {
  const before = service.notifications().length;
  const from = host.lines.length;
  await sessionEndingIn(6000);
  await sessionEnded(from);
  await sleep(3000);
  assert.equal(service.notifications().length, before);
});

test("with the setting off nothing is told", async () => {
  await click("tab-you");
  await click("notifications-toggle");
  await waitFor(
    async () => JSON.parse(await runner.act("main", { action: "stored", key: "nomlark.settings" })).notifications === false,
    { what: "the setting stored off" },
  );
  const before = service.notifications().length;
  await sessionEndingIn(10000);
  const from = host.lines.length;
  await putAway();
  await sessionEnded(from);
  await sleep(3000);
  assert.equal(service.notifications().length, before);
});
