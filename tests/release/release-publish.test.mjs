// release:publish with a minisign key made here and small stand-in
// installers (Windows programs built here that carry a version): the feed it
// writes, and signatures that minisign itself accepts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeDeb, makeSigningKey } from "../tools/debian.mjs";
import { makeWindowsProgram } from "../tools/windows-program.mjs";

const tool = new URL("../../scripts/release-publish.mjs", import.meta.url).pathname;
let work;
let key;
let pub;
let installer;
let installerBytes;
// A finished installer of another version, and a file without version information.
let otherInstaller;
let noVersion;

before(() => {
  work = mkdtempSync(join(tmpdir(), "nomlark-release-"));
  key = join(work, "release.key");
  pub = join(work, "release.pub");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", key], { stdio: "pipe" });
  installer = makeWindowsProgram(join(work, "built-setup.exe"), "1.0.3+5", join(work, "program"));
  installerBytes = readFileSync(installer);
  otherInstaller = makeWindowsProgram(join(work, "other-setup.exe"), "2.4.6+8", join(work, "program"));
  noVersion = makeWindowsProgram(join(work, "no-version-setup.exe"), null, join(work, "program"));
});

after(() => rmSync(work, { recursive: true, force: true }));

function publish(args, env = {}) {
  return spawnSync("node", [tool, ...args], {
    encoding: "utf8",
    env: { ...process.env, NOMLARK_RELEASE_KEY: "", NOMLARK_APT_KEY: "", ...env },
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

test("the key may come from the environment and the version from the installer", () => {
  const out = join(work, "release-host");
  const run = publish(
    ["--out", out, "--installer", otherInstaller, "--base-url", "https://releases.nomlark.test/nomlark/desktop"],
    { NOMLARK_RELEASE_KEY: key },
  );
  assert.equal(run.status, 0, run.stderr);
  // What the installed program will report, so that the host that installed
  // it is not offered it again.
  const host = "2.4.6+8";
  const feed = JSON.parse(readFileSync(join(out, "native", "latest.json"), "utf8"));
  assert.equal(feed.version, host);
  assert.equal(feed.platforms["windows-x86_64"].url, `https://releases.nomlark.test/nomlark/desktop/nomlark-setup-${host}.exe`);
  assert.match(feed.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  const signature = join(out, "native", `nomlark-setup-${host}.exe.minisig`);
  assert.equal(verify(join(out, "native", `nomlark-setup-${host}.exe`), signature).status, 0);
});

test("a release it cannot make writes no feed", () => {
  const base = ["--base-url", "https://releases.nomlark.test/nomlark/desktop"];
  const cases = [
    { args: ["--key", key, "--version", "1.0.3"], error: /--version must look like 1\.2\.3\+45/ },
    { args: ["--key", key, "--version", "1.0.3+5/../x"], error: /--version must look like/ },
    { args: ["--version", "1.0.3+5"], error: /--key is required/ },
    { args: ["--key", join(work, "missing.key"), "--version", "1.0.3+5"], error: /release-publish: / },
    { args: ["--key", key, "--version", "1.0.3+5", "--base-url", "ftp://x/y"], error: /--base-url must be/ },
    // Offered a version the program does not report, every host would install it again and again.
    {
      args: ["--key", key, "--version", "1.0.3+5", "--installer", otherInstaller],
      error: /--version 1\.0\.3\+5 is not the version of the program it packs: .*other-setup\.exe reports 2\.4\.6\+8/,
    },
    { args: ["--key", key, "--version", "1.0.3+5", "--installer", noVersion], error: /no-version-setup\.exe: no version information/ },
    { args: ["--key", key, "--installer", noVersion], error: /no-version-setup\.exe: no version information/ },
    { args: ["--key", key, "--installer", key], error: /release\.key: not a Windows program/ },
  ];
  for (const [i, { args, error }] of cases.entries()) {
    const out = join(work, `refused-${i}`);
    const given = args.includes("--installer") ? [] : ["--installer", installer];
    const run = publish(["--out", out, ...given, ...base, ...args]);
    assert.equal(run.status, 1, `${args.join(" ")}: ${run.stdout}`);
    assert.match(run.stderr, error);
    assert.ok(!existsSync(join(out, "native", "latest.json")), `${args.join(" ")} wrote a feed`);
  }
});

// A release for both platforms is one version: the Debian package and the
// Windows program must report the same, or nothing of it is written.
test("the apt repository is published with the Windows release of its version", () => {
  const aptKey = makeSigningKey(work, "Nomlark Archive", "");
  const base = ["--key", key, "--installer", installer, "--base-url", "https://releases.nomlark.test/nomlark/desktop"];
  const both = join(work, "release-both");
  const run = publish([...base, "--out", both, "--deb", makeDeb(work, "1.0.3+5", "linux")], { NOMLARK_APT_KEY: aptKey });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(existsSync(join(both, "native", "latest.json")));
  assert.ok(existsSync(join(both, "apt", "pool", "main", "n", "nomlark", "nomlark_1.0.3+5_amd64.deb")));
  assert.ok(existsSync(join(both, "apt", "dists", "stable", "InRelease")));

  const mismatched = join(work, "release-mismatched");
  const refused = publish([...base, "--out", mismatched, "--deb", makeDeb(work, "1.0.3+6", "linux")], { NOMLARK_APT_KEY: aptKey });
  assert.equal(refused.status, 1, refused.stdout);
  assert.match(refused.stderr, /--version 1\.0\.3\+5 is not the version of the Debian package: .*nomlark_1\.0\.3\+6_amd64\.deb is 1\.0\.3\+6/);
  assert.ok(!existsSync(join(mismatched, "native")) && !existsSync(join(mismatched, "apt")));
});
