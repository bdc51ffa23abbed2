// The packaged program runs: unpacked from the Debian package and started
// under Xvfb, it serves the web build it carries, shows its window under the
// class its desktop entry names, and knows that the package manager brings
// its updates. The real app in the same place tells the user so in its
// Settings, in the user's language.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { appHostBinary, startDesktop, startHost, startSession, waitFor } from "../e2e/harness.mjs";
import { IDENTIFIER, root, unpack } from "./package.mjs";

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), "nomlark-package-run-"));
});
after(() => rmSync(dir, { recursive: true, force: true }));

test("the unpacked program serves its embedded build and shows its window", async () => {
  const unpacked = unpack(join(dir, "unpacked"));
  const desktop = await startDesktop({ tray: false });
  const host = startHost(desktop, { binary: join(unpacked, "usr/bin/nomlark") });
  try {
    const port = await host.port();
    // The embedded build is the web build of this tree.
    const index = await fetch(`http://localhost:${port}/`);
    assert.equal(index.status, 200);
    const page = await index.text();
    assert.equal(page, readFileSync(join(root, "dist-web", "index.html"), "utf8"));
    const script = /src="\/?(assets\/[^"]+\.js)"/.exec(page)[1];
    const asset = await fetch(`http://localhost:${port}/${script}`);
    assert.equal(Buffer.from(await asset.arrayBuffer()).equals(readFileSync(join(root, "dist-web", script))), true);

    const id = await waitFor(
      () => desktop.run("xdotool", "search", "--onlyvisible", "--name", "^Nomlark$").trim().split("\n")[0],
      { what: "the main window" },
    ).catch(async (error) => {
      error.message += `\nthe host wrote:\n${host.lines.join("\n")}`;
      throw error;
    });
    // The desktop entry's StartupWMClass names the window's class hint (its
    // instance part, which desktops match as well as the class part).
    const wmClass = desktop.run("xprop", "-id", id, "WM_CLASS");
    assert.match(wmClass, new RegExp(`= "${IDENTIFIER.replaceAll(".", "\\.")}", `));
    await host.waitForLine(/installed by the system's package manager/, "the package install noted");
  } finally {
    await host.stop();
    host.cleanup();
    desktop.stop();
  }
});

// The real app (with the end-to-end probe) in a package's place: /usr/bin
// beside the marker the package installs.
test("in a package's place the app offers no update of its own and says where updates come from", async () => {
  const prefix = join(dir, "usr");
  mkdirSync(join(prefix, "bin"), { recursive: true });
  mkdirSync(join(prefix, "share", "nomlark"), { recursive: true });
  const binary = join(prefix, "bin", "nomlark");
  copyFileSync(appHostBinary, binary);
  writeFileSync(join(prefix, "share", "nomlark", "installed-by-package"), "");
  const session = await startSession({ binary });
  const { runner } = session;
  const text = (selector) => runner.act("main", { action: "text", selector });
  try {
    assert.equal((await runner.invoke("main", "native_update_source")).value, "system");
    assert.equal((await runner.invoke("main", "native_update_check")).value, null);
    await waitFor(() => text("body").then((t) => t && t.length > 0), { what: "the app to render" });
    if (await text('[data-testid="welcome-start"]').catch(() => null)) {
      await runner.act("main", { action: "click", testid: "welcome-start" });
    }
    await runner.act("main", { action: "click", testid: "tab-you" });
    for (const [language, words] of [["en", /Updates come with your system's software updates\./], ["fr", /Les mises à jour arrivent avec les mises à jour logicielles de votre système\./]]) {
      await runner.act("main", { action: "select", testid: "menu-language", value: language });
      await waitFor(async () => words.test((await text('[data-testid="update-status"]')) ?? ""), { what: `the ${language} text` });
    }
    await assert.rejects(text('[data-testid="update-now"]'), /no such element/);
  } finally {
    await session.stop();
  }
});
