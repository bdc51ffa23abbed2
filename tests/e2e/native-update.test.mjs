// Native-update progress is emitted from the task pool while the installer
// downloads; it reaches the page through the event loop.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:https";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { keysDir, startSession, waitFor } from "./harness.mjs";
import { signedFeed } from "./releases.mjs";

const FEED_PORT = 47691;
let session;
let feed;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "nomlark-native-update-"));
  // 2 MiB, sent in pieces with pauses so that several progress events go out.
  const installer = Buffer.alloc(2 * 1024 * 1024, 7);
  writeFileSync(join(work, "installer"), installer);
  const latest = signedFeed({ installer: join(work, "installer"), key: join(keysDir, "minisign.key"), url: `https://localhost:${FEED_PORT}/installer` });
  feed = createServer({ cert: readFileSync(join(keysDir, "tls-cert.pem")), key: readFileSync(join(keysDir, "tls-key.pem")) }, async (req, res) => {
    if (req.url === "/nomlark/desktop/latest.json") return res.end(latest);
    if (req.url !== "/installer") return res.writeHead(404).end();
    res.writeHead(200, { "content-length": installer.length });
    for (let at = 0; at < installer.length; at += 256 * 1024) {
      res.write(installer.subarray(at, at + 256 * 1024));
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
    res.end();
  });
  await new Promise((resolve) => feed.listen(FEED_PORT, "127.0.0.1", resolve));
  session = await startSession();
});

after(async () => {
  await session?.stop();
  feed?.close();
  rmSync(work, { recursive: true, force: true });
});

test("download progress reaches the page while the installer arrives", async () => {
  const { runner } = session;
  const check = await runner.invoke("main", "native_update_check");
  assert.deepEqual([check.ok, check.value], [true, 5], check.error);
  const answer = await runner.invoke("main", "native_update_download");
  assert.equal(answer.ok, true, answer.error);
  const progress = await waitFor(() => {
    const events = runner.events("main", "native-update-progress");
    return events.length >= 2 && events;
  }, { what: "progress events" });
  for (const event of progress) assert.equal(event.total, 2 * 1024 * 1024);
  const received = progress.map((event) => event.received);
  assert.deepEqual(received, [...received].sort((a, b) => a - b));
});
