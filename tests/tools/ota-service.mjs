#!/usr/bin/env node
// A local OTA service for tests: HTTPS on loopback, serving a release made by
// scripts/ota-publish.mjs.
//
//   node tests/tools/ota-service.mjs --dir <release folder> --cert <cert.pem> --key <key.pem>
//                                    [--port 0] [--host 127.0.0.1] [--lifeline]
//
// Prints "listening on <port>" once it accepts connections (port 0 picks a
// free one) and runs until it is sent SIGTERM or SIGINT, or, with --lifeline,
// until the test that started it ends (see the end of this file).
//
// GET /ota/godot-manifest answers from the request headers and the folder,
// read afresh on every request:
//   - the file "rollback" exists                         -> x-ota-status: rollback
//   - no manifest.json                                   -> no-update
//   - x-ota-runtime-version differs from runtimeVersion  -> no-update
//   - x-ota-current-id equals the manifest's id          -> no-update
//   - otherwise: update, body manifest.json, x-ota-signature: sig="<manifest.sig>"
// GET /ota/files/<hash> answers the file files/<hash>.
//
// A file "response.json" in the folder scripts the manifest answer instead,
// for faults; every member is optional:
//   { "httpStatus": 500,             HTTP status (default 200)
//     "status": "Update" | null,     x-ota-status value; null leaves it out
//     "signature": "..." | null,     x-ota-signature value; null leaves it out
//     "body": "...",                 body text (default manifest.json)
//     "flipByte": 10,                XOR one body byte with 1 after signing
//     "delayMs": 3000,               wait before answering the manifest
//     "stallMs": 3000,               send the headers and half the body, then wait
//     "assetDelayMs": 3000,          wait before answering each file
//     "heldFiles": ["<hash>", ...],  answer these files only once a file
//                                    named "go" exists in the folder
//     "stalledFiles": ["<hash>", ...] } send the headers and half of these
//                                    files, the rest once a file named
//                                    "finish" exists in the folder
//
// Every request is appended to "requests.log" in the folder as one JSON line:
// {"method", "url", "headers": [[name, value], ...] in the order received,
//  "port": the client's port, which tells its connections apart}.
import { createServer } from 'node:https';
import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    dir: { type: 'string' },
    cert: { type: 'string' },
    key: { type: 'string' },
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    lifeline: { type: 'boolean', default: false },
  },
});
for (const name of ['dir', 'cert', 'key']) {
  if (!values[name]) {
    console.error(`ota-service: --${name} is required`);
    process.exit(2);
  }
}
if (!['127.0.0.1', '::1', 'localhost'].includes(values.host)) {
  console.error('ota-service: only a loopback host is allowed');
  process.exit(2);
}
const dir = values.dir;

function readOptional(name) {
  const path = join(dir, name);
  return existsSync(path) ? readFileSync(path) : null;
}

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function computedAnswer(req) {
  if (existsSync(join(dir, 'rollback'))) return { status: 'rollback', body: Buffer.alloc(0) };
  const body = readOptional('manifest.json');
  if (!body) return { status: 'no-update', body: Buffer.alloc(0) };
  const manifest = JSON.parse(body.toString('utf8'));
  if (req.headers['x-ota-runtime-version'] !== manifest.runtimeVersion) return { status: 'no-update', body: Buffer.alloc(0) };
  if (req.headers['x-ota-current-id'] === manifest.id) return { status: 'no-update', body: Buffer.alloc(0) };
  const signature = readOptional('manifest.sig').toString('utf8').trim();
  return { status: 'update', signature: `sig="${signature}"`, body };
}

async function answerManifest(req, res, script) {
  if (script.delayMs) await wait(script.delayMs);
  const computed = computedAnswer(req);
  const status = 'status' in script ? script.status : computed.status;
  const signature = 'signature' in script ? script.signature : computed.signature;
  let body = Buffer.from(script.body ?? (readOptional('manifest.json') ?? computed.body));
  if (script.flipByte !== undefined) {
    body = Buffer.from(body);
    body[script.flipByte] ^= 1;
  }
  const headers = { 'content-type': 'application/json', 'content-length': body.length };
  if (status !== null && status !== undefined) headers['x-ota-status'] = status;
  if (signature !== null && signature !== undefined) headers['x-ota-signature'] = signature;
  res.writeHead(script.httpStatus ?? 200, headers);
  if (script.stallMs) {
    const half = Math.floor(body.length / 2);
    res.write(body.subarray(0, half));
    await wait(script.stallMs);
    res.end(body.subarray(half));
    return;
  }
  res.end(body);
}

async function answerFile(res, hash, script) {
  if (script.assetDelayMs) await wait(script.assetDelayMs);
  while ((script.heldFiles ?? []).includes(hash) && !existsSync(join(dir, 'go'))) await wait(20);
  const bytes = /^[A-Za-z0-9_-]{43}$/.test(hash) ? readOptional(join('files', hash)) : null;
  if (!bytes) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
    return;
  }
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
  if ((script.stalledFiles ?? []).includes(hash)) {
    const half = Math.floor(bytes.length / 2);
    res.write(bytes.subarray(0, half));
    while (!res.destroyed && !existsSync(join(dir, 'finish'))) await wait(20);
    res.end(bytes.subarray(half));
    return;
  }
  res.end(bytes);
}

const server = createServer(
  { cert: readFileSync(values.cert), key: readFileSync(values.key) },
  (req, res) => {
    appendFileSync(join(dir, 'requests.log'),
      `${JSON.stringify({ method: req.method, url: req.url, headers: pairs(req.rawHeaders), port: req.socket.remotePort })}\n`);
    const script = JSON.parse(readOptional('response.json') ?? '{}');
    const path = req.url.split('?')[0];
    const done = (promise) => promise.catch(() => res.destroy());
    if (req.method === 'GET' && path === '/ota/godot-manifest') done(answerManifest(req, res, script));
    else if (req.method === 'GET' && path.startsWith('/ota/files/')) done(answerFile(res, path.slice('/ota/files/'.length), script));
    else {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  },
);
// A client that gave up (a timeout test) must not bring the service down.
server.on('clientError', (_error, socket) => socket.destroy());
// A test that is killed (a ctest timeout) never stops its service. With
// --lifeline the service also listens on a plain TCP port, named in its first
// line, and ends when the first connection there closes: the test holds it
// open for as long as it runs, and the system closes it when the test ends,
// however that happens. A test that dies before connecting leaves no
// connection: the service then ends after 30 s.
function listenForLifeline() {
  return new Promise((resolve) => {
    const lifeline = createNetServer((socket) => {
      clearTimeout(unclaimed);
      lifeline.close();
      socket.on('error', () => {});
      socket.on('close', () => process.exit(0));
      socket.resume();
    });
    const unclaimed = setTimeout(() => process.exit(0), 30_000);
    lifeline.listen(0, values.host, () => resolve(` lifeline ${lifeline.address().port}`));
  });
}

server.listen(Number(values.port), values.host, async () => {
  const lifeline = values.lifeline ? await listenForLifeline() : '';
  console.log(`listening on ${server.address().port}${lifeline}`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
