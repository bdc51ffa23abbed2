// The real web app in the real host with its main window put away in the
// tray: the page learns it is out of sight and back, and a focus session
// still counts down in the tray and ends there on time.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startAppSession, waitFor, windowsNamed } from "./harness.mjs";
import { chooseTrayItem } from "./tray.mjs";

let session;
let desktop;
let runner;
let host;
const click = (testid) => runner.act("main", { action: "click", testid });
const text = (selector) => runner.act("main", { action: "text", selector });

before(async () => {
  session = await startAppSession();
  ({ desktop, runner, host } = session);
});
after(() => session?.stop());

async function putAway() {
  const [main] = windowsNamed(desktop);
  desktop.run("wmctrl", "-i", "-c", main.id);
  await waitFor(() => windowsNamed(desktop).length === 0, { what: "the main window to go into the tray" });
}

const visibility = () => runner.events("main", "visibility");

test("the page learns that its window went into the tray and came back", async () => {
  const seen = visibility().length;
  await putAway();
  await waitFor(() => visibility().slice(seen).includes("hidden"), { what: "the page to be told it is hidden" });
  await chooseTrayItem(desktop, 1); // after Menu Bar Settings…: Open Nomlark
  await waitFor(() => windowsNamed(desktop).length === 1, { what: "the main window back" });
  await waitFor(() => visibility().slice(seen).at(-1) === "visible", { what: "the page to be told it is visible" });
});

test("hidden in the tray, a focus session counts down every second and its end reaches the tray on time", async () => {
  await click("tab-focus");
  await click("focus-start");
  await host.waitForLine(/tray main-tray tooltip: \d+:\d\d/, "the countdown in the tooltip");

  // The session as a later run of the app finds it, a few seconds from its end.
  const LEFT_MS = 16000;
  const state = JSON.parse(await runner.act("main", { action: "stored", key: "nomlark.state" }));
  const endsAt = Date.now() + LEFT_MS;
  state.focus.current.startedAt = endsAt - state.focus.current.plannedMinutes * 60_000;
  const since = Date.now();
  await runner.act("main", { action: "restore", key: "nomlark.state", value: JSON.stringify(state) });
  await runner.hello("main", since);
  await putAway();

  // Each new tooltip line as it comes, with the time it came.
  const tooltips = [];
  let read = host.lines.length;
  const ended = await waitFor(
    () => {
      for (; read < host.lines.length; ++read) {
        const shown = /tray main-tray tooltip: (.*)$/.exec(host.lines[read]);
        if (shown) tooltips.push({ text: shown[1], at: Date.now() });
      }
      return tooltips.find((t) => t.text === "Nomlark" && t.at > since);
    },
    { timeout: LEFT_MS + 10000, interval: 50, what: "the session's end in the tray" },
  );
  const counted = new Set(tooltips.filter((t) => /^0:\d\d$/.test(t.text)).map((t) => t.text));
  assert.ok(counted.size >= 4, `the countdown went by in seconds: ${[...counted].join(", ")}`);
  assert.ok(ended.at - endsAt < 3000, `the end reached the tray ${ended.at - endsAt} ms after it was due`);
});
