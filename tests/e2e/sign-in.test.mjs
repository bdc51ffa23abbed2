// Starting at sign-in: the application menu's check item writes and removes
// the XDG autostart entry and reads its mark from the file each time the
// menu opens; a host started the way the entry starts it stays in the tray
// until a later launch by the user shows it. And the permissions the host
// gives its pages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { hostBinary, startDesktop, startHost, startRunner, waitFor, windowsNamed } from "./harness.mjs";

const ENTRY = "com.zentiq.nomlark.desktop.desktop";

let desktop;
let runner;
let config;
before(async () => {
  desktop = await startDesktop();
  runner = await startRunner();
  config = mkdtempSync(join(tmpdir(), "nomlark-config-"));
});
after(async () => {
  await runner?.stop();
  desktop?.stop();
  if (config) rmSync(config, { recursive: true, force: true });
});

const entry = () => join(config, "autostart", ENTRY);

async function start(options = {}) {
  const since = Date.now();
  const host = startHost(desktop, { env: { XDG_CONFIG_HOME: config }, ...options });
  await host.port();
  await runner.hello("main", since);
  return host;
}

// Opens the menu bar's first menu, "Nomlark", with a click, then the keys.
// From the end: Quit Nomlark, then Start at sign-in.
async function appMenu(keys) {
  const [main] = await waitFor(() => windowsNamed(desktop).length === 1 && windowsNamed(desktop), { what: "the main window" });
  desktop.run("xdotool", "mousemove", String(main.x + 20), String(main.y + 10), "click", "1");
  await sleep(500);
  for (const key of keys) {
    desktop.run("xdotool", "key", key);
    await sleep(150);
  }
  await sleep(300);
}

// The mark the menu showed the next time it opened, after line `from`.
async function markShown(host, from) {
  const line = await waitFor(() => host.lines.slice(from).find((l) => /menu item start-at-sign-in (un)?checked/.test(l)), {
    what: "the check item's mark",
  });
  return /unchecked/.test(line) ? "unchecked" : "checked";
}

test("the check item writes the autostart entry, follows a file removed behind its back, and removes it", async () => {
  const host = await start();
  try {
    let from = host.lines.length;
    await appMenu(["Escape"]);
    assert.equal(await markShown(host, from), "unchecked");
    assert.equal(existsSync(entry()), false);

    await appMenu(["Up", "Up", "Return"]);
    await host.waitForLine(/start at sign-in turned on/);
    const text = readFileSync(entry(), "utf8");
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.ok(text.includes(`\nExec="${hostBinary}" --autostart\n`), text);

    from = host.lines.length;
    await appMenu(["Escape"]);
    assert.equal(await markShown(host, from), "checked");

    // The desktop's autostart settings, or the user, remove the entry.
    unlinkSync(entry());
    from = host.lines.length;
    await appMenu(["Escape"]);
    assert.equal(await markShown(host, from), "unchecked");

    // Checked again, then unchecked: the entry comes and goes.
    await appMenu(["Up", "Up", "Return"]);
    await waitFor(() => existsSync(entry()), { what: "the entry again" });
    from = host.lines.length;
    await appMenu(["Up", "Up", "Return"]);
    await waitFor(() => host.lines.slice(from).some((l) => /start at sign-in turned off/.test(l)), { what: "turned off" });
    assert.equal(existsSync(entry()), false);
  } finally {
    await host.stop();
    host.cleanup();
  }
});

test("started the way the autostart entry starts it, the host stays hidden in the tray until the user launches it", async () => {
  const host = await start({ args: ["--autostart"] });
  try {
    await host.waitForLine(/window main created: .* hidden$/);
    await host.waitForLine(/started at sign-in: the main window stays hidden in the tray/);
    assert.deepEqual(windowsNamed(desktop), [], "no window popped up");

    const again = startHost(desktop, { dataDir: host.data, env: { XDG_CONFIG_HOME: config } });
    const exit = await Promise.race([again.exited, sleep(15000).then(() => null)]);
    await again.stop();
    assert.deepEqual(exit, { code: 0, signal: null }, again.lines.join("\n"));
    await waitFor(() => windowsNamed(desktop).length === 1, { what: "the main window shown" });
  } finally {
    await host.stop();
    host.cleanup();
  }
});

test("the app's pages have notifications without being asked and nothing else", async () => {
  const host = await start();
  try {
    const permissions = await runner.act("main", { action: "permissions" });
    assert.deepEqual(permissions, { notifications: "granted", geolocation: "refused (1)" }, host.lines.join("\n"));
    await host.waitForLine(/window main: WebKitGeolocationPermissionRequest refused to http:\/\/localhost:\d+\//);
  } finally {
    await host.stop();
    host.cleanup();
  }
});

test("without a tray, a host started at sign-in is minimized rather than hidden", async () => {
  const bare = await startDesktop({ tray: false });
  const host = startHost(bare, { env: { XDG_CONFIG_HOME: config }, args: ["--autostart"] });
  try {
    await host.waitForLine(/started at sign-in: no tray is shown, so the main window is minimized/);
    const [main] = await waitFor(() => windowsNamed(bare).length === 1 && windowsNamed(bare), { what: "the minimized window" });
    await waitFor(() => bare.run("xprop", "-id", main.id, "_NET_WM_STATE").includes("_NET_WM_STATE_HIDDEN"), {
      what: "the window to be minimized",
    });
  } finally {
    await host.stop();
    host.cleanup();
    bare.stop();
  }
});
