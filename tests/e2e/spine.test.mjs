// The host starts, serves the embedded build and shows it in its main window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { startDesktop, startRunner, startHost, windowsNamed, waitFor } from "./harness.mjs";
import { chooseTrayItem } from "./tray.mjs";

const USER_AGENT =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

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

test("the page gets the build number and the user agent on every load", async () => {
  const host = startHost(desktop);
  try {
    const port = await host.port();
    assert.equal(port, 47630);
    const hello = await runner.hello("main");
    assert.equal(hello.data.build, 4);
    assert.equal(hello.data.userAgent, USER_AGENT);
    assert.equal(hello.data.userAgent.length, 117);
    assert.equal(hello.data.url, "http://localhost:47630/");
    assert.equal(hello.data.hasHost, true);
    // The menu bar adds to the window: the page gets the whole size.
    assert.deepEqual(await runner.act("main", { action: "measure" }), { width: 440, height: 840 });

    const reloadedSince = Date.now();
    runner.reload("main");
    const again = await runner.hello("main", reloadedSince);
    assert.equal(again.data.build, 4);
  } finally {
    await host.stop();
    host.cleanup();
  }
});

test("with 47630 held by another program the host serves on 47631", async () => {
  const blocker = createServer();
  await new Promise((resolve) => blocker.listen(47630, "::", resolve));
  runner.clear();
  const host = startHost(desktop);
  try {
    assert.equal(await host.port(), 47631);
    const hello = await runner.hello("main");
    assert.equal(hello.data.url, "http://localhost:47631/");
  } finally {
    await host.stop();
    host.cleanup();
    blocker.close();
  }
});

test("closing the main window hides it; the tray brings the same page back; quit ends with 0", async () => {
  runner.clear();
  const host = startHost(desktop);
  try {
    await host.port();
    await runner.hello("main");
    const [main] = await waitFor(() => windowsNamed(desktop).length === 1 && windowsNamed(desktop), { what: "the main window" });
    desktop.run("wmctrl", "-i", "-c", main.id);
    await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to hide" });
    await sleep(500);
    assert.equal(host.exit, null, "the host keeps running");

    const hellos = runner.reports.filter((r) => r.kind === "hello").length;
    await chooseTrayItem(desktop, 0); // "Open Nomlark"
    await waitFor(() => windowsNamed(desktop).length === 1, { what: "the main window to come back" });
    await sleep(500);
    assert.equal(runner.reports.filter((r) => r.kind === "hello").length, hellos, "the page was not reloaded");

    await chooseTrayItem(desktop, 1); // "Quit Nomlark"
    const exit = await host.exited;
    assert.equal(exit.code, 0);
  } finally {
    await host.stop();
    host.cleanup();
  }
});
