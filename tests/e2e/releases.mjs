// Releases for the end-to-end tests: probe builds to publish over the air, the
// local OTA service, and native-update feeds signed with minisign.
import { spawn, execFileSync } from "node:child_process";
import { cpSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { keysDir, probeDir } from "./harness.mjs";

// The probe build under another build name, written to `dir` as a web build.
export function probeBuildNamed(dir, name) {
  cpSync(probeDir, dir, { recursive: true });
  writeFileSync(join(dir, "probe-build.js"), `window.__PROBE_BUILD__ = "${name}";\n`);
  return dir;
}

// tests/tools/ota-service.mjs serving `release` on localhost:`port` with the
// e2e build's certificate, resolved once it listens.
export async function startOtaService(release, port) {
  const service = spawn("node", [
    "tests/tools/ota-service.mjs", "--dir", release, "--port", String(port), "--host", "localhost",
    "--cert", join(keysDir, "tls-cert.pem"), "--key", join(keysDir, "tls-key.pem"),
  ], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve) => service.stdout.on("data", (chunk) => String(chunk).includes("listening") && resolve()));
  return service;
}

// A feed offering 1.0.3+5 for Linux at `url`: `installer` is signed with the
// minisign secret key `key` into `<installer>.minisig`, and the signature file
// goes into the feed as Base64.
export function signedFeed({ installer, key, url, trustedComment, details = {} }) {
  const args = ["-S", "-s", key, "-m", installer, "-x", `${installer}.minisig`];
  if (trustedComment) args.push("-t", trustedComment);
  execFileSync("minisign", args, { stdio: "pipe" });
  const signature = readFileSync(`${installer}.minisig`).toString("base64");
  return JSON.stringify({ version: "1.0.3+5", ...details, platforms: { "linux-x86_64": { url, signature } } });
}
