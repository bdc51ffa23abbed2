import { describe, expect, it } from "vitest";
import { defaultAppState } from "../core/appState";
import { createHabit, type HabitSchedule } from "../core/habits";
import { FIXED_ZONE, localTime, useTimeZone } from "../core/testing";
import { loadSettings } from "./settings";
import { widgetSnapshot } from "./snapshot";

useTimeZone(FIXED_ZONE);

// Saturday 2 March 2024.
const NOW = localTime("2024-03-02 10:00");
const habit = (id: string, schedule: HabitSchedule, archived = false) => ({
  ...createHabit(id, id, "heart", "accent", schedule, NOW - 86_400_000),
  archivedAt: archived ? new Date(NOW).toISOString() : null,
});

describe("widgetSnapshot", () => {
  it("lists the habits that count today, done or not, and leaves out the rest", () => {
    const state = {
      ...defaultAppState(),
      habits: [
        habit("daily", { type: "daily" }),
        habit("weekdays", { type: "weekdays", days: [1, 2, 3, 4, 5] }),
        habit("weekly-open", { type: "weekly", times: 3 }),
        habit("weekly-done", { type: "weekly", times: 3 }),
        habit("archived", { type: "daily" }, true),
      ],
      logs: [{ habitId: "weekly-done", day: "2024-03-02", completedAt: new Date(NOW).toISOString(), coins: 10 }],
      streak: { current: 4, best: 4, lastActiveDay: "2024-03-02", freezes: 0, lastFreezeEarnedAt: 0 },
      cat: { ...defaultAppState().cat, name: "Pip" },
    };
    const settings = loadSettings({ onboardingDone: true, coat: "cream", themeId: "sage" });
    expect(widgetSnapshot(state, settings, NOW)).toEqual({
      onboardingDone: true,
      dayBoundaryHour: 4,
      cat: { name: "Pip", color: "cream" },
      themeId: "sage",
      streak: { current: 4, lastQualifiedDay: "2024-03-02" },
      todaysHabits: [
        { id: "daily", name: "daily", done: false },
        { id: "weekly-done", name: "weekly-done", done: true },
      ],
      hasHabits: true,
    });
  });

  it.each([
    { name: "no habits", habits: [], hasHabits: false },
    { name: "only archived habits", habits: [habit("old", { type: "daily" }, true)], hasHabits: false },
    { name: "habits not due today", habits: [habit("weekdays", { type: "weekdays", days: [1] })], hasHabits: true },
  ])("$name", ({ habits, hasHabits }) => {
    const snapshot = widgetSnapshot({ ...defaultAppState(), habits }, loadSettings({}), NOW);
    expect(snapshot).toMatchObject({ onboardingDone: false, todaysHabits: [], hasHabits });
  });
});
