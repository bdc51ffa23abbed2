#!/usr/bin/env node
// Local HTTP and HTTPS services for the host's HTTP client tests, on loopback.
//
//   node tests/tools/http-table-service.mjs --dir <folder>
//
// Makes its certificates with openssl in <folder>: "ca.pem" (the test CA, to
// be trusted by the client), a second CA that the client does not know, and
// server certificates issued by them. Each service listens on 127.0.0.1 and,
// where the machine has it, on ::1 at the same port. The first line of
// standard output is JSON with the ports once every service accepts:
//   http       plain HTTP
//   https      HTTPS, a certificate for localhost and 127.0.0.1 by the test CA
//   wrongCa    HTTPS, a certificate for localhost by the other CA
//   wrongName  HTTPS, a certificate for another name by the test CA
//   mute       accepts connections and never says a word (a TLS handshake never ends)
//   refused    a port on which nothing listens
// Runs until it is sent SIGTERM or SIGINT.
//
// Every service answers the same paths:
//   /answer                 200 "hello", with Content-Length and "x-table: yes"
//   /missing                404 "no such thing"
//   /redirect?to=<url>      302 to <url>
//   /silent                 never answers
//   /stall                  the headers and 10 bytes of a 1000-byte body, then nothing
//   /trickle                chunked, 64 bytes every 100 ms, without end
//   /big?size=N[&chunked]   N bytes of "x"; announced by Content-Length unless chunked
//   /echo                   the request headers as received: "name: value\n" each, in order
//   /connection             the client's port: equal for requests on one kept connection
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { createServer as createTcp } from 'node:net';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({ options: { dir: { type: 'string' } } });
if (!values.dir) {
  console.error('http-table-service: --dir is required');
  process.exit(2);
}
const dir = values.dir;
const openssl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });

function makeCa(name, subject) {
  const ca = { cert: join(dir, `${name}.pem`), key: join(dir, `${name}.key`) };
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', `/CN=${subject}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout', ca.key, '-out', ca.cert);
  return ca;
}

function makeLeaf(name, ca, altNames) {
  const leaf = { cert: join(dir, `${name}.pem`), key: join(dir, `${name}.key`) };
  const request = join(dir, `${name}.csr`);
  const extensions = join(dir, `${name}.ext`);
  writeFileSync(extensions, `subjectAltName=${altNames}\nbasicConstraints=CA:FALSE\n` +
    'keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n');
  openssl('req', '-new', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${name}`, '-keyout', leaf.key,
    '-out', request);
  openssl('x509', '-req', '-in', request, '-CA', ca.cert, '-CAkey', ca.key, '-set_serial',
    String(Date.now() + Math.floor(Math.random() * 1000)), '-days', '2', '-extfile', extensions, '-out', leaf.cert);
  return leaf;
}

const testCa = makeCa('ca', 'Nomlark table test CA');
const otherCa = makeCa('other-ca', 'Nomlark table other CA');
const good = makeLeaf('localhost', testCa, 'DNS:localhost,IP:127.0.0.1');
const strange = makeLeaf('stranger', otherCa, 'DNS:localhost,IP:127.0.0.1');
const misnamed = makeLeaf('elsewhere', testCa, 'DNS:elsewhere.invalid');

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function answer(req, res) {
  const url = new URL(req.url, 'http://service');
  switch (url.pathname) {
    case '/answer':
      res.writeHead(200, { 'content-type': 'text/plain', 'x-table': 'yes', 'content-length': '5' });
      res.end('hello');
      return;
    case '/missing':
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('no such thing');
      return;
    case '/redirect':
      res.writeHead(302, { location: url.searchParams.get('to'), 'content-length': '0' });
      res.end();
      return;
    case '/silent':
      return;
    case '/stall':
      res.writeHead(200, { 'content-length': '1000' });
      res.write('x'.repeat(10));
      return;
    case '/trickle':
      res.writeHead(200, { 'content-type': 'text/plain' });
      while (!res.destroyed && !res.writableEnded) {
        res.write('t'.repeat(64));
        await wait(100);
      }
      return;
    case '/big': {
      const size = Number(url.searchParams.get('size'));
      const headers = url.searchParams.has('chunked') ? {} : { 'content-length': String(size) };
      res.writeHead(200, headers);
      const piece = 'x'.repeat(16 * 1024);
      for (let sent = 0; sent < size && !res.destroyed; sent += piece.length) {
        if (!res.write(piece.slice(0, Math.min(piece.length, size - sent)))) {
          await new Promise((resolve) => res.once('drain', resolve).once('close', resolve));
        }
      }
      res.end();
      return;
    }
    case '/echo': {
      let text = '';
      for (let i = 0; i < req.rawHeaders.length; i += 2) text += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\n`;
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end(text);
      return;
    }
    case '/connection':
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end(String(req.socket.remotePort));
      return;
    default:
      res.writeHead(404);
      res.end();
  }
}

function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

// One service on 127.0.0.1, and on ::1 at the same port when it can be had.
async function serve(make) {
  const v4 = make();
  const port = await listen(v4, '127.0.0.1', 0);
  await listen(make(), '::1', port).catch(() => {});
  return port;
}

async function freePort() {
  const probe = createTcp();
  const port = await listen(probe, '127.0.0.1', 0);
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

const tls = (leaf) => () => createHttps({ cert: readFileSync(leaf.cert), key: readFileSync(leaf.key) }, answer);

const ports = {
  http: await serve(() => createHttp(answer)),
  https: await serve(tls(good)),
  wrongCa: await serve(tls(strange)),
  wrongName: await serve(tls(misnamed)),
  mute: await serve(() => createTcp(() => {})),
  refused: await freePort(),
};
process.stdout.write(`${JSON.stringify(ports)}\n`);
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
