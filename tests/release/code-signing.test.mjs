// release:publish signing the Windows program and its installer with a
// code-signing certificate made here: osslsigncode itself checks the installer
// and the nomlark.exe that 7-Zip takes out of it. The program is a small
// Windows program built here with mingw-w64, packed by the real installer
// script (host/installer/make-installer.cmake).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const tool = new URL("../../scripts/release-publish.mjs", import.meta.url).pathname;
const PASSWORD = "cat-nap-7f3a";
let work;
let minisignKey;
let minisignPub;
let appDir;
let loaderBytes;
let scratch;
const certs = {};

// A self-signed certificate with its key, the key encrypted with PASSWORD
// unless `plain`.
function makeCert(name, { usage = "codeSigning", plain = false } = {}) {
  const cert = join(work, `${name}.crt`);
  const key = join(work, `${name}.key`);
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj", `/CN=${name}`,
    "-addext", `extendedKeyUsage=${usage}`, "-keyout", key, "-out", cert,
    ...(plain ? ["-nodes"] : ["-passout", `pass:${PASSWORD}`]),
  ], { stdio: "pipe" });
  return { name, cert, key };
}

before(() => {
  work = mkdtempSync(join(tmpdir(), "nomlark-codesign-"));
  minisignKey = join(work, "release.key");
  minisignPub = join(work, "release.pub");
  execFileSync("minisign", ["-G", "-W", "-p", minisignPub, "-s", minisignKey], { stdio: "pipe" });
  certs.signer = makeCert("Nomlark Test Signer");
  certs.other = makeCert("Someone Else");
  certs.plain = makeCert("Nomlark Plain Key", { plain: true });
  certs.server = makeCert("localhost", { usage: "serverAuth" });

  // What `cmake --install … --component app` stages: the program and a
  // library beside it that is carried as it is.
  appDir = join(work, "app");
  mkdirSync(appDir);
  const source = join(work, "program.c");
  writeFileSync(source, "int main(void) { return 0; }\n");
  execFileSync("x86_64-w64-mingw32-gcc", ["-Os", "-s", "-o", join(appDir, "nomlark.exe"), source], { stdio: "pipe" });
  loaderBytes = randomBytes(2048);
  // The tool's temporary folder, which holds the password while it signs.
  scratch = join(work, "tmp");
  mkdirSync(scratch);
  writeFileSync(join(appDir, "WebView2Loader.dll"), loaderBytes);
});

after(() => rmSync(work, { recursive: true, force: true }));

function publish(out, args, env = {}) {
  const run = spawnSync("node", [tool, "--out", out, "--key", minisignKey, "--version", "1.0.3+5",
    "--base-url", "https://releases.nomlark.test/nomlark/desktop", ...args], {
    encoding: "utf8",
    env: {
      ...process.env, TMPDIR: scratch, NOMLARK_RELEASE_KEY: "", NOMLARK_SIGN_CERT: "", NOMLARK_SIGN_KEY: "",
      NOMLARK_SIGN_PASSWORD: "", NOMLARK_SIGN_PASSWORD_FILE: "", ...env,
    },
  });
  assert.deepEqual(readdirSync(scratch), [], "the tool leaves nothing in its temporary folder");
  return run;
}

// osslsigncode's verdict on a file's signature, checked against `ca`.
function verify(file, ca) {
  const run = spawnSync("osslsigncode", ["verify", "-CAfile", ca, "-in", file], { encoding: "utf8" });
  return { ok: run.status === 0, output: `${run.stdout}${run.stderr}` };
}

// The files the installer carries, as 7-Zip reads them out of it.
function unpack(installer, dir) {
  execFileSync("7z", ["x", "-y", `-o${dir}`, installer, "nomlark.exe", "WebView2Loader.dll"], { stdio: "pipe" });
  return { program: join(dir, "nomlark.exe"), loader: join(dir, "WebView2Loader.dll") };
}

test("signing: the installer and the nomlark.exe it carries are signed with the certificate given, or the tool says they are not", async (t) => {
  const passwordFile = join(work, "password.txt");
  writeFileSync(passwordFile, `${PASSWORD}\n`);
  const cases = [
    {
      name: "certificate and key as options, the password in the environment",
      args: ["--app-dir", appDir, "--sign-cert", certs.signer.cert, "--sign-key", certs.signer.key],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      signedBy: certs.signer,
    },
    {
      name: "certificate and key in the environment, the password in a file",
      args: ["--app-dir", appDir, "--sign-password-file", passwordFile],
      env: { NOMLARK_SIGN_CERT: certs.signer.cert, NOMLARK_SIGN_KEY: certs.signer.key },
      signedBy: certs.signer,
    },
    {
      name: "a key without a password",
      args: ["--app-dir", appDir, "--sign-cert", certs.plain.cert, "--sign-key", certs.plain.key],
      signedBy: certs.plain,
    },
    {
      name: "no certificate",
      args: ["--app-dir", appDir],
      unsigned: /no code-signing certificate given .*nomlark\.exe and the installer go out unsigned/,
    },
  ];
  for (const [i, { name, args, env, signedBy, unsigned }] of cases.entries()) {
    await t.test(name, () => {
      const out = join(work, `signed-${i}`);
      const run = publish(out, args, env);
      assert.equal(run.status, 0, run.stderr);
      assert.ok(!`${run.stdout}${run.stderr}`.includes(PASSWORD), "the password shows nowhere");

      const installer = join(out, "native", "nomlark-setup-1.0.3+5.exe");
      const carried = unpack(installer, join(out, "unpacked"));
      assert.deepEqual(readFileSync(carried.loader), loaderBytes, "other files are carried as they are");
      // The feed's signature covers the installer as it was signed.
      const minisign = spawnSync("minisign", ["-V", "-p", minisignPub, "-m", installer], { encoding: "utf8" });
      assert.equal(minisign.status, 0, minisign.stderr);

      if (unsigned) {
        assert.match(run.stderr, unsigned);
        for (const file of [installer, carried.program]) {
          const verdict = verify(file, certs.signer.cert);
          assert.ok(!verdict.ok, `${file} is signed`);
          assert.match(verdict.output, /No signature found/);
        }
        return;
      }
      assert.match(run.stdout, new RegExp(`^signed nomlark\\.exe and the installer as CN=${signedBy.name}$`, "m"));
      for (const file of [installer, carried.program]) {
        const verdict = verify(file, signedBy.cert);
        assert.ok(verdict.ok, `${file}: ${verdict.output}`);
        assert.match(verdict.output, new RegExp(`Signer #0:\\s+Subject: /CN=${signedBy.name}\\n`));
        assert.match(verdict.output, /Text description: Nomlark\n/);
        assert.ok(!verify(file, certs.other.cert).ok, "another certificate does not vouch for it");
      }
    });
  }
});

test("signing: a key, password or certificate that cannot sign stops the release before anything is written", async (t) => {
  const signer = ["--sign-cert", certs.signer.cert, "--sign-key", certs.signer.key];
  const notProgram = join(work, "not-a-program");
  mkdirSync(notProgram);
  writeFileSync(join(notProgram, "nomlark.exe"), "MZ but nothing more");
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
      name: "a certificate without its key",
      args: ["--app-dir", appDir, "--sign-cert", certs.signer.cert],
      error: /--sign-cert and --sign-key go together/,
    },
    {
      name: "a finished installer, whose nomlark.exe can no longer be signed",
      args: ["--installer", join(work, "any-setup.exe"), ...signer],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /--installer is a finished installer: the nomlark\.exe inside it can no longer be signed/,
    },
    {
      name: "a nomlark.exe osslsigncode cannot sign",
      args: ["--app-dir", notProgram, ...signer],
      env: { NOMLARK_SIGN_PASSWORD: PASSWORD },
      error: /signing .*nomlark\.exe failed: /,
    },
  ];
  for (const [i, { name, args, env, error }] of cases.entries()) {
    await t.test(name, () => {
      const out = join(work, `refused-${i}`);
      const run = publish(out, args, env);
      assert.equal(run.status, 1, run.stdout);
      assert.match(run.stderr, error);
      assert.ok(!`${run.stdout}${run.stderr}`.includes(PASSWORD), "the password shows nowhere");
      assert.ok(!existsSync(out), "no feed, installer or signature written");
    });
  }
});
