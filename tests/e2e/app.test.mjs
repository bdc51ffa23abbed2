// The real web app in the real host: a focus session in the tray, a checked
// habit on the "today" widget, and Pause Focus chosen from the tray.
import { test, before, after } from "node:test";
import { startAppSession, waitFor } from "./harness.mjs";
import { chooseTrayItem } from "./tray.mjs";

let session;
let desktop;
let runner;
let host;
const click = (testid, label = "main") => runner.act(label, { action: "click", testid });
const text = (selector, label = "main") => runner.act(label, { action: "text", selector });

before(async () => {
  session = await startAppSession();
  ({ desktop, runner, host } = session);
});
after(() => session?.stop());

test("a checked habit shows on the today widget", async () => {
  for (const name of ["Read", "Walk"]) {
    await runner.act("main", { action: "type", testid: "habit-name", text: name });
    await click("habit-add");
  }
  await click("tab-you");
  await click("widget-toggle-today");
  await runner.hello("widget-today");
  await host.waitForLine(/window widget-today created: .*desktop-widget\.html\?kind=today 344x170/, "the widget window");

  await click("tab-today");
  await runner.act("main", { action: "click", selector: '[data-testid^="habit-check-"]' });
  await waitFor(async () => /1 of 2/.test((await text("body", "widget-today")) ?? ""), {
    timeout: 20000,
    what: "1 of 2 on the widget",
  });
});

test("a running focus session counts down in the tray and Pause Focus from the tray pauses it", async () => {
  await click("tab-focus");
  await click("focus-start");
  await host.waitForLine(/tray main-tray tooltip: \d+:\d\d/, "the countdown in the tooltip");

  await chooseTrayItem(desktop, 0); // the first item that can be chosen: Pause Focus
  await waitFor(() => runner.events("main", "menu-bar-action").includes("focus.pause"), { what: "the tray action" });
  await waitFor(() => text('[data-testid="focus-resume"]').catch(() => null), { what: "the paused session" });
  await host.waitForLine(/tray main-tray tooltip: ⏸ \d+:\d\d/, "the paused tooltip");
});
