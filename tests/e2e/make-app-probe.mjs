// Makes the end-to-end copy of the real web build: dist-web with the probe
// script added to its two pages, so the tests can drive the real app.
import { cpSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const out = join(root, "build", "e2e-app-web");
rmSync(out, { recursive: true, force: true });
cpSync(join(root, "dist-web"), out, { recursive: true });
cpSync(join(root, "tests", "e2e", "probe", "probe.js"), join(out, "probe.js"));
for (const page of ["index.html", "desktop-widget.html"]) {
  const file = join(out, page);
  writeFileSync(file, readFileSync(file, "utf8").replace("</head>", '  <script src="/probe.js"></script>\n  </head>'));
}
