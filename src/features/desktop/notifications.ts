import { useCallback, useEffect, useRef } from "react";
import { elapsedMs } from "../../core/focus";
import type { RunSync, SessionEnd } from "../../core/focusOps";
import type { FocusRun } from "../../core/runs";
import type { Texts } from "../../i18n";
import { inHost, invoke } from "./host";
import { LINK_SCHEME } from "./widgets";

const MINUTE_MS = 60_000;

// Something that ended by the clock, which the user may want to hear of while
// the app is out of sight. `key` names the event once and for all; `at` is
// when it ended.
export type FocusEndEvent =
  | { kind: "session"; key: string; at: number; pausedOut: boolean; minutes: number; coins: number; habit: string | null }
  | { kind: "rest"; key: string; at: number; round: number; rounds: number };

function earnedCoins(rewards: readonly { coins: number }[]): number {
  return rewards.reduce((sum, reward) => sum + Math.max(0, reward.coins), 0);
}

// A solo session that the clock ended (its time is up or its pause ran out).
export function sessionEndEvent(end: SessionEnd): FocusEndEvent | null {
  const session = end.ended;
  if (session === null || session.status !== "completed" || session.endedAt === null) return null;
  return {
    kind: "session",
    key: `session:${session.id}`,
    at: session.endedAt,
    pausedOut: session.pausedOut,
    minutes: Math.floor(elapsedMs(session, session.endedAt) / MINUTE_MS),
    coins: earnedCoins(end.rewards),
    habit: end.tickedHabitName,
  };
}

// The rounds and the rest a run's step ended by the clock. A round's pay is
// what the history filed it with.
export function runStepEvents(before: FocusRun, sync: RunSync): FocusEndEvent[] {
  const step = sync.step;
  if (step === null) return [];
  const events: FocusEndEvent[] = [];
  const rounds = step.settled.filter((s) => s.status === "completed" && s.endedAt !== null);
  const paid = (id: string) => sync.state.focus.history.find((s) => s.id === id)?.coinsEarned ?? 0;
  rounds.forEach((session) => {
    events.push({
      kind: "session",
      key: `session:${session.id}`,
      at: session.endedAt!,
      pausedOut: session.pausedOut,
      minutes: Math.floor(elapsedMs(session, session.endedAt!) / MINUTE_MS),
      coins: paid(session.id),
      habit: null,
    });
  });
  // A rest the step ended: the one running before it, or one it started and
  // ended on the way (then its end is past the round it followed).
  for (const change of step.changes) {
    if (change.kind !== "rest-done") continue;
    const endedRound = change.round - 1;
    const after = rounds.find((s) => s.run?.round === endedRound)?.endedAt;
    const at =
      before.phase === "rest" && before.round === endedRound && before.phaseEndsAt !== null
        ? before.phaseEndsAt
        : after !== undefined && after !== null
          ? after + before.restMinutes * MINUTE_MS
          : null;
    if (at === null) continue;
    events.push({ kind: "rest", key: `rest:${before.id}:${endedRound}`, at, round: change.round, rounds: before.rounds });
  }
  return events;
}

export interface NotificationText {
  title: string;
  body: string;
}

export function notificationText(event: FocusEndEvent, t: Texts): NotificationText {
  if (event.kind === "rest") {
    return { title: t.notify.restDone, body: t.notify.nextRound({ round: event.round, rounds: event.rounds }) };
  }
  const parts = [t.app.focusMinutes(event.minutes), event.coins > 0 ? t.app.earned(event.coins) : t.notify.noCoins];
  if (event.habit !== null) parts.push(t.notify.ticked({ habit: event.habit }));
  return { title: event.pausedOut ? t.notify.sessionPausedOut : t.notify.sessionDone, body: parts.join(" · ") };
}

export interface NotifyContext {
  enabled: boolean;
  hidden: boolean;
  // When this page started: what ended before it ended while no page ran
  // (the app was closed, or the page was reloading), and was either told
  // already or happened while nobody was there to hear it.
  openedAt: number;
  told: ReadonlySet<string>;
}

export function shouldNotify(event: FocusEndEvent, context: NotifyContext): boolean {
  return context.enabled && context.hidden && event.at >= context.openedAt && !context.told.has(event.key);
}

type NotificationFactory = (title: string, options: NotificationOptions) => { onclick: ((event: Event) => void) | null };

function systemNotifications(): { permission: () => NotificationPermission; request: () => Promise<unknown>; show: NotificationFactory } | null {
  if (typeof Notification === "undefined") return null;
  return {
    permission: () => Notification.permission,
    request: () => Notification.requestPermission(),
    show: (title, options) => new Notification(title, options),
  };
}

// Shows the system's notifications for the events handed to the returned
// function, in the desktop app only: a browser would ask its user first.
export function useFocusNotifications(enabled: boolean, openedAt: number, t: Texts): (events: FocusEndEvent[]) => void {
  const host = inHost();
  const told = useRef(new Set<string>());
  const latest = useRef({ enabled, t });
  latest.current = { enabled, t };

  // The host grants the app's pages the permission without asking anyone;
  // a page that has not got it yet asks once.
  useEffect(() => {
    const system = systemNotifications();
    if (!host || !enabled || system === null || system.permission() !== "default") return;
    system.request().catch(() => {});
  }, [host, enabled]);

  return useCallback(
    (events: FocusEndEvent[]) => {
      const system = systemNotifications();
      if (!host || system === null || system.permission() !== "granted") return;
      for (const event of events) {
        const context = { enabled: latest.current.enabled, hidden: document.hidden, openedAt, told: told.current };
        if (!shouldNotify(event, context)) continue;
        told.current.add(event.key);
        const { title, body } = notificationText(event, latest.current.t);
        const shown = system.show(title, { body, tag: event.key });
        // A click brings the app back on its Focus screen, as a widget's link
        // does: the host shows and focuses the main window.
        shown.onclick = () => {
          invoke("desktop_widget_open", { link: `${LINK_SCHEME}focus` }).catch(() => {});
        };
      }
    },
    [host, openedAt],
  );
}
