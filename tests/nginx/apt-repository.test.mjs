// The apt repository release:publish writes, served by the nginx
// configuration ota:publish writes, as apt on a user's machine reads it: apt
// with a configuration of its own (its own state, cache and sources, the
// operator's public key as Signed-By) updates and downloads the package;
// a repository whose index was changed, whose Release is unsigned or signed
// by another key is refused. The OpenPGP keys, the TLS certificate and a
// small package are made when the test runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { freePort, startNginx } from "../tools/nginx.mjs";
import { makeDeb, makeSigningKey } from "../tools/debian.mjs";
import { makeServerCert } from "../tools/tls.mjs";

const VERSION = "1.0.3+5";
const PACKAGE = `nomlark_${VERSION}_amd64.deb`;
let work;
let tls;
let nginx;
let deb;
let aptKey;
let otherKey;
let passwordFile;
const repos = {};

const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

function publish(out, args, env = {}) {
  return spawnSync("node", ["scripts/release-publish.mjs", "--out", out, ...args], {
    encoding: "utf8",
    env: { ...process.env, NOMLARK_RELEASE_KEY: "", NOMLARK_APT_KEY: "", NOMLARK_APT_KEY_PASSWORD: "", ...env },
  });
}

// The release folder `name` served on a port of its own by the server block
// ota:publish writes for it.
async function serve(name, folder) {
  const port = await freePort();
  execFileSync("node", ["scripts/ota-publish.mjs", "--rollback", "none", "--out", folder,
    "--listen", `127.0.0.1:${port}`, "--tls-cert", tls.cert, "--tls-key", tls.key], { stdio: "pipe" });
  repos[name] = { folder, port };
}

// apt as a user's machine runs it, with everything of its own in a new folder:
// the repository's .sources file names the operator's key as Signed-By.
function apt(name, key = join(repos.good.folder, "apt", "nomlark-archive-keyring.asc")) {
  const dir = mkdtempSync(join(work, `apt-${name}-`));
  for (const sub of ["state/lists/partial", "cache/archives/partial", "sources", "trusted.d", "prefs", "parts", "log", "download"]) {
    mkdirSync(join(dir, sub), { recursive: true });
  }
  writeFileSync(join(dir, "state", "status"), "");
  cpSync(key, join(dir, "nomlark.asc"));
  writeFileSync(
    join(dir, "sources", "nomlark.sources"),
    [
      "Types: deb",
      `URIs: https://localhost:${repos[name].port}/nomlark/apt`,
      "Suites: stable",
      "Components: main",
      "Architectures: amd64",
      `Signed-By: ${join(dir, "nomlark.asc")}`,
      "",
    ].join("\n"),
  );
  const config = join(dir, "apt.conf");
  writeFileSync(
    config,
    [
      `Dir::State "${dir}/state";`,
      `Dir::State::status "${dir}/state/status";`,
      `Dir::Cache "${dir}/cache";`,
      `Dir::Log "${dir}/log";`,
      `Dir::Etc::SourceList "/dev/null";`,
      `Dir::Etc::SourceParts "${dir}/sources";`,
      `Dir::Etc::Trusted "${dir}/trusted.gpg";`,
      `Dir::Etc::TrustedParts "${dir}/trusted.d";`,
      `Dir::Etc::PreferencesParts "${dir}/prefs";`,
      `Dir::Etc::Parts "${dir}/parts";`,
      `Acquire::https::CaInfo "${tls.cert}";`,
      `Acquire::Retries "0";`,
      `APT::Architecture "amd64";`,
      // The folders are root's own and private: apt need not drop to _apt.
      `APT::Sandbox::User "root";`,
      "",
    ].join("\n"),
  );
  const run = (...args) =>
    spawnSync("apt-get", ["-q", "-o", "Debug::NoLocking=true", ...args], {
      encoding: "utf8",
      cwd: join(dir, "download"),
      env: { ...process.env, APT_CONFIG: config, LC_ALL: "C" },
    });
  return { dir, run, downloads: () => readdirSync(join(dir, "download")) };
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "nomlark-apt-"));
  tls = makeServerCert(work);
  aptKey = makeSigningKey(work, "Nomlark Archive", "cat naps");
  otherKey = makeSigningKey(work, "Someone Else", "");
  passwordFile = join(work, "apt-key.password");
  writeFileSync(passwordFile, "cat naps\n");
  deb = makeDeb(work, VERSION, "the new version");

  const good = join(work, "release");
  const published = publish(good, ["--no-windows", "--deb", deb, "--apt-key-password-file", passwordFile], { NOMLARK_APT_KEY: aptKey });
  assert.equal(published.status, 0, published.stderr);
  await serve("good", good);

  // Someone who can change the server's files puts another package in the
  // index, with the index's hashes right but not Release's.
  const tampered = join(work, "tampered");
  cpSync(good, tampered, { recursive: true });
  const other = makeDeb(work, "1.0.3+6", "not the operator's");
  const pool = join(tampered, "apt", "pool", "main", "n", "nomlark");
  cpSync(other, join(pool, PACKAGE));
  const index = join(tampered, "apt", "dists", "stable", "main", "binary-amd64");
  const changed = readFileSync(join(index, "Packages"), "utf8")
    .replace(/^Size: .*$/m, `Size: ${readFileSync(other).length}`)
    .replace(/^MD5sum: .*$/m, `MD5sum: ${createHash("md5").update(readFileSync(other)).digest("hex")}`)
    .replace(/^SHA256: .*$/m, `SHA256: ${sha256(other)}`);
  writeFileSync(join(index, "Packages"), changed);
  writeFileSync(join(index, "Packages.gz"), gzipSync(changed));
  await serve("tampered", tampered);

  const unsigned = join(work, "unsigned");
  cpSync(good, unsigned, { recursive: true });
  for (const file of ["InRelease", "Release.gpg"]) rmSync(join(unsigned, "apt", "dists", "stable", file));
  await serve("unsigned", unsigned);

  // Signed, but by a key the user never took in.
  const stranger = join(work, "stranger");
  const strangerRun = publish(stranger, ["--no-windows", "--deb", deb], { NOMLARK_APT_KEY: otherKey });
  assert.equal(strangerRun.status, 0, strangerRun.stderr);
  await serve("stranger", stranger);

  nginx = await startNginx(join(work, "nginx"), Object.values(repos).map(({ folder }) => join(folder, "nginx", "ota.conf")));
});

after(async () => {
  await nginx?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("release:publish writes a signed repository of the package", () => {
  const repo = join(repos.good.folder, "apt");
  const files = (dir, prefix = "") =>
    readdirSync(join(repo, prefix), { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory() ? files(dir, join(prefix, entry.name)) : [join(prefix, entry.name)],
    );
  assert.deepEqual(files(repo).sort(), [
    "dists/stable/InRelease",
    "dists/stable/Release",
    "dists/stable/Release.gpg",
    "dists/stable/main/binary-amd64/Packages",
    "dists/stable/main/binary-amd64/Packages.gz",
    "nomlark-archive-keyring.asc",
    `pool/main/n/nomlark/${PACKAGE}`,
  ]);
  assert.equal(sha256(join(repo, "pool", "main", "n", "nomlark", PACKAGE)), sha256(deb));
  assert.ok(!existsSync(join(repos.good.folder, "native")), "--no-windows publishes no Windows release");

  // gpgv with the exported public key alone accepts both signatures.
  const keyring = join(work, "keyring.gpg");
  execFileSync("gpg", ["--batch", "--yes", "--dearmor", "--output", keyring, join(repo, "nomlark-archive-keyring.asc")]);
  const release = join(repo, "dists", "stable", "Release");
  for (const args of [[join(repo, "dists", "stable", "InRelease")], [`${release}.gpg`, release]]) {
    const checked = spawnSync("gpgv", ["--keyring", keyring, ...args], { encoding: "utf8" });
    assert.equal(checked.status, 0, checked.stderr);
  }
  assert.match(readFileSync(release, "utf8"), /^Suite: stable\nCodename: stable\n/m);
});

test("apt updates from the repository and downloads the package as published", () => {
  const client = apt("good");
  const update = client.run("update");
  assert.equal(update.status, 0, update.stdout + update.stderr);
  assert.doesNotMatch(update.stdout + update.stderr, /^(W|E):/m);
  const policy = client.run("download", `nomlark=${VERSION}`);
  assert.equal(policy.status, 0, policy.stdout + policy.stderr);
  const [downloaded] = client.downloads();
  assert.equal(downloaded, PACKAGE);
  assert.equal(sha256(join(client.dir, "download", downloaded)), sha256(deb));
});

test("apt refuses a repository whose index, signature or signer is not the operator's", () => {
  const cases = [
    { name: "tampered", refusal: /Hash Sum mismatch|File has unexpected size/ },
    { name: "unsigned", refusal: /is not signed/ },
    { name: "stranger", refusal: /NO_PUBKEY|not signed|signatures couldn't be verified/ },
  ];
  for (const { name, refusal } of cases) {
    const client = apt(name);
    const update = client.run("update");
    const output = update.stdout + update.stderr;
    assert.notEqual(update.status, 0, `${name}: ${output}`);
    assert.match(output, refusal, name);
    const download = client.run("download", "nomlark");
    assert.notEqual(download.status, 0, `${name}: ${download.stdout}`);
    assert.deepEqual(client.downloads(), [], name);
  }
});

test("an apt repository it cannot make or sign is not written", () => {
  const notDeb = join(work, "not-a-package.deb");
  writeFileSync(notDeb, "text");
  const cases = [
    { args: ["--no-windows"], env: {}, error: /--no-windows publishes only the apt repository, which needs --apt-key/ },
    { args: ["--no-windows", "--deb", deb], env: { NOMLARK_APT_KEY: aptKey }, error: /signing .* failed|Bad passphrase|No passphrase/i },
    {
      args: ["--no-windows", "--deb", deb],
      env: { NOMLARK_APT_KEY: aptKey, NOMLARK_APT_KEY_PASSWORD: "wrong" },
      error: /Bad passphrase|signing .* failed/i,
    },
    { args: ["--no-windows", "--deb", deb], env: { NOMLARK_APT_KEY: join(work, "missing.asc") }, error: /--apt-key: no such file/ },
    { args: ["--no-windows", "--deb", notDeb], env: { NOMLARK_APT_KEY: otherKey }, error: /not a Debian package/ },
    {
      args: ["--no-windows", "--deb", deb, "--version", "1.0.3+4"],
      env: { NOMLARK_APT_KEY: otherKey },
      error: /--version 1\.0\.3\+4 is not the version of the Debian package/,
    },
    { args: ["--no-windows", "--deb", deb, "--apt-suite", "../x"], env: { NOMLARK_APT_KEY: otherKey }, error: /--apt-suite may hold only/ },
  ];
  for (const [i, { args, env, error }] of cases.entries()) {
    const out = join(work, `refused-${i}`);
    const run = publish(out, args, env);
    assert.equal(run.status, 1, `${args.join(" ")}: ${run.stdout}`);
    assert.match(run.stderr, error);
    assert.ok(!existsSync(join(out, "apt")), `${args.join(" ")} wrote a repository`);
  }
});
