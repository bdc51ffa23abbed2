import { describe, expect, test } from "vitest";
import {
  DETOX_HABIT_ID,
  type Due,
  type HabitSchedule,
  HabitLogSchema,
  HabitSchema,
  canAddHabit,
  countedToday,
  createHabit,
  createHabitIdSource,
  dueOn,
  isScheduledOn,
  normalizeHabitName,
  todaysHabits,
  todayLedger,
  validateHabitName,
  weekCompletions,
  weekStartOf,
} from "./habits";
import { localTime, makeHabit, makeLog, useTimeZone } from "./testing";

useTimeZone("Europe/Berlin");

describe("reading a stored habit", () => {
  const stored = { ...makeHabit("h1") };

  test.each([
    ["an unknown icon becomes heart", { icon: "rocket" }, { icon: "heart" }],
    ["a missing icon becomes heart", { icon: undefined }, { icon: "heart" }],
    ["a known icon of a group stays", { icon: "edit-pencil" }, { icon: "edit-pencil" }],
    ["an unknown colour role becomes accent", { color: "purple" }, { color: "accent" }],
    ["a lower-case hex colour becomes accent", { color: "#ff00aa" }, { color: "accent" }],
    ["a short hex colour becomes accent", { color: "#F0A" }, { color: "accent" }],
    ["an upper-case hex colour stays", { color: "#FF00AA" }, { color: "#FF00AA" }],
    ["a colour role stays", { color: "habitBlue" }, { color: "habitBlue" }],
    ["a reminder past 23:59 becomes null", { reminderTime: "24:00" }, { reminderTime: null }],
    ["a reminder without leading zero becomes null", { reminderTime: "7:30" }, { reminderTime: null }],
    ["a reminder that is not text becomes null", { reminderTime: 730 }, { reminderTime: null }],
    ["a good reminder stays", { reminderTime: "07:30" }, { reminderTime: "07:30" }],
    ["a lock that is not a record becomes null", { lock: "on" }, { lock: null }],
    ["a lock record stays", { lock: { goalMinutes: 60 } }, { lock: { goalMinutes: 60 } }],
  ])("%s", (_, change, expected) => {
    expect(HabitSchema.parse({ ...stored, ...change })).toEqual({ ...stored, ...expected });
  });

  test.each([
    ["an empty id", { id: "" }],
    ["an empty name", { name: "" }],
    ["a name of 25 characters", { name: "x".repeat(25) }],
    ["a weekday schedule without days", { schedule: { type: "weekdays", days: [] } }],
    ["a weekday of 7", { schedule: { type: "weekdays", days: [7] } }],
    ["a weekly habit 7 times a week", { schedule: { type: "weekly", times: 7 } }],
    ["an unknown schedule", { schedule: { type: "monthly" } }],
    ["a creation time that is not ISO 8601", { createdAt: "yesterday" }],
    ["a duration of 366 days", { durationDays: 366 }],
    ["a start day that is not a day key", { startDay: "2024-3-1" }],
  ])("%s fails", (_, change) => {
    expect(HabitSchema.safeParse({ ...stored, ...change }).success).toBe(false);
  });

  test("a name of 24 characters with an emoji reads back", () => {
    expect(HabitSchema.safeParse({ ...stored, name: `${"x".repeat(23)}🐱` }).success).toBe(true);
  });

  test("logs read back with or without coins, and only with a day key", () => {
    expect(HabitLogSchema.parse(makeLog("h1", "2024-03-02"))).toEqual(makeLog("h1", "2024-03-02"));
    expect(HabitLogSchema.safeParse(makeLog("h1", "2024-03-02", 10)).success).toBe(true);
    expect(HabitLogSchema.safeParse(makeLog("h1", "2024-03-02", -1)).success).toBe(false);
    expect(HabitLogSchema.safeParse(makeLog("h1", "02.03.2024")).success).toBe(false);
  });
});

describe("names", () => {
  test.each([
    ["  Read \t a   book \n", "Read a book", "valid"],
    ["   ", "", "empty"],
    ["", "", "empty"],
    [`${"x".repeat(24)}`, "x".repeat(24), "valid"],
    [`  ${"x".repeat(12)}    ${"y".repeat(11)}  `, `${"x".repeat(12)} ${"y".repeat(11)}`, "valid"],
    [`${"x".repeat(25)}`, "x".repeat(25), "too-long"],
    ["🐱".repeat(24), "🐱".repeat(24), "valid"],
  ])("%j normalizes to %j and is %s", (raw, normalized, check) => {
    expect(normalizeHabitName(raw)).toBe(normalized);
    expect(validateHabitName(raw)).toBe(check);
  });

  test("createHabit stores the normalized name, an ISO creation time and no archive, reminder or lock", () => {
    const habit = createHabit("h-1", "  Drink   water ", "water", "#3A6B35", { type: "daily" }, Date.UTC(2024, 2, 2, 8));
    expect(habit).toEqual({
      id: "h-1",
      name: "Drink water",
      icon: "water",
      color: "#3A6B35",
      schedule: { type: "daily" },
      createdAt: "2024-03-02T08:00:00.000Z",
      archivedAt: null,
      reminderTime: null,
      lock: null,
    });
    expect(HabitSchema.parse(habit)).toEqual(habit);
  });

  test("new ids carry the clock and a counter in base 36, distinct within a millisecond", () => {
    const nextId = createHabitIdSource();
    const now = 1_709_370_000_000;
    expect([nextId(now), nextId(now), nextId(now + 1)]).toEqual([
      `h-${now.toString(36)}-0`,
      `h-${now.toString(36)}-1`,
      `h-${(now + 1).toString(36)}-2`,
    ]);
    expect(createHabitIdSource()(now)).toBe(`h-${now.toString(36)}-0`);
  });
});

describe("canAddHabit", () => {
  const eight = Array.from({ length: 8 }, (_, i) => makeHabit(`h${i}`));

  test.each([
    ["seven habits", eight.slice(0, 7), true],
    ["eight habits", eight, false],
    ["eight with one archived", [...eight.slice(0, 7), makeHabit("a", { archivedAt: "2024-03-01T10:00:00.000Z" })], true],
    ["seven plus a locked one", [...eight.slice(0, 7), makeHabit("l", { lock: {} })], true],
    ["seven plus the detox habit", [...eight.slice(0, 7), makeHabit(DETOX_HABIT_ID)], true],
  ])("%s: %s", (_, habits, allowed) => {
    expect(canAddHabit(habits)).toBe(allowed);
  });
});

describe("schedules", () => {
  // 2024-03-04 is a Monday.
  test.each<[HabitSchedule, string, boolean]>([
    [{ type: "daily" }, "2024-03-03", true],
    [{ type: "weekdays", days: [1, 3, 5] }, "2024-03-04", true],
    [{ type: "weekdays", days: [1, 3, 5] }, "2024-03-05", false],
    [{ type: "weekdays", days: [0] }, "2024-03-03", true],
    [{ type: "weekly", times: 3 }, "2024-03-04", false],
  ])("%j on %s: %s", (schedule, day, scheduled) => {
    expect(isScheduledOn(makeHabit("h", { schedule }), day)).toBe(scheduled);
  });

  test.each([
    ["2024-03-04", "2024-03-04"],
    ["2024-03-06", "2024-03-04"],
    ["2024-03-10", "2024-03-04"],
    ["2024-03-31", "2024-03-25"],
    ["2025-01-01", "2024-12-30"],
  ])("the week of %s starts on Monday %s", (day, monday) => {
    expect(weekStartOf(day)).toBe(monday);
  });

  test("weekCompletions counts distinct days of the habit in the Monday-to-Sunday week", () => {
    const logs = [
      makeLog("w", "2024-03-03"), // the Sunday before
      makeLog("w", "2024-03-04"),
      makeLog("w", "2024-03-06"),
      makeLog("other", "2024-03-07"),
      makeLog("w", "2024-03-10"),
      makeLog("w", "2024-03-11"), // the Monday after
    ];
    expect(weekCompletions(logs, "w", "2024-03-07")).toBe(3);
    expect(weekCompletions(logs, "w", "2024-03-07", "2024-03-06")).toBe(2);
    expect(weekCompletions(logs, "w", "2024-03-11")).toBe(1);
  });

  const weekly = makeHabit("w", { schedule: { type: "weekly", times: 3 } });
  test.each([
    ["two earlier completions", ["2024-03-04", "2024-03-05"], "optional"],
    ["three earlier completions", ["2024-03-04", "2024-03-05", "2024-03-06"], null],
    ["three earlier completions and done today", ["2024-03-04", "2024-03-05", "2024-03-06", "2024-03-07"], "optional"],
    ["three completions last week", ["2024-02-27", "2024-02-28", "2024-02-29"], "optional"],
  ])("a weekly habit three times a week with %s is due on Thursday as %s", (_, days, due) => {
    expect(dueOn(weekly, days.map((d) => makeLog("w", d)), "2024-03-07")).toBe(due);
  });

  test.each<[HabitSchedule, Due]>([
    [{ type: "daily" }, "required"],
    [{ type: "weekdays", days: [4] }, "required"],
    [{ type: "weekdays", days: [1] }, null],
  ])("%j is due on Thursday as %s", (schedule, due) => {
    expect(dueOn(makeHabit("h", { schedule }), [], "2024-03-07")).toBe(due);
  });
});

describe("today's habits", () => {
  const habits = [
    makeHabit("read"),
    makeHabit("gym", { schedule: { type: "weekdays", days: [1] } }),
    makeHabit("walk", { schedule: { type: "weekly", times: 2 } }),
    makeHabit("old", { archivedAt: "2024-02-01T10:00:00.000Z" }),
    makeHabit("locked", { lock: { goalMinutes: 60 } }),
    makeHabit(DETOX_HABIT_ID),
    makeHabit("write", { schedule: { type: "weekly", times: 1 } }),
  ];
  // Thursday 7 March, after the 04:00 boundary; one log from the day before the boundary.
  const now = localTime("2024-03-07 09:00");
  const logs = [makeLog("write", "2024-03-07"), makeLog("read", "2024-03-06")];

  test("lists the active listed habits due today in list order", () => {
    expect(todaysHabits({ habits, logs }, now).map(({ habit, done, optional }) => [habit.id, done, optional])).toEqual([
      ["read", false, false],
      ["walk", false, true],
      ["write", true, true],
    ]);
  });

  test("counts the required ones and the optional ones that are done", () => {
    expect(countedToday({ habits, logs }, now).map((entry) => entry.habit.id)).toEqual(["read", "write"]);
  });

  test("before 04:00 the day before is still today", () => {
    const early = localTime("2024-03-07 03:59");
    expect(todaysHabits({ habits, logs }, early).find((e) => e.habit.id === "read")?.done).toBe(true);
  });
});

test("today's ledger is the stored one of today, else a fresh one", () => {
  const stored = { day: "2024-03-07", activeDayPaid: true, allHabitsBonusPaid: true, habitCoinsPaid: 40, lockCoinsPaid: 5 };
  expect(todayLedger(stored, "2024-03-07")).toBe(stored);
  expect(todayLedger(stored, "2024-03-08")).toEqual({
    day: "2024-03-08",
    activeDayPaid: false,
    allHabitsBonusPaid: false,
    habitCoinsPaid: 0,
    lockCoinsPaid: 0,
  });
  expect(todayLedger(null, "2024-03-08").day).toBe("2024-03-08");
});
