// The caching proxy the runbook recommends (deploy/nginx/ota-cache-proxy.conf,
// with only its "yours" lines filled in) in front of the nginx configuration
// that ota:publish writes: every host still gets the manifest answer for its
// own headers, and the files come from the proxy's cache. The origin is
// published with --server-name beside another site that is its address's
// default, so that only a request carrying the origin's name reaches it; its
// certificate comes from a private CA through two intermediate certificates;
// and it sends large files slowly.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash, createPublicKey, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, startNginx } from "../tools/nginx.mjs";
import { assertStatusOnly, assertUpdate, get, hostHeaders } from "../tools/ota-client.mjs";
import { makeCaChain, makeServerCert } from "../tools/tls.mjs";

const proxyConfig = new URL("../../deploy/nginx/ota-cache-proxy.conf", import.meta.url);

let work;
let tls;
let publicKey;
let release;
let origin;
let proxy;
let proxyPort;
let largeFile;
let checkFile;
let publicKeyFile;
const ORIGIN_NAME = "ota-origin.nomlark.test";
// Sent at this rate, the large file takes about 6.5 s: longer than nginx's
// default wait for another request's fetch.
const SLOW_RATE = 192 << 10;
const LARGE_SIZE = 1280 << 10;

// The recommended configuration with the operator's values of this test.
function fillIn(config, values) {
  for (const [line, value] of Object.entries(values)) {
    assert.equal(config.split(line).length, 2, `the configuration has one "${line}"`);
    config = config.replace(line, value);
  }
  assert.doesNotMatch(config, /nomlark\.internal|\/etc\/ssl|\/var\/cache/, "every line of the operator's is filled in");
  return config;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "nomlark-ota-proxy-"));
  tls = makeServerCert(work);
  const originCa = makeCaChain(join(work, "origin-ca"), { intermediates: 2, names: [ORIGIN_NAME] });
  const key = join(work, "ota-private.pem");
  execFileSync("openssl", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key], { stdio: "pipe" });
  publicKey = createPublicKey(readFileSync(key));
  publicKeyFile = join(work, "ota-public.pem");
  writeFileSync(publicKeyFile, publicKey.export({ type: "spki", format: "pem" }));
  const originPort = await freePort();
  proxyPort = await freePort();

  const web = join(work, "web");
  mkdirSync(join(web, "assets"), { recursive: true });
  writeFileSync(join(web, "index.html"), `<!doctype html><script src="assets/app.js"></script>`);
  writeFileSync(join(web, "assets", "app.js"), "purr();");
  release = join(work, "release");
  execFileSync("node", [
    "scripts/ota-publish.mjs", "--dir", web, "--out", release, "--key", key, "--runtime-version", "1.0.2",
    "--base-url", `https://localhost:${proxyPort}/ota/files`, "--id", "build-b", "--rollback", "build-a",
    "--listen", `127.0.0.1:${originPort}`, "--tls-cert", originCa.fullchain, "--tls-key", originCa.key,
    "--server-name", ORIGIN_NAME,
  ], { stdio: "pipe" });
  // A file no build names, as large as an installer's share of a release.
  const large = randomBytes(LARGE_SIZE);
  largeFile = { hash: createHash("sha256").update(large).digest("base64url"), bytes: large };
  writeFileSync(join(release, "files", largeFile.hash), large);
  // One more, for the operator's check alone.
  const small = randomBytes(1024);
  checkFile = createHash("sha256").update(small).digest("base64url");
  writeFileSync(join(release, "files", checkFile), small);
  // The other site, answering whatever reaches it with a page any cache may keep.
  const otherSite = join(work, "other-site.conf");
  writeFileSync(otherSite, [
    "server {",
    `    listen 127.0.0.1:${originPort} ssl default_server;`,
    `    ssl_certificate "${tls.cert}";`,
    `    ssl_certificate_key "${tls.key}";`,
    "    location / {",
    "        default_type text/html;",
    '        add_header Cache-Control "public, max-age=31536000" always;',
    '        return 200 "<h1>Another site</h1>\\n";',
    "    }",
    "}",
    "",
  ].join("\n"));
  // A slow origin: past its first 64 KiB every answer trickles.
  const slow = join(work, "slow.conf");
  writeFileSync(slow, `limit_rate_after 64k;\nlimit_rate ${SLOW_RATE};\n`);
  origin = await startNginx(join(work, "origin"), [slow, join(release, "nginx", "ota.conf"), otherSite]);

  const proxyDir = join(work, "proxy");
  const conf = join(work, "ota-cache-proxy.conf");
  writeFileSync(conf, fillIn(readFileSync(proxyConfig, "utf8"), {
    "/var/cache/nginx/nomlark-ota": `"${join(proxyDir, "cache")}"`,
    "server ota-origin.nomlark.internal:443;": `server 127.0.0.1:${originPort};`,
    "listen 443 ssl;": `listen 127.0.0.1:${proxyPort} ssl;`,
    "ssl_certificate /etc/ssl/nomlark/ota-fullchain.pem;": `ssl_certificate "${tls.cert}";`,
    "ssl_certificate_key /etc/ssl/nomlark/ota-key.pem;": `ssl_certificate_key "${tls.key}";`,
    "set $nomlark_ota_origin_name ota-origin.nomlark.internal;": `set $nomlark_ota_origin_name ${ORIGIN_NAME};`,
    "proxy_ssl_trusted_certificate /etc/ssl/certs/ca-certificates.crt;": `proxy_ssl_trusted_certificate "${originCa.root}";`,
  }));
  proxy = await startNginx(proxyDir, [conf]);
});

after(async () => {
  await proxy?.stop();
  await origin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const ask = (path, headers) => get(proxyPort, path, { headers, ca: readFileSync(tls.cert) });

// The requests the origin answered, by path.
function originRequests(path) {
  const log = readFileSync(join(work, "origin", "access.log"), "utf8");
  return log.split("\n").filter((line) => line.includes(`"GET ${path} `)).length;
}

test("through the proxy every host gets the manifest answer for its own headers", async () => {
  const hosts = [
    ["on the embedded build", {}, "update"],
    ["on the release", { current: "build-b" }, "no-update"],
    ["on the rolled-back build", { current: "build-a" }, "rollback"],
    ["on the embedded build of another runtime version", { "x-ota-runtime-version": "1.0.3" }, "no-update"],
    ["on another build of another runtime version", { current: "build-0", "x-ota-runtime-version": "1.0.1" }, "no-update"],
    ["on another channel", { "x-ota-channel": "beta" }, "no-update"],
    ["on another build, asking for a range", { current: "build-0", Range: "bytes=0-9" }, "update"],
    ["taking compressed answers", { "Accept-Encoding": "gzip, deflate, br" }, "update"],
    ["asking whether it changed", { "If-Modified-Since": statSync(join(release, "manifest.json")).mtime.toUTCString() }, "update"],
  ];
  const before = originRequests("/ota/godot-manifest");
  // Twice, the second time in the other order: no host gets an answer that
  // another host's request left behind.
  const rounds = [hosts, [...hosts].reverse()];
  for (const round of rounds) {
    for (const [name, request, expected] of round) {
      const answer = await ask("/ota/godot-manifest", hostHeaders(request));
      try {
        if (expected === "update") assertUpdate(answer, release, publicKey);
        else assertStatusOnly(answer, expected);
        assert.equal(answer.headers["x-cache-status"], undefined);
      } catch (error) {
        error.message = `${name}: ${error.message}`;
        throw error;
      }
    }
  }
  assert.equal(originRequests("/ota/godot-manifest") - before, hosts.length * rounds.length,
    "every manifest request reached the origin");
});

// The origin takes seconds to send the file; every host waits for the one fetch.
test("six hosts asking at once for a large file through a slow origin make one origin fetch", async () => {
  const path = `/ota/files/${largeFile.hash}`;
  const started = Date.now();
  const answers = await Promise.all(Array.from({ length: 6 }, () => ask(path)));
  assert.ok(Date.now() - started > 5000, "the origin sent the file slower than nginx's default lock");
  for (const answer of answers) {
    assert.equal(answer.status, 200);
    assert.ok(answer.body.equals(largeFile.bytes), "the whole file");
  }
  assert.equal(originRequests(path), 1, "the origin was asked once");
});

// The operator's check against the name the hosts use, run as the runbook says.
test("the operator's check passes through the proxy, and fails when the origin has nothing for the hosts", async (t) => {
  const check = (...args) => spawnSync("node", ["scripts/ota-cdn-check.mjs", "--url", `https://localhost:${proxyPort}`,
    "--ca", tls.cert, "--public-key", publicKeyFile, ...args], { encoding: "utf8" });
  await t.test("the hosts' headers in, update and a signature that verifies out, a file MISS then HIT", () => {
    // "=": a hash may begin with "-".
    const run = check("--runtime-version", "1.0.2", `--file=${checkFile}`);
    assert.equal(run.status, 0, `${run.stdout}${run.stderr}`);
    for (const line of [
      /^ok {4}manifest: update, signed \(x-ota-signature\), Cache-Control no-store$/m,
      /^ok {4}manifest: the signature verifies$/m,
      /^ok {4}manifest: no-update for a host already on build-b$/m,
      new RegExp(`^ok {4}/ota/files/${checkFile}: MISS then HIT$`, "m"),
      /^ok {4}\/ota\/files\/[A-Za-z0-9_-]{43}: 404, no-store, not kept$/m,
    ]) assert.match(run.stdout, line);
  });
  await t.test("a runtime version the origin offers nothing for", () => {
    const run = check("--runtime-version", "9.9.9");
    assert.equal(run.status, 1, run.stdout);
    assert.match(run.stdout, /^FAIL {2}manifest: HTTP 200, x-ota-status no-update; expected update/m);
  });
});

test("files come from the proxy's cache, even with the origin down; manifests never do", async () => {
  const manifest = JSON.parse(readFileSync(join(release, "manifest.json"), "utf8"));
  const expectFile = (answer, asset, cache) => {
    assert.equal(answer.status, 200, asset.key);
    assert.deepEqual(answer.body, readFileSync(join(release, "files", asset.hash)), asset.key);
    assert.equal(answer.headers["cache-control"], "public, max-age=31536000, immutable");
    assert.equal(answer.headers["x-cache-status"], cache, asset.key);
  };
  for (const asset of manifest.assets) {
    const path = `/ota/files/${asset.hash}`;
    expectFile(await ask(path), asset, "MISS");
    expectFile(await ask(path), asset, "HIT");
    expectFile(await ask(`${path}?again=1`), asset, "HIT");
    assert.equal(originRequests(path), 1, `${asset.key} was fetched from the origin once`);
  }

  // A file the origin does not have is asked for again next time.
  const missing = `/ota/files/${"A".repeat(43)}`;
  for (let i = 0; i < 2; i += 1) {
    const answer = await ask(missing);
    assert.equal(answer.status, 404);
    assert.equal(answer.headers["x-cache-status"], "MISS");
    assert.equal(answer.headers["cache-control"], "no-store", "a cache further out keeps no error either");
  }
  assert.equal(originRequests(missing), 2);

  await origin.stop();
  for (const asset of manifest.assets) expectFile(await ask(`/ota/files/${asset.hash}`), asset, "HIT");
  // A check the origin cannot answer fails, as a check should, and the host
  // changes nothing.
  const check = await ask("/ota/godot-manifest", hostHeaders());
  assert.ok(check.status >= 500, `status ${check.status}`);
  assert.deepEqual(check.all("x-ota-status"), []);
});

