// The tray on a desktop whose panel hosts StatusNotifierItems (GNOME with its
// tray extension, KDE Plasma, the Wayland panels) and has no XEmbed tray.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, startWatcher, windowsNamed, waitFor, activeWindow } from "./harness.mjs";

let session;
let desktop;
let runner;
let host;
let watcher;
before(async () => {
  session = await startSession({ desktop: { tray: false, watcher: true } });
  ({ desktop, runner, host } = session);
  watcher = desktop.watcher;
});
after(async () => {
  watcher.child.kill("SIGKILL");
  await session.stop();
});

const entries = (layout) => layout.root.children.map((c) => (c.type === "separator" ? "-" : c.label));
const itemId = (layout, label) => layout.root.children.find((c) => c.label === label).id;

test("the item registers with the watcher and exports the tray menu", async () => {
  assert.match(await watcher.registered(), /^org\.kde\.StatusNotifierItem-\d+-1$/);
  await host.waitForLine(/tray main-tray shown as a status notifier item/);
  assert.equal(await watcher.ask("property", { name: "Title" }), "Nomlark");
  assert.equal(await watcher.ask("property", { name: "Status" }), "Active");
  assert.equal(await watcher.ask("property", { name: "ItemIsMenu" }), true);
  const pixmaps = await watcher.ask("property", { name: "IconPixmap" });
  const [width, height, argb] = pixmaps.find(([size]) => size === 128);
  assert.deepEqual([width, height, argb.length], [128, 128, 128 * 128 * 4]);
  assert.ok(argb.some((byte, i) => i % 4 === 0 && byte === 255), "opaque pixels, alpha first");

  const layout = await watcher.ask("layout");
  assert.deepEqual(entries(layout), ["Open Nomlark", "-", "Quit Nomlark"]);
  assert.equal(layout.root["children-display"], "submenu");
});

test("the status line is the item's title, tooltip and label; the page's items are in its menu", async () => {
  const before = await watcher.ask("layout");
  const state = { prefix: "Feed ", countdownTo: Date.now() + 90_000, suffix: " min", items: [{ id: "pause", label: "Pause_Focus" }] };
  const answer = await runner.invoke("main", "menu_bar_update", { state });
  assert.equal(answer.ok, true, answer.error);

  const title = await waitFor(async () => {
    const text = await watcher.ask("property", { name: "Title" });
    return /^Feed 1:[0-9]{2} min$/.test(text) && text;
  }, { what: "the status line as the title" });
  const [, , tooltip] = await watcher.ask("property", { name: "ToolTip" });
  assert.match(tooltip, /^Feed 1:[0-9]{2} min$/);
  assert.match(await watcher.ask("property", { name: "XAyatanaLabel" }), /^Feed 1:[0-9]{2} min$/);
  // It keeps counting down.
  await waitFor(async () => (await watcher.ask("property", { name: "Title" })) !== title, { what: "the next second" });

  const layout = await watcher.ask("layout");
  assert.ok(layout.revision > before.revision);
  // A literal underscore is not taken for a mnemonic.
  assert.deepEqual(entries(layout), ["Pause__Focus", "-", "Open Nomlark", "-", "Quit Nomlark"]);
  await watcher.ask("click", { item: itemId(layout, "Pause__Focus") });
  await waitFor(() => runner.events("main", "menu-bar-action").includes("pause"), { what: "menu-bar-action" });
});

test("closing main hides it into the item; its open entry brings it back in front", async () => {
  const [main] = await waitFor(() => windowsNamed(desktop).length === 1 && windowsNamed(desktop), { what: "the main window" });
  desktop.run("wmctrl", "-i", "-c", main.id);
  await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to hide" });

  await watcher.ask("click", { item: itemId(await watcher.ask("layout"), "Open Nomlark") });
  await waitFor(() => windowsNamed(desktop).length === 1, { what: "the main window to come back" });
  await waitFor(() => activeWindow(desktop) === main.id, { what: "the main window to be active" });
});

test("a panel that only reports clicks on the icon gets the same menu there", async () => {
  const [main] = windowsNamed(desktop);
  desktop.run("wmctrl", "-i", "-c", main.id);
  await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to hide" });

  await watcher.ask("activate", { x: 1200, y: 10 });
  await sleep(500);
  // The page's item first, then "Open Nomlark".
  for (const key of ["Down", "Down", "Return"]) {
    desktop.run("xdotool", "key", key);
    await sleep(150);
  }
  await waitFor(() => windowsNamed(desktop).length === 1, { what: "the main window to come back" });
});

test("when the panel goes the status icon stands in; a new panel gets the item again", async () => {
  const registrations = host.lines.filter((l) => /shown as a status notifier item/.test(l)).length;
  watcher.child.kill("SIGKILL");
  await host.waitForLine(/tray main-tray shown as a status icon/);
  const [main] = windowsNamed(desktop);
  desktop.run("wmctrl", "-i", "-c", main.id);
  await host.waitForLine(/window main minimized/, "no tray on the desktop: minimized");

  watcher = await startWatcher(desktop.env);
  assert.match(await watcher.registered(), /^org\.kde\.StatusNotifierItem-\d+-1$/);
  await waitFor(() => host.lines.filter((l) => /shown as a status notifier item/.test(l)).length > registrations, {
    what: "the item shown again",
  });
  assert.deepEqual(entries(await watcher.ask("layout")), ["Pause__Focus", "-", "Open Nomlark", "-", "Quit Nomlark"]);
});

test("quit from the item's menu ends the host with 0", async () => {
  await watcher.ask("click", { item: itemId(await watcher.ask("layout"), "Quit Nomlark") });
  const exit = await waitFor(() => host.exit, { what: "the host to end" });
  assert.equal(exit.code, 0);
});
