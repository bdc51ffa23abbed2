// The Debian package as Debian's own tools judge it: lintian, the AppStream
// and desktop-entry validators, its files and control fields, and apt
// resolving its dependencies on this machine.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { IDENTIFIER, deb, unpack, version } from "./package.mjs";

let dir;

before(() => {
  dir = unpack(mkdtempSync(join(tmpdir(), "nomlark-package-")));
});
after(() => rmSync(dir, { recursive: true, force: true }));

const tool = (command, ...args) => spawnSync(command, args, { encoding: "utf8", env: { ...process.env, LC_ALL: "C.UTF-8" } });

test("lintian finds no error and no warning", () => {
  const run = tool("lintian", "--fail-on", "error,warning", "--no-tag-display-limit", deb);
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.doesNotMatch(run.stdout, /^[EW]: /m);
});

test("the AppStream metadata and the desktop entry validate", () => {
  const metainfo = join(dir, "usr/share/metainfo", `${IDENTIFIER}.metainfo.xml`);
  const appstream = tool("appstreamcli", "validate", "--no-net", "--explain", metainfo);
  assert.equal(appstream.status, 0, appstream.stdout + appstream.stderr);
  const text = readFileSync(metainfo, "utf8");
  assert.match(text, /<content_rating type="oars-1\.1">/);
  assert.match(text, new RegExp(`<release version="${version.replace("+", "\\+")}" date="\\d{4}-\\d\\d-\\d\\d">`));
  assert.match(text, new RegExp(`<launchable type="desktop-id">${IDENTIFIER}\\.desktop</launchable>`));

  const entry = join(dir, "usr/share/applications", `${IDENTIFIER}.desktop`);
  const desktop = tool("desktop-file-validate", entry);
  assert.equal(desktop.status, 0, desktop.stdout + desktop.stderr);
  assert.equal(desktop.stdout + desktop.stderr, "");
  const keys = Object.fromEntries(readFileSync(entry, "utf8").split("\n").filter((l) => l.includes("=")).map((l) => l.split(/=(.*)/s).slice(0, 2)));
  assert.equal(keys.Exec, "nomlark");
  assert.equal(keys.Icon, IDENTIFIER);
  assert.equal(keys.StartupWMClass, IDENTIFIER);
  assert.equal(keys["X-GNOME-SingleWindow"], "true");
});

test("the package holds the program and what a desktop needs of it, owned by root", () => {
  const listing = execFileSync("dpkg-deb", ["--contents", deb], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => line.split(/\s+/))
    .filter((parts) => !parts[5].endsWith("/"))
    .map(([mode, owner, , , , path]) => `${mode} ${owner} ${path.replace(/^\.\//, "/")}`)
    .sort();
  const icons = [16, 22, 24, 32, 48, 64, 128, 256].map((n) => `-rw-r--r-- root/root /usr/share/icons/hicolor/${n}x${n}/apps/${IDENTIFIER}.png`);
  assert.deepEqual(
    listing,
    [
      "-rwxr-xr-x root/root /usr/bin/nomlark",
      `-rw-r--r-- root/root /usr/share/applications/${IDENTIFIER}.desktop`,
      "-rw-r--r-- root/root /usr/share/doc/nomlark/changelog.gz",
      "-rw-r--r-- root/root /usr/share/doc/nomlark/copyright",
      ...icons,
      "-rw-r--r-- root/root /usr/share/man/man1/nomlark.1.gz",
      `-rw-r--r-- root/root /usr/share/metainfo/${IDENTIFIER}.metainfo.xml`,
      "-rw-r--r-- root/root /usr/share/nomlark/installed-by-package",
    ].sort(),
  );
  // Each icon is the size its folder names.
  for (const n of [16, 48, 256]) {
    const size = execFileSync("identify-im6.q16", ["-format", "%wx%h", join(dir, `usr/share/icons/hicolor/${n}x${n}/apps/${IDENTIFIER}.png`)], { encoding: "utf8" });
    assert.equal(size, `${n}x${n}`);
  }
  // Stripped: no debug information and no symbol table left in the program.
  const sections = execFileSync("readelf", ["-S", "-W", join(dir, "usr/bin/nomlark")], { encoding: "utf8" });
  assert.doesNotMatch(sections, /\.debug_|\.symtab/);
  // The manual page reads without complaint.
  const man = tool("man", "--warnings", "-l", "-Tutf8", join(dir, "usr/share/man/man1/nomlark.1.gz"));
  assert.equal(man.status, 0, man.stderr);
  assert.equal(man.stderr, "");
  assert.match(man.stdout, /nomlark - companion app/);
  // No maintainer scripts: nothing runs on upgrade, removal or purge, so the
  // users' data folders stay as they are.
  const control = execFileSync("dpkg-deb", ["--info", deb], { encoding: "utf8" });
  assert.doesNotMatch(control, /\b(preinst|postinst|prerm|postrm|config)\b/);
});

test("its version is the host's and its dependencies are the libraries the program links", () => {
  const field = (name) => execFileSync("dpkg-deb", ["--field", deb, name], { encoding: "utf8" }).trim();
  assert.equal(field("Version"), version);
  assert.equal(field("Architecture"), "amd64");
  const depends = field("Depends").split(/,\s*/).map((d) => d.split(" ")[0]);
  for (const library of ["libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libmicrohttpd12", "libsoup-3.0-0", "libsodium23", "libgcrypt20"]) {
    assert.ok(depends.includes(library), `${library} in ${depends.join(", ")}`);
  }
  assert.deepEqual(depends.filter((d) => d.endsWith("-dev")), []);

  // apt finds every dependency on this machine (its Debian release).
  const simulated = tool("apt-get", "install", "--simulate", "--no-install-recommends", deb);
  assert.equal(simulated.status, 0, simulated.stdout + simulated.stderr);
  assert.match(simulated.stdout, new RegExp(`^Inst nomlark \\(${version.replace("+", "\\+")} `, "m"));
});
