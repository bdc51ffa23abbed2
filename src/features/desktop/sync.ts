import { useEffect, useMemo, useRef, useState } from "react";
import type { FocusSession } from "../../core/focus";
import type { FocusRun } from "../../core/runs";
import type { Language } from "../../i18n";
import { errorText, inHost, invoke, listen } from "./host";
import { useClock } from "./clock";
import {
  handleMenuBarAction,
  isBetweenRounds,
  isRunningFocus,
  type MenuBarActionHandlers,
  type MenuBarPrefs,
  menuBarState,
  type VoiceState,
} from "./menuBar";
import { DISCORD, discordPresence } from "./presence";
import {
  type CatCoat,
  type CatPicture,
  DESKTOP_WIDGET_KINDS,
  type DesktopWidgetPrefs,
  desktopWidgetPayload,
  resolveWidgetPresentation,
  type WidgetSnapshot,
  widgetLinkPath,
} from "./widgets";

export const MENU_BAR_CLOCK_MS = 10_000;
export const WIDGET_CLOCK_MS = 60_000;

// Sends a value only when its JSON text differs from the last one sent (the
// first value is always sent). A failed send is not retried: the next change
// sends again.
export function changeSender<T>(send: (value: T) => Promise<unknown>, onError: (error: unknown) => void) {
  let last: string | undefined;
  return (value: T): void => {
    const text = JSON.stringify(value);
    if (text === last) return;
    last = text;
    send(value).catch(onError);
  };
}

export interface FocusPicture {
  focus: FocusSession | null;
  run: FocusRun | null;
  voice: VoiceState | null;
  together: boolean;
  language: Language;
}

export function useMenuBarSync({ focus, run, voice, together, language, prefs }: FocusPicture & { prefs: MenuBarPrefs }): void {
  const host = inHost();
  // The tray's text follows the clock only while a session or a rest runs.
  const now = useClock(MENU_BAR_CLOCK_MS, host && (isRunningFocus(focus) || isBetweenRounds(run)));
  const send = useRef(
    changeSender(
      (state: unknown) => invoke("menu_bar_update", { state }),
      (error) => console.warn("[menu-bar] update failed", errorText(error)),
    ),
  ).current;
  const state = useMemo(
    () => menuBarState(focus, run, voice, together, prefs, now, language),
    [focus, run, voice, together, prefs, now, language],
  );
  useEffect(() => {
    if (host) send(state);
  }, [host, send, state]);
}

export function usePresenceSync({ focus, run, voice, together, language, openedAt }: FocusPicture & { openedAt: number }): void {
  const host = inHost();
  const send = useRef(
    changeSender(
      (presence: unknown) => invoke("discord_presence_set", { presence }),
      () => {},
    ),
  ).current;
  useEffect(() => {
    if (host) send(discordPresence(focus, run, voice, together, openedAt, DISCORD, language));
  }, [host, send, focus, run, voice, together, openedAt, language]);
}

export function useMenuBarActions(together: boolean, handlers: MenuBarActionHandlers): void {
  const latest = useRef({ together, handlers });
  latest.current = { together, handlers };
  useEffect(
    () => listen("menu-bar-action", (id) => handleMenuBarAction(id, latest.current.together, latest.current.handlers)),
    [],
  );
}

export function usePrefersDark(): boolean {
  const query = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  const [dark, setDark] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const changed = () => setDark(query.matches);
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, [query?.media]);
  return dark;
}

export interface WidgetSyncInput {
  prefs: DesktopWidgetPrefs;
  snapshot: WidgetSnapshot | null;
  navigate: (path: string) => void;
  poseUrl: (picture: CatPicture, coat: CatCoat) => string | null;
  fontUrl: string | null;
  language: Language;
}

export function useDesktopWidgetSync({ prefs, snapshot, navigate, poseUrl, fontUrl, language }: WidgetSyncInput): void {
  const host = inHost();
  const kinds = DESKTOP_WIDGET_KINDS.filter((kind) => prefs[kind]);
  const kindsText = JSON.stringify(kinds);
  const now = useClock(WIDGET_CLOCK_MS, host && kinds.length > 0);
  const dark = usePrefersDark();
  const snapshotText = JSON.stringify(snapshot);
  const latest = useRef({ navigate, poseUrl });
  latest.current = { navigate, poseUrl };

  useEffect(() => {
    if (!host) return;
    invoke("desktop_widgets_set", { kinds: JSON.parse(kindsText) as string[] }).catch((error: unknown) =>
      console.warn("[desktop-widgets] set failed", errorText(error)),
    );
  }, [host, kindsText]);

  // A payload that cannot be built (a theme with a bad colour) is logged and
  // the widgets keep showing the last good one.
  const payloadText = useMemo(() => {
    if (!host) return null;
    try {
      const presentation = resolveWidgetPresentation(JSON.parse(snapshotText) as WidgetSnapshot | null, now, language);
      const payload = desktopWidgetPayload(presentation, now, {
        poseUrl: latest.current.poseUrl,
        fonts: { body: fontUrl },
        dark,
        language,
      });
      return JSON.stringify(payload);
    } catch (error) {
      console.warn("[desktop-widgets] payload failed", errorText(error));
      return null;
    }
  }, [host, snapshotText, now, dark, fontUrl, language]);

  useEffect(() => {
    if (!host || payloadText === null || (JSON.parse(kindsText) as string[]).length === 0) return;
    invoke("desktop_widgets_payload_set", { payload: JSON.parse(payloadText) as unknown }).catch((error: unknown) =>
      console.warn("[desktop-widgets] payload failed", errorText(error)),
    );
  }, [host, payloadText, kindsText]);

  useEffect(
    () =>
      listen("desktop-widget-link", (link) => {
        if (typeof link === "string") latest.current.navigate(widgetLinkPath(link));
      }),
    [],
  );
}

// The host's menus follow the web UI's language; sent at start too, since the
// host begins every run in English.
export function useMenuLanguage(language: Language): void {
  const host = inHost();
  useEffect(() => {
    if (!host) return;
    invoke("app_language_set", { language }).catch((error: unknown) =>
      console.warn("[language] set failed", errorText(error)),
    );
  }, [host, language]);
}
