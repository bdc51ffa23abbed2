import { useEffect, useRef } from "react";
import type { MenuBarPrefs } from "../../features/desktop/menuBar";
import { THEME_IDS, type ThemeId } from "../../features/desktop/themes";
import type { NativeUpdateState } from "../../features/desktop/updates";
import type { DesktopWidgetPrefs } from "../../features/desktop/widgets";
import { LANGUAGES, LanguageSchema } from "../../i18n";
import { Toggle } from "../components/Toggle";
import { useI18n } from "../i18n";
import type { Settings as SettingsRecord } from "../settings";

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
  const { t, percent } = useI18n();
  const menuBarSection = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (section === "menu-bar") menuBarSection.current?.scrollIntoView?.({ block: "start" });
  }, [section]);

  const setMenuBar = (change: Partial<MenuBarPrefs>) => onChange((s) => ({ ...s, menuBar: { ...s.menuBar, ...change } }));
  const setWidgets = (change: Partial<DesktopWidgetPrefs>) => onChange((s) => ({ ...s, widgets: { ...s.widgets, ...change } }));
  const desktopOnly = inHost ? undefined : t.settings.desktopOnly;

  return (
    <section className="screen" aria-labelledby="settings-title">
      <header className="screen-header">
        <p className="eyebrow">{t.settings.eyebrow}</p>
        <h1 id="settings-title">{t.settings.title}</h1>
      </header>

      <section
        ref={menuBarSection}
        id="menu-bar"
        className={`card settings-group${section === "menu-bar" ? " highlight" : ""}`}
        aria-labelledby="menu-bar-title"
      >
        <h2 id="menu-bar-title">{t.settings.menuBar}</h2>
        <p className="muted">{t.settings.menuBarIntro}</p>
        <Toggle label={t.settings.focusTimer} hint={t.settings.focusTimerHint} checked={settings.menuBar.focusTimer} testId="menu-bar-focus-timer" onChange={(focusTimer) => setMenuBar({ focusTimer })} />
        <Toggle label={t.settings.mic} hint={t.settings.micHint} checked={settings.menuBar.mic} testId="menu-bar-mic" onChange={(mic) => setMenuBar({ mic })} />
        <Toggle label={t.settings.people} hint={t.settings.peopleHint} checked={settings.menuBar.people} testId="menu-bar-people" onChange={(people) => setMenuBar({ people })} />
      </section>

      <section className="card settings-group" aria-labelledby="widgets-title">
        <h2 id="widgets-title">{t.settings.widgets}</h2>
        <p className="muted">{t.settings.widgetsIntro}</p>
        <Toggle label={t.settings.widgetToday} hint={desktopOnly ?? t.settings.widgetTodayHint} checked={settings.widgets.cat} disabled={!inHost} testId="widget-toggle-cat" onChange={(cat) => setWidgets({ cat })} />
        <Toggle label={t.settings.widgetUpNext} hint={desktopOnly ?? t.settings.widgetUpNextHint} checked={settings.widgets.today} disabled={!inHost} testId="widget-toggle-today" onChange={(today) => setWidgets({ today })} />
      </section>

      <section className="card settings-group" aria-labelledby="notifications-title">
        <h2 id="notifications-title">{t.settings.notifications}</h2>
        <Toggle
          label={t.settings.notifications}
          hint={desktopOnly ?? t.settings.notificationsHint}
          checked={settings.notifications}
          disabled={!inHost}
          testId="notifications-toggle"
          onChange={(notifications) => onChange((s) => ({ ...s, notifications }))}
        />
      </section>

      <section className="card settings-group" aria-labelledby="look-title">
        <h2 id="look-title">{t.settings.look}</h2>
        <label className="field">
          <span>{t.settings.colours}</span>
          <select
            value={settings.themeId ?? "auto"}
            data-testid="theme"
            onChange={(event) => {
              const value = event.target.value;
              onChange((s) => ({ ...s, themeId: (THEME_IDS as string[]).includes(value) ? (value as ThemeId) : null }));
            }}
          >
            <option value="auto">{t.settings.matchSystem}</option>
            {THEME_IDS.map((id) => (
              <option key={id} value={id}>
                {t.settings[id]}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t.settings.language}</span>
          <select
            value={settings.language}
            data-testid="menu-language"
            onChange={(event) => {
              const language = LanguageSchema.safeParse(event.target.value);
              if (language.success) onChange((s) => ({ ...s, language: language.data }));
            }}
          >
            {LANGUAGES.map(([code, name]) => (
              <option key={code} value={code} lang={code}>
                {name}
              </option>
            ))}
          </select>
        </label>
      </section>

      {inHost ? (
        <section className="card settings-group" aria-labelledby="updates-title">
          <h2 id="updates-title">{t.settings.updates}</h2>
          <p className="muted" data-testid="update-status">
            {nativeUpdate.kind === "ready"
              ? t.settings.updateReady({ build: String(nativeUpdate.build) })
              : nativeUpdate.kind === "downloading"
                ? nativeUpdate.progress === null
                  ? t.settings.downloading
                  : t.settings.downloadingProgress({ percent: percent(nativeUpdate.progress) })
                : nativeUpdate.kind === "system"
                  ? t.settings.fromSystem({ build: desktopBuild === null ? "?" : String(desktopBuild) })
                  : t.settings.current({ build: desktopBuild === null ? "?" : String(desktopBuild) })}
          </p>
          {nativeUpdate.kind === "system" ? null : (
            <button type="button" className="button secondary" data-testid="update-now" disabled={nativeUpdate.kind === "downloading"} onClick={onUpdateNow}>
              {nativeUpdate.kind === "ready" ? t.settings.restartToUpdate : t.settings.updateNow}
            </button>
          )}
        </section>
      ) : null}
    </section>
  );
}
