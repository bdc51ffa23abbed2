import { describe, expect, test } from "vitest";
import {
  type FocusSession,
  FocusSessionSchema,
  addBackground,
  cancel,
  clampExactMinutes,
  clampMinutes,
  createSession,
  elapsedMs,
  finish,
  focusDayPay,
  formatClock,
  habitToTickOnFinish,
  isPaused,
  isRewardable,
  pause,
  pauseEndsAt,
  plannedEndAt,
  reconcile,
  remainingMs,
  resume,
  settleFocus,
  trimHistory,
  wandered,
} from "./focus";
import { localTime, makeHabit, useTimeZone } from "./testing";

useTimeZone("Europe/Berlin");

const MIN = 60_000;
const T0 = () => localTime("2024-03-07 10:00");

function running(minutes = 25, over: Partial<FocusSession> = {}): FocusSession {
  return { ...createSession({ id: "s1", startedAt: T0(), plannedMinutes: minutes }), ...over };
}

// A finished session of the given length on the day of `start`.
function ended(id: string, start: number, ms: number, over: Partial<FocusSession> = {}): FocusSession {
  return {
    ...createSession({ id, startedAt: start, plannedMinutes: 120 }),
    status: "completed",
    endedAt: start + ms,
    ...over,
  };
}

describe("lengths", () => {
  test.each([
    [25, 25, 25],
    [27, 25, 27],
    [27.5, 30, 28],
    [2, 5, 5],
    [121, 120, 120],
    [500, 120, 120],
    [-10, 5, 5],
    [NaN, 25, 25],
    [Infinity, 25, 25],
  ])("%s minutes: %i in steps of five, %i exactly", (m, stepped, exact) => {
    expect(clampMinutes(m)).toBe(stepped);
    expect(clampExactMinutes(m)).toBe(exact);
  });

  test("createSession trims and cuts the intent, and fills every other field with its default", () => {
    const session = createSession({
      id: "s9",
      startedAt: 1000,
      plannedMinutes: 43,
      intent: `   ${"é".repeat(45)}  `,
    });
    expect(session).toEqual({
      id: "s9",
      startedAt: 1000,
      plannedMinutes: 45,
      status: "running",
      endedAt: null,
      habitId: null,
      intent: "é".repeat(40),
      backgroundMs: 0,
      rating: null,
      pausedAt: null,
      pausedMs: 0,
      coinsEarned: 0,
      bonusEarned: 0,
      outcome: null,
      run: null,
      pausedOut: false,
    });
    expect(FocusSessionSchema.parse(session)).toEqual(session);
    expect(createSession({ id: "s", startedAt: 0, plannedMinutes: 43, exactMinutes: true, intent: "  " })).toMatchObject({
      plannedMinutes: 43,
      intent: null,
    });
  });
});

describe("pausing", () => {
  test("a 25-minute session paused at minute 10 for 4 minutes keeps its remaining time and ends 4 minutes later", () => {
    const s = running();
    const endBefore = plannedEndAt(s);
    const paused = pause(s, T0() + 10 * MIN);
    expect(isPaused(paused)).toBe(true);
    expect(pauseEndsAt(paused)).toBe(T0() + 20 * MIN);
    for (const t of [10, 12, 14]) expect(remainingMs(paused, T0() + t * MIN)).toBe(15 * MIN);
    expect(plannedEndAt(paused, T0() + 14 * MIN)).toBe(endBefore + 4 * MIN);
    const resumed = resume(paused, T0() + 14 * MIN);
    expect(resumed).toMatchObject({ pausedAt: null, pausedMs: 4 * MIN });
    expect(plannedEndAt(resumed)).toBe(endBefore + 4 * MIN);
    expect(remainingMs(resumed, T0() + 20 * MIN)).toBe(9 * MIN);
  });

  test.each([
    ["pausing a paused session", (s: FocusSession) => pause(pause(s, T0() + MIN), T0() + 2 * MIN), { pausedAt: T0() + MIN }],
    ["resuming a running session", (s: FocusSession) => resume(s, T0() + MIN), { pausedAt: null, pausedMs: 0 }],
    ["resuming before the pause (clock set back)", (s: FocusSession) => resume(pause(s, T0() + 5 * MIN), T0()), { pausedMs: 0 }],
    ["pausing an ended session", (s: FocusSession) => pause({ ...s, status: "completed" }, T0()), { pausedAt: null }],
  ])("%s", (_, act, expected) => {
    expect(act(running())).toMatchObject(expected);
  });
});

describe("reconcile", () => {
  test.each([
    ["before the planned end", running(), 24 * MIN, { status: "running", endedAt: null }],
    ["at the planned end", running(), 25 * MIN, { status: "completed", endedAt: T0() + 25 * MIN, pausedOut: false }],
    ["long after the planned end", running(), 300 * MIN, { status: "completed", endedAt: T0() + 25 * MIN }],
    ["after earlier pauses", running(25, { pausedMs: 3 * MIN }), 27 * MIN, { status: "running" }],
    ["within a pause", pause(running(), T0() + 10 * MIN), 19 * MIN, { status: "running", pausedAt: T0() + 10 * MIN }],
    [
      "after a pause of more than ten minutes",
      pause(running(), T0() + 10 * MIN),
      45 * MIN,
      { status: "completed", endedAt: T0() + 20 * MIN, pausedAt: null, pausedMs: 10 * MIN, pausedOut: true },
    ],
    ["with the clock before the start", running(), -60 * MIN, { status: "running" }],
  ])("%s", (_, s, offset, expected) => {
    expect(reconcile(s, T0() + offset)).toMatchObject(expected);
  });

  test("an ended session is returned as it is", () => {
    const done = ended("x", T0(), 5 * MIN, { status: "cancelled" });
    expect(reconcile(done, T0() + 999 * MIN)).toBe(done);
  });

  test("a session paused out has ten minutes less elapsed than its wall time", () => {
    const out = reconcile(pause(running(), T0() + 10 * MIN), T0() + 45 * MIN);
    expect(elapsedMs(out, T0() + 45 * MIN)).toBe(10 * MIN);
  });
});

describe("ending early", () => {
  test("cancelling after 40 seconds leaves 40 seconds elapsed and nothing to reward", () => {
    const s = cancel(running(), T0() + 40_000);
    expect(s).toMatchObject({ status: "cancelled", endedAt: T0() + 40_000 });
    expect(elapsedMs(s, T0() + 99 * MIN)).toBe(40_000);
    expect(isRewardable(s)).toBe(false);
  });

  test("cancelling while paused closes the pause, and never ends past the planned end", () => {
    const s = cancel(pause(running(), T0() + 5 * MIN), T0() + 8 * MIN);
    expect(s).toMatchObject({ status: "cancelled", endedAt: T0() + 8 * MIN, pausedAt: null, pausedMs: 3 * MIN });
    expect(elapsedMs(s, s.endedAt ?? 0)).toBe(5 * MIN);
    expect(cancel(running(5), T0() + 60 * MIN).endedAt).toBe(T0() + 5 * MIN);
  });

  test("finishing while paused does not count the open pause as focus", () => {
    const s = finish(pause(running(), T0() + 5 * MIN), T0() + 9 * MIN);
    expect(s).toMatchObject({ status: "completed", endedAt: T0() + 9 * MIN, pausedAt: null });
    expect(elapsedMs(s, T0() + 9 * MIN)).toBe(5 * MIN);
  });

  test("finishing after the time is up ends at the planned end", () => {
    expect(finish(running(), T0() + 40 * MIN).endedAt).toBe(T0() + 25 * MIN);
  });

  test("isRewardable needs an ended session with at least a minute", () => {
    expect(isRewardable(ended("a", T0(), MIN))).toBe(true);
    expect(isRewardable(ended("a", T0(), MIN - 1))).toBe(false);
    expect(isRewardable(running())).toBe(false);
  });
});

describe("time away from the app", () => {
  test.each([
    [running(), 30_000, 30_000],
    [running(25, { backgroundMs: 50_000 }), 20_000, 70_000],
    [running(), -5, 0],
    [running(), NaN, 0],
    [running(), Infinity, 0],
    [ended("e", T0(), MIN), 30_000, 0],
  ])("adding %#", (s, ms, total) => {
    expect(addBackground(s, ms).backgroundMs).toBe(total);
  });

  test("more than a minute away is wandering", () => {
    expect(wandered(running(25, { backgroundMs: 60_000 }))).toBe(false);
    expect(wandered(running(25, { backgroundMs: 60_001 }))).toBe(true);
  });
});

test.each([
  [0, "0:00"],
  [1, "0:01"],
  [999, "0:01"],
  [59_001, "1:00"],
  [25 * MIN - 500, "25:00"],
  [12 * MIN + 30_000, "12:30"],
  [90 * MIN, "90:00"],
  [-5000, "0:00"],
  [NaN, "0:00"],
])("formatClock(%s) is %s", (ms, text) => {
  expect(formatClock(ms)).toBe(text);
});

describe("focusDayPay", () => {
  test.each([
    ["a first session of 12 minutes", 0, 12 * MIN, 0, false, { coins: 22, bonus: 10, capped: false }],
    ["10 minutes on a day that paid 115 and its bonus", 20 * MIN, 10 * MIN, 115, true, { coins: 5, bonus: 0, capped: true }],
    ["5 minutes after 9:30 crosses the tenth minute", 9.5 * MIN, 5 * MIN, 9, false, { coins: 15, bonus: 10, capped: false }],
    ["30 seconds after 30 seconds", 30_000, 30_000, 0, false, { coins: 1, bonus: 0, capped: false }],
    ["a bonus that does not fit the cap", 0, 12 * MIN, 116, false, { coins: 4, bonus: 4, capped: true }],
    ["a day already over the cap", 0, 12 * MIN, 130, false, { coins: 0, bonus: 0, capped: true }],
    ["negative inputs", -5 * MIN, -MIN, -10, false, { coins: 0, bonus: 0, capped: false }],
  ])("%s", (_, msBefore, msAdded, paidToday, dayBonusPaid, pay) => {
    expect(focusDayPay({ msBefore, msAdded, paidToday, dayBonusPaid })).toEqual(pay);
  });
});

describe("settleFocus", () => {
  const today = "2024-03-07";

  test("the first session of a day of 12 minutes is kept and pays 22 with the bonus", () => {
    const s = ended("s", T0(), 12 * MIN);
    const result = settleFocus({ history: [], session: s, today });
    expect(result).toEqual({
      kept: true,
      session: { ...s, coinsEarned: 22, bonusEarned: 10 },
      reward: { coins: 22, bonus: 10, capped: false },
      history: [{ ...s, coinsEarned: 22, bonusEarned: 10 }],
      minutes: 12,
      minutesToday: 12,
    });
  });

  test("a second session of 5 minutes after 9:30 pays 5 minute coins and the bonus", () => {
    const first = ended("a", T0(), 9.5 * MIN, { coinsEarned: 9 });
    const second = ended("b", T0() + 20 * MIN, 5 * MIN);
    const result = settleFocus({ history: [first], session: second, today });
    expect(result.reward).toEqual({ coins: 15, bonus: 10, capped: false });
    expect([result.minutes, result.minutesToday]).toEqual([5, 14]);
    expect(result.history.map((s) => s.id)).toEqual(["b", "a"]);
  });

  test("a day that paid 115 and its bonus pays 5 for another 10 minutes, capped", () => {
    const earlier = ended("a", T0(), 105 * MIN, { coinsEarned: 115, bonusEarned: 10 });
    const result = settleFocus({ history: [earlier], session: ended("b", T0() + 110 * MIN, 10 * MIN), today });
    expect(result.reward).toEqual({ coins: 5, bonus: 0, capped: true });
  });

  test("sessions of other days, running ones and the session itself do not count towards the day", () => {
    const yesterday = ended("y", localTime("2024-03-06 10:00"), 30 * MIN, { coinsEarned: 40, bonusEarned: 10 });
    const beforeBoundary = ended("n", localTime("2024-03-07 03:00"), 30 * MIN, { coinsEarned: 40, bonusEarned: 10 });
    const stillRunning = { ...running(), id: "r", status: "running" as const, endedAt: null };
    const s = ended("s", T0(), 12 * MIN);
    const stale = { ...s, coinsEarned: 22, bonusEarned: 10 };
    const result = settleFocus({ history: [stale, yesterday, beforeBoundary, stillRunning], session: s, today });
    expect(result.reward).toEqual({ coins: 22, bonus: 10, capped: false });
    expect(result.history.map((x) => x.id)).toEqual(["s", "y", "n", "r"]);
  });

  test("less than a minute is not kept, not paid and leaves the history", () => {
    const earlier = ended("a", T0(), 7.5 * MIN);
    const result = settleFocus({ history: [earlier], session: cancel(running(), T0() + 40_000), today });
    expect(result).toMatchObject({ kept: false, reward: { coins: 0, bonus: 0, capped: false }, minutes: 0, minutesToday: 7 });
    expect(result.history).toEqual([earlier]);
  });

  test("a full history drops the oldest entry of an earlier day", () => {
    const history = Array.from({ length: 500 }, (_, i) => ended(`old${i}`, localTime("2024-01-10 10:00") - i * 3600_000, 5 * MIN));
    const result = settleFocus({ history, session: ended("new", T0(), 5 * MIN), today });
    expect(result.history).toHaveLength(500);
    expect(result.history[0]?.id).toBe("new");
    expect(result.history.at(-1)?.id).toBe("old498");
  });
});

describe("trimHistory", () => {
  const days = ["2024-03-07", "2024-03-05", "2024-03-07", "2024-03-04", "2024-03-03", "2024-03-06"];
  const history = days.map((day, i) => ended(`e${i}`, localTime(`${day} 12:00`), MIN));
  const ids = (list: FocusSession[]) => list.map((s) => s.id);

  test.each([
    [6, ["2024-03-07"], ["e0", "e1", "e2", "e3", "e4", "e5"]],
    [4, ["2024-03-07"], ["e0", "e1", "e2", "e3"]],
    [3, ["2024-03-07", "2024-03-06"], ["e0", "e2", "e5"]],
    [2, ["2024-03-07", "2024-03-06"], ["e0", "e2", "e5"]],
    [0, [], []],
  ])("to %i keeping %j", (max, keep, kept) => {
    expect(ids(trimHistory(history, max, new Set(keep)))).toEqual(kept);
  });
});

describe("habitToTickOnFinish", () => {
  const today = [
    { habit: makeHabit("read"), done: false, optional: false },
    { habit: makeHabit("walk"), done: true, optional: false },
  ];
  test.each([
    ["a completed session of an open habit", { habitId: "read" }, "read"],
    ["a habit already done", { habitId: "walk" }, null],
    ["a habit not due today", { habitId: "gym" }, null],
    ["no habit", { habitId: null }, null],
    ["a cancelled session", { habitId: "read", status: "cancelled" as const }, null],
    ["a session paused out", { habitId: "read", pausedOut: true }, null],
  ])("%s", (_, over, tick) => {
    const s = ended("s", T0(), 25 * MIN, over);
    expect(habitToTickOnFinish(s, today)?.habit.id ?? null).toBe(tick);
  });
});

describe("reading a stored session", () => {
  const stored = ended("s", 1_709_802_000_000, 25 * MIN);

  test.each([
    ["an unknown outcome becomes null", { outcome: "great" }, { outcome: null }],
    ["a missing outcome becomes null", { outcome: undefined }, { outcome: null }],
    ["a run without a round becomes null", { run: { id: "r" } }, { run: null }],
    ["a run of round 0 becomes null", { run: { id: "r", round: 0, of: 4 } }, { run: null }],
    ["a good run stays", { run: { id: "r", round: 2, of: 4 } }, { run: { id: "r", round: 2, of: 4 } }],
    ["a pausedOut that is not a boolean becomes false", { pausedOut: "yes" }, { pausedOut: false }],
    ["missing pause and pay fields get their defaults", { pausedAt: undefined, pausedMs: undefined, coinsEarned: undefined, bonusEarned: undefined }, { pausedAt: null, pausedMs: 0, coinsEarned: 0, bonusEarned: 0 }],
  ])("%s", (_, change, expected) => {
    expect(FocusSessionSchema.parse({ ...stored, ...change })).toEqual({ ...stored, ...expected });
  });

  test.each([
    ["a planned length of 3 minutes", { plannedMinutes: 3 }],
    ["an unknown status", { status: "paused" }],
    ["a negative time away", { backgroundMs: -1 }],
    ["an intent of 41 characters", { intent: "x".repeat(41) }],
    ["a start that is not a time", { startedAt: "10:00" }],
    ["a start beyond what a date can hold", { startedAt: 9e15 }],
  ])("%s fails", (_, change) => {
    expect(FocusSessionSchema.safeParse({ ...stored, ...change }).success).toBe(false);
  });
});
