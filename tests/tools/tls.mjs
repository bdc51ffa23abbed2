// A TLS server certificate for localhost and 127.0.0.1, made with openssl:
// self-signed, or issued by the CA whose files are given.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const names = "subjectAltName=DNS:localhost,IP:127.0.0.1";

export function makeServerCert(dir, ca) {
  const cert = join(dir, "tls-cert.pem");
  const key = join(dir, "tls-key.pem");
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "pipe" });
  if (!ca) {
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
      "-addext", names, "-keyout", key, "-out", cert);
    return { cert, key };
  }
  const request = join(dir, "tls.csr");
  const extensions = join(dir, "tls.ext");
  writeFileSync(extensions, `${names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key, "-out", request);
  openssl("x509", "-req", "-in", request, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial", String(Date.now()),
    "-days", "1", "-extfile", extensions, "-out", cert);
  return { cert, key };
}

// A private CA: a root, `intermediates` intermediate certificates each issued
// by the one before, and a server certificate for `names` issued by the last.
// `fullchain` is what a server sends (its certificate, then the
// intermediates); a client trusts `root` alone.
export function makeCaChain(dir, { intermediates, names }) {
  mkdirSync(dir, { recursive: true });
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "pipe" });
  const file = (name) => join(dir, name);
  const caExtensions = file("ca.ext");
  writeFileSync(caExtensions, "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
  const newKey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  openssl("req", "-x509", ...newKey, "-days", "1", "-subj", "/CN=Nomlark Test Root", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", file("root-key.pem"), "-out", file("root.pem"));
  let issuer = { cert: file("root.pem"), key: file("root-key.pem") };
  const issue = (name, subject, extensions) => {
    const cert = file(`${name}.pem`);
    const key = file(`${name}-key.pem`);
    openssl("req", "-new", ...newKey, "-subj", subject, "-keyout", key, "-out", file(`${name}.csr`));
    openssl("x509", "-req", "-in", file(`${name}.csr`), "-CA", issuer.cert, "-CAkey", issuer.key, "-set_serial",
      String(Date.now()), "-days", "1", "-extfile", extensions, "-out", cert);
    return { cert, key };
  };
  const issued = [];
  for (let i = 1; i <= intermediates; i += 1) {
    issuer = issue(`intermediate-${i}`, `/CN=Nomlark Test Intermediate ${i}`, caExtensions);
    issued.unshift(issuer.cert);
  }
  const serverExtensions = file("server.ext");
  writeFileSync(serverExtensions,
    `subjectAltName=${names.map((n) => `DNS:${n}`).join(",")}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  const server = issue("server", `/CN=${names[0]}`, serverExtensions);
  const fullchain = file("fullchain.pem");
  writeFileSync(fullchain, [server.cert, ...issued].map((f) => readFileSync(f, "utf8")).join(""));
  return { root: file("root.pem"), fullchain, key: server.key };
}
