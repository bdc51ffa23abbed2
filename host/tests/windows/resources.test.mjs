// The resources of the built Windows files, read on the build machine with
// icoutils' wrestool as any tool would read them: the app icon at every size
// Windows draws, each entry a bitmap (Wine loads no PNG-compressed entry),
// and the version information that Properties, Task Manager and Apps &
// features show, in nomlark.exe and in its installer. ctest runs it in the
// Windows build folder, which names the files in NOMLARK_EXE and
// NOMLARK_SETUP_EXE.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The product's identity from the one place that fixes it.
const productConfig = readFileSync(join(here, '../../src/host/product_config.h'), 'utf8');
const field = (name) => productConfig.match(new RegExp(`\\.${name} = "([^"]+)"`))[1];
const product = field('product_name');
const version = field('version');
const versionNumbers = version.split(/[.+]/).map(Number);
const company = 'Zentiq';

const RT_ICON = 3;
const RT_GROUP_ICON = 14;
const RT_VERSION = 16;
const sizes = [16, 20, 24, 32, 40, 48, 64, 256];

// [{type, name}] in the order the file's resource directory holds them.
function resources(file) {
  const list = execFileSync('wrestool', ['--list', file], { encoding: 'utf8' });
  return list
    .trim()
    .split('\n')
    .map((line) => ({ type: Number(line.match(/--type=(\d+)/)?.[1]), name: line.match(/--name=(\S+)/)?.[1] }));
}

function resource(file, type, name) {
  return execFileSync('wrestool', ['--extract', '--raw', `--type=${type}`, `--name=${name}`, file], {
    maxBuffer: 1 << 26,
  });
}

// The entries of an icon group: the size each one is drawn at, and its data.
function iconGroup(file, name) {
  const group = resource(file, RT_GROUP_ICON, name);
  const count = group.readUInt16LE(4);
  return Array.from({ length: count }, (_, i) => {
    const entry = 6 + i * 14;
    return {
      size: group[entry] || 256,
      bits: group.readUInt16LE(entry + 6),
      data: resource(file, RT_ICON, group.readUInt16LE(entry + 12)),
    };
  });
}

// VS_VERSIONINFO: a tree of blocks, each a length, a value length, a type
// (1: text), a UTF-16 key, then the value and the children, 32-bit aligned.
function versionBlock(data, at) {
  const align = (n) => (n + 3) & ~3;
  const length = data.readUInt16LE(at);
  const valueLength = data.readUInt16LE(at + 2);
  const isText = data.readUInt16LE(at + 4) === 1;
  let p = at + 6;
  let key = '';
  for (let c; (c = data.readUInt16LE(p)) !== 0; p += 2) key += String.fromCharCode(c);
  p = align(p + 2);
  const valueBytes = isText ? valueLength * 2 : valueLength;
  const raw = data.subarray(p, p + valueBytes);
  const value = isText ? raw.toString('utf16le').replace(/\0.*$/s, '') : raw;
  const children = [];
  for (p = align(p + valueBytes); p < at + length; ) {
    const child = versionBlock(data, p);
    children.push(child);
    p = align(p + child.length);
  }
  return { key, value, children, length };
}

function versionInfo(file) {
  const [{ name }] = resources(file).filter((r) => r.type === RT_VERSION);
  const root = versionBlock(resource(file, RT_VERSION, name), 0);
  const fixed = root.value;
  assert.equal(fixed.readUInt32LE(0), 0xfeef04bd, 'VS_FIXEDFILEINFO signature');
  const quad = (at) => [fixed.readUInt16LE(at + 2), fixed.readUInt16LE(at), fixed.readUInt16LE(at + 6), fixed.readUInt16LE(at + 4)];
  const stringTable = root.children.find((c) => c.key === 'StringFileInfo').children[0];
  return {
    fileVersion: quad(8),
    productVersion: quad(16),
    strings: Object.fromEntries(stringTable.children.map((c) => [c.key, c.value])),
  };
}

const files = [
  { label: 'nomlark.exe', path: process.env.NOMLARK_EXE, description: product },
  { label: 'the installer', path: process.env.NOMLARK_SETUP_EXE, description: `${product} Setup` },
];

for (const file of files) {
  test(`${file.label} carries the app icon at every size, each as a bitmap`, () => {
    assert.ok(file.path, 'the build names the file');
    // Explorer, the Start-menu entry and Apps & features ("<exe>,0") show the first group.
    const group = resources(file.path).find((r) => r.type === RT_GROUP_ICON);
    assert.ok(group, 'an icon group');
    const entries = iconGroup(file.path, group.name);
    assert.deepEqual(entries.map((e) => e.size).sort((a, b) => a - b), sizes);
    for (const { size, bits, data } of entries) {
      assert.equal(bits, 32, `${size} px: 32 bits per pixel`);
      assert.notEqual(data.subarray(1, 4).toString('latin1'), 'PNG', `${size} px: not PNG-compressed`);
      // A BITMAPINFOHEADER, the picture and its mask stacked.
      assert.equal(data.readUInt32LE(0), 40, `${size} px: a bitmap`);
      assert.deepEqual([data.readInt32LE(4), data.readInt32LE(8)], [size, 2 * size], `${size} px: its size`);
    }
  });

  test(`${file.label} carries the version information`, () => {
    const info = versionInfo(file.path);
    assert.deepEqual(info.fileVersion, versionNumbers);
    assert.deepEqual(info.productVersion, versionNumbers);
    assert.equal(info.strings.ProductName, product);
    assert.equal(info.strings.ProductVersion, version);
    assert.equal(info.strings.FileVersion, version);
    assert.equal(info.strings.CompanyName, company);
    assert.equal(info.strings.FileDescription, file.description);
  });
}

test('the icon group of nomlark.exe is the one its code loads', () => {
  const groups = resources(process.env.NOMLARK_EXE).filter((r) => r.type === RT_GROUP_ICON);
  const header = readFileSync(join(here, '../../src/platform/windows/app_resources.h'), 'utf8');
  assert.deepEqual(
    groups.map((g) => g.name),
    [header.match(/#define NOMLARK_APP_ICON (\d+)/)[1]],
  );
});
