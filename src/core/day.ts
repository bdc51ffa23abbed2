import { z } from "zod";
import { tuning } from "./tuning";

const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;
const DAY_MS = 86_400_000;

export const DayKeySchema = z.string().regex(DAY_KEY);

// Milliseconds since the epoch that a Date can hold; a stored time beyond them
// could not be turned into a day.
export const EpochMsSchema = z.number().int().min(0).max(8.64e15);

export function isDayKey(s: unknown): s is string {
  return typeof s === "string" && DAY_KEY.test(s);
}

// The app day changes at the boundary hour of the local wall clock. Moving the
// wall-clock time back, rather than the instant, keeps the boundary at 04:00 on
// days when the clocks jump.
export function appDayKey(now: number, boundaryHour: number = tuning.dayBoundaryHour): string {
  const at = validDate(now);
  const wallMs =
    ((at.getHours() * 60 + at.getMinutes()) * 60 + at.getSeconds()) * 1000 + at.getMilliseconds();
  const date = noonOf(at.getFullYear(), at.getMonth(), at.getDate());
  date.setDate(date.getDate() + Math.floor((wallMs - boundaryHour * 3_600_000) / DAY_MS));
  return formatDayKey(date);
}

// Noon of the day: at least eleven hours from either midnight, so no
// daylight-saving jump can move it into another day.
export function parseDayKey(key: string): Date {
  if (!isDayKey(key)) throw new Error(`invalid day key "${key}"`);
  const [year, month, day] = key.split("-").map(Number) as [number, number, number];
  return noonOf(year, month - 1, day);
}

export function dayDiff(a: string, b: string): number {
  return Math.round((parseDayKey(b).getTime() - parseDayKey(a).getTime()) / DAY_MS);
}

export function shiftDayKey(key: string, n: number): string {
  const date = parseDayKey(key);
  date.setDate(date.getDate() + n);
  return formatDayKey(date);
}

export function dayKeyWeekday(key: string): number {
  return parseDayKey(key).getDay();
}

function noonOf(year: number, monthIndex: number, day: number): Date {
  const date = new Date(2000, 0, 1, 12);
  // setFullYear, unlike the Date constructor, keeps years 0–99 as they are.
  date.setFullYear(year, monthIndex, day);
  return date;
}

function validDate(time: number): Date {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) throw new Error(`invalid time ${String(time)}`);
  return date;
}

function formatDayKey(date: Date): string {
  if (Number.isNaN(date.getTime())) throw new Error("invalid time NaN");
  const year = String(date.getFullYear()).padStart(4, "0");
  const month = String(date.getMonth() + 1).padStart(2, "0");
  const day = String(date.getDate()).padStart(2, "0");
  return `${year}-${month}-${day}`;
}
