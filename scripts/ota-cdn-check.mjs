#!/usr/bin/env node
// Checks an OTA service as the hosts reach it, through a CDN or caching
// proxy: run it against the name in the hosts' OTA base URL after every
// change of the CDN and after deploying a release.
//
//   node scripts/ota-cdn-check.mjs --url https://ota.nomlark.app \
//     [--public-key host/keys/ota-public.pem] [--runtime-version 1.0.2] [--channel production] \
//     [--file=<hash>] [--ca <PEM file>]
//
// It asks for the manifest with the headers an embedded-build host sends and
// expects `update` with a signature (that verifies, with --public-key); asks
// again as a host already on that release and expects `no-update` (so the
// CDN forwards the x-ota-* headers and keeps no manifest answer); fetches a
// file of the release twice and expects the second from the cache (HIT); and
// expects errors and the native feed never to be kept. No answer may be a
// redirect: the host follows none. Prints one line per check; exits 1 when
// one fails.
import { createHash, createPublicKey, randomBytes, verify } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { request as httpRequest } from 'node:http';
import { parseArgs } from 'node:util';

const usage =
  'usage: ota-cdn-check --url <https://name of the hosts\' OTA base URL> [--public-key <PEM>] ' +
  '[--runtime-version <x.y.z>] [--channel <name>] [--file <hash>] [--ca <PEM file>]';

function get(url, { headers = {}, ca } = {}) {
  const request = url.protocol === 'http:' ? httpRequest : httpsRequest;
  return new Promise((resolve, reject) => {
    const req = request(url, { headers, ca, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.setTimeout(60_000, () => req.destroy(new Error('no answer within 60 s')));
    req.on('error', reject);
    req.end();
  });
}

// Whether a cache in front served the answer: nginx's X-Cache-Status, the
// X-Cache or *-Cache-Status headers CDNs send, or an Age.
function cacheState(answer) {
  for (const [name, value] of Object.entries(answer.headers)) {
    if (/^(x-cache|x-cache-status|[a-z]+-cache-status)$/.test(name)) {
      const text = String(value);
      if (/\bhit\b/i.test(text)) return 'HIT';
      if (/\b(miss|expired|dynamic|bypass)\b/i.test(text)) return 'MISS';
    }
  }
  if (Number(answer.headers.age) > 0) return 'HIT';
  return 'unknown';
}

const cacheControl = (answer) => String(answer.headers['cache-control'] ?? '(none)');

async function main() {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        url: { type: 'string' },
        'public-key': { type: 'string' },
        'runtime-version': { type: 'string' },
        channel: { type: 'string', default: 'production' },
        file: { type: 'string' },
        ca: { type: 'string' },
      },
    }));
  } catch (error) {
    console.error(`ota-cdn-check: ${error.message}\n${usage}`);
    process.exit(2);
  }
  if (!values.url || !/^https?:\/\/[^/?#]+\/?$/.test(values.url)) {
    console.error(`ota-cdn-check: --url must be the scheme and name, e.g. https://ota.nomlark.app\n${usage}`);
    process.exit(2);
  }
  const base = values.url.replace(/\/$/, '');
  const ca = values.ca ? readFileSync(values.ca) : undefined;
  const publicKey = values['public-key'] ? createPublicKey(readFileSync(values['public-key'])) : null;
  const runtimeVersion = values['runtime-version'] ??
    String(JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version).split('+')[0];

  let failed = 0;
  const ok = (message) => console.log(`ok    ${message}`);
  const bad = (message) => {
    failed += 1;
    console.log(`FAIL  ${message}`);
  };
  const fetch = async (path, headers) => {
    const answer = await get(new URL(`${base}${path}`), { headers, ca });
    if (answer.status >= 300 && answer.status < 400) {
      bad(`${path} answered ${answer.status}, a redirect to ${answer.headers.location}: the host follows none`);
    }
    return answer;
  };
  const hostHeaders = (current) => ({
    'x-ota-app-slug': 'nomlark',
    'x-ota-platform': 'desktop',
    'x-ota-runtime-version': runtimeVersion,
    'x-ota-channel': values.channel,
    'x-ota-installation-id': randomBytes(16).toString('hex'),
    ...(current ? { 'x-ota-current-id': current } : {}),
  });

  // The manifest, as a host on its embedded build asks for it.
  const first = await fetch('/ota/godot-manifest', hostHeaders());
  const status = first.headers['x-ota-status'];
  const signature = /^sig="([A-Za-z0-9+/=]+)"$/.exec(first.headers['x-ota-signature'] ?? '')?.[1];
  let manifest = null;
  if (first.status !== 200 || status !== 'update') {
    bad(`manifest: HTTP ${first.status}, x-ota-status ${status ?? '(none)'}; expected update. With the origin ` +
      `offering a release for runtime ${runtimeVersion}, the CDN drops x-ota-* request headers or keeps an answer`);
  } else if (!signature) {
    bad('manifest: update without an x-ota-signature: sig="…" header (the CDN drops or rewrites it)');
  } else {
    ok(`manifest: update, signed (x-ota-signature), Cache-Control ${cacheControl(first)}`);
    if (publicKey) {
      if (verify('sha256', first.body, publicKey, Buffer.from(signature, 'base64'))) ok('manifest: the signature verifies');
      else bad('manifest: the signature does not verify over the body: the CDN changes the bytes (compression?)');
    }
    try {
      manifest = JSON.parse(first.body.toString('utf8'));
    } catch {
      bad('manifest: the body is not JSON');
    }
  }
  if (!/\bno-store\b/.test(cacheControl(first))) bad(`manifest: Cache-Control ${cacheControl(first)}; expected no-store`);

  // As a host already on that release: a CDN that keeps the manifest answer,
  // or drops x-ota-current-id, answers update again.
  if (manifest?.id) {
    const again = await fetch('/ota/godot-manifest', hostHeaders(manifest.id));
    if (again.headers['x-ota-status'] === 'no-update') ok(`manifest: no-update for a host already on ${manifest.id}`);
    else bad(`manifest: x-ota-status ${again.headers['x-ota-status'] ?? '(none)'} for a host already on ${manifest.id}; ` +
      'expected no-update: the CDN keeps the manifest answer or drops x-ota-current-id');
  }

  // A file: from the origin, then from the cache.
  const asset = values.file ? { hash: values.file } : manifest?.assets?.[0];
  if (asset) {
    const path = `/ota/files/${asset.hash}`;
    const states = [];
    for (let i = 0; i < 2; i += 1) {
      const answer = await fetch(path);
      const hash = createHash('sha256').update(answer.body).digest('base64url');
      if (answer.status !== 200 || hash !== asset.hash) {
        bad(`${path}: HTTP ${answer.status}, content hash ${hash}; expected 200 and the file named by its hash`);
      }
      states.push(cacheState(answer));
    }
    if (states[1] === 'HIT') ok(`${path}: ${states[0]} then HIT`);
    else bad(`${path}: ${states.join(' then ')}; expected the second fetch from the cache (HIT)`);
  }

  // Errors are never kept. A name of no file, new each run.
  const missing = `/ota/files/${randomBytes(32).toString('base64url')}`;
  const errors = [await fetch(missing), await fetch(missing)];
  if (errors.every((e) => e.status === 404 && /\bno-store\b/.test(cacheControl(e)) && cacheState(e) !== 'HIT')) {
    ok(`${missing}: 404, no-store, not kept`);
  } else {
    bad(`${missing}: ${errors.map((e) => `HTTP ${e.status} ${cacheState(e)} Cache-Control ${cacheControl(e)}`).join(', then ')}; ` +
      'expected 404 with no-store, never from the cache');
  }

  // The native feed: revalidated every time, never kept as it is.
  const feed = await fetch('/nomlark/desktop/latest.json');
  if (feed.status === 200 && /\b(no-cache|no-store)\b/.test(cacheControl(feed)) && cacheState(feed) !== 'HIT') {
    ok('/nomlark/desktop/latest.json: revalidated on every request');
  } else if (feed.status === 404) {
    ok('/nomlark/desktop/latest.json: none published');
  } else {
    bad(`/nomlark/desktop/latest.json: HTTP ${feed.status} ${cacheState(feed)}, Cache-Control ${cacheControl(feed)}; ` +
      'expected no-cache and never a HIT');
  }

  if (failed > 0) {
    console.log(`${failed} check(s) failed`);
    process.exit(1);
  }
  console.log('all checks passed');
}

main().catch((error) => {
  console.error(`ota-cdn-check: ${error.message}`);
  process.exit(1);
});
