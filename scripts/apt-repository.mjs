// A signed apt repository of Debian packages, as release:publish writes it:
//
//   pool/main/<p>/<package>/<package>_<version>_<arch>.deb
//   dists/<suite>/main/binary-<arch>/Packages, Packages.gz
//   dists/<suite>/Release       the hashes of the indexes
//   dists/<suite>/InRelease     Release, clear-signed
//   dists/<suite>/Release.gpg   a detached signature of Release
//   nomlark-archive-keyring.asc the signing key's public half
//
// signed with the operator's OpenPGP key through a GnuPG home of its own,
// made for the run and removed after: the operator's keyrings are never
// touched, and the key's password reaches gpg on a pipe, never on a command
// line.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { gzipSync } from 'node:zlib';

export const COMPONENT = 'main';
export const DEFAULT_SUITE = 'stable';
export const KEYRING_NAME = 'nomlark-archive-keyring.asc';

function run(command, args, what, input) {
  const done = spawnSync(command, args, { input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
  if (done.error) throw new Error(`${what}: ${command} cannot run: ${done.error.message}`);
  if (done.status !== 0) throw new Error(`${what} failed:\n${`${done.stdout}${done.stderr}`.trim()}`);
  return done.stdout;
}

// A suite name goes into URLs and folder names.
export function checkSuite(suite) {
  if (!/^[a-z0-9][a-z0-9.-]*$/.test(suite)) throw new Error(`--apt-suite may hold only a-z 0-9 . - (got ${JSON.stringify(suite)})`);
  return suite;
}

// The control fields of a package, in their order, and the text they came from.
export function debControl(deb) {
  let text;
  try {
    text = execFileSync('dpkg-deb', ['--field', deb], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    throw new Error(`${deb}: not a Debian package (${String(error.stderr ?? error.message).trim()})`);
  }
  const fields = {};
  for (const line of text.split('\n')) {
    const match = /^([A-Za-z0-9-]+):\s*(.*)$/.exec(line);
    if (match) fields[match[1]] = match[2];
  }
  for (const name of ['Package', 'Version', 'Architecture']) {
    if (!fields[name]) throw new Error(`${deb}: no ${name} in its control file`);
  }
  if (!/^[a-z0-9][a-z0-9.+-]+$/.test(fields.Package)) throw new Error(`${deb}: not a package name: ${fields.Package}`);
  if (!/^[A-Za-z0-9.+~:-]+$/.test(fields.Version)) throw new Error(`${deb}: not a version: ${fields.Version}`);
  if (!/^[a-z0-9-]+$/.test(fields.Architecture)) throw new Error(`${deb}: not an architecture: ${fields.Architecture}`);
  return { fields, text: text.trimEnd() };
}

// The file name Debian gives a package: the version without its epoch.
export function debFileName({ Package, Version, Architecture }) {
  return `${Package}_${Version.replace(/^\d+:/, '')}_${Architecture}.deb`;
}

const hash = (algorithm, bytes) => createHash(algorithm).update(bytes).digest('hex');

// The operator's signing key, loaded into a GnuPG home of its own. `remove`
// ends its agent and deletes it.
export async function loadAptSigner({ keyFile, password }) {
  const home = await mkdtemp(join(tmpdir(), 'nomlark-gpg-'));
  const gpg = (args, what, input) =>
    run('gpg', ['--homedir', home, '--batch', '--no-tty', '--pinentry-mode', 'loopback', ...args], what, input);
  const remove = async () => {
    spawnSync('gpgconf', ['--homedir', home, '--kill', 'all'], { stdio: 'ignore' });
    await rm(home, { recursive: true, force: true });
  };
  try {
    await stat(keyFile).catch(() => {
      throw new Error(`--apt-key: no such file: ${keyFile}`);
    });
    gpg(['--import', keyFile], `--apt-key: importing ${keyFile}`);
    const listing = gpg(['--with-colons', '--list-secret-keys'], 'listing the signing key');
    const primaries = [];
    let current = null;
    for (const line of listing.split('\n')) {
      const parts = line.split(':');
      if (parts[0] === 'sec') {
        current = { capabilities: parts[11] ?? '', validity: parts[1], fingerprint: null };
        primaries.push(current);
      } else if (parts[0] === 'ssb') {
        current = null;
      } else if (parts[0] === 'fpr' && current && !current.fingerprint) {
        current.fingerprint = parts[9];
      }
    }
    if (primaries.length !== 1) {
      throw new Error(`--apt-key must hold one secret key, not ${primaries.length}: ${keyFile}`);
    }
    const [key] = primaries;
    if (!/S/.test(key.capabilities)) throw new Error(`--apt-key: the key ${key.fingerprint} cannot sign (expired, revoked or without a signing key)`);
    const publicKey = gpg(['--armor', '--export', key.fingerprint], 'exporting the public key');
    const sign = (file, output, mode) =>
      gpg(
        ['--local-user', key.fingerprint, '--digest-algo', 'SHA512', '--passphrase-fd', '0', '--yes', '--armor', mode, '--output', output, file],
        `signing ${basename(output)} with the OpenPGP key ${key.fingerprint}`,
        `${password ?? ''}\n`,
      );
    // A first signature checks the password before anything is written.
    const probe = join(home, 'probe');
    await writeFile(probe, 'probe');
    sign(probe, `${probe}.sig`, '--detach-sign');
    return { fingerprint: key.fingerprint, publicKey, sign, remove };
  } catch (error) {
    await remove();
    throw error;
  }
}

// The repository of `debs` in `folder` (made fresh), signed by `signer`.
export async function writeAptRepository({ folder, debs, signer, suite = DEFAULT_SUITE, date = new Date() }) {
  checkSuite(suite);
  const entries = [];
  const architectures = new Set();
  for (const deb of debs) {
    const { fields, text } = debControl(deb);
    const name = debFileName(fields);
    const pool = `pool/${COMPONENT}/${fields.Package[0]}/${fields.Package}/${name}`;
    await mkdir(join(folder, pool, '..'), { recursive: true });
    await copyFile(deb, join(folder, pool));
    const bytes = await readFile(join(folder, pool));
    entries.push({
      arch: fields.Architecture,
      stanza: [
        text,
        `Filename: ${pool}`,
        `Size: ${bytes.length}`,
        `MD5sum: ${hash('md5', bytes)}`,
        `SHA256: ${hash('sha256', bytes)}`,
      ].join('\n'),
    });
    architectures.add(fields.Architecture);
  }

  const dists = join(folder, 'dists', suite);
  const indexes = [];
  for (const arch of [...architectures].sort()) {
    const dir = `${COMPONENT}/binary-${arch}`;
    await mkdir(join(dists, dir), { recursive: true });
    const packages = Buffer.from(entries.filter((e) => e.arch === arch).map((e) => `${e.stanza}\n`).join('\n'));
    const gzipped = gzipSync(packages, { level: 9 });
    for (const [file, bytes] of [['Packages', packages], ['Packages.gz', gzipped]]) {
      await writeFile(join(dists, dir, file), bytes);
      indexes.push({ path: `${dir}/${file}`, bytes });
    }
  }
  const list = (algorithm) => indexes.map(({ path, bytes }) => ` ${hash(algorithm, bytes)} ${String(bytes.length).padStart(8)} ${path}`);
  const release = [
    'Origin: Nomlark',
    'Label: Nomlark',
    `Suite: ${suite}`,
    `Codename: ${suite}`,
    `Date: ${date.toUTCString().replace('GMT', 'UTC')}`,
    `Architectures: ${[...architectures].sort().join(' ')}`,
    `Components: ${COMPONENT}`,
    'Description: Nomlark for the Linux desktop',
    'MD5Sum:',
    ...list('md5'),
    'SHA256:',
    ...list('sha256'),
    'SHA512:',
    ...list('sha512'),
    '',
  ].join('\n');
  await writeFile(join(dists, 'Release'), release);
  signer.sign(join(dists, 'Release'), join(dists, 'InRelease'), '--clearsign');
  signer.sign(join(dists, 'Release'), join(dists, 'Release.gpg'), '--detach-sign');
  await writeFile(join(folder, KEYRING_NAME), signer.publicKey);
  return { suite, packages: entries.length };
}
