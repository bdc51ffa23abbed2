// Authenticode signing of the Windows release with the operator's
// code-signing certificate, through Debian's osslsigncode.
//
// The certificate (PEM, the signer's certificate with the chain that issued
// it) and its private key are the operator's; nothing of them is built in.
// The key is a PEM file (maybe encrypted), or a key on a token or HSM named
// by a PKCS#11 URI ("pkcs11:token=…;object=…") and reached through the
// token's PKCS#11 module: publicly trusted code-signing keys live on
// hardware. Both are checked before anything is built or written, so that a
// key of another certificate, a wrong password or a certificate outside its
// validity stops the release with a clear error. The password (for a token,
// its user PIN) reaches osslsigncode in a file of a private folder, never on
// a command line or in a log.
//
// With a time-stamping service (RFC 3161) each signature carries the time it
// was made, and stays valid after the certificate expires.
//
// Run as a program, it signs one file in place with the signer that
// writeSignerFile left in a private folder: NSIS runs it on the uninstaller
// before embedding it (!uninstfinalize).
//   node code-signing.mjs <signer file> <program.exe>
import { spawnSync } from 'node:child_process';
import { X509Certificate, createPrivateKey } from 'node:crypto';
import { accessSync, constants, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const CODE_SIGNING_USAGE = '1.3.6.1.5.5.7.3.3';
// The program name the signature carries, shown by Windows' prompts.
const PROGRAM_NAME = 'Nomlark';
// How long before its end a certificate's coming expiry is announced.
const EXPIRY_WARNING_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;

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

const subjectOf = (certificate) => certificate.subject.replaceAll('\n', ', ');

// Windows rejects a signature made outside the validity of any certificate
// of the chain, so such a release is refused; one that ends soon is named,
// as every signature without a timestamp dies with it.
function checkValidity(chain, path, now, warn) {
  for (const certificate of chain) {
    const from = Date.parse(certificate.validFrom);
    const to = Date.parse(certificate.validTo);
    const name = subjectOf(certificate);
    if (now < from) throw new Error(`the certificate ${name} in ${path} is not valid before ${certificate.validFrom}`);
    if (now > to) throw new Error(`the certificate ${name} in ${path} expired on ${certificate.validTo}`);
    const days = Math.floor((to - now) / DAY_MS);
    if (days < EXPIRY_WARNING_DAYS) {
      warn(`the certificate ${name} in ${path} expires in ${days} days (${certificate.validTo}): renew it`);
    }
  }
}

function checkTimestampUrl(url) {
  if (!/^https?:\/\/[^/?#\s]+(\/[^\s]*)?$/.test(url)) {
    throw new Error(`--timestamp-url must be an http or https URL (got ${JSON.stringify(url)})`);
  }
  return url;
}

// The signer from the options and the environment, checked; null when no
// certificate is given, and the release goes out unsigned.
//   options: { cert, key, passwordFile, pkcs11Module, timestampUrl } (each maybe undefined)
//   env: NOMLARK_SIGN_PASSWORD holds the password (or the token's PIN) itself.
//   warn: reports what does not stop the release.
export function loadSigner({ cert, key, passwordFile, pkcs11Module, timestampUrl }, env, warn, now = Date.now()) {
  if (!cert && !key) {
    if (pkcs11Module || timestampUrl) throw new Error('--sign-pkcs11-module and --timestamp-url need --sign-cert and --sign-key');
    return null;
  }
  if (!cert || !key) throw new Error('--sign-cert and --sign-key go together');
  if (passwordFile && env.NOMLARK_SIGN_PASSWORD) {
    throw new Error('give the signing key\'s password once: NOMLARK_SIGN_PASSWORD or --sign-password-file');
  }
  const password = passwordFile ? readPassword(passwordFile) : env.NOMLARK_SIGN_PASSWORD || undefined;
  const chain = certificates(cert);
  const onToken = key.startsWith('pkcs11:');
  let signer;
  let secret = password;
  if (onToken) {
    if (!pkcs11Module) throw new Error(`the key ${key} is on a token: name its PKCS#11 module with --sign-pkcs11-module`);
    if (password === undefined) {
      throw new Error(`the key ${key} is on a token: give its PIN in NOMLARK_SIGN_PASSWORD or with --sign-password-file`);
    }
    try {
      accessSync(pkcs11Module, constants.R_OK);
    } catch (error) {
      throw new Error(`--sign-pkcs11-module: cannot read ${pkcs11Module}: ${error.code ?? error.message}`);
    }
    // The token does not hand its key out to compare: the signer is the
    // first certificate, as a chain file lists it, and osslsigncode refuses
    // a key that does not match it.
    [signer] = chain;
  } else {
    if (pkcs11Module) throw new Error('--sign-pkcs11-module needs a key on a token (--sign-key pkcs11:…)');
    const loaded = privateKey(key, password);
    signer = chain.find((certificate) => certificate.checkPrivateKey(loaded.key));
    if (!signer) throw new Error(`the signing key ${key} does not belong to the certificate in ${cert}`);
    if (!loaded.encrypted) secret = undefined;
  }
  // Windows takes a signature by a certificate with usages but not this one
  // as no signature at all.
  if (signer.keyUsage && !signer.keyUsage.includes(CODE_SIGNING_USAGE)) {
    throw new Error(`the certificate in ${cert} is not for code signing (no extended key usage codeSigning)`);
  }
  checkValidity(chain, cert, now, warn);
  if (timestampUrl) checkTimestampUrl(timestampUrl);
  else {
    warn(
      'no time-stamping service given (--timestamp-url): the signatures turn invalid ' +
        `when the certificate expires (${signer.validTo})`,
    );
  }
  return {
    cert,
    key,
    pkcs11Module: onToken ? pkcs11Module : undefined,
    timestampUrl: timestampUrl || undefined,
    password: secret,
    subject: subjectOf(signer),
  };
}

// osslsigncode's arguments for one file; the password only ever as a file.
function signArguments(signer, path, signed, passwordFile) {
  const args = ['sign'];
  if (signer.pkcs11Module) args.push('-pkcs11module', signer.pkcs11Module);
  args.push('-certs', signer.cert, '-key', signer.key, '-n', PROGRAM_NAME, '-h', 'sha256');
  // osslsigncode takes a password (and a token's PIN) only on its command
  // line or from a file.
  if (passwordFile) args.push('-readpass', passwordFile);
  if (signer.timestampUrl) args.push('-ts', signer.timestampUrl);
  args.push('-in', path, '-out', signed);
  return args;
}

function runSigner(signer, path, passwordFile) {
  const signed = `${path}.signed`;
  rmSync(signed, { force: true });
  try {
    const run = spawnSync('osslsigncode', signArguments(signer, path, signed, passwordFile), {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    if (run.error) throw new Error(`osslsigncode cannot run: ${run.error.message}`);
    if (run.status !== 0) throw new Error(`signing ${path} failed: ${`${run.stderr}${run.stdout}`.trim()}`);
    renameSync(signed, path);
  } finally {
    rmSync(signed, { force: true });
  }
}

// Signs the program at `path` in place. `privateDir` is a folder only this
// user can read (a fresh mkdtemp folder).
export function signFile(signer, path, privateDir) {
  const passwordFile = join(privateDir, 'signing-password');
  if (signer.password !== undefined) writeFileSync(passwordFile, signer.password, { mode: 0o600 });
  try {
    runSigner(signer, path, signer.password !== undefined ? passwordFile : undefined);
  } finally {
    rmSync(passwordFile, { force: true });
  }
}

// Leaves the signer in `privateDir` for a signing run by another process
// (NSIS signing the uninstaller), the password in a file of its own. Answers
// the command that signs a file given after it, and what removes both files.
export function writeSignerFile(signer, privateDir) {
  const { password, ...rest } = signer;
  const description = { ...rest };
  if (password !== undefined) {
    description.passwordFile = join(privateDir, 'uninstaller-signing-password');
    writeFileSync(description.passwordFile, password, { mode: 0o600 });
  }
  const file = join(privateDir, 'signer.json');
  writeFileSync(file, JSON.stringify(description), { mode: 0o600 });
  return {
    command: [process.execPath, fileURLToPath(import.meta.url), file],
    remove() {
      rmSync(file, { force: true });
      if (description.passwordFile) rmSync(description.passwordFile, { force: true });
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [signerFile, path] = process.argv.slice(2);
  try {
    if (!signerFile || !path) throw new Error('usage: code-signing.mjs <signer file> <program.exe>');
    const { passwordFile, ...signer } = JSON.parse(readFileSync(signerFile, 'utf8'));
    runSigner(signer, path, passwordFile);
  } catch (error) {
    console.error(`code-signing: ${error.message}`);
    process.exit(1);
  }
}
