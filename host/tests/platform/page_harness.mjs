// Runs host bridge scripts in a stand-in page, as a web view would: the
// steps file gives the frame ("top" or "child"), whether the page has the
// chrome.webview channel, and scripts to run in order, the page's pending
// promises settling between them. Prints what the page posted and what the
// scripts logged, as JSON.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const setup = JSON.parse(readFileSync(process.argv[2], "utf8"));
const page = vm.createContext({ console });
vm.runInContext(
  `globalThis.window = globalThis;
   globalThis.log = [];
   globalThis.posted = [];
   globalThis.clickListeners = [];
   globalThis.addEventListener = (type, listener) => { if (type === "click") clickListeners.push(listener); };
   globalThis.Element = class Element {
     constructor(link) { this.link = link; }
     closest(selector) { return selector === "a[href]" ? this.link : null; }
   };`,
  page,
);
page.top = setup.frame === "top" ? page : {};
// WebView2 serialises posted values as JSON; a value JSON cannot write throws.
if (setup.channel) page.chrome = { webview: { postMessage: (value) => page.posted.push(JSON.stringify(value)) } };
if (setup.random !== undefined) vm.runInContext(`Math.random = () => ${Number(setup.random)};`, page);

for (const script of setup.steps) {
  vm.runInContext(script, page);
  await new Promise((resolve) => setImmediate(resolve));
}
process.stdout.write(JSON.stringify({ posted: page.posted, log: page.log, host: typeof page.__NOMLARK_HOST__ }));
