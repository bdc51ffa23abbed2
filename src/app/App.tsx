import { type ReactNode, useCallback, useEffect, useMemo, useState } from "react";
import { endSession, focusDeadline, pauseFocus, resumeFocus, syncFocusRun } from "../core/focusOps";
import { formatClock, remainingMs } from "../core/focus";
import { createHabitIdSource } from "../core/habits";
import type { RewardEntry } from "../core/rewards";
import type { SetSummary } from "../core/runs";
import { bodyFontUrl, catPictureUrl } from "../features/desktop/assets";
import { inHost } from "../features/desktop/host";
import { useClock, usePageVisible } from "../features/desktop/clock";
import {
  useDesktopWidgetSync,
  useMenuBarActions,
  useMenuBarSync,
  useMenuLanguage,
  usePrefersDark,
  usePresenceSync,
  WIDGET_CLOCK_MS,
} from "../features/desktop/sync";
import { DESKTOP_WIDGET_KINDS } from "../features/desktop/widgets";
import { type FocusEndEvent, runStepEvents, sessionEndEvent, useFocusNotifications } from "../features/desktop/notifications";
import { type Theme, themeFor } from "../features/desktop/themes";
import { updateNow, useAppUpdater, useNativeUpdate } from "../features/desktop/updates";
import type { Texts } from "../i18n";
import { CatPicture } from "./components/CatPicture";
import { idSource } from "./ids";
import { useRoute } from "./router";
import { Cat } from "./screens/Cat";
import { Focus } from "./screens/Focus";
import { RELEASE_PAGE, Settings } from "./screens/Settings";
import { Today } from "./screens/Today";
import { Welcome } from "./screens/Welcome";
import { I18nProvider, useI18n } from "./i18n";
import { widgetSnapshot } from "./snapshot";
import { type Operation, type Store, useStore } from "./store";

const TOAST_MS = 2600;

function desktopBuild(): number | null {
  const build: unknown = (globalThis as { __NOMLARK_DESKTOP_BUILD__?: unknown }).__NOMLARK_DESKTOP_BUILD__;
  return typeof build === "number" && Number.isInteger(build) ? build : null;
}

function useThemeColours(theme: Theme): void {
  useEffect(() => {
    const root = document.documentElement;
    for (const [name, value] of Object.entries(theme.colors)) {
      root.style.setProperty(`--${name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`, value);
    }
    root.style.colorScheme = theme.dark ? "dark" : "light";
  }, [theme]);
}

// Rewards keep the label they were booked with; the ones the app wrote
// itself are told again in the current language.
const FOCUS_LABEL = /^(\d+) min focus$/;
function rewardLabel(reward: RewardEntry, t: Texts): string {
  if (reward.source === "all-habits") return t.app.allHabitsDone;
  const focus = reward.source === "focus" ? FOCUS_LABEL.exec(reward.label) : null;
  return focus ? t.app.focusMinutes(Number(focus[1])) : reward.label;
}

function rewardText(rewards: RewardEntry[], t: Texts): string | null {
  const earned = rewards.filter((reward) => reward.coins > 0);
  if (earned.length === 0) return null;
  const coins = earned.reduce((sum, reward) => sum + reward.coins, 0);
  return [t.app.earned(coins), ...earned.map((reward) => rewardLabel(reward, t))].join(" · ");
}

function summaryText(summary: SetSummary, t: Texts): string {
  return t.app.setFinished({
    rounds: t.app.roundsDone(summary.rounds, { done: summary.roundsCompleted }),
    minutes: t.app.minutesOfFocus(summary.minutes),
  });
}

type Tab = "today" | "focus" | "cat" | "you";
const TABS: { id: Tab; path: string; label: (t: Texts) => string; icon: ReactNode }[] = [
  { id: "today", path: "/", label: (t) => t.app.tabToday, icon: <path d="M5 12.5l4.5 4.5L19 7.5" /> },
  { id: "focus", path: "/focus", label: (t) => t.app.tabFocus, icon: <><circle cx="12" cy="13" r="7.5" /><path d="M12 9v4l2.5 2M10 3h4" /></> },
  { id: "cat", path: "/cat", label: (t) => t.app.tabCat, icon: <path d="M5 20v-9l-1-7 5 3h6l5-3-1 7v9z" /> },
  { id: "you", path: "/you", label: (t) => t.app.tabYou, icon: <><circle cx="12" cy="8.5" r="3.8" /><path d="M4.5 20c1-4 4-5.5 7.5-5.5s6.5 1.5 7.5 5.5" /></> },
];

function tabOf(path: string): string {
  if (path === "/focus" || path === "/cat") return path;
  if (path === "/you" || path.startsWith("/you/")) return "/you";
  return "/";
}

export function App({ storage, openedAt }: { storage: Storage; openedAt: number }) {
  const store = useStore(storage, openedAt);
  return (
    <I18nProvider language={store.settings.language}>
      <Screens store={store} openedAt={openedAt} />
    </I18nProvider>
  );
}

function Screens({ store, openedAt }: { store: Store; openedAt: number }) {
  const { state, settings, apply, changeSettings } = store;
  const { t, language } = useI18n();
  const [route, go] = useRoute();
  const host = inHost();
  const ids = useMemo(() => ({ habit: createHabitIdSource(), session: idSource("s"), run: idSource("r") }), []);
  const focusActive = state.focus.current?.status === "running" || state.focus.currentRun !== null;
  // Out of sight the screens need no clock: the widgets' day still does, and
  // a session or rest still ends on time.
  const visible = usePageVisible();
  const widgetsOn = DESKTOP_WIDGET_KINDS.some((kind) => settings.widgets[kind]);
  const now = useClock(
    visible ? (focusActive ? 1000 : 30_000) : WIDGET_CLOCK_MS,
    visible || (host && widgetsOn),
    focusDeadline(state),
  );
  const [toast, setToast] = useState<{ text: string; key: number } | null>(null);
  const [note, setNote] = useState<string | null>(null);

  const announce = useCallback(
    (rewards: RewardEntry[]) => {
      const text = rewardText(rewards, t);
      if (text) setToast({ text, key: Date.now() });
    },
    [t],
  );
  const act = useCallback((operation: Operation) => announce(apply(operation)), [announce, apply]);
  const notify = useFocusNotifications(settings.notifications, openedAt, t);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // Rounds and sessions end by the clock even when nobody touches a button.
  useEffect(() => {
    const summary: { value: SetSummary | null } = { value: null };
    const ends: FocusEndEvent[] = [];
    announce(
      apply((s) => {
        if (s.focus.currentRun !== null) {
          const synced = syncFocusRun(s, now, () => ids.session(now));
          const step = synced.step;
          if (!step || (step.changes.length === 0 && step.end === null && step.settled.length === 0)) return s;
          summary.value = synced.summary;
          ends.push(...runStepEvents(s.focus.currentRun, synced));
          return synced;
        }
        if (s.focus.current?.status !== "running") return s;
        const ended = endSession(s, "return", now);
        const event = sessionEndEvent(ended);
        if (event) ends.push(event);
        return ended.ended ? ended : s;
      }),
    );
    if (summary.value) setNote(summaryText(summary.value, t));
    notify(ends);
  }, [now, apply, announce, ids, notify]);

  // Time with the app out of sight counts as time away from a solo session.
  useEffect(() => {
    let hiddenAt: number | null = null;
    const changed = () => {
      if (document.hidden) {
        hiddenAt = Date.now();
        return;
      }
      if (hiddenAt === null) return;
      const away = Date.now() - hiddenAt;
      hiddenAt = null;
      act((s) =>
        s.focus.currentRun === null && s.focus.current?.status === "running" ? endSession(s, "return", Date.now(), away) : s,
      );
    };
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  }, [act]);

  const prefersDark = usePrefersDark();
  useThemeColours(themeFor(settings.themeId ?? (prefersDark ? "dusk" : "oat")));

  const ota = useAppUpdater({ enabled: host });
  const nativeUpdate = useNativeUpdate();
  const focusPicture = { focus: state.focus.current, run: state.focus.currentRun, voice: null, together: false, language };
  useMenuBarSync({ ...focusPicture, prefs: settings.menuBar });
  usePresenceSync({ ...focusPicture, openedAt });
  useMenuBarActions(false, {
    pauseFocus: () => act((s) => pauseFocus(s, Date.now())),
    resumeFocus: () => act((s) => resumeFocus(s, Date.now())),
    openMenuBarSettings: () => go("/you/menu-bar"),
  });
  const snapshot = useMemo(() => widgetSnapshot(state, settings, now), [state, settings, now]);
  const fontUrl = useMemo(() => bodyFontUrl(), []);
  useDesktopWidgetSync({ prefs: settings.widgets, snapshot, navigate: go, poseUrl: catPictureUrl, fontUrl, language });
  useMenuLanguage(language);

  if (!settings.onboardingDone) {
    return (
      <Welcome
        name={state.cat.name}
        coat={settings.coat}
        onCoat={(coat) => changeSettings((s) => ({ ...s, coat }))}
        onDone={(name) => {
          act((s) => ({ ...s, cat: { ...s.cat, name } }));
          changeSettings((s) => ({ ...s, onboardingDone: true }));
        }}
      />
    );
  }

  const tab = tabOf(route.path);
  const running = state.focus.current?.status === "running" ? state.focus.current : null;
  let screen: ReactNode;
  if (tab === "/focus") {
    screen = <Focus state={state} now={now} apply={act} ids={ids} note={note} />;
  } else if (tab === "/cat") {
    screen = <Cat state={state} now={now} coat={settings.coat} apply={act} onCoat={(coat) => changeSettings((s) => ({ ...s, coat }))} />;
  } else if (tab === "/you") {
    screen = (
      <Settings
        settings={settings}
        section={route.path.startsWith("/you/") ? route.path.slice(5) : null}
        inHost={host}
        desktopBuild={desktopBuild()}
        nativeUpdate={nativeUpdate}
        onChange={changeSettings}
        onUpdateNow={() => void updateNow(RELEASE_PAGE)}
      />
    );
  } else {
    screen = <Today state={state} now={now} highlight={route.search.get("highlight")} apply={act} newHabitId={ids.habit} />;
  }

  return (
    <div className="app">
      <header className="app-bar">
        <button type="button" className="app-bar-cat" aria-label={t.app.visitCat({ name: state.cat.name })} onClick={() => go("/cat")}>
          <CatPicture coat={settings.coat} picture="sit" size={34} alt="" />
          <span>{state.cat.name}</span>
        </button>
        {running ? (
          <button type="button" className="chip live" onClick={() => go("/focus")} data-testid="focus-chip">
            {formatClock(remainingMs(running, now))}
          </button>
        ) : null}
        <span className="chip coins" data-testid="coins">
          {t.app.coins(state.wallet.coins)}
        </span>
      </header>
      {ota.phase === "downloading" || ota.phase === "reloading" ? (
        <p className="update-banner" role="status" data-testid="ota-banner">
          {t.app.gettingNewest}
        </p>
      ) : null}
      <main className="content">{screen}</main>
      {toast ? (
        <div key={toast.key} className="toast" role="status" data-testid="toast">
          {toast.text}
        </div>
      ) : null}
      <nav className="tab-bar" aria-label={t.app.sections}>
        {TABS.map(({ id, path, label, icon }) => (
          <button
            key={path}
            type="button"
            className={`tab${tab === path ? " active" : ""}`}
            aria-current={tab === path ? "page" : undefined}
            data-testid={`tab-${id}`}
            onClick={() => go(path)}
          >
            <svg viewBox="0 0 24 24" aria-hidden="true">
              {icon}
            </svg>
            <span>{label(t)}</span>
          </button>
        ))}
      </nav>
    </div>
  );
}
