// The ProductVersion string of a Windows program's version resource, read
// from the file's own bytes: what the program (and Apps & features) reports
// as its version. The host's build writes it from product_config.h
// (host/src/host/app.rc.in), NSIS from the installer's VIAddVersionKey.
import { readFileSync } from 'node:fs';

const RT_VERSION = 16;

// A reader that names the file in every error: a truncated or foreign file
// must say so, not throw a RangeError.
function reader(bytes, path) {
  const bad = (what) => new Error(`${path}: ${what}`);
  const check = (at, size) => {
    if (at < 0 || at + size > bytes.length) throw bad('not a Windows program (truncated)');
  };
  return {
    bad,
    u16: (at) => (check(at, 2), bytes.readUInt16LE(at)),
    u32: (at) => (check(at, 4), bytes.readUInt32LE(at)),
  };
}

// File offset of each resource byte: the resource directory's RVAs mapped
// through the section table.
function resourceSection(bytes, r) {
  if (bytes.length < 64 || bytes.toString('latin1', 0, 2) !== 'MZ') throw r.bad('not a Windows program');
  const pe = r.u32(0x3c);
  if (r.u32(pe) !== 0x4550) throw r.bad('not a Windows program (no PE header)');
  const sections = r.u16(pe + 6);
  const optionalSize = r.u16(pe + 20);
  const optional = pe + 24;
  const magic = r.u16(optional);
  const directories = optional + (magic === 0x20b ? 112 : 96);
  const resourceRva = r.u32(directories + 2 * 8);
  if (resourceRva === 0) throw r.bad('no version information');
  const table = optional + optionalSize;
  const offsets = [];
  for (let i = 0; i < sections; i += 1) {
    const at = table + i * 40;
    offsets.push({ rva: r.u32(at + 12), size: Math.max(r.u32(at + 8), r.u32(at + 16)), raw: r.u32(at + 20) });
  }
  const fileOffset = (rva) => {
    const section = offsets.find((s) => rva >= s.rva && rva < s.rva + s.size);
    if (!section) throw r.bad('a resource lies outside every section');
    return section.raw + rva - section.rva;
  };
  return { base: fileOffset(resourceRva), fileOffset };
}

// The first entry of a resource directory level (with `id`, the entry of that id).
function entry(r, base, directory, id) {
  const named = r.u16(directory + 12);
  const ids = r.u16(directory + 14);
  for (let i = 0; i < named + ids; i += 1) {
    const at = directory + 16 + i * 8;
    if (id === undefined || (i >= named && r.u32(at) === id)) return r.u32(at + 4);
  }
  return null;
}

// VS_VERSIONINFO: blocks of a length, a value length, a type (1: text), a
// UTF-16 key, the value and the children, each 32-bit aligned.
function versionBlock(r, bytes, at, end) {
  const align = (n) => at0 + ((n - at0 + 3) & ~3);
  const at0 = at;
  const length = r.u16(at);
  const valueLength = r.u16(at + 2);
  const isText = r.u16(at + 4) === 1;
  if (length < 6 || at + length > end) throw r.bad('malformed version information');
  let p = at + 6;
  let key = '';
  for (let c; (c = r.u16(p)) !== 0; p += 2) key += String.fromCharCode(c);
  p = align(p + 2);
  const valueBytes = isText ? valueLength * 2 : valueLength;
  const value = isText ? bytes.toString('utf16le', p, p + valueBytes).replace(/\0.*$/s, '') : null;
  const children = [];
  for (p = align(p + valueBytes); p + 6 <= at + length; ) {
    const child = versionBlock(r, bytes, p, at + length);
    children.push(child);
    p = align(p + child.length);
  }
  return { key, value, children, length };
}

export function productVersion(path) {
  let bytes;
  try {
    bytes = readFileSync(path);
  } catch (error) {
    throw new Error(`cannot read ${path}: ${error.code ?? error.message}`);
  }
  const r = reader(bytes, path);
  const { base, fileOffset } = resourceSection(bytes, r);
  // Type, then name, then language: each level's entry points at the next
  // directory (high bit set) until the data entry.
  let next = entry(r, base, base, RT_VERSION);
  for (let level = 0; next !== null && next & 0x80000000 && level < 2; level += 1) {
    next = entry(r, base, base + (next & 0x7fffffff));
  }
  if (next === null || next & 0x80000000) throw r.bad('no version information');
  const data = fileOffset(r.u32(base + next));
  const size = r.u32(base + next + 4);
  const root = versionBlock(r, bytes, data, data + size);
  const strings = root.children.find((c) => c.key === 'StringFileInfo')?.children[0]?.children ?? [];
  const version = strings.find((s) => s.key === 'ProductVersion')?.value;
  if (!version) throw r.bad('no ProductVersion in its version information');
  return version;
}
