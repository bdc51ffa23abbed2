#!/usr/bin/env node
// A local RFC 3161 time-stamping service for the signing tests: HTTP on
// loopback, each time-stamp query answered by `openssl ts -reply` with a TSA
// certificate made here at start (its own root; tsa-cert.pem in --dir).
//
//   node tests/tools/timestamp-service.mjs --dir <folder>
//
// The first line of standard output is JSON once it accepts: {"port": <port>}.
// Each answered query adds a line to "queries.log" in the folder. Runs until
// it is sent SIGTERM or SIGINT, or for 10 minutes at most.
//
// startTimestampService(dir) runs it as a child of the test (whose own event
// loop is blocked while a spawnSync'd tool waits for a time stamp).
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

function makeAuthority(dir) {
  const key = join(dir, 'tsa-key.pem');
  const cert = join(dir, 'tsa-cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Nomlark Test Time Stamps',
    '-addext', 'extendedKeyUsage=critical,timeStamping', '-keyout', key, '-out', cert,
  ], { stdio: 'pipe' });
  writeFileSync(join(dir, 'tsa-serial'), '01\n');
  const config = join(dir, 'tsa.cnf');
  writeFileSync(config, [
    '[ tsa ]',
    'default_tsa = tsa_config',
    '[ tsa_config ]',
    `serial = ${join(dir, 'tsa-serial')}`,
    'crypto_device = builtin',
    `signer_cert = ${cert}`,
    `certs = ${cert}`,
    `signer_key = ${key}`,
    'signer_digest = sha256',
    'default_policy = 1.3.6.1.4.1.4146.2.3',
    'digests = sha256, sha384, sha512',
    'accuracy = secs:1',
    'ordering = yes',
    'tsa_name = no',
    'ess_cert_id_chain = no',
    'ess_cert_id_alg = sha256',
    '',
  ].join('\n'));
  return config;
}

function serve(dir) {
  const config = makeAuthority(dir);
  let count = 0;
  const server = createServer((req, res) => {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => {
      count += 1;
      const query = join(dir, `query-${count}.tsq`);
      const reply = join(dir, `reply-${count}.tsr`);
      writeFileSync(query, Buffer.concat(parts));
      try {
        execFileSync('openssl', ['ts', '-reply', '-config', config, '-queryfile', query, '-out', reply], { stdio: 'pipe' });
      } catch (error) {
        res.writeHead(500).end(String(error.stderr));
        return;
      }
      appendFileSync(join(dir, 'queries.log'), `${req.url}\n`);
      res.writeHead(200, { 'content-type': 'application/timestamp-reply' }).end(readFileSync(reply));
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop).on('SIGINT', stop);
  setTimeout(() => process.exit(0), 10 * 60 * 1000).unref();
}

export async function startTimestampService(dir) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--dir', dir], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = await Promise.race([
    createInterface({ input: child.stdout })[Symbol.asyncIterator]().next().then(({ value }) => [value]),
    new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`timestamp service exited: ${code}`)))),
  ]);
  const { port } = JSON.parse(line);
  return {
    url: `http://127.0.0.1:${port}/`,
    cert: join(dir, 'tsa-cert.pem'),
    queries: () => (existsSync(join(dir, 'queries.log')) ? readFileSync(join(dir, 'queries.log'), 'utf8').split('\n').length - 1 : 0),
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) resolve();
      else child.once('exit', resolve).kill('SIGTERM');
    }),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { dir: { type: 'string' } } });
  if (!values.dir) {
    console.error('timestamp-service: --dir is required');
    process.exit(2);
  }
  serve(values.dir);
}
