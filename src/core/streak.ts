import { z } from "zod";
import { DayKeySchema, dayDiff, parseDayKey, shiftDayKey } from "./day";

const Count = z.number().int().min(0);

export const StreakSchema = z.object({
  current: Count,
  best: Count,
  lastActiveDay: DayKeySchema.nullable(),
  freezes: Count,
  lastFreezeEarnedAt: Count,
});
export type Streak = z.infer<typeof StreakSchema>;

export const defaultStreak: Streak = Object.freeze({
  current: 0,
  best: 0,
  lastActiveDay: null,
  freezes: 0,
  lastFreezeEarnedAt: 0,
});

export interface StreakStep {
  streak: Streak;
  extended: boolean;
  reset: boolean;
}

export function recordActiveDay(streak: Streak, day: string): StreakStep {
  // A key that is not a day key fails here, before it could be stored.
  parseDayKey(day);
  const unchanged = { streak, extended: false, reset: false };
  if (streak.lastActiveDay === day) return unchanged;
  const gap = streak.lastActiveDay === null ? Infinity : dayDiff(streak.lastActiveDay, day);
  if (gap <= 0) return unchanged;
  const current = gap === 1 ? streak.current + 1 : 1;
  return {
    streak: {
      current,
      best: Math.max(streak.best, current),
      lastActiveDay: day,
      freezes: 0,
      lastFreezeEarnedAt: 0,
    },
    extended: true,
    reset: gap > 1 && streak.current > 0,
  };
}

// A day checked afterwards can only fill a hole behind the last active day;
// the streak grows when that joins it to the active days before.
export function recordLateActiveDay(
  streak: Streak,
  day: string,
  active: ReadonlySet<string>,
): StreakStep {
  // A key that is not a day key fails here, before it could be stored.
  parseDayKey(day);
  const last = streak.lastActiveDay;
  if (last === null || dayDiff(last, day) > 0) return recordActiveDay(streak, day);
  const unchanged = { streak, extended: false, reset: false };
  if (day === last) return unchanged;
  let n = 0;
  for (let cursor = last; cursor === last || cursor === day || active.has(cursor); n++) {
    cursor = shiftDayKey(cursor, -1);
  }
  if (n <= streak.current) return unchanged;
  return { streak: { ...streak, current: n, best: Math.max(streak.best, n) }, extended: false, reset: false };
}

// A streak stays on show until the end of the day after its last active day.
export function displayedStreak(streak: Streak, today: string): number {
  if (streak.lastActiveDay === null) return 0;
  return dayDiff(streak.lastActiveDay, today) <= 1 ? streak.current : 0;
}
