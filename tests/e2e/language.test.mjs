// The language chosen in the real app's Settings reaches everything at once:
// the app's screens, its tray items, the host's own menu labels and a
// desktop widget.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startAppSession, waitFor } from "./harness.mjs";

let session;
let runner;
let host;
const click = (testid) => runner.act("main", { action: "click", testid });
const text = (selector, label = "main") => runner.act(label, { action: "text", selector });

before(async () => {
  session = await startAppSession();
  ({ runner, host } = session);
});
after(() => session?.stop());

// The last trace line of a kind written since `from`.
function lastLine(pattern, from) {
  return host.lines.slice(from).filter((line) => pattern.test(line)).at(-1) ?? "";
}

const LANGUAGES = [
  {
    code: "de",
    tab: "Heute",
    tray: ["Fokus pausieren", "Menüleisten-Einstellungen…", "Nomlark öffnen", "Nomlark beenden"],
    menu: ["In der Menüleiste ablegen", "Bei der Anmeldung starten", "Bearbeiten[Widerrufen", "Fenster[Im Dock ablegen"],
    widget: "Keine Gewohnheiten",
  },
  {
    code: "ja",
    tab: "今日",
    tray: ["集中を一時停止", "メニューバーの設定…", "Nomlarkを開く", "Nomlarkを終了"],
    menu: ["メニューバーにしまう", "サインイン時に起動", "編集[取り消す", "ウインドウ[しまう"],
    widget: "習慣はまだありません",
  },
  {
    code: "en",
    tab: "Today",
    tray: ["Pause Focus", "Menu Bar Settings…", "Open Nomlark", "Quit Nomlark"],
    menu: ["Close to Menu Bar", "Start at sign-in", "Edit[Undo", "Window[Minimize"],
    widget: "No habits yet",
  },
];

test("a language chosen in Settings changes the web UI, the tray items, the host's menus and the widgets together", async () => {
  await click("tab-focus");
  await click("focus-start");
  await host.waitForLine(/tray main-tray menu set: .*\| - \| /, "the focus items in the tray");
  await click("tab-you");
  await click("widget-toggle-today");
  await runner.hello("widget-today");

  for (const language of LANGUAGES) {
    const from = host.lines.length;
    await runner.act("main", { action: "select", testid: "menu-language", value: language.code });

    await waitFor(async () => (await text('[data-testid="tab-today"]')) === language.tab, {
      what: `the ${language.code} tab bar`,
    });
    const tray = await waitFor(() => {
      const line = lastLine(/tray main-tray menu set: /, from);
      return language.tray.every((label) => line.includes(label)) && line;
    }, { what: `the ${language.code} tray menu` });
    const menu = await waitFor(() => {
      const line = lastLine(/application menu set: /, from);
      return language.menu.every((label) => line.includes(label)) && line;
    }, { what: `the ${language.code} application menu` });
    assert.match(tray, new RegExp(`${language.tray[1]} \\| - \\| ${language.tray[2]} \\| - \\| ${language.tray[3]}$`));
    assert.ok(menu.includes("Nomlark["), menu);
    await waitFor(async () => ((await text("body", "widget-today")) ?? "").includes(language.widget), {
      timeout: 20000,
      what: `the ${language.code} widget`,
    });
  }
});
