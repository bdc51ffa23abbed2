// release:publish with a minisign key made here and a small stand-in
// installer: the feed it writes, and signatures that minisign itself accepts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const tool = new URL("../../scripts/release-publish.mjs", import.meta.url).pathname;
let work;
let key;
let pub;
let installer;
const installerBytes = randomBytes(4096);

before(() => {
  work = mkdtempSync(join(tmpdir(), "nomlark-release-"));
  key = join(work, "release.key");
  pub = join(work, "release.pub");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", key], { stdio: "pipe" });
  installer = join(work, "built-setup.exe");
  writeFileSync(installer, installerBytes);
});

after(() => rmSync(work, { recursive: true, force: true }));

function publish(args, env = {}) {
  return spawnSync("node", [tool, ...args], {
    encoding: "utf8",
    env: { ...process.env, NOMLARK_RELEASE_KEY: "", ...env },
  });
}

function verify(file, signature) {
  return spawnSync("minisign", ["-V", "-p", pub, "-m", file, "-x", signature], { encoding: "utf8" });
}

test("the feed names the signed installer where the server offers it", () => {
  const out = join(work, "release-5");
  const run = publish([
    "--out", out, "--key", key, "--installer", installer, "--version", "1.0.3+5",
    "--base-url", "https://releases.nomlark.test/nomlark/desktop/", "--notes", "Cat naps are now tracked",
    "--pub-date", "2025-03-01T10:00:00Z",
  ]);
  assert.equal(run.status, 0, run.stderr);

  const native = join(out, "native");
  assert.deepEqual(readdirSync(native).sort(), [
    "latest.json", "nomlark-setup-1.0.3+5.exe", "nomlark-setup-1.0.3+5.exe.minisig",
  ]);
  const shipped = join(native, "nomlark-setup-1.0.3+5.exe");
  assert.deepEqual(readFileSync(shipped), installerBytes);

  const feed = JSON.parse(readFileSync(join(native, "latest.json"), "utf8"));
  const signature = readFileSync(`${shipped}.minisig`);
  assert.deepEqual(feed, {
    version: "1.0.3+5",
    notes: "Cat naps are now tracked",
    pub_date: "2025-03-01T10:00:00Z",
    platforms: {
      "windows-x86_64": {
        url: "https://releases.nomlark.test/nomlark/desktop/nomlark-setup-1.0.3+5.exe",
        signature: signature.toString("base64"),
      },
    },
  });

  // The signature the hosts get is the one minisign accepts for these bytes,
  // with the file and version in its signed comment.
  const fromFeed = join(work, "from-feed.minisig");
  writeFileSync(fromFeed, Buffer.from(feed.platforms["windows-x86_64"].signature, "base64"));
  const good = verify(shipped, fromFeed);
  assert.equal(good.status, 0, good.stderr);
  assert.match(good.stdout, /Trusted comment: timestamp:1740823200\tfile:nomlark-setup-1\.0\.3\+5\.exe\tversion:1\.0\.3\+5/);

  const tampered = join(work, "tampered.exe");
  writeFileSync(tampered, Buffer.concat([installerBytes, Buffer.from("x")]));
  assert.notEqual(verify(tampered, fromFeed).status, 0);
});

test("the key may come from the environment and the version from the host", () => {
  const out = join(work, "release-host");
  const run = publish(
    ["--out", out, "--installer", installer, "--base-url", "https://releases.nomlark.test/nomlark/desktop"],
    { NOMLARK_RELEASE_KEY: key },
  );
  assert.equal(run.status, 0, run.stderr);
  const host = /\.version = "([^"]+)"/.exec(
    readFileSync(new URL("../../host/src/host/product_config.h", import.meta.url), "utf8"),
  )[1];
  const feed = JSON.parse(readFileSync(join(out, "native", "latest.json"), "utf8"));
  assert.equal(feed.version, host);
  assert.equal(feed.platforms["windows-x86_64"].url, `https://releases.nomlark.test/nomlark/desktop/nomlark-setup-${host}.exe`);
  assert.match(feed.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  const signature = join(out, "native", `nomlark-setup-${host}.exe.minisig`);
  assert.equal(verify(join(out, "native", `nomlark-setup-${host}.exe`), signature).status, 0);
});

test("a release it cannot make writes no feed", () => {
  const base = ["--installer", installer, "--base-url", "https://releases.nomlark.test/nomlark/desktop"];
  const cases = [
    { args: ["--key", key, "--version", "1.0.3"], error: /--version must look like 1\.2\.3\+45/ },
    { args: ["--key", key, "--version", "1.0.3+5/../x"], error: /--version must look like/ },
    { args: ["--version", "1.0.3+5"], error: /--key is required/ },
    { args: ["--key", join(work, "missing.key"), "--version", "1.0.3+5"], error: /release-publish: / },
    { args: ["--key", key, "--version", "1.0.3+5", "--base-url", "ftp://x/y"], error: /--base-url must be/ },
  ];
  for (const [i, { args, error }] of cases.entries()) {
    const out = join(work, `refused-${i}`);
    const run = publish(["--out", out, ...base, ...args]);
    assert.equal(run.status, 1, `${args.join(" ")}: ${run.stdout}`);
    assert.match(run.stderr, error);
    assert.ok(!existsSync(join(out, "native", "latest.json")), `${args.join(" ")} wrote a feed`);
  }
});
