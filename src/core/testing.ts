import { type AppState, defaultAppState } from "./appState";
import type { Habit, HabitLog } from "./habits";

// Helpers for the core's tests: a fixed local time zone and wall-clock times.

// Zones the day rules are checked in: one without daylight saving, and zones
// whose clocks jump in March/April and October/November, on both hemispheres.
export const FIXED_ZONE = "UTC";
export const DAYLIGHT_SAVING_ZONES = ["Europe/Berlin", "America/New_York", "Australia/Sydney"] as const;

// Node re-reads TZ whenever it is assigned, so a test file can choose its zone
// at the top, before it builds any time. The check makes a runtime that
// ignored the change fail loudly instead of testing the wrong zone.
export function useTimeZone(zone: string): void {
  process.env.TZ = zone;
  const active = Intl.DateTimeFormat().resolvedOptions().timeZone;
  if (active !== zone && !(zone === "UTC" && active === "Etc/UTC")) {
    throw new Error(`time zone ${zone} did not take effect (got ${active})`);
  }
}

// "2024-03-02 03:59" (seconds and milliseconds optional) as local wall-clock
// time in the zone in force.
export function localTime(text: string): number {
  const match = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{3}))?)?$/.exec(text);
  if (!match) throw new Error(`bad local time "${text}"`);
  const [year, month, day, hour, minute, second, ms] = match.slice(1).map((part) => Number(part ?? 0));
  return new Date(year!, month! - 1, day!, hour!, minute!, second!, ms!).getTime();
}

// A daily habit created at the start of 2024, with the given changes.
export function makeHabit(id: string, over: Partial<Habit> = {}): Habit {
  return {
    id,
    name: `Habit ${id}`,
    icon: "book",
    color: "accent",
    schedule: { type: "daily" },
    createdAt: "2024-01-01T09:00:00.000Z",
    archivedAt: null,
    reminderTime: null,
    lock: null,
    ...over,
  };
}

export function makeLog(habitId: string, day: string, coins?: number): HabitLog {
  return { habitId, day, completedAt: `${day}T12:00:00.000Z`, ...(coins === undefined ? {} : { coins }) };
}

export function stateWith(over: Partial<AppState>): AppState {
  return { ...defaultAppState(), ...over };
}
