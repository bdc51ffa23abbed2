// Host windows behave like an app's, not a browser's, under real input on the
// display: a right-click shows no browser menu, browser keys and the wheel do
// nothing to the page, a page downloads nothing and opens no windows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { promisify } from "node:util";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, windowsNamed, waitFor, hostBinary } from "./harness.mjs";

const run = promisify(execFile);

let home;
let session;
let desktop;
let runner;
let host;
before(async () => {
  // A home of the test's own whose Downloads folder the desktop names.
  home = mkdtempSync(join(tmpdir(), "nomlark-home-"));
  mkdirSync(join(home, "config"));
  mkdirSync(join(home, "Downloads"));
  writeFileSync(join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${home}/Downloads"\n`);
  session = await startSession({ desktop: { tray: false }, env: { HOME: home, XDG_CONFIG_HOME: join(home, "config") } });
  ({ desktop, runner, host } = session);
});
after(async () => {
  await session?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const page = (label = "main") => runner.act(label, { action: "page" });
const mainWindow = () => windowsNamed(desktop).find((w) => w.height > 170);

// Menus open on the display: mapped override-redirect windows of the popup-menu type.
function popupMenus() {
  const tree = desktop.run("xwininfo", "-root", "-children");
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)]
    .map((m) => m[1])
    .filter((id) => {
      try {
        const info = desktop.run("xwininfo", "-id", id);
        if (!/Map State: IsViewable/.test(info) || !/Override Redirect State: yes/.test(info)) return false;
        return /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(desktop.run("xprop", "-id", id, "_NET_WM_WINDOW_TYPE"));
      } catch {
        return false;  // gone meanwhile
      }
    });
}

// Clicks `button` at a point of the window given as fractions of its size.
function clickAt(window, fx, fy, button) {
  const x = window.x + Math.round(window.width * fx);
  const y = window.y + Math.round(window.height * fy);
  desktop.run("xdotool", "mousemove", String(x), String(y), "click", String(button));
}

// Right-clicks the window where `fy` says and answers the host's line about
// the menu, once the page has seen the click.
async function rightClick(label, window, fy) {
  const lines = host.lines.length;
  const clicks = runner.events(label, "contextmenu").length;
  clickAt(window, 0.5, fy, 3);
  await waitFor(() => runner.events(label, "contextmenu").length > clicks, { what: `the right-click on ${label}` });
  return waitFor(() => host.lines.slice(lines).find((l) => l.includes(`window ${label} context menu`)), {
    what: `the ${label} context menu`,
  });
}

test("a right-click shows no menu on the page, and only the editing items in the app's language in a text field", async () => {
  const language = await runner.invoke("main", "app_language_set", { language: "de" });
  assert.equal(language.ok, true, language.error);
  await host.waitForLine(/application menu set: .*Bearbeiten\[/, "the German menu");
  const main = mainWindow();
  desktop.run("xdotool", "windowactivate", "--sync", main.id);
  // The field covers the top half of the page; the rest is plain page.
  await runner.act("main", { action: "field", text: "some text" });

  assert.match(await rightClick("main", main, 0.85), /window main context menu refused$/);
  await sleep(500);
  assert.deepEqual(popupMenus(), [], "no menu on the page");
  // Selected text outside a field, for which the engine offers Copy.
  assert.ok((await runner.act("main", { action: "highlight" })) > 0);
  assert.match(await rightClick("main", main, 0.85), /window main context menu refused$/);
  await sleep(500);
  assert.deepEqual(popupMenus(), [], "no menu on selected text");

  await runner.act("main", { action: "field", text: "some text" });
  const line = await rightClick("main", main, 0.3);
  const shown = /context menu: (.*)$/.exec(line)[1].split(" | ");
  // The engine's editing items with the app menu's texts; what else a text
  // field offers (emoji, control characters) as the engine names it.
  for (const item of ["Ausschneiden", "Kopieren", "Einsetzen", "Löschen", "Alles auswählen"]) assert.ok(shown.includes(item), line);
  const allowed = /^(-|Ausschneiden|Kopieren|Einsetzen|Löschen|Alles auswählen|Emoji einfügen|Insert Unicode Control Character|Input Methods|Paste As Plain Text)$/i;
  assert.deepEqual(shown.filter((item) => !allowed.test(item)), [], line);
  await waitFor(() => popupMenus().length === 1, { what: "the field's menu" });
  desktop.run("xdotool", "key", "Escape");
  await waitFor(() => popupMenus().length === 0, { what: "the menu to close" });

  // A desktop widget is a page like any other.
  const answer = await runner.invoke("main", "desktop_widgets_set", { kinds: ["cat"] });
  assert.equal(answer.ok, true, answer.error);
  await runner.hello("widget-cat");
  const widget = await waitFor(() => windowsNamed(desktop).find((w) => w.width === 170 && w.height === 170), {
    what: "the widget window",
  });
  assert.match(await rightClick("widget-cat", widget, 0.5), /window widget-cat context menu refused$/);
  await sleep(500);
  assert.deepEqual(popupMenus(), [], "no menu on the widget");
});

test("Ctrl+wheel, Ctrl+plus, Ctrl+minus, Ctrl+0 and a touchpad pinch leave pages at their size", async () => {
  const main = mainWindow();
  desktop.run("xdotool", "windowactivate", "--sync", main.id);
  await runner.act("main", { action: "blur" });
  const before = await page();
  const widgetBefore = await page("widget-cat");
  const widget = windowsNamed(desktop).find((w) => w.width === 170 && w.height === 170);

  desktop.run("xdotool", "mousemove", String(main.x + main.width / 2), String(main.y + main.height * 0.75));
  desktop.run("xdotool", "keydown", "ctrl", "click", "4", "click", "4", "click", "4", "click", "5", "keyup", "ctrl");
  for (const key of ["ctrl+plus", "ctrl+equal", "ctrl+plus", "ctrl+minus", "ctrl+0"]) desktop.run("xdotool", "key", key);
  desktop.run("xdotool", "mousemove", String(widget.x + 85), String(widget.y + 85));
  desktop.run("xdotool", "keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl");
  await sleep(500);

  const after = await page();
  assert.ok(after.ctrlWheels > before.ctrlWheels, "the page had the Ctrl+wheel");
  assert.deepEqual([after.innerWidth, after.devicePixelRatio, after.scale], [before.innerWidth, 1, 1]);
  const widgetAfter = await page("widget-cat");
  assert.ok(widgetAfter.ctrlWheels > widgetBefore.ctrlWheels, "the widget had the Ctrl+wheel");
  assert.deepEqual([widgetAfter.innerWidth, widgetAfter.devicePixelRatio, widgetAfter.scale], [170, 1, 1]);

  // A pinch is a touchpad's, which the virtual display has not: a probe feeds
  // its events to a window of the host's shell. A view as the engine has it
  // is the control.
  const server = createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end("<!doctype html><body style='height:3000px'>pinch</body>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const data = mkdtempSync(join(tmpdir(), "nomlark-pinch-"));
  let probe;
  try {
    probe = await run(join(hostBinary, "..", "page_zoom_probe"), [`http://127.0.0.1:${server.address().port}/`, data], {
      env: { ...desktop.env, NO_AT_BRIDGE: "1" },
    });
  } finally {
    server.close();
    rmSync(data, { recursive: true, force: true });
  }
  const views = Object.fromEntries(probe.stdout.trim().split("\n").map((l) => JSON.parse(l)).map((v) => [v.view, v]));
  assert.ok(views.engine.scale > 1.5 && views.engine.zoom === 2, probe.stdout);
  assert.deepEqual(views.host, { view: "host", scale: 1, innerWidth: 400, zoom: 1 });
});

test("a page downloads nothing and opens no window", async () => {
  const before = await page();
  const windows = desktop.run("wmctrl", "-l");
  assert.equal(await runner.act("main", { action: "open", url: "/?popup" }), true, "window.open gives null");
  assert.equal(await runner.act("main", { action: "open", url: "/?popup", target: "cats" }), true);
  // From a click of the user's, which no popup blocker stops.
  const main = mainWindow();
  desktop.run("xdotool", "windowactivate", "--sync", main.id);
  await runner.act("main", { action: "popup-button", url: "/?popup" });
  clickAt(main, 0.5, 0.85, 1);
  const [opened] = await waitFor(() => runner.events("main", "window-open").length && runner.events("main", "window-open"), {
    what: "the click's window.open",
  });
  assert.equal(opened, true, "window.open gives null");

  // A file the page cannot show, and a link that asks to be saved.
  await runner.act("main", { action: "download", url: "/download.bin" });
  await runner.act("main", { action: "download", url: "/probe.js", name: "probe-copy.js" });
  await sleep(1500);

  assert.deepEqual(readdirSync(join(home, "Downloads")), []);
  const written = readdirSync(home, { recursive: true }).filter((f) => /download|probe/.test(f));
  assert.deepEqual(written, []);
  assert.ok(host.line(/window main shows no download: http:\/\/localhost:\d+\/download\.bin$/), "the response refused");
  assert.ok(host.line(/download refused: http:\/\/localhost:\d+\/probe\.js$/), "the download refused");
  assert.equal((await page()).loadId, before.loadId, "the page stayed");
  assert.equal(desktop.run("wmctrl", "-l"), windows);
});

test("browser keys and buttons do nothing, while typing in a field and the menu's accelerators still work", async () => {
  // A page with history behind it, which back keys could return to.
  const since = Date.now();
  await runner.act("main", { action: "go", url: "/?second" });
  await runner.hello("main", since);
  const main = mainWindow();
  desktop.run("xdotool", "windowactivate", "--sync", main.id);
  await runner.act("main", { action: "field", text: "kept" });
  await runner.act("main", { action: "blur" });
  const before = await page();
  const windows = desktop.run("wmctrl", "-l");

  const keys = ["F5", "ctrl+r", "ctrl+shift+r", "ctrl+p", "ctrl+f", "ctrl+s", "ctrl+u", "ctrl+shift+i", "F12",
    "ctrl+shift+c", "F7", "alt+Left", "alt+Right", "alt+Home", "BackSpace", "shift+BackSpace", "F11", "ctrl+n", "ctrl+t"];
  for (const key of keys) desktop.run("xdotool", "key", "--clearmodifiers", key);
  // The mouse's back and forward buttons, and a middle click on the page.
  for (const button of [8, 9, 2]) clickAt(main, 0.5, 0.85, button);
  await sleep(1000);

  const after = await page();
  assert.deepEqual([after.loadId, after.url, after.field, after.innerWidth], [before.loadId, before.url, "kept", before.innerWidth]);
  assert.equal(desktop.run("wmctrl", "-l"), windows, "no print, find or inspector window");
  assert.deepEqual(popupMenus(), []);

  await runner.act("main", { action: "field", text: "" });
  desktop.run("xdotool", "type", "--delay", "50", "cats");
  desktop.run("xdotool", "key", "BackSpace");
  await waitFor(async () => (await page()).field === "cat", { what: "the typed text" });

  // Close to Menu Bar, Ctrl+Q: with no tray to come back from, the window is minimized.
  desktop.run("xdotool", "key", "--clearmodifiers", "ctrl+q");
  await host.waitForLine(/window main minimized/);
});
