// A TLS server certificate for localhost and 127.0.0.1, made with openssl:
// self-signed, or issued by the CA whose files are given.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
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
