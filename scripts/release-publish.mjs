#!/usr/bin/env node
// Turns the Windows installer into a signed native release of the host:
//
//   node scripts/release-publish.mjs --out release --key native-update.key \
//     --base-url https://releases.example.com/nomlark/desktop \
//     [--installer FILE | --app-dir FOLDER] [--version 1.0.3+5] [--notes TEXT] [--pub-date ISO] \
//     [--sign-cert CERT.pem --sign-key KEY.pem|pkcs11:URI [--sign-pkcs11-module MODULE.so]
//      [--sign-password-file FILE] [--timestamp-url URL]]
//
// Writes into --out/native/ (the folder the OTA release's nginx configuration
// serves under /nomlark/desktop/, see scripts/ota-nginx.mjs):
//   nomlark-setup-<version>.exe          the installer
//   nomlark-setup-<version>.exe.minisig  its minisign signature
//   latest.json                          the release feed the hosts read:
//     {"version", "notes", "pub_date", "platforms": {"windows-x86_64": {"url", "signature"}}}
//     with the URL <base-url>/<installer> and the signature file in Base64.
//
// Without --installer the installer is built here from the program's files:
// those of --app-dir, or those the Windows build installs (`make windows`,
// then `cmake --install build/windows --component app --strip`). With a
// code-signing certificate (--sign-cert and --sign-key, or NOMLARK_SIGN_CERT
// and NOMLARK_SIGN_KEY; a key on a token through --sign-pkcs11-module or
// NOMLARK_SIGN_PKCS11_MODULE; see code-signing.mjs) nomlark.exe is signed
// before NSIS packs it, the uninstaller before NSIS embeds it, and the
// installer after; an installer given with --installer cannot be signed, as
// the nomlark.exe inside it would stay unsigned. --timestamp-url (or
// NOMLARK_TIMESTAMP_URL) names the RFC 3161 time-stamping service that keeps
// the signatures valid after the certificate expires.
// Everything is made in a temporary folder and moved into native/ only when
// all of it succeeded.
// The version is the one the packed program reports (the ProductVersion of
// nomlark.exe, or of the installer given): a feed offering any other version
// would offer the same update again to every host that installed it. A
// --version that differs from it is refused.
// The minisign secret key comes from --key or NOMLARK_RELEASE_KEY; minisign
// asks for its password on the terminal when it has one.
//
// With an OpenPGP key for the apt repository (--apt-key or NOMLARK_APT_KEY, a
// secret key exported with `gpg --export-secret-keys`; its password in the
// file --apt-key-password-file or NOMLARK_APT_KEY_PASSWORD_FILE names, or in
// NOMLARK_APT_KEY_PASSWORD), it also writes into --out/apt/ (served under
// /nomlark/apt/) a signed apt repository of the Debian package: the one
// --deb names, or the one `make package` builds. Its version must be the
// Windows program's. --no-windows publishes the apt repository alone.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { copyFile, cp, mkdir, mkdtemp, readFile, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { DEFAULT_SUITE, KEYRING_NAME, checkSuite, debControl, loadAptSigner, writeAptRepository } from './apt-repository.mjs';
import { loadSigner, signFile, writeSignerFile } from './code-signing.mjs';
import { productVersion } from './pe-version.mjs';

const FEED_TARGET = 'windows-x86_64';
const root = fileURLToPath(new URL('..', import.meta.url));

const usage =
  'usage: release-publish --out <folder> --key <minisign secret key> --base-url <url> ' +
  '[--installer <file> | --app-dir <folder>] [--version <x.y.z+build>] [--notes <text>] [--pub-date <ISO time>] ' +
  '[--sign-cert <PEM certificate> --sign-key <PEM key | pkcs11: URI> [--sign-pkcs11-module <module>] ' +
  '[--sign-password-file <file>] [--timestamp-url <url>]] ' +
  '[--apt-key <OpenPGP secret key> [--apt-key-password-file <file>] [--deb <package>] [--apt-suite <suite>] [--no-windows]]';
const PROGRAM = 'nomlark.exe';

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

// The version `program` reports, which the feed must offer; `wanted` (from
// --version) only confirms it.
function releaseVersion(program, wanted) {
  const version = productVersion(program);
  if (wanted !== undefined && wanted !== version) {
    throw new Error(
      `--version ${wanted} is not the version of the program it packs: ${program} reports ${version}; ` +
        'a feed offering another version than the program reports offers the same update again after every install',
    );
  }
  return checkVersion(version);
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

function run(command, args, what) {
  const done = spawnSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (done.error) throw new Error(`${what}: ${command} cannot run: ${done.error.message}`);
  if (done.status !== 0) throw new Error(`${what} failed:\n${`${done.stdout}${done.stderr}`.trim()}`);
}

// The program's files as the installer carries them, in `stage`.
async function stageProgram(appDir, stage) {
  if (appDir) {
    if (!existsSync(join(appDir, PROGRAM))) throw new Error(`--app-dir: ${appDir} holds no ${PROGRAM}`);
    await cp(appDir, stage, { recursive: true });
    return;
  }
  const built = spawnSync('make', ['--no-print-directory', '-C', root, 'windows'], { stdio: ['ignore', 2, 2] });
  if (built.status !== 0) throw new Error('building the host for Windows failed (make windows)');
  run('cmake', ['--install', join(root, 'build/windows'), '--prefix', stage, '--component', 'app', '--strip'],
    'staging the program (cmake --install)');
}

// The installer of the staged files, made as the build's `installer` target
// makes it, carrying the program's version; with `signCommand`, NSIS signs
// the uninstaller with it before embedding it.
function makeInstaller(stage, work, outfile, version, signCommand) {
  const sign = signCommand ? [`-DSIGN_UNINSTALLER=${signCommand.map((part) => `"${part}"`).join(' ')}`] : [];
  run('cmake', [`-DSTAGE=${stage}`, `-DWORK=${work}`, `-DOUTFILE=${outfile}`, `-DVERSION=${version}`, ...sign, '-P',
    join(root, 'host/installer/make-installer.cmake')], 'building the installer (makensis)');
}

// The installer to publish, made in `work`, and its version: the one given,
// or one built here around the program's files, with the program, the
// uninstaller and the installer signed when there is a signer.
async function prepareInstaller({ installer, appDir, signer, version, work }) {
  if (installer) {
    const found = releaseVersion(installer, version);
    const target = join(work, installerName(found));
    await copyFile(installer, target);
    return { setup: target, version: found };
  }
  const stage = join(work, 'stage');
  await stageProgram(appDir, stage);
  const found = releaseVersion(join(stage, PROGRAM), version);
  const target = join(work, installerName(found));
  if (signer) signFile(signer, join(stage, PROGRAM), work);
  // The command names files; NSIS runs it through the shell, so none may hold a quote.
  const uninstallerSigner = signer && writeSignerFile(signer, work);
  try {
    const signCommand = uninstallerSigner?.command;
    if (signCommand?.some((part) => /["'`$\\]/.test(part))) {
      throw new Error(`the uninstaller cannot be signed from a path with quotes or $: ${signCommand.join(' ')}`);
    }
    makeInstaller(stage, join(work, 'installer'), target, found, signCommand);
  } finally {
    uninstallerSigner?.remove();
  }
  if (signer) signFile(signer, target, work);
  return { setup: target, version: found };
}

// Through a temporary name, so that a server never hands out half a file.
async function writeAtomically(path, data) {
  await writeFile(`${path}.tmp`, data);
  await rename(`${path}.tmp`, path);
}

async function moveInto(folder, file, name) {
  const target = join(folder, name);
  await copyFile(file, `${target}.tmp`);
  await rename(`${target}.tmp`, target);
}

// The Debian package to publish: the one given, or the one `make package`
// builds from the Linux build.
async function prepareDeb(deb) {
  if (deb) return deb;
  const built = spawnSync('make', ['--no-print-directory', '-C', root, 'package'], { stdio: ['ignore', 2, 2] });
  if (built.status !== 0) throw new Error('building the Debian package failed (make package)');
  const config = await readFile(join(root, 'host/src/host/product_config.h'), 'utf8');
  const version = /\.version = "([^"]+)"/.exec(config)?.[1];
  if (!version) throw new Error('no version in host/src/host/product_config.h');
  return join(root, 'build', `nomlark_${version}_amd64.deb`);
}

// The apt repository of the package, made in `work`; its version must be the
// release's, as a host installed from it reports its package's version.
async function prepareApt({ deb, aptKey, aptPassword, suite, wanted, date, work }) {
  const file = await prepareDeb(deb);
  const { fields } = debControl(file);
  if (fields.Package !== 'nomlark') throw new Error(`${file} is the package ${fields.Package}, not nomlark`);
  const version = checkVersion(fields.Version);
  if (wanted !== undefined && wanted !== version) {
    throw new Error(`--version ${wanted} is not the version of the Debian package: ${file} is ${version}`);
  }
  const signer = await loadAptSigner({ keyFile: aptKey, password: aptPassword });
  try {
    const folder = join(work, 'apt');
    await writeAptRepository({ folder, debs: [file], signer, suite, date });
    return { folder, version, fingerprint: signer.fingerprint, name: `nomlark_${version}_amd64.deb` };
  } finally {
    await signer.remove();
  }
}

// The packages first, then the public key, then the indexes all at once:
// apt never reads indexes naming a package that is not there yet.
async function moveApt(made, out) {
  const target = join(out, 'apt');
  await mkdir(target, { recursive: true });
  await cp(join(made, 'pool'), join(target, 'pool'), { recursive: true });
  await moveInto(target, join(made, KEYRING_NAME), KEYRING_NAME);
  const next = join(target, 'dists.new');
  const old = join(target, 'dists.old');
  await rm(next, { recursive: true, force: true });
  await rm(old, { recursive: true, force: true });
  await cp(join(made, 'dists'), next, { recursive: true });
  if (existsSync(join(target, 'dists'))) await rename(join(target, 'dists'), old);
  await rename(next, join(target, 'dists'));
  await rm(old, { recursive: true, force: true });
}

async function publish({ windows, apt, installer, appDir, signer, out, key, baseUrl, wanted, notes, pubDate }) {
  const work = await mkdtemp(join(tmpdir(), 'nomlark-release-'));
  try {
    let result = {};
    let version = wanted;
    if (windows) {
      result = await publishWindows({ installer, appDir, signer, out, key, baseUrl, wanted, notes, pubDate, work });
      version = result.version;
    }
    if (apt) {
      // Checked against the Windows release before anything of it is moved
      // into place: both are one release.
      result.apt = await prepareApt({ ...apt, wanted: version, date: new Date(pubDate), work });
    }
    if (windows) await result.commit();
    if (apt) await moveApt(result.apt.folder, out);
    return result;
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

// Makes the installer, its signature and the feed in `work`; `commit` moves
// them into native/, the feed last.
async function publishWindows({ installer, appDir, signer, out, key, baseUrl, wanted, notes, pubDate, work }) {
  const { setup, version } = await prepareInstaller({ installer, appDir, signer, version: wanted, work });
  const name = installerName(version);
  // The trusted comment is signed too: it names the file and its version.
  const comment = `timestamp:${Math.floor(Date.parse(pubDate) / 1000)}\tfile:${name}\tversion:${version}`;
  execFileSync('minisign', ['-S', '-s', key, '-m', setup, '-x', `${setup}.minisig`, '-t', comment], {
    stdio: ['inherit', 'ignore', 'inherit'],
  });
  const signature = await readFile(`${setup}.minisig`);
  const url = `${baseUrl.replace(/\/+$/, '')}/${name}`;
  const feed = feedDocument({ version, notes, pubDate, url, signature });

  // The feed last: it names the other two.
  const commit = async () => {
    const native = join(out, 'native');
    await mkdir(native, { recursive: true });
    await moveInto(native, setup, name);
    await moveInto(native, `${setup}.minisig`, `${name}.minisig`);
    await writeAtomically(join(native, 'latest.json'), JSON.stringify(feed));
  };
  return { name, url, feed, version, commit };
}

// The apt key's password, from a file or the environment; none when neither
// names one (a key without a password).
function aptKeyPassword(file) {
  if (file) {
    try {
      return readFileSync(file, 'utf8').split(/\r?\n/)[0];
    } catch (error) {
      throw new Error(`--apt-key-password-file: ${error.message}`);
    }
  }
  return process.env.NOMLARK_APT_KEY_PASSWORD || undefined;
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
        'app-dir': { type: 'string' },
        'sign-cert': { type: 'string', default: process.env.NOMLARK_SIGN_CERT || undefined },
        'sign-key': { type: 'string', default: process.env.NOMLARK_SIGN_KEY || undefined },
        'sign-password-file': { type: 'string', default: process.env.NOMLARK_SIGN_PASSWORD_FILE || undefined },
        'sign-pkcs11-module': { type: 'string', default: process.env.NOMLARK_SIGN_PKCS11_MODULE || undefined },
        'timestamp-url': { type: 'string', default: process.env.NOMLARK_TIMESTAMP_URL || undefined },
        version: { type: 'string' },
        notes: { type: 'string', default: '' },
        'pub-date': { type: 'string' },
        'apt-key': { type: 'string', default: process.env.NOMLARK_APT_KEY || undefined },
        'apt-key-password-file': { type: 'string', default: process.env.NOMLARK_APT_KEY_PASSWORD_FILE || undefined },
        'apt-suite': { type: 'string', default: DEFAULT_SUITE },
        deb: { type: 'string' },
        'no-windows': { type: 'boolean', default: false },
      },
    }));
  } catch (error) {
    fail(`${error.message}\n${usage}`);
  }
  const windows = !values['no-windows'];
  if (!windows && !values['apt-key']) fail(`--no-windows publishes only the apt repository, which needs --apt-key\n${usage}`);
  if (values.deb && !values['apt-key']) fail(`--deb is published in the apt repository, which needs --apt-key\n${usage}`);
  for (const name of windows ? ['out', 'key', 'base-url'] : ['out']) if (!values[name]) fail(`--${name} is required\n${usage}`);
  if (windows && !/^https?:\/\/[^/?#]+(\/[^?#]*)?$/.test(values['base-url'])) fail('--base-url must be an http or https URL without query');
  const pubDate = values['pub-date'] ?? new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
  if (Number.isNaN(Date.parse(pubDate))) fail(`--pub-date is not a time: ${pubDate}`);
  if (values.installer && values['app-dir']) fail('--installer and --app-dir exclude each other');
  try {
    if (values.version !== undefined) checkVersion(values.version);
    const signer = loadSigner(
      {
        cert: values['sign-cert'],
        key: values['sign-key'],
        passwordFile: values['sign-password-file'],
        pkcs11Module: values['sign-pkcs11-module'],
        timestampUrl: values['timestamp-url'],
      },
      process.env,
      (message) => console.error(`release-publish: warning: ${message}`),
    );
    if (signer && values.installer) {
      throw new Error(
        `--installer is a finished installer: the ${PROGRAM} inside it can no longer be signed; ` +
          'sign with --app-dir, or with neither to build from the Windows build',
      );
    }
    if (windows && !signer) {
      console.error(
        'release-publish: no code-signing certificate given (--sign-cert and --sign-key): ' +
          `${PROGRAM} and the installer go out unsigned, and Windows names no publisher for them`,
      );
    }
    const apt = values['apt-key'] && {
      deb: values.deb && resolve(values.deb),
      aptKey: resolve(values['apt-key']),
      aptPassword: aptKeyPassword(values['apt-key-password-file']),
      suite: checkSuite(values['apt-suite']),
    };
    const result = await publish({
      windows,
      apt,
      installer: values.installer && resolve(values.installer),
      appDir: values['app-dir'] && resolve(values['app-dir']),
      signer,
      out: resolve(values.out),
      key: values.key && resolve(values.key),
      baseUrl: values['base-url'],
      wanted: values.version,
      notes: values.notes,
      pubDate,
    });
    if (signer) console.log(`signed ${PROGRAM} and the installer as ${signer.subject}`);
    if (windows) console.log(`published ${result.version}: ${join(values.out, 'native', result.name)}, served as ${result.url}`);
    if (apt) {
      console.log(
        `published ${result.apt.version} in the apt repository ${join(values.out, 'apt')} (suite ${apt.suite}), ` +
          `signed with the OpenPGP key ${result.apt.fingerprint}`,
      );
    }
  } catch (error) {
    fail(error.message);
  }
}

await main();
