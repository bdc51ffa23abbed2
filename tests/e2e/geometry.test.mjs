// The main window on a short screen under a real window manager: the menu bar
// adds to the window instead of taking from the page, and the framed window
// fits the work area.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, windowsNamed, waitFor, frameExtents, workArea } from "./harness.mjs";

let session;
let desktop;
let runner;
let host;
before(async () => {
  session = await startSession({ desktop: { width: 1366, height: 768 } });
  ({ desktop, runner, host } = session);
});
after(() => session?.stop());

test("on a 1366×768 screen the framed main window lies inside the work area", async () => {
  await host.waitForLine(/window main framed/);
  const area = workArea(desktop);
  const inside = () => {
    const [main] = windowsNamed(desktop);
    const frame = frameExtents(desktop, main.id);
    const outer = {
      left: main.x - frame.left,
      top: main.y - frame.top,
      right: main.x + main.width + frame.right,
      bottom: main.y + main.height + frame.bottom,
    };
    const fits = outer.left >= area.x && outer.top >= area.y &&
      outer.right <= area.x + area.width && outer.bottom <= area.y + area.height;
    return fits && { main, frame, outer };
  };
  const { main, frame, outer } = await waitFor(inside, { what: "the window inside the work area" });
  assert.ok(frame.top > 0, "openbox framed the window");
  // No room for 840: the window takes the work area's whole height.
  assert.deepEqual([outer.top, outer.bottom], [area.y, area.y + area.height]);

  // The web view gets what the frame and the menu bar leave.
  const view = await runner.act("main", { action: "measure" });
  const menuBar = main.height - view.height;
  assert.ok(menuBar > 0, "the menu bar sits above the web view");
  assert.deepEqual(view, { width: 440, height: area.height - frame.top - frame.bottom - menuBar });
  assert.ok(view.height >= 640 && view.height < 840, `fitted height ${view.height}`);
});
