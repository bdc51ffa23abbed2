// The OTA service protocol as the generated nginx configuration answers it:
// real nginx, releases published by scripts/ota-publish.mjs, a plain HTTPS
// client, keys and certificate made with openssl when the test runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createPublicKey } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startNginx } from "../tools/nginx.mjs";
import { assertStatusOnly, assertUpdate as assertUpdateAnswer, get as httpsGet, hostHeaders } from "../tools/ota-client.mjs";
import { makeServerCert } from "../tools/tls.mjs";

// One server block per release, each on its own loopback port.
const UPDATE_PORT = 47693;
const ROLLBACK_PORT = 47694;
const BOTH_PORT = 47695;

let work;
let tls;
let nginx;
let publicKey;
const releases = {};

function publish(name, args) {
  const out = join(work, name);
  execFileSync("node", ["scripts/ota-publish.mjs", "--out", out, "--tls-cert", tls.cert, "--tls-key", tls.key, ...args], {
    stdio: "pipe",
  });
  return out;
}

function webBuild(name, script) {
  const dir = join(work, name);
  mkdirSync(join(dir, "assets"), { recursive: true });
  writeFileSync(join(dir, "index.html"), `<!doctype html><script src="assets/app.js"></script>`);
  writeFileSync(join(dir, "assets", "app.js"), script);
  return dir;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "nomlark-ota-nginx-"));
  tls = makeServerCert(work);
  const key = join(work, "ota-private.pem");
  execFileSync("openssl", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key], { stdio: "pipe" });
  publicKey = createPublicKey(readFileSync(key));
  const common = ["--key", key, "--runtime-version", "1.0.2", "--base-url", "https://localhost/ota/files"];
  releases.update = publish("release-b", [
    ...common, "--dir", webBuild("web-b", "b();"), "--id", "build-b", "--listen", `127.0.0.1:${UPDATE_PORT}`,
  ]);
  releases.rollback = publish("rollback", ["--rollback", "build-b", "--listen", `127.0.0.1:${ROLLBACK_PORT}`]);
  releases.both = publish("release-c", [
    ...common, "--dir", webBuild("web-c", "c();"), "--id", "build-c", "--rollback", "build-b", "--rollback", "build-a",
    "--listen", `127.0.0.1:${BOTH_PORT}`,
  ]);
  nginx = await startNginx(join(work, "nginx"), Object.values(releases).map((dir) => join(dir, "nginx", "ota.conf")));
});

after(async () => {
  await nginx?.stop();
  rmSync(work, { recursive: true, force: true });
});

const get = (port, path, headers, method) => httpsGet(port, path, { headers, method, ca: readFileSync(tls.cert) });

const assertUpdate = (answer, release) => assertUpdateAnswer(answer, release, publicKey);

test("an update release offers itself to every host of its runtime and channel not already on it", async (t) => {
  const cases = [
    ["fresh installation, no current id", {}, "update"],
    ["on another build", { current: "build-a" }, "update"],
    ["on the release, id compared exactly", { current: "BUILD-B" }, "update"],
    ["on the release", { current: "build-b" }, "no-update"],
    ["another runtime version", { "x-ota-runtime-version": "1.0.3" }, "no-update"],
    ["a runtime version with a suffix", { "x-ota-runtime-version": "1.0.2-beta" }, "no-update"],
    ["another channel", { "x-ota-channel": "beta" }, "no-update"],
    ["another app", { "x-ota-app-slug": "other" }, "no-update"],
    ["another platform", { "x-ota-platform": "mobile" }, "no-update"],
    ["no runtime version", { omit: ["x-ota-runtime-version"] }, "no-update"],
    ["no channel", { omit: ["x-ota-channel"] }, "no-update"],
    ["no app slug", { omit: ["x-ota-app-slug"] }, "no-update"],
    ["no platform", { omit: ["x-ota-platform"] }, "no-update"],
    ["no installation id", { omit: ["x-ota-installation-id"] }, "update"],
    ["a range of the manifest", { Range: "bytes=0-9" }, "update"],
    ["a conditional request", { "If-Modified-Since": statSync(join(releases.update, "manifest.json")).mtime.toUTCString() }, "update"],
  ];
  for (const [name, request, expected] of cases) {
    await t.test(name, async () => {
      const answer = await get(UPDATE_PORT, "/ota/godot-manifest", hostHeaders(request));
      if (expected === "update") assertUpdate(answer, releases.update);
      else assertStatusOnly(answer, expected);
    });
  }
});

test("a rollback release sends hosts on the rolled-back build back and leaves every other host alone", async (t) => {
  const cases = [
    [ROLLBACK_PORT, "on the bad build", { current: "build-b" }, "rollback"],
    [ROLLBACK_PORT, "on the bad build, another runtime version", { current: "build-b", "x-ota-runtime-version": "1.0.3" }, "rollback"],
    [ROLLBACK_PORT, "on another build", { current: "build-a" }, "no-update"],
    [ROLLBACK_PORT, "on the embedded build", {}, "no-update"],
    [ROLLBACK_PORT, "on the bad build, another channel", { current: "build-b", "x-ota-channel": "beta" }, "no-update"],
    [ROLLBACK_PORT, "on the bad build, no channel", { current: "build-b", omit: ["x-ota-channel"] }, "no-update"],
    [BOTH_PORT, "with a new release: on a bad build", { current: "build-a" }, "rollback"],
    [BOTH_PORT, "with a new release: on the other bad build", { current: "build-b" }, "rollback"],
    [BOTH_PORT, "with a new release: on the embedded build", {}, "update"],
    [BOTH_PORT, "with a new release: on the new release", { current: "build-c" }, "no-update"],
  ];
  for (const [port, name, request, expected] of cases) {
    await t.test(name, async () => {
      const answer = await get(port, "/ota/godot-manifest", hostHeaders(request));
      if (expected === "update") assertUpdate(answer, releases.both);
      else assertStatusOnly(answer, expected);
    });
  }
});

test("files are served by content hash for good, native releases beside them, nothing else", async () => {
  const manifest = JSON.parse(readFileSync(join(releases.update, "manifest.json"), "utf8"));
  for (const asset of manifest.assets) {
    const answer = await get(UPDATE_PORT, `/ota/files/${asset.hash}`);
    assert.equal(answer.status, 200, asset.key);
    assert.deepEqual(answer.body, readFileSync(join(releases.update, "files", asset.hash)));
    assert.equal(answer.headers["cache-control"], "public, max-age=31536000, immutable");
    assert.equal(answer.headers["content-type"], "application/octet-stream");
  }

  // A native release dropped into native/ later is served without a new configuration.
  assert.equal((await get(UPDATE_PORT, "/nomlark/desktop/latest.json")).status, 404);
  const native = join(releases.update, "native");
  mkdirSync(native);
  const feed = JSON.stringify({ version: "1.0.3+5", platforms: {} });
  writeFileSync(join(native, "latest.json"), feed);
  writeFileSync(join(native, "Nomlark_1.0.3_x64-setup.exe"), "installer");
  writeFileSync(join(native, "Nomlark_1.0.3_x64-setup.exe.minisig"), "signature");
  const latest = await get(UPDATE_PORT, "/nomlark/desktop/latest.json");
  assert.equal(latest.status, 200);
  assert.equal(latest.body.toString(), feed);
  assert.equal(latest.headers["content-type"], "application/json");
  assert.equal(latest.headers["cache-control"], "no-cache");
  assert.equal((await get(UPDATE_PORT, "/nomlark/desktop/Nomlark_1.0.3_x64-setup.exe")).body.toString(), "installer");
  assert.equal((await get(UPDATE_PORT, "/nomlark/desktop/Nomlark_1.0.3_x64-setup.exe.minisig")).body.toString(), "signature");

  const hash = manifest.assets[0].hash;
  const missing = [
    "/", "/ota", "/ota/", "/ota/manifest.json", "/manifest.json", "/manifest.sig", "/nginx/ota.conf",
    "/ota/files/", `/ota/files/${hash}x`, `/ota/files/${hash.slice(1)}`, `/ota/files/x/../${hash}/`,
    "/ota/files/../manifest.json", "/ota/godot-manifest/", "/nomlark/desktop/", "/nomlark/desktop/../../manifest.json",
    "/nomlark/desktop/.hidden", "/nomlark/desktop/missing.exe",
  ];
  for (const path of missing) assertError(await get(UPDATE_PORT, path), 404, path);
});

// An error answer that no cache in front may keep, and that tells a host nothing.
function assertError(answer, status, what) {
  assert.equal(answer.status, status, what);
  // A 416 keeps the file's own header beside it; no-store among them wins.
  assert.ok(answer.all("cache-control").includes("no-store"), `${what}: Cache-Control ${answer.all("cache-control")}`);
  assert.deepEqual(answer.all("x-ota-status"), [], what);
  assert.deepEqual(answer.all("x-ota-signature"), [], what);
}

test("errors are answered for no cache to keep", async () => {
  const manifest = JSON.parse(readFileSync(join(releases.update, "manifest.json"), "utf8"));
  const file = `/ota/files/${manifest.assets[0].hash}`;
  const cases = [
    ["a missing file", "GET", `/ota/files/${"A".repeat(43)}`, {}, 404],
    ["a file posted to", "POST", file, {}, 405],
    ["a range past a file's end", "GET", file, { Range: "bytes=99999999-" }, 416],
  ];
  for (const [what, method, path, headers, status] of cases) {
    assertError(await get(UPDATE_PORT, path, headers, method), status, what);
  }
});
