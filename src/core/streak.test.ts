import { describe, expect, test } from "vitest";
import { type Streak, StreakSchema, defaultStreak, displayedStreak, recordActiveDay, recordLateActiveDay } from "./streak";
import { useTimeZone } from "./testing";

useTimeZone("Europe/Berlin");

function streak(current: number, lastActiveDay: string | null, best = current): Streak {
  return { current, best, lastActiveDay, freezes: 2, lastFreezeEarnedAt: 1_700_000_000_000 };
}

describe("recordActiveDay", () => {
  test.each([
    ["a first day", streak(0, null), "2024-03-02", 1, 1, true, false],
    ["the next day", streak(5, "2024-03-02"), "2024-03-03", 6, 6, true, false],
    ["a day after a gap", streak(5, "2024-03-02"), "2024-03-05", 1, 5, true, true],
    ["a gap with no streak to lose", streak(0, "2024-03-02", 4), "2024-03-05", 1, 4, true, false],
    ["the next day across a clock change", streak(2, "2024-03-30"), "2024-03-31", 3, 3, true, false],
    ["the next day across a year end", streak(9, "2024-12-31", 12), "2025-01-01", 10, 12, true, false],
  ])("%s", (_, before, day, current, best, extended, reset) => {
    const step = recordActiveDay(before, day);
    expect(step).toEqual({
      streak: { current, best, lastActiveDay: day, freezes: 0, lastFreezeEarnedAt: 0 },
      extended,
      reset,
    });
  });

  test.each([
    ["the same day again", "2024-03-02"],
    ["a day before the last active day", "2024-02-27"],
  ])("%s changes nothing", (_, day) => {
    const before = streak(5, "2024-03-02");
    expect(recordActiveDay(before, day)).toEqual({ streak: before, extended: false, reset: false });
  });

  test("a key that is not a day key fails and is never stored", () => {
    expect(() => recordActiveDay(defaultStreak, "2024-3-2")).toThrow('invalid day key "2024-3-2"');
  });
});

describe("recordLateActiveDay", () => {
  test.each([
    ["fills the hole before the last day", streak(1, "2024-03-03"), "2024-03-01", ["2024-03-02"], 3],
    ["joins a run of earlier active days", streak(1, "2024-03-03"), "2024-03-02", ["2024-02-28", "2024-02-29", "2024-03-01"], 5],
    ["leaves a day that joins nothing", streak(1, "2024-03-03"), "2024-03-01", [], 1],
    ["never shortens the streak", streak(6, "2024-03-03"), "2024-03-02", ["2024-03-01"], 6],
  ])("%s", (_, before, day, active, current) => {
    const step = recordLateActiveDay(before, day, new Set(active));
    expect(step.streak).toEqual({ ...before, current, best: Math.max(before.best, current) });
    expect([step.extended, step.reset]).toEqual([false, false]);
  });

  test("a day after the last active day, or a first day, is an ordinary active day", () => {
    expect(recordLateActiveDay(streak(2, "2024-03-01"), "2024-03-02", new Set())).toEqual(
      recordActiveDay(streak(2, "2024-03-01"), "2024-03-02"),
    );
    expect(recordLateActiveDay(defaultStreak, "2024-03-02", new Set()).streak.current).toBe(1);
  });

  test("the last active day itself changes nothing", () => {
    const before = streak(3, "2024-03-03");
    expect(recordLateActiveDay(before, "2024-03-03", new Set(["2024-03-02"])).streak).toBe(before);
  });
});

describe("displayedStreak", () => {
  test.each([
    ["no active day yet", streak(0, null), "2024-03-02", 0],
    ["active today", streak(4, "2024-03-02"), "2024-03-02", 4],
    ["active yesterday", streak(4, "2024-03-01"), "2024-03-02", 4],
    ["two days after the last active day", streak(4, "2024-02-29"), "2024-03-02", 0],
    ["a last active day after today (clock set back)", streak(4, "2024-03-05"), "2024-03-02", 4],
  ])("%s", (_, s, today, shown) => {
    expect(displayedStreak(s, today)).toBe(shown);
  });
});

test("the stored streak reads back only with whole, non-negative counts and a day key", () => {
  expect(StreakSchema.safeParse(defaultStreak).success).toBe(true);
  expect(StreakSchema.safeParse({ ...defaultStreak, current: -1 }).success).toBe(false);
  expect(StreakSchema.safeParse({ ...defaultStreak, best: 1.5 }).success).toBe(false);
  expect(StreakSchema.safeParse({ ...defaultStreak, lastActiveDay: "March 2" }).success).toBe(false);
});
