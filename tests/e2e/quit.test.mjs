// Quit ends the host at once, even while an OTA download and a native-update
// download are stuck on services that never finish answering.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:https";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startDesktop, startRunner, startHost, keysDir, waitFor } from "./harness.mjs";
import { probeBuildNamed, signedFeed, startOtaService } from "./releases.mjs";
import { chooseTrayItem } from "./tray.mjs";

const OTA_PORT = 47690;
const FEED_PORT = 47691;
let desktop;
let runner;
let work;
let otaService;
let feedServer;
const feedHits = [];

before(async () => {
  desktop = await startDesktop();
  runner = await startRunner();
  work = mkdtempSync(join(tmpdir(), "nomlark-quit-e2e-"));

  // An OTA release whose only changed file is never sent.
  const release = join(work, "release");
  execFileSync("node", [
    "scripts/ota-publish.mjs", "--dir", probeBuildNamed(join(work, "build-b"), "ota-b"), "--out", release,
    "--key", join(keysDir, "ota-private.pem"),
    "--base-url", `https://localhost:${OTA_PORT}/ota/files`,
    "--runtime-version", "1.0.2", "--id", "build-b",
  ], { stdio: "ignore" });
  writeFileSync(join(release, "response.json"), JSON.stringify({ assetDelayMs: 600_000 }));
  otaService = await startOtaService(release, OTA_PORT);

  // A native release whose installer stops after its first bytes.
  const installer = join(work, "installer");
  writeFileSync(installer, "a new host");
  const feed = signedFeed({
    installer, key: join(keysDir, "minisign.key"), url: `https://localhost:${FEED_PORT}/files/installer`, trustedComment: "timestamp:1",
  });
  feedServer = createServer({ cert: readFileSync(join(keysDir, "tls-cert.pem")), key: readFileSync(join(keysDir, "tls-key.pem")) }, (req, res) => {
    feedHits.push(req.url);
    if (req.url === "/nomlark/desktop/latest.json") return res.end(feed);
    res.writeHead(200, { "content-length": 1 << 20 });
    res.write(Buffer.alloc(4096));
  });
  await new Promise((resolve) => feedServer.listen(FEED_PORT, "127.0.0.1", resolve));
});

after(async () => {
  otaService.kill();
  feedServer.closeAllConnections();
  await new Promise((resolve) => feedServer.close(resolve));
  await runner.stop();
  desktop.stop();
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test("quit while two downloads stall ends the process with 0 at once", async () => {
  const host = startHost(desktop);
  try {
    await host.port();
    await runner.hello("main");
    assert.equal((await runner.invoke("main", "ota_check")).value, "update");
    assert.equal((await runner.invoke("main", "native_update_check")).value, 5);

    // Neither answer is awaited: both stay stuck until the process ends.
    runner.invoke("main", "ota_download").catch(() => {});
    runner.invoke("main", "native_update_download").catch(() => {});
    const requests = join(work, "release", "requests.log");
    await waitFor(() => existsSync(requests) && readFileSync(requests, "utf8").includes("/ota/files/"), { what: "the OTA file request" });
    await waitFor(() => runner.events("main", "native-update-progress").length > 0, { what: "the installer's first bytes" });
    assert.equal(host.exit, null);

    await chooseTrayItem(desktop, 1); // "Quit Nomlark"
    const exit = await Promise.race([host.exited, sleep(2000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null }, "the host ended within 2 s of quit");
  } finally {
    await host.stop();
    host.cleanup();
  }
});
