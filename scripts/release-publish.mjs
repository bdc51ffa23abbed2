#!/usr/bin/env node
// Turns the Windows installer into a signed native release of the host:
//
//   node scripts/release-publish.mjs --out release --key native-update.key \
//     --base-url https://releases.example.com/nomlark/desktop \
//     [--installer FILE] [--version 1.0.3+5] [--notes TEXT] [--pub-date ISO]
//
// Writes into --out/native/ (the folder the OTA release's nginx configuration
// serves under /nomlark/desktop/, see scripts/ota-nginx.mjs):
//   nomlark-setup-<version>.exe          the installer
//   nomlark-setup-<version>.exe.minisig  its minisign signature
//   latest.json                          the release feed the hosts read:
//     {"version", "notes", "pub_date", "platforms": {"windows-x86_64": {"url", "signature"}}}
//     with the URL <base-url>/<installer> and the signature file in Base64.
//
// Without --installer the installer is built first (`make installer`).
// Without --version it is the host's own (host/src/host/product_config.h).
// The secret key comes from --key or NOMLARK_RELEASE_KEY; minisign asks for
// its password on the terminal when it has one.
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFile, mkdir, readFile, rename, rm, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const FEED_TARGET = 'windows-x86_64';
const root = fileURLToPath(new URL('..', import.meta.url));

const usage =
  'usage: release-publish --out <folder> --key <minisign secret key> --base-url <url> ' +
  '[--installer <file>] [--version <x.y.z+build>] [--notes <text>] [--pub-date <ISO time>]';

function fail(message) {
  console.error(`release-publish: ${message}`);
  process.exit(1);
}

// A version the hosts compare and whose build number, after "+", the web UI
// shows; it also names the installer, so it must be usable in a URL path.
function checkVersion(version) {
  if (!/^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?\+\d+$/.test(version)) {
    throw new Error(`--version must look like 1.2.3+45 (got ${JSON.stringify(version)})`);
  }
  return version;
}

// The version the host reports, where the host's build takes it from.
async function hostVersion() {
  const source = await readFile(join(root, 'host/src/host/product_config.h'), 'utf8');
  const found = /\.version = "([^"]+)"/.exec(source);
  if (!found) throw new Error('no version in host/src/host/product_config.h');
  return found[1];
}

function installerName(version) {
  return `nomlark-setup-${version}.exe`;
}

function feedDocument({ version, notes, pubDate, url, signature }) {
  return {
    version,
    notes,
    pub_date: pubDate,
    platforms: { [FEED_TARGET]: { url, signature: Buffer.from(signature).toString('base64') } },
  };
}

function buildInstaller(version) {
  const built = spawnSync('make', ['--no-print-directory', '-C', root, 'installer'], { stdio: 'inherit' });
  if (built.status !== 0) throw new Error('building the installer failed (make installer)');
  return join(root, 'build/windows', installerName(version));
}

async function writeAtomically(path, data) {
  await writeFile(`${path}.tmp`, data);
  await rename(`${path}.tmp`, path);
}

async function publish({ installer, out, key, baseUrl, version, notes, pubDate }) {
  const native = join(out, 'native');
  await mkdir(native, { recursive: true });
  const name = installerName(version);
  const target = join(native, name);
  await copyFile(installer, `${target}.tmp`);
  await rename(`${target}.tmp`, target);
  // The trusted comment is signed too: it names the file and its version.
  const comment = `timestamp:${Math.floor(Date.parse(pubDate) / 1000)}\tfile:${name}\tversion:${version}`;
  await rm(`${target}.minisig`, { force: true });
  execFileSync('minisign', ['-S', '-s', key, '-m', target, '-x', `${target}.minisig`, '-t', comment], {
    stdio: ['inherit', 'ignore', 'inherit'],
  });
  const signature = await readFile(`${target}.minisig`);
  const url = `${baseUrl.replace(/\/+$/, '')}/${name}`;
  const feed = feedDocument({ version, notes, pubDate, url, signature });
  await writeAtomically(join(native, 'latest.json'), JSON.stringify(feed));
  return { name, url, feed };
}

async function main() {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        out: { type: 'string' },
        key: { type: 'string', default: process.env.NOMLARK_RELEASE_KEY },
        'base-url': { type: 'string' },
        installer: { type: 'string' },
        version: { type: 'string' },
        notes: { type: 'string', default: '' },
        'pub-date': { type: 'string' },
      },
    }));
  } catch (error) {
    fail(`${error.message}\n${usage}`);
  }
  for (const name of ['out', 'key', 'base-url']) if (!values[name]) fail(`--${name} is required\n${usage}`);
  if (!/^https?:\/\/[^/?#]+(\/[^?#]*)?$/.test(values['base-url'])) fail('--base-url must be an http or https URL without query');
  const pubDate = values['pub-date'] ?? new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
  if (Number.isNaN(Date.parse(pubDate))) fail(`--pub-date is not a time: ${pubDate}`);
  try {
    const version = checkVersion(values.version ?? (await hostVersion()));
    const installer = values.installer ? resolve(values.installer) : buildInstaller(version);
    const result = await publish({
      installer,
      out: resolve(values.out),
      key: resolve(values.key),
      baseUrl: values['base-url'],
      version,
      notes: values.notes,
      pubDate,
    });
    console.log(`published ${version}: ${join(values.out, 'native', result.name)}, served as ${result.url}`);
  } catch (error) {
    fail(error.message);
  }
}

await main();
