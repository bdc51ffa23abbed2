// release:publish signing the Windows program, its uninstaller and its
// installer with code-signing certificates made here, their keys in files or
// on a SoftHSM2 token made here, time-stamped by a local RFC 3161 service
// made here: osslsigncode itself checks the installer and the nomlark.exe and
// uninstall.exe that 7-Zip takes out of it. The program is a small Windows
// program built here with mingw-w64, packed by the real installer script
// (host/installer/make-installer.cmake). osslsigncode runs through a wrapper
// that records its arguments, so that a password or PIN on its command line,
// or a weak digest asked for, is seen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import { X509Certificate, randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { startTimestampService } from "../tools/timestamp-service.mjs";
import { makeWindowsProgram } from "../tools/windows-program.mjs";

const tool = new URL("../../scripts/release-publish.mjs", import.meta.url).pathname;
const PASSWORD = "cat-nap-7f3a";
const PIN = "whisker-5150";
const VERSION = "1.0.3+5";
const DAY = 24 * 60 * 60 * 1000;
const SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so";
let work;
let minisignKey;
let minisignPub;
let appDir;
let loaderBytes;
let scratch;
let recorded;
let wrapperDir;
let timestamps;
let token;
const certs = {};

// openssl's time format for `ca -startdate/-enddate`.
const opensslTime = (ms) => `${new Date(ms).toISOString().replace(/[-:T]/g, "").slice(0, 14)}Z`;

// A self-signed certificate with its key, the key encrypted with PASSWORD
// unless `plain`, valid from `from` to `to` (milliseconds from now).
function makeCert(name, { usage = "codeSigning", plain = false, from = -DAY, to = 365 * DAY } = {}) {
  const cert = join(work, `${name}.crt`);
  const key = join(work, `${name}.key`);
  const request = join(work, `${name}.csr`);
  const secret = plain ? ["-nodes"] : ["-passout", `pass:${PASSWORD}`];
  execFileSync("openssl", ["req", "-new", "-newkey", "rsa:2048", "-subj", `/CN=${name}`,
    "-addext", `extendedKeyUsage=${usage}`, "-keyout", key, "-out", request, ...secret], { stdio: "pipe" });
  execFileSync("openssl", ["ca", "-batch", "-config", join(work, "ca.cnf"), "-selfsign", "-keyfile", key,
    ...(plain ? [] : ["-passin", `pass:${PASSWORD}`]), "-in", request, "-out", cert, "-notext",
    "-startdate", opensslTime(Date.now() + from), "-enddate", opensslTime(Date.now() + to)], { stdio: "pipe" });
  return { name, cert, key };
}

// A SoftHSM2 token of its own, holding the key of `cert` (imported from its
// file, then no longer needed), its user PIN PIN.
function makeToken(cert) {
  const dir = join(work, "softhsm");
  mkdirSync(join(dir, "tokens"), { recursive: true });
  const conf = join(dir, "softhsm2.conf");
  writeFileSync(conf, `directories.tokendir = ${join(dir, "tokens")}\nobjectstore.backend = file\nlog.level = ERROR\n`);
  const env = { ...process.env, SOFTHSM2_CONF: conf };
  const plainKey = join(dir, "key.p8");
  execFileSync("openssl", ["pkcs8", "-topk8", "-nocrypt", "-in", cert.key, "-passin", `pass:${PASSWORD}`, "-out", plainKey], { stdio: "pipe" });
  execFileSync("softhsm2-util", ["--init-token", "--free", "--label", "nomlark-signing", "--pin", PIN, "--so-pin", "so-4821"], { env, stdio: "pipe" });
  execFileSync("softhsm2-util", ["--import", plainKey, "--token", "nomlark-signing", "--label", "release", "--id", "01", "--pin", PIN], { env, stdio: "pipe" });
  rmSync(plainKey);
  return { conf, uri: "pkcs11:token=nomlark-signing;object=release;type=private" };
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "nomlark-codesign-"));
  mkdirSync(join(work, "newcerts"));
  writeFileSync(join(work, "index.txt"), "");
  writeFileSync(join(work, "ca.cnf"), [
    "[ ca ]", "default_ca = test_ca", "[ test_ca ]", `database = ${join(work, "index.txt")}`,
    `new_certs_dir = ${join(work, "newcerts")}`, `serial = ${join(work, "serial")}`, "rand_serial = yes",
    "default_md = sha256", "policy = any", "copy_extensions = copy", "unique_subject = no",
    "[ any ]", "commonName = supplied", "",
  ].join("\n"));
  minisignKey = join(work, "release.key");
  minisignPub = join(work, "release.pub");
  execFileSync("minisign", ["-G", "-W", "-p", minisignPub, "-s", minisignKey], { stdio: "pipe" });
  certs.signer = makeCert("Nomlark Test Signer");
  certs.other = makeCert("Someone Else");
  // Ending within 30 days: the tool signs, and warns.
  certs.plain = makeCert("Nomlark Plain Key", { plain: true, to: 10 * DAY + 60 * 60 * 1000 });
  certs.server = makeCert("localhost", { usage: "serverAuth" });
  certs.expired = makeCert("Nomlark Expired", { from: -30 * DAY, to: -DAY });
  certs.early = makeCert("Nomlark Not Yet", { from: DAY, to: 30 * DAY });
  certs.token = makeCert("Nomlark Token Signer");
  token = makeToken(certs.token);

  // What `cmake --install … --component app` stages: the program and a
  // library beside it that is carried as it is.
  appDir = join(work, "app");
  mkdirSync(appDir);
  makeWindowsProgram(join(appDir, "nomlark.exe"), VERSION, join(work, "program"));
  loaderBytes = randomBytes(2048);
  writeFileSync(join(appDir, "WebView2Loader.dll"), loaderBytes);
  // The tool's temporary folder, which holds the password while it signs.
  scratch = join(work, "tmp");
  mkdirSync(scratch);

  // osslsigncode as the tool (and NSIS, for the uninstaller) finds it on the
  // PATH: one line per run, its arguments each ended by a NUL, then the real one.
  wrapperDir = join(work, "bin");
  mkdirSync(wrapperDir);
  recorded = join(work, "osslsigncode-runs.log");
  const real = execFileSync("sh", ["-c", "command -v osslsigncode"], { encoding: "utf8" }).trim();
  const wrapper = join(wrapperDir, "osslsigncode");
  writeFileSync(wrapper, [
    "#!/bin/sh",
    `{ printf '%s\\0' "$@"; printf '\\n'; } >>'${recorded}'`,
    `exec '${real}' "$@"`,
    "",
  ].join("\n"));
  chmodSync(wrapper, 0o755);

  timestamps = await startTimestampService(mkdtempSync(join(work, "tsa-")));
});

after(async () => {
  await timestamps?.stop();
  rmSync(work, { recursive: true, force: true });
});

// The argument lists osslsigncode ran with during `action`.
function recording(action) {
  writeFileSync(recorded, "");
  const result = action();
  const runs = readFileSync(recorded, "utf8").split("\n").filter(Boolean).map((line) => line.split("\0").slice(0, -1));
  return { result, runs };
}

function publish(out, args, env = {}) {
  const run = spawnSync("node", [tool, "--out", out, "--key", minisignKey, "--version", VERSION,
    "--base-url", "https://releases.nomlark.test/nomlark/desktop", ...args], {
    encoding: "utf8",
    env: {
      ...process.env, PATH: `${wrapperDir}:${process.env.PATH}`, TMPDIR: scratch, SOFTHSM2_CONF: token.conf,
      NOMLARK_RELEASE_KEY: "", NOMLARK_SIGN_CERT: "", NOMLARK_SIGN_KEY: "", NOMLARK_SIGN_PASSWORD: "",
      NOMLARK_SIGN_PASSWORD_FILE: "", NOMLARK_SIGN_PKCS11_MODULE: "", NOMLARK_TIMESTAMP_URL: "", ...env,
    },
  });
  assert.deepEqual(readdirSync(scratch), [], "the tool leaves nothing in its temporary folder");
  return run;
}

// osslsigncode's verdict on a file's signature, checked against `ca` (and
// time stamps against `tsa`), at `time` (ms) when given.
function verify(file, ca, { tsa = timestamps.cert, time } = {}) {
  const run = spawnSync("osslsigncode", ["verify", "-CAfile", ca, "-TSA-CAfile", tsa,
    ...(time ? ["-time", String(Math.floor(time / 1000))] : []), "-in", file], { encoding: "utf8" });
  return { ok: run.status === 0, output: `${run.stdout}${run.stderr}` };
}

// The files the installer carries, as 7-Zip reads them out of it: the
// uninstaller is the one the installer writes.
function unpack(installer, dir) {
  execFileSync("7z", ["x", "-y", `-o${dir}`, installer, "nomlark.exe", "WebView2Loader.dll", "uninstall.exe"], { stdio: "pipe" });
  return { program: join(dir, "nomlark.exe"), loader: join(dir, "WebView2Loader.dll"), uninstaller: join(dir, "uninstall.exe") };
}

// Whatever the key, the password or PIN reaches osslsigncode only as a file,
// and every signature is asked for with SHA-256.
function assertArguments(runs, secrets) {
  assert.ok(runs.length > 0, "osslsigncode ran");
  for (const args of runs) {
    for (const secret of secrets) {
      assert.ok(!args.some((arg) => arg.includes(secret)), `a secret on osslsigncode's command line: ${args.join(" ")}`);
    }
    assert.ok(!args.includes("-pass"), `-pass on osslsigncode's command line: ${args.join(" ")}`);
    assert.deepEqual(args.filter((_, i) => args[i - 1] === "-h"), ["sha256"], `the digest asked for: ${args.join(" ")}`);
  }
}

test("signing: the installer, the nomlark.exe and the uninstaller it carries are signed with the certificate given, or the tool says they are not", async (t) => {
  const passwordFile = join(work, "password.txt");
  writeFileSync(passwordFile, `${PASSWORD}\n`);
  const pinFile = join(work, "pin.txt");
  writeFileSync(pinFile, `${PIN}\n`);
  const cases = [
    {
      name: "certificate and key as options, the password in the environment",
      args: ["--app-dir", appDir, "--sign-cert", certs.signer.cert, "--sign-key", certs.signer.key],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      signedBy: certs.signer,
    },
    {
      name: "certificate and key in the environment, the password in a file, time-stamped",
      args: ["--app-dir", appDir, "--sign-password-file", passwordFile, "--timestamp-url", timestamps.url],
      env: { NOMLARK_SIGN_CERT: certs.signer.cert, NOMLARK_SIGN_KEY: certs.signer.key },
      signedBy: certs.signer,
      timestamped: true,
    },
    {
      name: "a key without a password, its certificate ending within 30 days, the time-stamping service in the environment",
      args: ["--app-dir", appDir, "--sign-cert", certs.plain.cert, "--sign-key", certs.plain.key],
      env: { NOMLARK_TIMESTAMP_URL: timestamps.url },
      signedBy: certs.plain,
      timestamped: true,
      warning: /warning: the certificate CN=Nomlark Plain Key in .* expires in 10 days/,
    },
    {
      name: "a key on a token, its PIN in the environment",
      args: ["--app-dir", appDir, "--sign-cert", certs.token.cert, "--sign-key", token.uri, "--sign-pkcs11-module", SOFTHSM,
        "--timestamp-url", timestamps.url],
      env: { NOMLARK_SIGN_PASSWORD: PIN },
      signedBy: certs.token,
      timestamped: true,
    },
    {
      name: "a key on a token named in the environment, its PIN in a file",
      args: ["--app-dir", appDir, "--sign-password-file", pinFile],
      env: { NOMLARK_SIGN_CERT: certs.token.cert, NOMLARK_SIGN_KEY: token.uri, NOMLARK_SIGN_PKCS11_MODULE: SOFTHSM },
      signedBy: certs.token,
    },
    {
      name: "no certificate",
      args: ["--app-dir", appDir],
      unsigned: /no code-signing certificate given .*nomlark\.exe and the installer go out unsigned/,
    },
  ];
  for (const [i, { name, args, env, signedBy, timestamped, warning, unsigned }] of cases.entries()) {
    await t.test(name, () => {
      const out = join(work, `signed-${i}`);
      const queries = timestamps.queries();
      const { result: run, runs } = recording(() => publish(out, args, env));
      assert.equal(run.status, 0, run.stderr);
      assert.ok(![PASSWORD, PIN].some((secret) => `${run.stdout}${run.stderr}`.includes(secret)), "the password shows nowhere");

      const installer = join(out, "native", `nomlark-setup-${VERSION}.exe`);
      const carried = unpack(installer, join(out, "unpacked"));
      assert.deepEqual(readFileSync(carried.loader), loaderBytes, "other files are carried as they are");
      // The feed's signature covers the installer as it was signed.
      const minisign = spawnSync("minisign", ["-V", "-p", minisignPub, "-m", installer], { encoding: "utf8" });
      assert.equal(minisign.status, 0, minisign.stderr);
      const files = [installer, carried.program, carried.uninstaller];

      if (unsigned) {
        assert.match(run.stderr, unsigned);
        assert.deepEqual(runs, [], "osslsigncode did not run");
        for (const file of files) {
          const verdict = verify(file, certs.signer.cert);
          assert.ok(!verdict.ok, `${file} is signed`);
          assert.match(verdict.output, /No signature found/);
        }
        return;
      }
      assertArguments(runs, [PASSWORD, PIN]);
      assert.match(run.stdout, new RegExp(`^signed nomlark\\.exe and the installer as CN=${signedBy.name}$`, "m"));
      if (warning) assert.match(run.stderr, warning);
      else assert.doesNotMatch(run.stderr, /expires in/);
      assert.equal(/no time-stamping service given/.test(run.stderr), !timestamped, run.stderr);
      assert.equal(timestamps.queries() - queries, timestamped ? files.length : 0, "time stamps asked for");
      const expiry = Date.parse(new X509Certificate(readFileSync(signedBy.cert)).validTo);
      for (const file of files) {
        const verdict = verify(file, signedBy.cert);
        const label = basename(file);
        assert.ok(verdict.ok, `${label}: ${verdict.output}`);
        assert.match(verdict.output, new RegExp(`Signer #0:\\s+Subject: /CN=${signedBy.name}\\n`), label);
        assert.match(verdict.output, /Text description: Nomlark\n/, label);
        assert.match(verdict.output, /^PE checksum\s*: [0-9A-F]{8}\s*$/m, `${label}: its checksum matches its bytes`);
        // The file's hash and the signer's digest.
        const digests = [...verdict.output.matchAll(/Message digest algorithm\s*: (\S+)/g)].map((m) => m[1]);
        assert.deepEqual(digests, ["SHA256", "SHA256"], `${label}: digests`);
        assert.ok(!verify(file, certs.other.cert).ok, `${label}: another certificate does not vouch for it`);
        // A day after the certificate ended, only a time-stamped signature holds.
        const later = verify(file, signedBy.cert, { time: expiry + DAY });
        if (timestamped) {
          assert.match(verdict.output, /Timestamp Server Signature verification: ok/, label);
          assert.match(verdict.output, /Issuer: \/CN=Nomlark Test Time Stamps/, label);
          assert.ok(later.ok, `${label} after the certificate ended: ${later.output}`);
        } else {
          assert.match(verdict.output, /Timestamp is not available/, label);
          assert.ok(!later.ok, `${label} is valid after the certificate ended`);
        }
      }
    });
  }
});

test("signing: a key, password, certificate or time-stamping service that cannot sign stops the release before anything is written", async (t) => {
  const signer = ["--sign-cert", certs.signer.cert, "--sign-key", certs.signer.key];
  const onToken = ["--sign-cert", certs.token.cert, "--sign-key", token.uri, "--sign-pkcs11-module", SOFTHSM];
  const notProgram = join(work, "not-a-program");
  mkdirSync(notProgram);
  writeFileSync(join(notProgram, "nomlark.exe"), "MZ but nothing more");
  const deadPort = await new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  const cases = [
    {
      name: "a key that does not belong to the certificate",
      args: ["--app-dir", appDir, "--sign-cert", certs.signer.cert, "--sign-key", certs.other.key],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /the signing key .*Someone Else\.key does not belong to the certificate in .*Nomlark Test Signer\.crt/,
    },
    {
      name: "a wrong key password",
      args: ["--app-dir", appDir, ...signer],
      env: { NOMLARK_SIGN_PASSWORD: "cat-nap-7f3b" },
      error: /wrong password for the signing key .*Nomlark Test Signer\.key/,
    },
    {
      name: "an encrypted key without its password",
      args: ["--app-dir", appDir, ...signer],
      error: /the signing key .* is encrypted: give its password in NOMLARK_SIGN_PASSWORD or with --sign-password-file/,
    },
    {
      name: "a certificate that is not for code signing",
      args: ["--app-dir", appDir, "--sign-cert", certs.server.cert, "--sign-key", certs.server.key],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /the certificate in .*localhost\.crt is not for code signing/,
    },
    {
      name: "a certificate that has expired",
      args: ["--app-dir", appDir, "--sign-cert", certs.expired.cert, "--sign-key", certs.expired.key],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /the certificate CN=Nomlark Expired in .* expired on /,
    },
    {
      name: "a certificate that is not valid yet",
      args: ["--app-dir", appDir, "--sign-cert", certs.early.cert, "--sign-key", certs.early.key],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /the certificate CN=Nomlark Not Yet in .* is not valid before /,
    },
    {
      name: "a certificate without its key",
      args: ["--app-dir", appDir, "--sign-cert", certs.signer.cert],
      error: /--sign-cert and --sign-key go together/,
    },
    {
      name: "a key on a token with a wrong PIN",
      args: ["--app-dir", appDir, ...onToken],
      env: { NOMLARK_SIGN_PASSWORD: "whisker-5151" },
      error: /signing .*nomlark\.exe failed: /,
    },
    {
      name: "a key on a token without its PIN",
      args: ["--app-dir", appDir, ...onToken],
      error: /the key pkcs11:.* is on a token: give its PIN in NOMLARK_SIGN_PASSWORD or with --sign-password-file/,
    },
    {
      name: "a key on a token without its module",
      args: ["--app-dir", appDir, "--sign-cert", certs.token.cert, "--sign-key", token.uri],
      env: { NOMLARK_SIGN_PASSWORD: PIN },
      error: /the key pkcs11:.* is on a token: name its PKCS#11 module with --sign-pkcs11-module/,
    },
    {
      name: "a key on a token whose module is not there",
      args: ["--app-dir", appDir, "--sign-cert", certs.token.cert, "--sign-key", token.uri,
        "--sign-pkcs11-module", join(work, "missing-pkcs11.so")],
      env: { NOMLARK_SIGN_PASSWORD: PIN },
      error: /--sign-pkcs11-module: cannot read .*missing-pkcs11\.so: ENOENT/,
    },
    {
      name: "a key on a token that belongs to another certificate",
      args: ["--app-dir", appDir, ...onToken.map((arg) => (arg === certs.token.cert ? certs.signer.cert : arg))],
      env: { NOMLARK_SIGN_PASSWORD: PIN },
      error: /signing .*nomlark\.exe failed: /,
    },
    {
      name: "a time-stamping service that does not answer",
      args: ["--app-dir", appDir, ...signer, "--timestamp-url", `http://127.0.0.1:${deadPort}/`],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /signing .*nomlark\.exe failed: /,
    },
    {
      name: "a time-stamping service that is no URL",
      args: ["--app-dir", appDir, ...signer, "--timestamp-url", "timestamp.example"],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /--timestamp-url must be an http or https URL/,
    },
    {
      name: "a finished installer, whose nomlark.exe can no longer be signed",
      args: ["--installer", join(work, "any-setup.exe"), ...signer],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /--installer is a finished installer: the nomlark\.exe inside it can no longer be signed/,
    },
    {
      name: "a --version that is not the one nomlark.exe reports",
      args: ["--app-dir", appDir, "--version", "1.0.4+6", ...signer],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /--version 1\.0\.4\+6 is not the version of the program it packs: .*nomlark\.exe reports 1\.0\.3\+5/,
    },
    {
      name: "a nomlark.exe that is no Windows program",
      args: ["--app-dir", notProgram, ...signer],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /nomlark\.exe: not a Windows program/,
    },
  ];
  for (const [i, { name, args, env, error }] of cases.entries()) {
    await t.test(name, () => {
      const out = join(work, `refused-${i}`);
      const { result: run, runs } = recording(() => publish(out, args, env));
      assert.equal(run.status, 1, run.stdout);
      assert.match(run.stderr, error);
      assert.ok(![PASSWORD, PIN].some((secret) => `${run.stdout}${run.stderr}`.includes(secret)), "the password shows nowhere");
      if (runs.length > 0) assertArguments(runs, [PASSWORD, PIN, "whisker-5151", "cat-nap-7f3b"]);
      assert.ok(!existsSync(out), "no feed, installer or signature written");
    });
  }
});
