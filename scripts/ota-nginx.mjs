// The nginx configuration that serves a release folder as the OTA service:
// one `server` block, included from the `http` block of a stock nginx.
//
// The manifest answer depends only on the request headers, so it is a chain
// of `if … return` rules evaluated in order; the first that matches answers.
// Every value written into the file is checked first, so nothing a release
// names can change what nginx reads.

// What the host sends as "x-ota-app-slug" and "x-ota-platform".
export const APP_SLUG = 'nomlark';
export const PLATFORM = 'desktop';
// The host always asks for this channel.
export const DEFAULT_CHANNEL = 'production';
export const DEFAULT_LISTEN = '443';
export const DEFAULT_TLS_CERT = '/etc/ssl/nomlark/ota-fullchain.pem';
export const DEFAULT_TLS_KEY = '/etc/ssl/nomlark/ota-key.pem';
// The path of the host's default native-update feed, without "latest.json".
export const NATIVE_PATH = '/nomlark/desktop/';
// Where the apt repository of the Linux package is served.
export const APT_PATH = '/nomlark/apt/';

// The error answers nginx may give once a request is read, from a refused
// method to an unreadable file. Those given while a request is still being
// read (400, 408, 414) answer one malformed request, and an error page
// there would turn them into 500s.
const ERROR_STATUSES = [401, 403, 404, 405, 406, 410, 411, 413, 416, 429, 500, 501, 502, 503, 504, 507];

// Ids, versions and channels travel in headers and are compared by nginx as
// strings; this alphabet needs no quoting and can hold no nginx variable.
export function configValue(name, value) {
  if (!/^[A-Za-z0-9._+~-]+$/.test(value)) {
    throw new Error(`${name} may hold only letters, digits and . _ + ~ - (got ${JSON.stringify(value)})`);
  }
  return value;
}

// A file path goes between double quotes; nginx would expand "$" and cannot
// escape it, and a quote, backslash or control character would end the string.
// `variable` ("$1") is the only part nginx may expand.
export function configPath(name, path, variable = '') {
  if (/["\\$\x00-\x1f\x7f]/.test(path)) throw new Error(`${name} may not contain " \\ $ or control characters: ${path}`);
  return `"${path}${variable}"`;
}

export function listenValue(listen) {
  if (!/^(\d{1,5}|[A-Za-z0-9.-]+:\d{1,5}|\[[0-9A-Fa-f:.]+\]:\d{1,5})$/.test(listen)) {
    throw new Error(`--listen must be a port or address:port (got ${JSON.stringify(listen)})`);
  }
  return listen;
}

function answer(status, indent = '        ') {
  return [
    `${indent}add_header x-ota-status "${status}" always;`,
    `${indent}add_header Cache-Control "no-store" always;`,
    `${indent}return 200;`,
  ];
}

function rule(condition, status) {
  return [`        if (${condition}) {`, ...answer(status, '            '), '        }'];
}

const header = (name) => `$http_${name.replaceAll('-', '_')}`;

// release: { root, channel, listen, tlsCert, tlsKey, serverName?, rollback: [ids],
//            update?: { id, runtimeVersion, signature } }
export function nginxConfig(release) {
  const { channel, listen, tlsCert, tlsKey, serverName, rollback, update } = release;
  const root = release.root.replace(/\/+$/, '');
  const what = [
    update && `release ${update.id} (runtime ${update.runtimeVersion})`,
    rollback.length > 0 && `rollback of ${rollback.join(', ')}`,
  ].filter(Boolean).join(' and ') || 'nothing offered';

  const manifest = [
    ...rule(`${header('x-ota-app-slug')} != "${APP_SLUG}"`, 'no-update'),
    ...rule(`${header('x-ota-platform')} != "${PLATFORM}"`, 'no-update'),
    ...rule(`${header('x-ota-channel')} != "${configValue('--channel', channel)}"`, 'no-update'),
    ...rollback.flatMap((id) => rule(`${header('x-ota-current-id')} = "${configValue('--rollback', id)}"`, 'rollback')),
  ];
  if (update) {
    manifest.push(
      ...rule(`${header('x-ota-runtime-version')} != "${configValue('runtime version', update.runtimeVersion)}"`, 'no-update'),
      ...rule(`${header('x-ota-current-id')} = "${configValue('id', update.id)}"`, 'no-update'),
      '',
      '        add_header x-ota-status "update" always;',
      `        add_header x-ota-signature 'sig="${signatureValue(update.signature)}"' always;`,
      '        add_header Cache-Control "no-store" always;',
      `        alias ${configPath('--out', `${root}/manifest.json`)};`,
    );
  } else {
    manifest.push(...answer('no-update'));
  }

  return [
    `# Nomlark OTA service: ${what}.`,
    '# Written by ota-publish; include it from the http block of nginx.conf and reload nginx.',
    'server {',
    `    listen ${listenValue(listen)} ssl;`,
    ...(serverName ? [`    server_name ${serverNames(serverName)};`] : []),
    `    ssl_certificate ${configPath('--tls-cert', tlsCert)};`,
    `    ssl_certificate_key ${configPath('--tls-key', tlsKey)};`,
    '    ssl_protocols TLSv1.2 TLSv1.3;',
    '    server_tokens off;',
    '',
    '    # Errors are never kept: a cache or CDN in front would otherwise keep a',
    '    # 404 or 5xx for its default lifetime and hand it to every host. The',
    '    # status stays; the body is the status alone.',
    `    error_page ${ERROR_STATUSES.join(' ')} @error;`,
    '    location @error {',
    '        types { }',
    '        default_type text/plain;',
    '        add_header Cache-Control "no-store" always;',
    '        return 200 "$status\\n";',
    '    }',
    '',
    '    location / {',
    '        return 404;',
    '    }',
    '',
    '    # The answer depends on the request headers: no cache may keep it. The',
    '    # body must reach the host byte for byte as signed: no ranges, no',
    '    # compression, no 304 to a conditional request.',
    '    location = /ota/godot-manifest {',
    '        types { }',
    '        default_type application/json;',
    '        gzip off;',
    '        etag off;',
    '        if_modified_since off;',
    '        max_ranges 0;',
    '',
    ...manifest,
    '    }',
    '',
    '    # Files are named by the hash of their content, so they never change.',
    '    location ~ "^/ota/files/([A-Za-z0-9_-]{43})$" {',
    '        types { }',
    '        default_type application/octet-stream;',
    `        alias ${configPath('--out', `${root}/files/`, '$1')};`,
    '        add_header Cache-Control "public, max-age=31536000, immutable";',
    '    }',
    '',
    '    # The native release: the feed (always revalidated) beside the installers',
    '    # and their minisign signatures, from native/ of the release folder.',
    `    location = ${NATIVE_PATH}latest.json {`,
    '        types { }',
    '        default_type application/json;',
    `        alias ${configPath('--out', `${root}/native/latest.json`)};`,
    '        add_header Cache-Control "no-cache";',
    '    }',
    `    location ~ "^${NATIVE_PATH}([A-Za-z0-9][A-Za-z0-9._+-]*)$" {`,
    '        types { }',
    '        default_type application/octet-stream;',
    `        alias ${configPath('--out', `${root}/native/`, '$1')};`,
    '    }',
    '',
    '    # The apt repository of the Linux package, from apt/ of the release',
    '    # folder: its indexes always revalidated, as each release changes them',
    '    # under the same names; the packages and the key named by what they hold.',
    `    location ^~ ${APT_PATH}dists/ {`,
    '        types { }',
    '        default_type application/octet-stream;',
    `        alias ${configPath('--out', `${root}/apt/dists/`)};`,
    '        add_header Cache-Control "no-cache";',
    '    }',
    `    location ^~ ${APT_PATH} {`,
    '        types { }',
    '        default_type application/octet-stream;',
    `        alias ${configPath('--out', `${root}/apt/`)};`,
    '    }',
    '}',
    '',
  ].join('\n');
}

function signatureValue(signature) {
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(signature)) throw new Error('the signature is not base64');
  return signature;
}

function serverNames(names) {
  for (const name of names.split(/\s+/)) {
    if (!/^[A-Za-z0-9*.-]+$/.test(name)) throw new Error(`--server-name: not a host name: ${JSON.stringify(name)}`);
  }
  return names.trim();
}
