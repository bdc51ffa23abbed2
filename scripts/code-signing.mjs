// Authenticode signing of the Windows release with the operator's
// code-signing certificate, through Debian's osslsigncode.
//
// The certificate (PEM, the signer's certificate with the chain that issued
// it) and its private key (PEM, maybe encrypted) are the operator's; nothing
// of them is built in. Both are checked before anything is built or written,
// so that a key of another certificate or a wrong password stops the release
// with a clear error. The password reaches osslsigncode in a file of a
// private folder that lives as long as one signing, never on a command line
// or in a log.
import { spawnSync } from 'node:child_process';
import { X509Certificate, createPrivateKey } from 'node:crypto';
import { readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const CODE_SIGNING_USAGE = '1.3.6.1.5.5.7.3.3';
// The program name the signature carries, shown by Windows' prompts.
const PROGRAM_NAME = 'Nomlark';

function readText(what, path) {
  try {
    return readFileSync(path, 'utf8');
  } catch (error) {
    throw new Error(`${what}: cannot read ${path}: ${error.code ?? error.message}`);
  }
}

function certificates(path) {
  const blocks = readText('--sign-cert', path).match(/-----BEGIN CERTIFICATE-----[\s\S]+?-----END CERTIFICATE-----/g) ?? [];
  if (blocks.length === 0) throw new Error(`--sign-cert: no PEM certificate in ${path}`);
  return blocks.map((block) => {
    try {
      return new X509Certificate(block);
    } catch (error) {
      throw new Error(`--sign-cert: a certificate in ${path} cannot be read: ${error.message}`);
    }
  });
}

function privateKey(path, password) {
  const pem = readText('--sign-key', path);
  const encrypted = /-----BEGIN ENCRYPTED PRIVATE KEY-----|Proc-Type: *4,ENCRYPTED/.test(pem);
  if (encrypted && password === undefined) {
    throw new Error(
      `the signing key ${path} is encrypted: give its password in NOMLARK_SIGN_PASSWORD or with --sign-password-file`,
    );
  }
  try {
    return { key: createPrivateKey({ key: pem, format: 'pem', passphrase: encrypted ? password : undefined }), encrypted };
  } catch {
    throw new Error(encrypted ? `wrong password for the signing key ${path}` : `--sign-key: no PEM private key in ${path}`);
  }
}

// A password file holds the password on its first line.
function readPassword(path) {
  return readText('--sign-password-file', path).replace(/\r?\n$/, '');
}

// The signer from the options and the environment, checked; null when no
// certificate is given, and the release goes out unsigned.
//   options: { cert, key, passwordFile } (paths, each maybe undefined)
//   env: NOMLARK_SIGN_PASSWORD holds the password itself.
export function loadSigner({ cert, key, passwordFile }, env) {
  if (!cert && !key) return null;
  if (!cert || !key) throw new Error('--sign-cert and --sign-key go together');
  if (passwordFile && env.NOMLARK_SIGN_PASSWORD) {
    throw new Error('give the signing key\'s password once: NOMLARK_SIGN_PASSWORD or --sign-password-file');
  }
  const password = passwordFile ? readPassword(passwordFile) : env.NOMLARK_SIGN_PASSWORD || undefined;
  const loaded = privateKey(key, password);
  const chain = certificates(cert);
  const signer = chain.find((certificate) => certificate.checkPrivateKey(loaded.key));
  if (!signer) throw new Error(`the signing key ${key} does not belong to the certificate in ${cert}`);
  // Windows takes a signature by a certificate with usages but not this one
  // as no signature at all.
  if (signer.keyUsage && !signer.keyUsage.includes(CODE_SIGNING_USAGE)) {
    throw new Error(`the certificate in ${cert} is not for code signing (no extended key usage codeSigning)`);
  }
  return { cert, key, password: loaded.encrypted ? password : undefined, subject: signer.subject.replaceAll('\n', ', ') };
}

// Signs the program at `path` in place. `privateDir` is a folder only this
// user can read (a fresh mkdtemp folder).
export function signFile(signer, path, privateDir) {
  const signed = `${path}.signed`;
  const passwordFile = join(privateDir, 'signing-password');
  rmSync(signed, { force: true });
  const args = ['sign', '-certs', signer.cert, '-key', signer.key, '-n', PROGRAM_NAME, '-h', 'sha256'];
  // osslsigncode takes a password only on its command line or from a file.
  if (signer.password !== undefined) {
    writeFileSync(passwordFile, signer.password, { mode: 0o600 });
    args.push('-readpass', passwordFile);
  }
  args.push('-in', path, '-out', signed);
  try {
    const run = spawnSync('osslsigncode', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    if (run.error) throw new Error(`osslsigncode cannot run: ${run.error.message}`);
    if (run.status !== 0) throw new Error(`signing ${path} failed: ${`${run.stderr}${run.stdout}`.trim()}`);
    renameSync(signed, path);
  } finally {
    rmSync(passwordFile, { force: true });
    rmSync(signed, { force: true });
  }
}
