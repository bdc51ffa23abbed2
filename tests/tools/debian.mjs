// What the apt repository tests make when they run: an OpenPGP secret key in
// a file, and a small Debian package of the host's name.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A signing key made by gpg in a home of its own, exported armored into `dir`.
export function makeSigningKey(dir, name, password) {
  const home = mkdtempSync(join(tmpdir(), "nomlark-gpg-test-"));
  const gpg = (...args) =>
    execFileSync("gpg", ["--homedir", home, "--batch", "--pinentry-mode", "loopback", "--passphrase", password, ...args], {
      stdio: ["ignore", "pipe", "pipe"],
    });
  try {
    gpg("--quick-gen-key", `${name} <${name.toLowerCase().replaceAll(" ", ".")}@nomlark.test>`, "ed25519", "sign", "1d");
    const file = join(dir, `${name.replaceAll(" ", "-")}.asc`);
    writeFileSync(file, gpg("--armor", "--export-secret-keys"));
    return file;
  } finally {
    spawnSync("gpgconf", ["--homedir", home, "--kill", "all"]);
    rmSync(home, { recursive: true, force: true });
  }
}

// nomlark_<version>_amd64.deb in `dir`, holding one file with `content`.
export function makeDeb(dir, version, content) {
  const root = join(dir, `deb-${version}`);
  mkdirSync(join(root, "DEBIAN"), { recursive: true });
  mkdirSync(join(root, "usr", "share", "nomlark"), { recursive: true });
  writeFileSync(join(root, "usr", "share", "nomlark", "content"), content);
  writeFileSync(
    join(root, "DEBIAN", "control"),
    `Package: nomlark\nVersion: ${version}\nArchitecture: amd64\nMaintainer: Zentiq <support@nomlark.app>\n` +
      "Description: test package\n A package made by the apt repository tests.\n",
  );
  const file = join(dir, `nomlark_${version}_amd64.deb`);
  execFileSync("dpkg-deb", ["--root-owner-group", "-Zgzip", "--build", root, file], { stdio: "pipe" });
  return file;
}
