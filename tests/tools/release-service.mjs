#!/usr/bin/env node
// A local release server for the native-update tests: HTTPS on loopback,
// answering from routes that the test changes at any time through files.
//
//   node tests/tools/release-service.mjs --dir <folder> --cert <cert.pem> --key <key.pem>
//
// The first line of standard output is JSON once both listeners accept:
//   {"port": <HTTPS port>, "silent": <port of a listener that accepts and never says a word>}
// Runs until it is sent SIGTERM or SIGINT, or for 10 minutes at most.
//
// "routes.json" in the folder, read afresh for every request (replace it by
// renaming a complete file over it), maps a request path to its answer; every
// member is optional:
//   { "/files/a": { "status": 200,           HTTP status (default 200)
//                   "body": "<file name>",   the body, from that file in the folder (default empty)
//                   "chunked": true,         sent with chunked encoding instead of a Content-Length
//                   "location": "<url>",     a Location header
//                   "stream": "stall" | "trickle" | "endless",   instead of the body:
//                                            stall: 512 of an announced 1024 bytes, then nothing;
//                                            trickle: 64 bytes every 100 ms, chunked, without end;
//                                            endless: 16 KiB pieces as fast as they go, chunked, without end
//                   "held": true } }         answered only once the route is no longer held
//                                            (at most 30 s, so a failed test cannot hang on it)
// A path without a route answers 404.
//
// Each request's path is appended to "hits.log" as one line when it arrives,
// and to "held.log" when it starts being held.
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer as createHttps } from 'node:https';
import { createServer as createTcp } from 'node:net';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: { dir: { type: 'string' }, cert: { type: 'string' }, key: { type: 'string' } },
});
for (const name of ['dir', 'cert', 'key']) {
  if (!values[name]) {
    console.error(`release-service: --${name} is required`);
    process.exit(2);
  }
}
const dir = values.dir;
const holdLimitMs = 30_000;

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function routeFor(path) {
  let routes = {};
  try {
    routes = JSON.parse(readFileSync(join(dir, 'routes.json'), 'utf8'));
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  return Object.hasOwn(routes, path) ? routes[path] : null;
}

// Writes `bytes`, waiting while the client reads slower than it is sent;
// answers false once the client is gone.
async function send(res, bytes) {
  if (res.destroyed) return false;
  if (!res.write(bytes)) await new Promise((resolve) => res.once('drain', resolve).once('close', resolve));
  return !res.destroyed;
}

async function stream(res, kind) {
  switch (kind) {
    case 'stall':
      await send(res, Buffer.alloc(512, ' '));
      return;
    case 'trickle':
      while (await send(res, Buffer.alloc(64, ' '))) await wait(100);
      return;
    case 'endless': {
      const piece = Buffer.alloc(16 << 10, ' ');
      while (await send(res, piece));
      return;
    }
    default:
      throw new Error(`unknown stream ${kind}`);
  }
}

async function answer(req, res) {
  const path = new URL(req.url, 'https://release').pathname;
  appendFileSync(join(dir, 'hits.log'), `${path}\n`);
  let route = routeFor(path);
  if (route?.held) {
    appendFileSync(join(dir, 'held.log'), `${path}\n`);
    const until = Date.now() + holdLimitMs;
    while (route?.held && Date.now() < until && !res.destroyed) {
      await wait(20);
      route = routeFor(path);
    }
  }
  if (!route) {
    res.writeHead(404, { 'content-length': '0' });
    res.end();
    return;
  }
  const headers = { 'content-type': 'application/octet-stream' };
  if (route.location) headers.location = route.location;
  if (route.stream) {
    // A stall announces more than it sends: under Wine, WinHTTP waits for a
    // chunked body's next piece past every deadline.
    if (route.stream === 'stall') headers['content-length'] = '1024';
    res.writeHead(route.status ?? 200, headers);
    await stream(res, route.stream);
    return;
  }
  const body = route.body ? readFileSync(join(dir, route.body)) : Buffer.alloc(0);
  if (!route.chunked) {
    res.writeHead(route.status ?? 200, { ...headers, 'content-length': String(body.length) });
    res.end(body);
    return;
  }
  // Without a Content-Length Node sends the pieces with chunked encoding.
  res.writeHead(route.status ?? 200, headers);
  const piece = 16 << 10;
  for (let offset = 0; offset < body.length; offset += piece) {
    if (!(await send(res, body.subarray(offset, offset + piece)))) return;
  }
  res.end();
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

const https = createHttps({ cert: readFileSync(values.cert), key: readFileSync(values.key) }, (req, res) => {
  answer(req, res).catch((error) => {
    console.error(error);
    res.destroy();
  });
});
// A client that gives up mid-answer (a bounds test) must not bring the service down.
https.on('clientError', (_error, socket) => socket.destroy());

// Connections are accepted and kept open; nothing is ever sent, so a TLS handshake never ends.
const silent = createTcp((socket) => socket.on('error', () => {}));

const ports = { port: await listen(https), silent: await listen(silent) };
process.stdout.write(`${JSON.stringify(ports)}\n`);
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
// A test process that was killed never stops its service: it ends on its own
// after longer than any test may run, so that it holds nothing of the run for good.
setTimeout(() => process.exit(0), 10 * 60_000).unref();
