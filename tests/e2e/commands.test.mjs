// Pages call the host's commands through the bridge and receive its events;
// the tray shows the status line the page sends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession } from "./harness.mjs";
import { chooseTrayItem } from "./tray.mjs";

let session;
let desktop;
let runner;
let host;
before(async () => {
  session = await startSession();
  ({ desktop, runner, host } = session);
});
after(() => session?.stop());

test("commands answer with their values and exact failure texts", async () => {
  const cases = [
    ["desktop_widget_payload", {}, { ok: true, value: null }],
    ["ota_running", {}, { ok: true, value: null }],
    ["discord_presence_set", { presence: null }, { ok: true, value: null }],
    ["open_external", { url: "http://nomlark.app" }, { ok: false, error: "only https links" }],
    [
      "open_external",
      {},
      { ok: false, error: "invalid args `url` for command `open_external`: command open_external missing required key url" },
    ],
    ["Open_External", { url: "https://nomlark.app" }, { ok: false, error: "Command Open_External not allowed by ACL" }],
    ["no_such_command", {}, { ok: false, error: "Command no_such_command not allowed by ACL" }],
    ["app_language_set", { language: "de" }, { ok: true, value: null }],
  ];
  for (const [command, args, expected] of cases) {
    const { id, ...answer } = await runner.invoke("main", command, args);
    assert.deepEqual(answer, expected, command);
  }
  await runner.invoke("main", "desktop_widgets_payload_set", { payload: [1, 2] });
  assert.deepEqual(await runner.invoke("main", "desktop_widget_payload"), { id: runner.reports.at(-1).data.id, ok: true, value: [1, 2] });
});

test("malformed messages on the host channel are refused and the host keeps running", async () => {
  const refused = [
    5,
    "ota_check",
    null,
    [{ kind: "invoke", command: "ota_check" }],
    {},
    { kind: 5, command: "ota_check" },
    { kind: "invoke", command: 7 },
    { kind: "invoke", command: { name: "ota_check" } },
    { kind: "invoke" },
    { kind: ["drag"] },
  ];
  for (const message of refused) {
    const answer = await runner.act("main", { action: "post", message });
    assert.equal(answer.ok, false, JSON.stringify(message));
    assert.match(answer.error, /^malformed host call: /, JSON.stringify(message));
  }
  // Deep nesting is refused by the host, or by the page before it is posted.
  const deep = await runner
    .act("main", { action: "post", message: { kind: "invoke", command: "desktop_widgets_payload_set" }, nest: 100_000 })
    .catch((error) => ({ ok: false, error: String(error) }));
  assert.equal(deep.ok, false);
  // A well-formed call without the bridge's token is not the top frame's.
  const untokened = await runner.act("main", { action: "post", message: { kind: "invoke", command: "open_external", args: 5 } });
  assert.deepEqual(untokened, { ok: false, error: "Command open_external not allowed by ACL" });
  assert.equal(host.exit, null);
  assert.equal((await runner.invoke("main", "desktop_widgets_payload_set", { payload: { still: "here" } })).ok, true);
  const { value } = await runner.invoke("main", "desktop_widget_payload");
  assert.deepEqual(value, { still: "here" });
});

test("the tray tooltip counts down and the page hears its items", async () => {
  const state = {
    prefix: "Feed ",
    countdownTo: Date.now() + 90_000,
    suffix: " min",
    items: [{ id: "pause", label: "Pause Focus" }],
  };
  const answer = await runner.invoke("main", "menu_bar_update", { state });
  assert.equal(answer.ok, true);
  await host.waitForLine(/tray main-tray tooltip: Feed 1:(30|29) min$/, "the first tooltip");
  await host.waitForLine(/tray main-tray tooltip: Feed 1:(28|27) min$/, "the ticking tooltip");

  await chooseTrayItem(desktop, 0); // the page's own item comes first
  const { waitFor } = await import("./harness.mjs");
  await waitFor(() => runner.events("main", "menu-bar-action").includes("pause"), { what: "menu-bar-action" });
});
