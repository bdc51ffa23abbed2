// Releases published by scripts/ota-publish.mjs reach the real host through
// nginx running the generated configuration: the OTA update and its second
// check, a signature from another release refused, a rollback back to the
// embedded build, and a native release fetched and verified from the same server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDesktop, startRunner, startHostAndHello, nginxHostBinary, nginxKeysDir } from "./harness.mjs";
import { probeBuildNamed, signedFeed } from "./releases.mjs";
import { startNginx } from "../tools/nginx.mjs";
import { makeServerCert } from "../tools/tls.mjs";

// The port the nomlark-e2e-nginx build was configured with.
const PORT = 47692;
const ORIGIN = `https://localhost:${PORT}`;
let desktop;
let runner;
let work;
let tls;
let nginx;

const conf = (release) => join(release, "nginx", "ota.conf");

function publish(name, args) {
  const out = join(work, name);
  execFileSync("node", [
    "scripts/ota-publish.mjs", "--out", out, "--listen", `127.0.0.1:${PORT}`,
    "--tls-cert", tls.cert, "--tls-key", tls.key, ...args,
  ], { stdio: "pipe" });
  return out;
}

function publishBuild(id, number) {
  return publish(`release-${id}`, [
    "--dir", probeBuildNamed(join(work, `web-${id}`), id), "--key", join(nginxKeysDir, "ota-private.pem"), "--base-url", `${ORIGIN}/ota/files`,
    "--runtime-version", "1.0.2", "--ota-number", String(number), "--id", id,
  ]);
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "nomlark-ota-nginx-e2e-"));
  tls = makeServerCert(work, { cert: join(nginxKeysDir, "ca-cert.pem"), key: join(nginxKeysDir, "ca-key.pem") });
  desktop = await startDesktop();
  runner = await startRunner();
});

after(async () => {
  await nginx?.stop();
  await runner.stop();
  desktop.stop();
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

const startAndHello = (dataDir) => startHostAndHello(desktop, runner, { dataDir, binary: nginxHostBinary });

const check = async () => runner.invoke("main", "ota_check");

test("update, no-update, a swapped signature refused, rollback to the embedded build", async () => {
  const releaseB = publishBuild("ota-b", 12);
  const releaseC = publishBuild("ota-c", 13);
  nginx = await startNginx(join(work, "nginx"), [conf(releaseB)]);
  const data = join(work, "data");

  let { host, build } = await startAndHello(data);
  try {
    assert.equal(build, "embedded");
    assert.deepEqual(await check(), { id: runner.reports.at(-1).data.id, ok: true, value: "update" });
    const download = await runner.invoke("main", "ota_download");
    assert.equal(download.ok, true, download.error);
    assert.equal(download.value, "ready");
    assert.equal((await runner.invoke("main", "ota_apply")).ok, true);
    assert.deepEqual((await runner.invoke("main", "ota_running")).value, { id: "ota-b", number: 12 });
    const since = Date.now();
    runner.reload("main");
    assert.equal((await runner.hello("main", since)).data.probeBuild, "ota-b");
    assert.equal((await runner.invoke("main", "ota_boot_ok")).ok, true);

    assert.equal((await check()).value, "no-update", "the host already runs the release");

    // Release C deployed with release B's signature in place of its own.
    const signatureB = readFileSync(join(releaseB, "manifest.sig"), "utf8").trim();
    const signatureC = readFileSync(join(releaseC, "manifest.sig"), "utf8").trim();
    const swapped = join(work, "swapped.conf");
    writeFileSync(swapped, readFileSync(conf(releaseC), "utf8").replace(signatureC, signatureB));
    await nginx.reload([swapped]);
    assert.deepEqual(await check(), {
      id: runner.reports.at(-1).data.id, ok: false, error: "manifest signature verification failed",
    });

    const rollback = publish("rollback", ["--rollback", "ota-b"]);
    await nginx.reload([conf(rollback)]);
    assert.equal((await check()).value, "rollback");
  } finally {
    await host.stop();
  }

  ({ host, build } = await startAndHello(data));
  try {
    assert.equal(build, "embedded", "the next start serves the embedded build");
    assert.equal((await check()).value, "no-update", "the rollback concerns only hosts on the bad build");
  } finally {
    await host.stop();
  }
});

test("a native release in the release folder is found, fetched and verified by the host", async () => {
  const release = publishBuild("ota-n", 1);
  const native = join(release, "native");
  mkdirSync(native);
  const installer = join(native, "Nomlark_1.0.3_x64-setup.exe");
  writeFileSync(installer, randomBytes(300000));
  writeFileSync(join(native, "latest.json"), signedFeed({
    installer,
    key: join(nginxKeysDir, "minisign.key"),
    url: `${ORIGIN}/nomlark/desktop/Nomlark_1.0.3_x64-setup.exe`,
    trustedComment: "nomlark 1.0.3+5",
    details: { notes: "Faster start", pub_date: "2026-12-01T10:00:00Z" },
  }));
  if (nginx) await nginx.reload([conf(release)]);
  else nginx = await startNginx(join(work, "nginx"), [conf(release)]);

  const { host } = await startAndHello(join(work, "native-data"));
  try {
    assert.deepEqual((await runner.invoke("main", "native_update_check")).value, 5);
    const download = await runner.invoke("main", "native_update_download");
    assert.equal(download.ok, true, download.error);

    // Other bytes than the signed ones are refused.
    writeFileSync(installer, randomBytes(300000));
    const tampered = await runner.invoke("main", "native_update_download");
    assert.equal(tampered.ok, false);
    assert.match(tampered.error, /the file does not match its signature/);
  } finally {
    await host.stop();
  }
});
