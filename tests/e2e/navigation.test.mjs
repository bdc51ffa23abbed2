// Host windows stay on the app's origin: a page that sends itself elsewhere
// stays where it is, an https link goes to the browser, and no page of
// another origin ever shows in a host window or hears the host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startSession, waitFor, RUNNER_PORT } from "./harness.mjs";

// A site of another origin whose page, were it ever shown, would tell the
// runner whether it has the host and what the host sends it.
async function startForeignSite() {
  const requests = [];
  const page = `<!doctype html><title>Foreign</title><script>
    const report = (kind, data) => fetch("http://127.0.0.1:${RUNNER_PORT}/report",
      { method: "POST", mode: "no-cors", body: JSON.stringify({ from: "foreign", kind, data }) });
    const host = window.__NOMLARK_HOST__;
    report("hello", { url: location.href, hasHost: Boolean(host) });
    if (host) for (const event of ["menu-bar-action", "desktop-widget-link", "native-update-progress"])
      host.listen(event, (payload) => report("event", { event, payload }));
  </script>`;
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.setHeader("Content-Type", "text/html");
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { requests, port: server.address().port, stop: () => new Promise((resolve) => server.close(resolve)) };
}

// The desktop's default handler of https, http and mailto links: it writes
// down each URL it is given.
function recordingBrowser(dir) {
  const opened = join(dir, "opened");
  const script = join(dir, "browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(dir, "share", "applications"), { recursive: true });
  writeFileSync(
    join(dir, "share", "applications", "nomlark-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${script} %u\n` +
      "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\nNoDisplay=true\n",
  );
  mkdirSync(join(dir, "config"), { recursive: true });
  writeFileSync(
    join(dir, "config", "mimeapps.list"),
    "[Default Applications]\n" +
      ["https", "http", "mailto"].map((scheme) => `x-scheme-handler/${scheme}=nomlark-test-browser.desktop\n`).join(""),
  );
  return {
    env: { XDG_CONFIG_HOME: join(dir, "config"), XDG_DATA_DIRS: `${join(dir, "share")}:/usr/local/share:/usr/share` },
    opened: () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []),
  };
}

let work;
let browser;
let foreign;
let session;
let runner;
let host;
let appOrigin;
before(async () => {
  work = mkdtempSync(join(tmpdir(), "nomlark-navigation-"));
  browser = recordingBrowser(work);
  foreign = await startForeignSite();
  session = await startSession({ desktop: { tray: false }, env: browser.env });
  ({ runner, host } = session);
  appOrigin = `http://localhost:${await host.port()}`;
});
after(async () => {
  await session?.stop();
  await foreign?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const refusal = (url) => new RegExp(`window main stays on its origin: navigation to ${url.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} refused`);

// Sends the main page to `url` the way `action` says and waits until the host
// has refused it; the page must still be the one it was.
async function leave(action, url) {
  const before = await runner.act("main", { action, url });
  await host.waitForLine(refusal(url), `the refusal of ${url}`);
  assert.equal(await runner.act("main", { action: "location" }), before, `${action} ${url}`);
}

test("a page that sends itself to another origin stays on the app's page", async () => {
  const elsewhere = [
    `http://127.0.0.1:${foreign.port}/by-script`,
    `http://localhost:${foreign.port}/by-link`,
    `http://127.0.0.1:${new URL(appOrigin).port}/same-port-other-host`,
    "mailto:cat@nomlark.app",
  ];
  await leave("go", elsewhere[0]);
  await leave("follow", elsewhere[1]);
  await leave("go", elsewhere[2]);
  await leave("follow", elsewhere[3]);

  // The host still talks to its page, and to no other.
  const answer = await runner.invoke("main", "desktop_widget_open", { link: "after-leaving" });
  assert.equal(answer.ok, true, answer.error);
  await waitFor(() => runner.events("main", "desktop-widget-link").includes("after-leaving"), { what: "the event" });
  assert.deepEqual(foreign.requests, []);
  assert.equal(runner.reports.filter((r) => r.from === "foreign").length, 0);
  assert.deepEqual(browser.opened(), [], "only https links go to the browser");
});

test("an https link the page tries to follow opens in the browser instead", async () => {
  const byScript = "https://nomlark.example/releases?from=script";
  const byLink = "https://nomlark.example/releases?from=link";
  await leave("go", byScript);
  await leave("follow", byLink);
  const opened = await waitFor(() => browser.opened().length >= 2 && browser.opened(), { what: "the browser" });
  assert.deepEqual(opened.sort(), [byLink, byScript].sort());
  assert.deepEqual(foreign.requests, []);
});

test("the app's own origin and port stay navigable", async () => {
  let since = Date.now();
  await runner.act("main", { action: "go", url: "/?moved=script" });
  let hello = await runner.hello("main", since);
  assert.equal(hello.data.url, `${appOrigin}/?moved=script`);
  assert.equal(hello.data.hasHost, true);

  since = Date.now();
  await runner.act("main", { action: "follow", url: `${appOrigin}/?moved=link` });
  hello = await runner.hello("main", since);
  assert.equal(hello.data.url, `${appOrigin}/?moved=link`);

  // The page it reached hears the host.
  const answer = await runner.invoke("main", "desktop_widget_open", { link: "after-moving" });
  assert.equal(answer.ok, true, answer.error);
  await waitFor(() => runner.events("main", "desktop-widget-link").includes("after-moving"), { what: "the event" });
  assert.equal(host.line(refusal(`${appOrigin}/?moved=script`)), undefined);
  assert.equal(host.line(refusal(`${appOrigin}/?moved=link`)), undefined);
});
