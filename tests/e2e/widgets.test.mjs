// Desktop widgets in the real host: windows, places, remembered moves and the
// link back to the main window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { spawn } from "node:child_process";
import { startSession, windowsNamed, waitFor, activeWindow } from "./harness.mjs";

let session;
let desktop;
let runner;
let host;
before(async () => {
  session = await startSession();
  ({ desktop, runner, host } = session);
});
after(() => session?.stop());

test("two widgets open in table order at their default places with their sizes", async () => {
  const answer = await runner.invoke("main", "desktop_widgets_set", { kinds: ["today", "cat", "cat"] });
  assert.equal(answer.ok, true, answer.error);
  await runner.hello("widget-cat");
  await runner.hello("widget-today");

  const created = host.lines.filter((l) => /window widget-\w+ created/.test(l));
  assert.equal(created.length, 2);
  assert.match(created[0], /widget-cat created: http:\/\/localhost:47630\/desktop-widget\.html\?kind=cat 170x170/);
  assert.match(created[1], /widget-today created: http:\/\/localhost:47630\/desktop-widget\.html\?kind=today 344x170/);
  assert.ok(host.line(/window widget-cat placed at 1726,48/));
  assert.ok(host.line(/window widget-today placed at 1366,48/));

  const widgets = await waitFor(() => {
    const found = windowsNamed(desktop).filter((w) => w.height === 170);
    return found.length === 2 && found;
  }, { what: "the widget windows" });
  const byWidth = Object.fromEntries(widgets.map((w) => [w.width, w]));
  assert.deepEqual([byWidth[170].x, byWidth[170].y], [1726, 48]);
  assert.deepEqual([byWidth[344].x, byWidth[344].y], [1366, 48]);
});

test("a moved widget is remembered in desktop-widgets.json within a second", async () => {
  const cat = windowsNamed(desktop).find((w) => w.width === 170 && w.height === 170);
  desktop.run("xdotool", "windowmove", cat.id, "100", "200");
  const file = join(host.data, "com.zentiq.nomlark.desktop", "desktop-widgets.json");
  const saved = await waitFor(() => {
    try {
      const positions = JSON.parse(readFileSync(file, "utf8"));
      return positions.cat?.x === 100 && positions.cat?.y === 200 && positions;
    } catch {
      return false;
    }
  }, { timeout: 1500, interval: 50, what: "the saved position" });
  assert.deepEqual(saved.cat, { x: 100, y: 200 });
});

test("a widget's link shows the hidden main window and reaches it alone", async () => {
  const [main] = windowsNamed(desktop).filter((w) => w.height > 170);
  desktop.run("wmctrl", "-i", "-c", main.id);
  await waitFor(() => windowsNamed(desktop).every((w) => w.height === 170), { what: "the main window to hide" });

  const answer = await runner.invoke("widget-cat", "desktop_widget_open", { link: "nomlark://habits?highlight=h2" });
  assert.equal(answer.ok, true, answer.error);
  await waitFor(() => windowsNamed(desktop).some((w) => w.height > 170), { what: "the main window" });
  await waitFor(() => activeWindow(desktop) === main.id, { what: "the main window to be active" });
  await waitFor(() => runner.events("main", "desktop-widget-link").length === 1, { what: "the link event" });
  assert.deepEqual(runner.events("main", "desktop-widget-link"), ["nomlark://habits?highlight=h2"]);
  await sleep(300);
  assert.deepEqual(runner.events("widget-cat", "desktop-widget-link"), []);
  assert.deepEqual(runner.events("widget-today", "desktop-widget-link"), []);
});

test("a widget's link brings main in front of the window that has the focus", async () => {
  const [main] = windowsNamed(desktop).filter((w) => w.height > 170);
  const other = spawn("xmessage", ["-title", "Other", "-geometry", "600x600+0+0", "another program"], { env: desktop.env, stdio: "ignore" });
  try {
    const [{ id }] = await waitFor(() => {
      const found = windowsNamed(desktop, "Other");
      return found.length === 1 && found;
    }, { what: "the other window" });
    desktop.run("wmctrl", "-i", "-a", id);
    await waitFor(() => activeWindow(desktop) === id, { what: "the other window to be active" });

    const answer = await runner.invoke("widget-today", "desktop_widget_open", { link: "nomlark://today" });
    assert.equal(answer.ok, true, answer.error);
    await waitFor(() => activeWindow(desktop) === main.id, { what: "the main window to be active" });
    // A page's message carries no event time; the request must still carry a
    // real one, or stricter window managers refuse it as focus stealing.
    await host.waitForLine(/window main focused at time \d+$/);
    const times = host.lines.filter((l) => /window main focused at time/.test(l)).map((l) => Number(/(\d+)$/.exec(l)[1]));
    assert.ok(times.length >= 2 && times.every((t) => t > 0), `focus times ${times}`);
    const stacking = desktop.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING");
    const order = stacking.slice(stacking.indexOf("#") + 1).split(",").map((w) => Number(w.trim()));
    assert.ok(order.indexOf(Number(main.id)) > order.indexOf(Number(id)), "main is above the other window");
  } finally {
    other.kill("SIGKILL");
  }
});

test("turning the widgets off closes their windows", async () => {
  const answer = await runner.invoke("main", "desktop_widgets_set", { kinds: [] });
  assert.equal(answer.ok, true);
  await waitFor(() => windowsNamed(desktop).every((w) => w.height !== 170), { what: "the widgets to close" });
});
