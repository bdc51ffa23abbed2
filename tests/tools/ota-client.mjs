// A plain HTTPS client asking an OTA service on loopback what the hosts ask,
// and the checks of its answers.
import assert from "node:assert/strict";
import { verify } from "node:crypto";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";

// One GET (or `method`); the answer with its status, headers, body and every value of a
// header as sent (`all`), to catch a header that comes twice.
export function get(port, path, { headers = {}, ca, method = "GET" }) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, method, headers, ca, agent: false }, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () => {
        const raw = [];
        for (let i = 0; i < res.rawHeaders.length; i += 2) raw.push([res.rawHeaders[i].toLowerCase(), res.rawHeaders[i + 1]]);
        const all = (name) => raw.filter(([n]) => n === name).map(([, v]) => v);
        resolve({ status: res.statusCode, headers: res.headers, all, body: Buffer.concat(chunks) });
      });
    });
    req.on("error", reject);
    req.end();
  });
}

// What the host sends, in its order; `current` adds x-ota-current-id, `omit`
// leaves headers out.
export function hostHeaders({ current, omit = [], ...overrides } = {}) {
  const headers = {
    "x-ota-app-slug": "nomlark",
    "x-ota-platform": "desktop",
    "x-ota-runtime-version": "1.0.2",
    "x-ota-channel": "production",
    "x-ota-installation-id": "0123456789abcdef0123456789abcdef",
    ...overrides,
  };
  if (current !== undefined) headers["x-ota-current-id"] = current;
  for (const name of omit) delete headers[name];
  return headers;
}

// An "update" answer: the release folder's manifest byte for byte, with its
// signature, which verifies with `publicKey`; kept by no cache.
export function assertUpdate(answer, release, publicKey) {
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.all("x-ota-status"), ["update"]);
  const manifest = readFileSync(join(release, "manifest.json"));
  assert.deepEqual(answer.body, manifest, "the body is the signed manifest, byte for byte");
  const signature = readFileSync(join(release, "manifest.sig"), "utf8").trim();
  assert.deepEqual(answer.all("x-ota-signature"), [`sig="${signature}"`]);
  assert.ok(verify("sha256", answer.body, publicKey, Buffer.from(signature, "base64")), "the signature verifies");
  assert.equal(answer.headers["cache-control"], "no-store");
}

// An answer of a status alone, kept by no cache.
export function assertStatusOnly(answer, status) {
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.all("x-ota-status"), [status]);
  assert.deepEqual(answer.all("x-ota-signature"), []);
  assert.equal(answer.body.length, 0);
  assert.equal(answer.headers["cache-control"], "no-store");
}
