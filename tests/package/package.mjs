// The Debian package `make package` built, and its files unpacked into a
// folder of the caller's.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const IDENTIFIER = "com.zentiq.nomlark.desktop";
export const version = /\.version = "([^"]+)"/.exec(readFileSync(join(root, "host/src/host/product_config.h"), "utf8"))[1];
export const deb = join(root, "build", `nomlark_${version}_amd64.deb`);

export function unpack(dir) {
  execFileSync("dpkg-deb", ["-x", deb, dir]);
  return dir;
}
