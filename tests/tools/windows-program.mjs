// A small Windows program built with mingw-w64 that stands in for
// nomlark.exe (or a finished installer) in the release tests: it does
// nothing, and carries version information as the host's build writes it
// (host/src/host/app.rc.in), with `version` as its ProductVersion (none
// when `version` is null).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export function makeWindowsProgram(out, version, work) {
  mkdirSync(work, { recursive: true });
  const numbers = String(version).split(/[.+-]/).filter((part) => /^\d+$/.test(part)).slice(0, 4).join(",");
  const source = join(work, "program.c");
  const resource = join(work, "version.rc");
  const object = join(work, "version.o");
  writeFileSync(source, "int main(void) { return 0; }\n");
  writeFileSync(resource, [
    "#include <winver.h>",
    "VS_VERSION_INFO VERSIONINFO",
    `FILEVERSION ${numbers}`,
    `PRODUCTVERSION ${numbers}`,
    "BEGIN",
    '  BLOCK "StringFileInfo"',
    "  BEGIN",
    '    BLOCK "040904B0"',
    "    BEGIN",
    '      VALUE "ProductName", "Nomlark"',
    `      VALUE "FileVersion", "${version}"`,
    `      VALUE "ProductVersion", "${version}"`,
    "    END",
    "  END",
    '  BLOCK "VarFileInfo"',
    "  BEGIN",
    '    VALUE "Translation", 0x0409, 1200',
    "  END",
    "END",
    "",
  ].join("\n"));
  if (version === null) {
    execFileSync("x86_64-w64-mingw32-gcc", ["-Os", "-s", "-o", out, source], { stdio: "pipe" });
    return out;
  }
  execFileSync("x86_64-w64-mingw32-windres", [resource, "-O", "coff", "-o", object], { stdio: "pipe" });
  execFileSync("x86_64-w64-mingw32-gcc", ["-Os", "-s", "-o", out, source, object], { stdio: "pipe" });
  return out;
}
