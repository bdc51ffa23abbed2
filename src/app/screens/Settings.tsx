import { useEffect, useRef } from "react";
import type { MenuBarPrefs } from "../../features/desktop/menuBar";
import { THEME_IDS, THEMES, type ThemeId } from "../../features/desktop/themes";
import type { NativeUpdateState } from "../../features/desktop/updates";
import type { DesktopWidgetPrefs } from "../../features/desktop/widgets";
import { Toggle } from "../components/Toggle";
import { MENU_LANGUAGES, type Settings as SettingsRecord } from "../settings";

export const RELEASE_PAGE = "https://nomlark.app/download";

export function Settings({
  settings,
  section,
  inHost,
  desktopBuild,
  nativeUpdate,
  onChange,
  onUpdateNow,
}: {
  settings: SettingsRecord;
  section: string | null;
  inHost: boolean;
  desktopBuild: number | null;
  nativeUpdate: NativeUpdateState;
  onChange: (change: (settings: SettingsRecord) => SettingsRecord) => void;
  onUpdateNow: () => void;
}) {
  const menuBarSection = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (section === "menu-bar") menuBarSection.current?.scrollIntoView?.({ block: "start" });
  }, [section]);

  const setMenuBar = (change: Partial<MenuBarPrefs>) => onChange((s) => ({ ...s, menuBar: { ...s.menuBar, ...change } }));
  const setWidgets = (change: Partial<DesktopWidgetPrefs>) => onChange((s) => ({ ...s, widgets: { ...s.widgets, ...change } }));
  const desktopOnly = inHost ? undefined : "In the desktop app";

  return (
    <section className="screen" aria-labelledby="settings-title">
      <header className="screen-header">
        <p className="eyebrow">You</p>
        <h1 id="settings-title">Settings</h1>
      </header>

      <section
        ref={menuBarSection}
        id="menu-bar"
        className={`card settings-group${section === "menu-bar" ? " highlight" : ""}`}
        aria-labelledby="menu-bar-title"
      >
        <h2 id="menu-bar-title">Menu bar</h2>
        <p className="muted">What the tray icon shows beside Nomlark.</p>
        <Toggle label="Focus timer" hint="Counts down while you focus or rest" checked={settings.menuBar.focusTimer} testId="menu-bar-focus-timer" onChange={(focusTimer) => setMenuBar({ focusTimer })} />
        <Toggle label="Microphone" hint="Shows whether you are muted in a voice room" checked={settings.menuBar.mic} testId="menu-bar-mic" onChange={(mic) => setMenuBar({ mic })} />
        <Toggle label="People" hint="How many are in the voice room" checked={settings.menuBar.people} testId="menu-bar-people" onChange={(people) => setMenuBar({ people })} />
      </section>

      <section className="card settings-group" aria-labelledby="widgets-title">
        <h2 id="widgets-title">Desktop widgets</h2>
        <p className="muted">Small cards that sit on your desktop, under your windows.</p>
        <Toggle label="Today" hint={desktopOnly ?? "Your cat and today's progress"} checked={settings.widgets.cat} disabled={!inHost} testId="widget-toggle-cat" onChange={(cat) => setWidgets({ cat })} />
        <Toggle label="Up next" hint={desktopOnly ?? "The next habits to check off"} checked={settings.widgets.today} disabled={!inHost} testId="widget-toggle-today" onChange={(today) => setWidgets({ today })} />
      </section>

      <section className="card settings-group" aria-labelledby="look-title">
        <h2 id="look-title">Look and language</h2>
        <label className="field">
          <span>Colours</span>
          <select
            value={settings.themeId ?? "auto"}
            data-testid="theme"
            onChange={(event) => {
              const value = event.target.value;
              onChange((s) => ({ ...s, themeId: (THEME_IDS as string[]).includes(value) ? (value as ThemeId) : null }));
            }}
          >
            <option value="auto">Match the system</option>
            {THEME_IDS.map((id) => (
              <option key={id} value={id}>
                {THEMES[id].name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>Language of the window and tray menus</span>
          <select value={settings.language} data-testid="menu-language" onChange={(event) => onChange((s) => ({ ...s, language: event.target.value }))}>
            {MENU_LANGUAGES.map(([code, name]) => (
              <option key={code} value={code}>
                {name}
              </option>
            ))}
          </select>
        </label>
      </section>

      {inHost ? (
        <section className="card settings-group" aria-labelledby="updates-title">
          <h2 id="updates-title">Updates</h2>
          <p className="muted" data-testid="update-status">
            {nativeUpdate.kind === "ready"
              ? `Desktop build ${nativeUpdate.build} is ready to install.`
              : nativeUpdate.kind === "downloading"
                ? `Downloading an update${nativeUpdate.progress === null ? "…" : ` · ${Math.round(nativeUpdate.progress * 100)}%`}`
                : `Nomlark desktop build ${desktopBuild ?? "?"}. Updates arrive by themselves.`}
          </p>
          <button type="button" className="button secondary" data-testid="update-now" disabled={nativeUpdate.kind === "downloading"} onClick={onUpdateNow}>
            {nativeUpdate.kind === "ready" ? "Restart and update" : "Update now"}
          </button>
        </section>
      ) : null}
    </section>
  );
}
