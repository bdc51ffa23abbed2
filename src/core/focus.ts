import { z } from "zod";
import { EpochMsSchema, appDayKey } from "./day";
import type { TodayHabit } from "./habits";
import { charCount, trimmedText } from "./text";
import { tuning } from "./tuning";

const MINUTE_MS = 60_000;
const { focus: FOCUS, rewards: REWARDS } = tuning;

const Time = EpochMsSchema;
const Duration = z.number().finite().min(0);

export const FocusRunRefSchema = z.object({
  id: z.string(),
  round: z.number().int().min(1),
  of: z.number().int().min(1),
});
export type FocusRunRef = z.infer<typeof FocusRunRefSchema>;

export const FocusSessionSchema = z.object({
  id: z.string().min(1),
  startedAt: Time,
  plannedMinutes: z.number().int().min(FOCUS.customMinMinutes).max(FOCUS.customMaxMinutes),
  status: z.enum(["running", "completed", "cancelled"]),
  endedAt: Time.nullable(),
  habitId: z.string().nullable(),
  intent: z.string().refine((text) => charCount(text) <= FOCUS.intentMaxLength).nullable(),
  backgroundMs: Duration,
  rating: z.enum(["light", "deep"]).nullable(),
  pausedAt: Time.nullable().default(null),
  pausedMs: Duration.default(0),
  coinsEarned: z.number().int().min(0).default(0),
  bonusEarned: z.number().int().min(0).default(0),
  outcome: z.enum(["done", "partly", "not-yet"]).nullable().catch(null),
  run: FocusRunRefSchema.nullable().catch(null),
  pausedOut: z.boolean().catch(false),
});
export type FocusSession = z.infer<typeof FocusSessionSchema>;

export interface FocusPay {
  coins: number;
  bonus: number;
  capped: boolean;
}

export interface NewSession {
  id: string;
  startedAt: number;
  plannedMinutes: number;
  exactMinutes?: boolean;
  habitId?: string | null;
  intent?: string | null;
  run?: FocusRunRef | null;
}

export function clampMinutes(m: number): number {
  if (!Number.isFinite(m)) return FOCUS.defaultMinutes;
  const stepped = Math.round(m / FOCUS.customStepMinutes) * FOCUS.customStepMinutes;
  return Math.min(FOCUS.customMaxMinutes, Math.max(FOCUS.customMinMinutes, stepped));
}

export function clampExactMinutes(m: number): number {
  if (!Number.isFinite(m)) return FOCUS.defaultMinutes;
  return Math.min(FOCUS.customMaxMinutes, Math.max(FOCUS.customMinMinutes, Math.round(m)));
}

export function createSession(input: NewSession): FocusSession {
  return {
    id: input.id,
    startedAt: input.startedAt,
    plannedMinutes: input.exactMinutes ? clampExactMinutes(input.plannedMinutes) : clampMinutes(input.plannedMinutes),
    status: "running",
    endedAt: null,
    habitId: input.habitId ?? null,
    intent: trimmedText(input.intent, FOCUS.intentMaxLength),
    backgroundMs: 0,
    rating: null,
    pausedAt: null,
    pausedMs: 0,
    coinsEarned: 0,
    bonusEarned: 0,
    outcome: null,
    run: input.run ?? null,
    pausedOut: false,
  };
}

export function isPaused(s: FocusSession): boolean {
  return s.status === "running" && s.pausedAt !== null;
}

export function pause(s: FocusSession, t: number): FocusSession {
  return s.status === "running" && s.pausedAt === null ? { ...s, pausedAt: t } : s;
}

export function resume(s: FocusSession, t: number): FocusSession {
  if (s.status !== "running" || s.pausedAt === null) return s;
  return { ...s, pausedMs: s.pausedMs + Math.max(0, t - s.pausedAt), pausedAt: null };
}

export function pauseEndsAt(s: FocusSession): number | null {
  return s.status === "running" && s.pausedAt !== null ? s.pausedAt + FOCUS.pauseMaxMs : null;
}

export function pausedTotalMs(s: FocusSession, t: number): number {
  return s.pausedMs + (isPaused(s) && s.pausedAt !== null ? Math.max(0, t - s.pausedAt) : 0);
}

export function plannedEndAt(s: FocusSession, t: number = s.pausedAt ?? s.startedAt): number {
  return s.startedAt + MINUTE_MS * s.plannedMinutes + pausedTotalMs(s, t);
}

export function elapsedMs(s: FocusSession, t: number): number {
  const until = s.endedAt ?? s.pausedAt ?? t;
  return Math.min(MINUTE_MS * s.plannedMinutes, Math.max(0, until - s.startedAt - s.pausedMs));
}

export function elapsedMinutes(s: FocusSession, t: number): number {
  return elapsedMs(s, t) / MINUTE_MS;
}

export function remainingMs(s: FocusSession, t: number): number {
  return Math.max(0, MINUTE_MS * s.plannedMinutes - elapsedMs(s, t));
}

// A pause that outlasts its limit ends the session where the limit ran out.
export function reconcile(s: FocusSession, t: number): FocusSession {
  if (s.status !== "running") return s;
  const pauseEnd = pauseEndsAt(s);
  if (pauseEnd !== null) {
    if (t < pauseEnd) return s;
    return { ...resume(s, pauseEnd), status: "completed", endedAt: pauseEnd, pausedOut: true };
  }
  const end = plannedEndAt(s, t);
  return t >= end ? { ...s, status: "completed", endedAt: end } : s;
}

export function addBackground(s: FocusSession, ms: number): FocusSession {
  if (s.status !== "running" || !(ms > 0) || !Number.isFinite(ms)) return s;
  return { ...s, backgroundMs: s.backgroundMs + ms };
}

export function wandered(s: FocusSession): boolean {
  return s.backgroundMs > FOCUS.wanderThresholdMs;
}

export function cancel(s: FocusSession, t: number): FocusSession {
  if (s.status !== "running") return s;
  const resumed = resume(s, t);
  return { ...resumed, status: "cancelled", endedAt: Math.min(t, plannedEndAt(resumed)) };
}

// Finishing early: a pause still open is closed first, so paused time is
// never counted (or paid) as focus.
export function finish(s: FocusSession, t: number): FocusSession {
  const reconciled = reconcile(s, t);
  if (reconciled.status !== "running") return reconciled;
  return { ...resume(reconciled, t), status: "completed", endedAt: t };
}

export function isRewardable(s: FocusSession): boolean {
  return (
    s.status !== "running" &&
    s.endedAt !== null &&
    elapsedMs(s, s.endedAt) >= REWARDS.focusMinMinutes * MINUTE_MS
  );
}

export function habitToTickOnFinish(s: FocusSession, today: readonly TodayHabit[]): TodayHabit | null {
  if (s.status !== "completed" || s.pausedOut || s.habitId === null) return null;
  return today.find((entry) => entry.habit.id === s.habitId && !entry.done && entry.habit.lock === null) ?? null;
}

export function formatClock(ms: number): string {
  const t = Number.isFinite(ms) ? Math.max(0, Math.ceil(ms / 1000)) : 0;
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
}

export function focusDay(s: FocusSession): string {
  return appDayKey(s.startedAt);
}

export interface DayTotals {
  ms: number;
  paid: number;
  bonusPaid: boolean;
}

export function dayTotals(history: readonly FocusSession[], day: string, leaveOut: string | null = null): DayTotals {
  const totals: DayTotals = { ms: 0, paid: 0, bonusPaid: false };
  for (const s of history) {
    if (s.status === "running" || s.endedAt === null || s.id === leaveOut || focusDay(s) !== day) continue;
    totals.ms += elapsedMs(s, s.endedAt);
    totals.paid += s.coinsEarned;
    totals.bonusPaid ||= s.bonusEarned > 0;
  }
  return totals;
}

// Minutes are counted over the whole focus day, so short sessions add up and
// the day bonus comes with the session that crosses its threshold.
export function focusDayPay(input: {
  msBefore: number;
  msAdded: number;
  paidToday: number;
  dayBonusPaid: boolean;
}): FocusPay {
  const msBefore = nonNegative(input.msBefore);
  const before = Math.floor(msBefore / MINUTE_MS);
  const after = Math.floor((msBefore + nonNegative(input.msAdded)) / MINUTE_MS);
  const minuteCoins = (after - before) * REWARDS.focusPerMinute;
  const bonus = !input.dayBonusPaid && after >= REWARDS.focusDayBonusAtMinutes ? REWARDS.focusDayBonus : 0;
  const room = Math.max(0, REWARDS.focusDailyCoinCap - nonNegative(input.paidToday));
  const coins = Math.min(minuteCoins + bonus, room);
  return { coins, bonus: Math.min(bonus, coins), capped: coins < minuteCoins + bonus };
}

function nonNegative(x: number): number {
  return Number.isFinite(x) ? Math.max(0, x) : 0;
}

// Past the limit, entries of the kept days all stay and the other days keep
// their newest entries, in list order.
export function trimHistory(
  history: readonly FocusSession[],
  max: number,
  keepDays: ReadonlySet<string>,
): FocusSession[] {
  if (history.length <= max) return [...history];
  const kept = history.filter((s) => keepDays.has(focusDay(s))).length;
  let room = Math.max(0, max - kept);
  return history.filter((s) => keepDays.has(focusDay(s)) || room-- > 0);
}

export interface Settlement {
  kept: boolean;
  session: FocusSession;
  reward: FocusPay;
  history: FocusSession[];
  minutes: number;
  minutesToday: number;
}

export function settleFocus(input: {
  history: readonly FocusSession[];
  session: FocusSession;
  today: string;
  maxEntries?: number;
}): Settlement {
  const { history, session, today, maxEntries = FOCUS.historyMaxEntries } = input;
  const m = elapsedMs(session, session.endedAt ?? session.startedAt);
  const day = focusDay(session);
  const totals = dayTotals(history, day, session.id);
  const minutesBefore = Math.floor(totals.ms / MINUTE_MS);
  if (m < REWARDS.focusMinMinutes * MINUTE_MS) {
    return {
      kept: false,
      session,
      reward: { coins: 0, bonus: 0, capped: false },
      history: [...history],
      minutes: 0,
      minutesToday: minutesBefore,
    };
  }
  const reward = focusDayPay({ msBefore: totals.ms, msAdded: m, paidToday: totals.paid, dayBonusPaid: totals.bonusPaid });
  const paid = { ...session, coinsEarned: reward.coins, bonusEarned: reward.bonus };
  const others = history.filter((s) => s.id !== session.id);
  const minutesToday = Math.floor((totals.ms + m) / MINUTE_MS);
  return {
    kept: true,
    session: paid,
    reward,
    history: trimHistory([paid, ...others], maxEntries, new Set([day, today])),
    minutes: minutesToday - minutesBefore,
    minutesToday,
  };
}
