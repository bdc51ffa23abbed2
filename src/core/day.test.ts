import { beforeAll, describe, expect, test } from "vitest";
import { appDayKey, dayDiff, dayKeyWeekday, isDayKey, parseDayKey, shiftDayKey } from "./day";
import { DAYLIGHT_SAVING_ZONES, FIXED_ZONE, localTime, useTimeZone } from "./testing";

// Every rule of the app day must hold in a zone without daylight saving and
// in zones whose clocks jump, north and south of the equator.
const ZONES = [FIXED_ZONE, ...DAYLIGHT_SAVING_ZONES];

// The 2024 clock changes: [spring forward, fall back] as local dates.
const CLOCK_CHANGES: Record<string, readonly string[]> = {
  UTC: [],
  "Europe/Berlin": ["2024-03-31", "2024-10-27"],
  "America/New_York": ["2024-03-10", "2024-11-03"],
  "Australia/Sydney": ["2024-04-07", "2024-10-06"],
};

// Independent reading of the wall clock in a zone, through Intl rather than
// the Date getters the code uses.
function wallClock(time: number, format: Intl.DateTimeFormat): { date: string; hour: number } {
  const parts = format.formatToParts(time);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
  return { date: `${part("year")}-${part("month")}-${part("day")}`, hour: Number(part("hour")) };
}

function dayBefore(key: string): string {
  const [y, m, d] = key.split("-").map(Number) as [number, number, number];
  return new Date(Date.UTC(y, m - 1, d - 1)).toISOString().slice(0, 10);
}

describe.each(ZONES)("in %s", (zone) => {
  beforeAll(() => useTimeZone(zone));

  test.each([
    ["2024-03-02 03:59", "2024-03-01"],
    ["2024-03-02 04:00", "2024-03-02"],
    ["2024-03-02 23:59:59.999", "2024-03-02"],
    ["2024-03-01 00:30", "2024-02-29"],
    ["2025-01-01 03:00", "2024-12-31"],
  ])("appDayKey(%s) is %s", (time, key) => {
    expect(appDayKey(localTime(time))).toBe(key);
  });

  test("another boundary hour moves the change of day", () => {
    expect(appDayKey(localTime("2024-03-02 00:00"), 0)).toBe("2024-03-02");
    expect(appDayKey(localTime("2024-03-02 05:59"), 6)).toBe("2024-03-01");
  });

  test("the day changes at 04:00 on the wall clock through every clock change of the year", () => {
    const format = new Intl.DateTimeFormat("en-CA", {
      timeZone: zone,
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      hourCycle: "h23",
    });
    for (const change of CLOCK_CHANGES[zone] ?? []) {
      const from = localTime(`${shiftDayKey(change, -1)} 00:00`);
      const to = localTime(`${shiftDayKey(change, 2)} 00:00`);
      for (let t = from; t < to; t += 15 * 60_000) {
        const wall = wallClock(t, format);
        const expected = wall.hour < 4 ? dayBefore(wall.date) : wall.date;
        expect(appDayKey(t), new Date(t).toISOString()).toBe(expected);
      }
    }
  });

  test.each([
    ["2024-03-01", "2024-03-02", 1],
    ["2024-03-02", "2024-03-01", -1],
    ["2024-03-30", "2024-04-01", 2],
    ["2024-10-26", "2024-10-28", 2],
    ["2024-03-09", "2024-03-11", 2],
    ["2024-11-02", "2024-11-04", 2],
    ["2024-04-06", "2024-04-08", 2],
    ["2024-10-05", "2024-10-07", 2],
    ["2024-01-01", "2025-01-01", 366],
    ["2023-01-01", "2024-01-01", 365],
    ["2024-05-05", "2024-05-05", 0],
  ])("dayDiff(%s, %s) is %i whatever the clocks do in between", (a, b, diff) => {
    expect(dayDiff(a, b)).toBe(diff);
  });

  test.each([
    ["2024-03-30", 1, "2024-03-31"],
    ["2024-03-31", 1, "2024-04-01"],
    ["2024-10-27", -1, "2024-10-26"],
    ["2024-11-03", 1, "2024-11-04"],
    ["2024-02-28", 1, "2024-02-29"],
    ["2023-02-28", 1, "2023-03-01"],
    ["2024-01-01", -1, "2023-12-31"],
    ["2024-03-02", -400, "2023-01-27"],
    ["2024-03-02", 0, "2024-03-02"],
  ])("shiftDayKey(%s, %i) is %s", (key, n, shifted) => {
    expect(shiftDayKey(key, n)).toBe(shifted);
  });

  test("parseDayKey gives local noon of that day", () => {
    for (const key of ["2024-03-31", "2024-10-27", "2024-03-10", "2024-11-03", "2024-10-06", "2024-04-07"]) {
      const date = parseDayKey(key);
      expect([date.getFullYear(), date.getMonth() + 1, date.getDate(), date.getHours(), date.getMinutes()]).toEqual([
        ...key.split("-").map(Number),
        12,
        0,
      ]);
    }
  });
});

describe("day keys", () => {
  beforeAll(() => useTimeZone("Europe/Berlin"));

  test.each([
    ["2024-03-02", true],
    ["0050-01-01", true],
    ["2024-3-2", false],
    ["2024-03-02T00:00", false],
    [" 2024-03-02", false],
    ["20240302", false],
    ["", false],
    [20240302, false],
    [null, false],
  ])("isDayKey(%j) is %s", (value, expected) => {
    expect(isDayKey(value)).toBe(expected);
  });

  test.each(["2024-3-2", "", "yesterday", "2024-03-02 ", "2024/03/02"])(
    "parseDayKey(%j) fails with the day-key text",
    (key) => {
      expect(() => parseDayKey(key)).toThrow(new Error(`invalid day key "${key}"`));
      expect(() => dayDiff("2024-03-02", key)).toThrow(`invalid day key "${key}"`);
      expect(() => shiftDayKey(key, 1)).toThrow(`invalid day key "${key}"`);
      expect(() => dayKeyWeekday(key)).toThrow(`invalid day key "${key}"`);
    },
  );

  test("years below 100 stay as written", () => {
    expect(parseDayKey("0050-06-15").getFullYear()).toBe(50);
    expect(shiftDayKey("0099-12-31", 1)).toBe("0100-01-01");
  });

  test.each([
    ["2024-03-02", 6],
    ["2024-03-03", 0],
    ["2024-03-04", 1],
    ["2024-10-27", 0],
  ])("dayKeyWeekday(%s) is %i", (key, weekday) => {
    expect(dayKeyWeekday(key)).toBe(weekday);
  });

  test.each([NaN, Infinity, -Infinity, 9e15])("appDayKey(%s) fails instead of making a non-key", (time) => {
    expect(() => appDayKey(time)).toThrow(`invalid time ${time}`);
  });
});
