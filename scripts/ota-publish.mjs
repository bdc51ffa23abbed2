#!/usr/bin/env node
// Turns a web build folder into a signed OTA release for any static host:
//
//   node scripts/ota-publish.mjs --dir dist-web --out release --key ota-private.pem \
//     --base-url https://files.example.com/ota/files [--id ID] [--created-at ISO] \
//     [--runtime-version 1.0.2] [--ota-number N]
//
// Writes into --out:
//   manifest.json   the manifest, exactly the bytes that were signed
//   manifest.sig    base64 RSASSA-PKCS1-v1_5 / SHA-256 signature of manifest.json
//   files/<hash>    every file of the build, named by its content hash
//                   (unpadded base64url SHA-256), fetched from <base-url>/<hash>
// The OTA service answers with manifest.json as the body and the header
// x-ota-signature: sig="<contents of manifest.sig>".
import { createHash, createPrivateKey, randomUUID, sign } from 'node:crypto';
import { mkdir, readFile, readdir, rename, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

const usage =
  'usage: ota-publish --dir <web build> --out <folder> --key <private key PEM> --base-url <url> ' +
  '[--id <id>] [--created-at <ISO time>] [--runtime-version <x.y.z>] [--ota-number <n>]';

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
  return { id, files: assets.length };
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
      },
    }));
  } catch (error) {
    fail(`${error.message}\n${usage}`);
  }
  for (const name of ['dir', 'out', 'key', 'base-url']) if (!values[name]) fail(`--${name} is required\n${usage}`);
  const baseUrl = values['base-url'];
  if (!/^https?:\/\//.test(baseUrl)) fail('--base-url must be an http or https URL');
  let otaNumber;
  if (values['ota-number'] !== undefined) {
    if (!/^\d+$/.test(values['ota-number'])) fail('--ota-number must be a non-negative integer');
    otaNumber = Number(values['ota-number']);
    if (!Number.isSafeInteger(otaNumber)) fail('--ota-number is too large');
  }
  try {
    const result = await publish({
      dir: resolve(values.dir),
      out: resolve(values.out),
      key: resolve(values.key),
      baseUrl,
      id: values.id ?? randomUUID(),
      createdAt: values['created-at'] ?? new Date().toISOString(),
      runtimeVersion: values['runtime-version'] ?? (await defaultRuntimeVersion()),
      otaNumber,
    });
    console.log(`published ${result.id}: ${result.files} files in ${values.out}`);
  } catch (error) {
    fail(error.message);
  }
}

await main();
