// A web build reaches the real host over the air from a local HTTPS service,
// and a build that never confirms its start is abandoned at the third start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDesktop, startRunner, startHostAndHello, keysDir } from "./harness.mjs";
import { probeBuildNamed, startOtaService } from "./releases.mjs";

const OTA_PORT = 47690;
let desktop;
let runner;
let work;
let service;

before(async () => {
  desktop = await startDesktop();
  runner = await startRunner();
  work = mkdtempSync(join(tmpdir(), "nomlark-ota-e2e-"));

  // Build B: the probe build with one file changed.
  execFileSync("node", [
    "scripts/ota-publish.mjs", "--dir", probeBuildNamed(join(work, "build-b"), "ota-b"), "--out", join(work, "release"),
    "--key", join(keysDir, "ota-private.pem"),
    "--base-url", `https://localhost:${OTA_PORT}/ota/files`,
    "--runtime-version", "1.0.2", "--ota-number", "12", "--id", "build-b",
  ], { stdio: "ignore" });

  service = await startOtaService(join(work, "release"), OTA_PORT);
});

after(async () => {
  service.kill();
  await runner.stop();
  desktop.stop();
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

const startAndHello = (dataDir) => startHostAndHello(desktop, runner, { dataDir });

test("check, download, apply: the reloaded page comes from the new build; three unconfirmed starts go back", async () => {
  const data = join(work, "data");
  let { host, build } = await startAndHello(data);
  try {
    assert.equal(build, "embedded");
    assert.deepEqual(await runner.invoke("main", "ota_check"), { id: runner.reports.at(-1).data.id, ok: true, value: "update" });
    const download = await runner.invoke("main", "ota_download");
    assert.equal(download.ok, true, download.error);
    assert.equal(download.value, "ready");
    assert.equal((await runner.invoke("main", "ota_apply")).ok, true);
    assert.deepEqual((await runner.invoke("main", "ota_running")).value, { id: "build-b", number: 12 });

    const since = Date.now();
    runner.reload("main");
    const reloaded = await runner.hello("main", since);
    assert.equal(reloaded.data.probeBuild, "ota-b");
    assert.equal(reloaded.data.build, 4);
  } finally {
    await host.stop();
  }

  // No start confirms the build: served at the first and second start, not the third.
  const seen = [];
  for (let start = 1; start <= 3; start++) {
    ({ host, build } = await startAndHello(data));
    seen.push(build);
    await host.stop();
  }
  assert.deepEqual(seen, ["ota-b", "ota-b", "embedded"]);
  assert.ok(host.line(/warn.*\[ota\] boot loop guard tripped; back to the embedded build/), "the third start says why");
});
