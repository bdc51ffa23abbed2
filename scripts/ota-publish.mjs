#!/usr/bin/env node
// Turns a web build folder into a signed OTA release, ready for nginx:
//
//   node scripts/ota-publish.mjs --dir dist-web --out release --key ota-private.pem \
//     --base-url https://ota.example.com/ota/files [--id ID] [--created-at ISO] \
//     [--runtime-version 1.0.2] [--ota-number N] [--channel production] \
//     [--rollback BAD-ID]... [--listen 443] [--tls-cert FILE] [--tls-key FILE] \
//     [--server-name NAMES]
//
// Writes into --out:
//   manifest.json   the manifest, exactly the bytes that were signed
//   manifest.sig    base64 RSASSA-PKCS1-v1_5 / SHA-256 signature of manifest.json
//   files/<hash>    every file of the build, named by its content hash
//                   (unpadded base64url SHA-256), fetched from <base-url>/<hash>
//   nginx/ota.conf  the OTA service for this folder (see scripts/ota-nginx.mjs)
// The OTA service answers with manifest.json as the body and the header
// x-ota-signature: sig="<contents of manifest.sig>".
//
// With --rollback and no --dir, the release only tells hosts running one of
// the named builds to go back to their embedded build; no key is needed.
import { createHash, createPrivateKey, randomUUID, sign } from 'node:crypto';
import { mkdir, readFile, readdir, rename, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { DEFAULT_CHANNEL, DEFAULT_LISTEN, DEFAULT_TLS_CERT, DEFAULT_TLS_KEY, configValue, nginxConfig } from './ota-nginx.mjs';

const usage =
  'usage: ota-publish --dir <web build> --out <folder> --key <private key PEM> --base-url <url> ' +
  '[--id <id>] [--created-at <ISO time>] [--runtime-version <x.y.z>] [--ota-number <n>] ' +
  '[--channel <name>] [--rollback <bad id>]... [--listen <port|address:port>] ' +
  '[--tls-cert <file>] [--tls-key <file>] [--server-name <names>]\n' +
  '       ota-publish --rollback <bad id>... --out <folder> [--channel ...] [--listen ...] [--tls-cert ...] ...';

function fail(message) {
  console.error(`ota-publish: ${message}`);
  process.exit(1);
}

// The host accepts only these keys: no leading "/", no backslash, no empty,
// "." or ".." part.
function validKey(key) {
  return key !== '' && !key.startsWith('/') && !key.includes('\\') &&
    key.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}

async function listFiles(root, prefix = '') {
  const entries = await readdir(join(root, prefix), { withFileTypes: true });
  const keys = [];
  for (const entry of entries) {
    const key = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) keys.push(...(await listFiles(root, key)));
    else if (entry.isFile()) keys.push(key);
  }
  return keys;
}

function contentHash(bytes) {
  return createHash('sha256').update(bytes).digest('base64url');
}

async function writeAtomically(path, data) {
  await writeFile(`${path}.tmp`, data);
  await rename(`${path}.tmp`, path);
}

async function defaultRuntimeVersion() {
  const pkg = JSON.parse(await readFile(new URL('../package.json', import.meta.url), 'utf8'));
  return String(pkg.version).split('+')[0];
}

async function publish({ dir, out, key, baseUrl, id, createdAt, runtimeVersion, otaNumber }) {
  const privateKey = createPrivateKey(await readFile(key));
  if (privateKey.asymmetricKeyType !== 'rsa') throw new Error('the signing key must be an RSA private key');
  const keys = (await listFiles(dir)).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  if (!keys.includes('index.html')) throw new Error(`${dir} has no index.html`);
  await mkdir(join(out, 'files'), { recursive: true });
  const base = baseUrl.replace(/\/+$/, '');
  const assets = [];
  for (const fileKey of keys) {
    if (!validKey(fileKey)) throw new Error(`file name not usable as an OTA key: ${fileKey}`);
    const bytes = await readFile(join(dir, fileKey));
    const hash = contentHash(bytes);
    await writeAtomically(join(out, 'files', hash), bytes);
    assets.push({ hash, key: fileKey, url: `${base}/${hash}` });
  }
  const manifest = { id, createdAt, runtimeVersion, assets };
  if (otaNumber !== undefined) manifest.extra = { otaNumber };
  const body = Buffer.from(JSON.stringify(manifest));
  const signature = sign('sha256', body, privateKey).toString('base64');
  await writeAtomically(join(out, 'manifest.sig'), signature);
  await writeAtomically(join(out, 'manifest.json'), body);
  return { id, runtimeVersion, signature, files: assets.length };
}

async function writeNginxConfig(out, release) {
  await mkdir(join(out, 'nginx'), { recursive: true });
  await writeAtomically(join(out, 'nginx', 'ota.conf'), nginxConfig({ root: out, ...release }));
}

async function main() {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        dir: { type: 'string' },
        out: { type: 'string' },
        key: { type: 'string' },
        'base-url': { type: 'string' },
        id: { type: 'string' },
        'created-at': { type: 'string' },
        'runtime-version': { type: 'string' },
        'ota-number': { type: 'string' },
        channel: { type: 'string', default: DEFAULT_CHANNEL },
        rollback: { type: 'string', multiple: true, default: [] },
        listen: { type: 'string', default: DEFAULT_LISTEN },
        'tls-cert': { type: 'string', default: DEFAULT_TLS_CERT },
        'tls-key': { type: 'string', default: DEFAULT_TLS_KEY },
        'server-name': { type: 'string' },
      },
    }));
  } catch (error) {
    fail(`${error.message}\n${usage}`);
  }
  const rollbackOnly = !values.dir && values.rollback.length > 0;
  const required = rollbackOnly ? ['out'] : ['dir', 'out', 'key', 'base-url'];
  for (const name of required) if (!values[name]) fail(`--${name} is required\n${usage}`);
  let otaNumber;
  if (!rollbackOnly) {
    if (!/^https?:\/\//.test(values['base-url'])) fail('--base-url must be an http or https URL');
    if (values['ota-number'] !== undefined) {
      if (!/^\d+$/.test(values['ota-number'])) fail('--ota-number must be a non-negative integer');
      otaNumber = Number(values['ota-number']);
      if (!Number.isSafeInteger(otaNumber)) fail('--ota-number is too large');
    }
  }
  const out = resolve(values.out);
  const server = {
    channel: values.channel,
    rollback: values.rollback,
    listen: values.listen,
    tlsCert: resolve(values['tls-cert']),
    tlsKey: resolve(values['tls-key']),
    serverName: values['server-name'],
  };
  try {
    // Checked before anything is written: these values end up in the nginx configuration.
    nginxConfig({ root: out, ...server });
    if (rollbackOnly) {
      await writeNginxConfig(out, server);
      console.log(`published a rollback of ${values.rollback.join(', ')} in ${values.out}`);
      return;
    }
    const id = configValue('--id', values.id ?? randomUUID());
    const runtimeVersion = configValue('--runtime-version', values['runtime-version'] ?? (await defaultRuntimeVersion()));
    const result = await publish({
      dir: resolve(values.dir),
      out,
      key: resolve(values.key),
      baseUrl: values['base-url'],
      id,
      createdAt: values['created-at'] ?? new Date().toISOString(),
      runtimeVersion,
      otaNumber,
    });
    await writeNginxConfig(out, { ...server, update: result });
    console.log(`published ${result.id}: ${result.files} files in ${values.out}`);
  } catch (error) {
    fail(error.message);
  }
}

await main();
