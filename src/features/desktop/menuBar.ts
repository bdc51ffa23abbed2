import { z } from "zod";
import { type FocusSession, formatClock, isPaused, plannedEndAt, remainingMs } from "../../core/focus";
import type { FocusRun } from "../../core/runs";
import { DEFAULT_LANGUAGE, type Language, type Texts, translation } from "../../i18n";

export const MenuBarItemSchema = z.object({
  id: z.string(),
  label: z.string(),
  enabled: z.boolean(),
});
export type MenuBarItem = z.infer<typeof MenuBarItemSchema>;

export const MenuBarStateSchema = z.object({
  prefix: z.string(),
  countdownTo: z.number().int().nullable(),
  suffix: z.string(),
  items: z.array(MenuBarItemSchema),
});
export type MenuBarState = z.infer<typeof MenuBarStateSchema>;

export const MenuBarPrefsSchema = z.object({
  focusTimer: z.boolean().default(true),
  mic: z.boolean().default(true),
  people: z.boolean().default(false),
});
export type MenuBarPrefs = z.infer<typeof MenuBarPrefsSchema>;
export const DEFAULT_MENU_BAR_PREFS: MenuBarPrefs = Object.freeze(MenuBarPrefsSchema.parse({}));

export const VoiceStateSchema = z.object({
  inCall: z.boolean(),
  muted: z.boolean(),
  participantCount: z.number().int().min(0),
  roomTitle: z.string().nullable(),
  reconnecting: z.boolean(),
});
export type VoiceState = z.infer<typeof VoiceStateSchema>;

type TrayTexts = Texts["tray"];

function minutesLeft(texts: TrayTexts, minutes: number): string {
  return minutes <= 1 ? texts.underAMinuteLeft : texts.minutesLeft(minutes);
}

export const MENU_BAR_ACTIONS = {
  pause: "focus.pause",
  resume: "focus.resume",
  mute: "voice.mute",
  unmute: "voice.unmute",
  leave: "voice.leave",
  settings: "open:menu-bar-settings",
} as const;

const PAUSE_MARK = "\u23F8";
const CUP_MARK = "\u2615";
const MUTED_MARK = "\u{1F507}";
const MIC_MARK = "\u{1F399}";
const PEOPLE_MARK = "\u{1F465}";
const DOT = " \u00B7 ";
const MINUTE_MS = 60_000;

const info = (label: string): MenuBarItem => ({ id: "info", label, enabled: false });
const action = (id: string, label: string): MenuBarItem => ({ id, label, enabled: true });
const separator: MenuBarItem = { id: "-", label: "", enabled: false };

export function isRunningFocus(focus: FocusSession | null | undefined): focus is FocusSession {
  return !!focus && focus.status === "running";
}

export function isBetweenRounds(run: FocusRun | null | undefined): run is FocusRun {
  return !!run && run.phase !== "focus";
}

export function menuBarState(
  focus: FocusSession | null | undefined,
  run: FocusRun | null | undefined,
  voice: VoiceState | null | undefined,
  together: boolean,
  prefs: MenuBarPrefs,
  now: number,
  language: Language = DEFAULT_LANGUAGE,
): MenuBarState {
  const texts = translation(language).t.tray;
  let prefix = "";
  let countdownTo: number | null = null;
  const groups: MenuBarItem[][] = [];
  const marks: string[] = [];

  if (isRunningFocus(focus)) {
    const left = remainingMs(focus, now);
    const paused = isPaused(focus);
    if (prefs.focusTimer) {
      if (paused) prefix = `${PAUSE_MARK} ${formatClock(left)}`;
      else countdownTo = plannedEndAt(focus);
    }
    const head = `${paused ? texts.paused : together ? texts.focusingTogether : texts.focusing}${DOT}${minutesLeft(texts, Math.ceil(left / MINUTE_MS))}`;
    if (paused) groups.push([info(head), action(MENU_BAR_ACTIONS.resume, texts.resume)]);
    else if (together) groups.push([info(head)]);
    else groups.push([info(head), action(MENU_BAR_ACTIONS.pause, texts.pause)]);
  } else if (isBetweenRounds(run)) {
    if (run.phase === "rest" && run.phaseEndsAt !== null) {
      if (prefs.focusTimer) {
        prefix = `${CUP_MARK} `;
        countdownTo = run.phaseEndsAt;
      }
      const left = Math.ceil(Math.max(0, run.phaseEndsAt - now) / MINUTE_MS);
      groups.push([info(`${texts.rest}${DOT}${minutesLeft(texts, left)}`)]);
    } else {
      if (prefs.focusTimer) prefix = CUP_MARK;
      groups.push([info(texts.roundReady({ n: run.round + 1 }))]);
    }
  }

  if (voice?.inCall) {
    if (prefs.mic) marks.push(voice.muted ? MUTED_MARK : MIC_MARK);
    if (prefs.people) marks.push(`${PEOPLE_MARK}${voice.participantCount}`);
    const status = voice.reconnecting ? texts.reconnecting : texts.others(voice.participantCount - 1);
    groups.push([
      info(`${voice.roomTitle ?? texts.voiceRoom}${DOT}${status}`),
      info(voice.muted ? texts.micMuted : texts.micOn),
      voice.muted ? action(MENU_BAR_ACTIONS.unmute, texts.unmute) : action(MENU_BAR_ACTIONS.mute, texts.mute),
      action(MENU_BAR_ACTIONS.leave, texts.leave),
    ]);
  }

  const items = groups.flatMap((group, index) => (index > 0 ? [separator, ...group] : group));
  if (items.length > 0) items.push(separator);
  items.push(action(MENU_BAR_ACTIONS.settings, texts.settings));

  const markText = marks.join(" ");
  if (countdownTo !== null) {
    return { prefix, countdownTo, suffix: markText ? ` ${markText}` : "", items };
  }
  return {
    prefix: [prefix, markText].filter((part) => part !== "").join(" "),
    countdownTo: null,
    suffix: "",
    items,
  };
}

export interface MenuBarActionHandlers {
  pauseFocus(): void;
  resumeFocus(): void;
  openMenuBarSettings(): void;
  muteMic?(): void;
  unmuteMic?(): void;
  leaveVoice?(): void;
}

// The tray sends back the id of the item the user chose; ids this page does
// not know (or a stale pause while focusing together) do nothing.
export function handleMenuBarAction(id: unknown, together: boolean, handlers: MenuBarActionHandlers): void {
  switch (id) {
    case MENU_BAR_ACTIONS.pause:
      if (!together) handlers.pauseFocus();
      return;
    case MENU_BAR_ACTIONS.resume:
      handlers.resumeFocus();
      return;
    case MENU_BAR_ACTIONS.mute:
      handlers.muteMic?.();
      return;
    case MENU_BAR_ACTIONS.unmute:
      handlers.unmuteMic?.();
      return;
    case MENU_BAR_ACTIONS.leave:
      handlers.leaveVoice?.();
      return;
    case MENU_BAR_ACTIONS.settings:
      handlers.openMenuBarSettings();
      return;
    default:
      return;
  }
}
