#!/usr/bin/env node
// A slow link in user space, for benchmarks: a TCP proxy on loopback that
// delays every byte by a fixed one-way latency and paces each direction to a
// rate shared by all its connections, as one access link would.
//
//   node bench/link-proxy.mjs --target <port> [--delay-ms 20] [--mbit 50] [--port 0]
//
// Prints "listening on <port>" once it accepts connections and runs until it
// is sent SIGTERM or SIGINT. Both ends are 127.0.0.1.
import { createServer, connect } from 'node:net';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    target: { type: 'string' },
    'delay-ms': { type: 'string', default: '20' },
    mbit: { type: 'string', default: '50' },
    port: { type: 'string', default: '0' },
  },
});
if (!values.target) {
  console.error('link-proxy: --target is required');
  process.exit(2);
}
const delayMs = Number(values['delay-ms']);
const bytesPerMs = (Number(values.mbit) * 1e6) / 8 / 1000;
// Pieces small enough that pacing stays smooth at the link's rate.
const piece = 16 * 1024;
// A connection's bytes in flight on the link before its sender is paused: a
// few times the bandwidth-delay product, as a socket buffer would allow.
const inFlightCap = Math.max(256 * 1024, Math.ceil(bytesPerMs * delayMs * 2 * 4));

// One direction of the link: bytes leave one after another at the link's
// rate (the link is free again once the last byte has left), then arrive
// after the one-way delay.
function direction() {
  let freeAt = 0;
  return (bytes) => {
    const now = performance.now();
    freeAt = Math.max(now, freeAt) + bytes / bytesPerMs;
    return freeAt + delayMs;
  };
}
const upstream = direction();
const downstream = direction();

// Carries `from`'s bytes to `to` over one direction of the link, in order:
// one queue and one timer per connection and direction.
function carry(from, to, link) {
  const queue = [];  // [arrival time, piece or null for the end]
  let inFlight = 0;
  let ended = false;
  let timer = null;
  const drain = () => {
    timer = null;
    const now = performance.now();
    while (queue.length && queue[0][0] <= now + 0.5) {
      const [, part] = queue.shift();
      if (to.destroyed) continue;
      if (part === null) {
        to.end();
        continue;
      }
      inFlight -= part.length;
      to.write(part);
    }
    if (inFlight < inFlightCap && from.isPaused() && !ended) from.resume();
    if (queue.length) timer = setTimeout(drain, Math.max(0, queue[0][0] - now));
  };
  const send = (arrival, part) => {
    queue.push([arrival, part]);
    if (!timer) timer = setTimeout(drain, Math.max(0, queue[0][0] - performance.now()));
  };
  from.on('data', (chunk) => {
    for (let at = 0; at < chunk.length; at += piece) {
      const part = chunk.subarray(at, at + piece);
      inFlight += part.length;
      send(link(part.length), part);
    }
    if (inFlight >= inFlightCap) from.pause();
  });
  from.on('end', () => {
    ended = true;
    send(link(0), null);
  });
}

const server = createServer((client) => {
  const service = connect({ host: '127.0.0.1', port: Number(values.target) });
  client.setNoDelay(true);
  service.setNoDelay(true);
  carry(client, service, upstream);
  carry(service, client, downstream);
  const close = () => {
    client.destroy();
    service.destroy();
  };
  client.on('error', close);
  service.on('error', close);
  // The client hanging up ends the exchange; the service's end travels the
  // link like its bytes.
  client.on('close', () => service.destroy());
});
server.listen(Number(values.port), '127.0.0.1', () => {
  console.log(`listening on ${server.address().port}`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
