// The desktop widgets' pages share one web process of their own: each widget
// still talks to the host as itself, and a widget page that crashes or hangs
// is reloaded while the main window's page carries on untouched.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, processTree, waitFor } from "./harness.mjs";

let session;
let desktop;
let runner;
let host;
before(async () => {
  session = await startSession();
  ({ desktop, runner, host } = session);
  const answer = await runner.invoke("main", "desktop_widgets_set", { kinds: ["cat", "today"] });
  assert.equal(answer.ok, true, answer.error);
  await runner.hello("widget-cat");
  await runner.hello("widget-today");
});
after(() => session?.stop());

// The host's web processes, oldest first: the main window's page came first.
const webProcesses = () =>
  processTree(host.child.pid)
    .filter((p) => p.name.startsWith("WebKitWebProces"))
    .sort((a, b) => a.started - b.started || a.pid - b.pid);

const hellos = (label, since) => runner.reports.filter((r) => r.kind === "hello" && r.from === label && r.at >= since);

test("both widgets run in one web process beside the main window's, each talking to the host as itself", async () => {
  const processes = await waitFor(() => {
    const found = webProcesses();
    return found.length === 2 && found;
  }, { what: "two web processes" });
  assert.equal(processes.length, 2, JSON.stringify(webProcesses()));

  // A drag names the window whose bridge asked: each widget keeps its own.
  for (const label of ["widget-today", "widget-cat"]) {
    runner.startDragging(label);
    await host.waitForLine(new RegExp(`window ${label} dragging`), `${label} dragging`);
    // The window manager now moves the window with the pointer: stop it there.
    desktop.run("xdotool", "key", "Escape");
  }
  const answer = await runner.invoke("widget-today", "desktop_widget_payload");
  assert.equal(answer.ok, true, answer.error);
});

test("a crashed widget process is reloaded and the main page keeps running", async () => {
  const [main, widgets] = webProcesses();
  const since = Date.now();
  process.kill(widgets.pid, "SIGKILL");

  await host.waitForLine(/window widget-cat: the page's web process crashed; reloading the page/);
  await runner.hello("widget-cat", since);
  await runner.hello("widget-today", since);
  const answer = await runner.invoke("main", "desktop_widget_payload");
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(hellos("main", since), [], "the main page was not reloaded");
  assert.ok(webProcesses().some((p) => p.pid === main.pid), "the main page's process lives on");
  assert.equal(host.lines.filter((l) => /window main: /.test(l)).length, 0);
  const answerFromWidget = await runner.invoke("widget-cat", "desktop_widget_payload");
  assert.equal(answerFromWidget.ok, true, answerFromWidget.error);
  // Back in one process of their own, not one each.
  assert.equal(webProcesses().length, 2, JSON.stringify(webProcesses()));
});

test("a hung widget page has its process ended and reloaded while the main page answers", async () => {
  const [main] = webProcesses();
  const since = Date.now();
  runner.act("widget-today", { action: "hang" }).catch(() => {});

  // Nobody touches the widget: the host finds the hang by itself.
  const answer = await runner.invoke("main", "desktop_widget_payload");
  assert.equal(answer.ok, true, answer.error);
  await host.waitForLine(/window widget-(today|cat): the page does not answer; ending its web process/, "the hung page to be ended");
  await runner.hello("widget-today", since);
  await runner.hello("widget-cat", since);
  assert.deepEqual(hellos("main", since), [], "the main page was not reloaded");
  assert.ok(webProcesses().some((p) => p.pid === main.pid), "the main page's process lives on");
});
