import { z } from "zod";
import { DayKeySchema, appDayKey, dayDiff, dayKeyWeekday, shiftDayKey } from "./day";
import { charCount } from "./text";
import { tuning } from "./tuning";

export const HABIT_ICONS = [
  "water", "walk", "book", "stretch", "journal", "no-phone", "tidy", "meditate", "run", "bike",
  "cook", "sleep", "music", "code", "study", "sunrise", "pill", "tooth", "plant", "pray", "money",
  "call", "art", "heart",
  // body
  "swim", "dumbbell", "steps", "scale", "shower", "snowflake",
  // food
  "apple", "bowl", "coffee", "no-alcohol", "no-smoking",
  // home
  "bed", "laundry", "dishes", "alarm", "calendar", "paw",
  // mind
  "language", "edit-pencil", "camera", "leaf", "mountain", "sun", "moon",
  // money
  "piggy", "gift", "friends", "star", "sparkle",
] as const;
export const HabitIconSchema = z.enum(HABIT_ICONS);
export type HabitIcon = z.infer<typeof HabitIconSchema>;

export const HABIT_COLOR_ROLES = [
  "accent", "accentSecondary", "danger", "success", "habitBlue", "coin", "inkSecondary",
] as const;
// "success" marks done habits, so the colour picker leaves it out.
export const PICKER_COLOR_ROLES = HABIT_COLOR_ROLES.filter((role) => role !== "success");
export const HabitColorSchema = z.union([z.enum(HABIT_COLOR_ROLES), z.string().regex(/^#[0-9A-F]{6}$/)]);
export type HabitColor = z.infer<typeof HabitColorSchema>;

const Weekday = z.number().int().min(0).max(6);
export const HabitScheduleSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("daily") }),
  z.object({ type: z.literal("weekdays"), days: z.array(Weekday).min(1) }),
  z.object({ type: z.literal("weekly"), times: z.number().int().min(1).max(6) }),
]);
export type HabitSchedule = z.infer<typeof HabitScheduleSchema>;

export const IsoTimeSchema = z.string().datetime({ offset: true, local: true });

export const ReminderTimeSchema = z.string().regex(/^([01]\d|2[0-3]):[0-5]\d$/);

// The app-lock screens own the shape of a lock; here only its presence
// matters (a locked habit is kept off the habit list and out of check-ins).
export const HabitLockSchema = z.record(z.string(), z.unknown());
export type HabitLock = z.infer<typeof HabitLockSchema>;

export const HabitNameSchema = z
  .string()
  .refine((name) => charCount(name) >= 1 && charCount(name) <= tuning.habits.nameMaxLength);

export const HabitSchema = z.object({
  id: z.string().min(1),
  name: HabitNameSchema,
  icon: HabitIconSchema.catch("heart"),
  color: HabitColorSchema.catch("accent"),
  schedule: HabitScheduleSchema,
  createdAt: IsoTimeSchema,
  archivedAt: IsoTimeSchema.nullable(),
  reminderTime: ReminderTimeSchema.nullable().catch(null),
  lock: HabitLockSchema.nullable().catch(null),
  groupId: z.string().nullable().optional(),
  fromGroup: z.string().nullable().optional(),
  durationDays: z.number().int().min(1).max(365).nullable().optional(),
  startDay: DayKeySchema.nullable().optional(),
});
export type Habit = z.infer<typeof HabitSchema>;

export const HabitLogSchema = z.object({
  habitId: z.string(),
  day: DayKeySchema,
  completedAt: IsoTimeSchema,
  coins: z.number().int().min(0).optional(),
});
export type HabitLog = z.infer<typeof HabitLogSchema>;

export const DailyLedgerSchema = z.object({
  day: DayKeySchema,
  activeDayPaid: z.boolean(),
  allHabitsBonusPaid: z.boolean(),
  habitCoinsPaid: z.number().int().min(0),
  lockCoinsPaid: z.number().int().min(0),
});
export type DailyLedger = z.infer<typeof DailyLedgerSchema>;

// The screen-time detox habit lives under this id; it has screens of its own
// and is never listed or counted with the other habits.
export const DETOX_HABIT_ID = "detox";

export interface HabitsView {
  readonly habits: readonly Habit[];
  readonly logs: readonly HabitLog[];
}

export interface TodayHabit {
  habit: Habit;
  done: boolean;
  optional: boolean;
}

export type Due = "required" | "optional" | null;
export type HabitNameCheck = "valid" | "empty" | "too-long";

export function createHabit(
  id: string,
  name: string,
  icon: HabitIcon,
  color: HabitColor,
  schedule: HabitSchedule,
  createdAt: number,
  reminderTime: string | null = null,
  lock: HabitLock | null = null,
): Habit {
  return {
    id,
    name: normalizeHabitName(name),
    icon,
    color,
    schedule,
    createdAt: new Date(createdAt).toISOString(),
    archivedAt: null,
    reminderTime,
    lock,
  };
}

// New ids are "h-<clock>-<counter>" in base 36; the counter keeps two habits
// added in the same millisecond apart. One source per page.
export function createHabitIdSource(): (now: number) => string {
  let counter = 0;
  return (now) => `h-${Math.floor(now).toString(36)}-${(counter++).toString(36)}`;
}

export function isActiveHabit(habit: Habit): boolean {
  return habit.archivedAt === null;
}

export function isListedHabit(habit: Habit): boolean {
  return habit.lock === null && habit.id !== DETOX_HABIT_ID;
}

export function canAddHabit(habits: readonly Habit[]): boolean {
  const shown = habits.filter((h) => isActiveHabit(h) && isListedHabit(h)).length;
  return shown < tuning.habits.maxActive;
}

export function normalizeHabitName(name: string): string {
  return name.replace(/\s+/g, " ").trim();
}

export function validateHabitName(name: string): HabitNameCheck {
  const normalized = normalizeHabitName(name);
  if (normalized === "") return "empty";
  return charCount(normalized) > tuning.habits.nameMaxLength ? "too-long" : "valid";
}

export function isScheduledOn(habit: Habit, day: string): boolean {
  switch (habit.schedule.type) {
    case "daily":
      return true;
    case "weekdays":
      return habit.schedule.days.includes(dayKeyWeekday(day));
    case "weekly":
      return false;
  }
}

export function weekStartOf(day: string): string {
  return shiftDayKey(day, -((dayKeyWeekday(day) + 6) % 7));
}

export function weekCompletions(
  logs: readonly HabitLog[],
  habitId: string,
  day: string,
  except: string | null = null,
): number {
  const monday = weekStartOf(day);
  const days = new Set<string>();
  for (const log of logs) {
    if (log.habitId !== habitId || log.day === except) continue;
    const offset = dayDiff(monday, log.day);
    if (offset >= 0 && offset <= 6) days.add(log.day);
  }
  return days.size;
}

export function findLog(logs: readonly HabitLog[], habitId: string, day: string): HabitLog | undefined {
  return logs.find((log) => log.habitId === habitId && log.day === day);
}

export function dueOn(habit: Habit, logs: readonly HabitLog[], day: string): Due {
  if (habit.schedule.type === "weekly") {
    const done = findLog(logs, habit.id, day) !== undefined;
    return done || weekCompletions(logs, habit.id, day, day) < habit.schedule.times ? "optional" : null;
  }
  return isScheduledOn(habit, day) ? "required" : null;
}

export function habitsDueOn(view: HabitsView, day: string): TodayHabit[] {
  const entries: TodayHabit[] = [];
  for (const habit of view.habits) {
    if (!isActiveHabit(habit) || !isListedHabit(habit)) continue;
    const due = dueOn(habit, view.logs, day);
    if (due === null) continue;
    entries.push({ habit, done: findLog(view.logs, habit.id, day) !== undefined, optional: due === "optional" });
  }
  return entries;
}

export function todaysHabits(view: HabitsView, now: number): TodayHabit[] {
  return habitsDueOn(view, appDayKey(now));
}

// Optional habits only count once they are done, so a weekly habit never
// stands between the user and the all-habits bonus.
export function countedEntries(entries: readonly TodayHabit[]): TodayHabit[] {
  return entries.filter((entry) => !entry.optional || entry.done);
}

export function countedToday(view: HabitsView, now: number): TodayHabit[] {
  return countedEntries(todaysHabits(view, now));
}

export function todayLedger(ledger: DailyLedger | null, today: string): DailyLedger {
  if (ledger !== null && ledger.day === today) return ledger;
  return { day: today, activeDayPaid: false, allHabitsBonusPaid: false, habitCoinsPaid: 0, lockCoinsPaid: 0 };
}

// Coins one more check pays on a day that has already paid `paid` habit coins.
export function cappedHabitCoins(paid: number): number {
  return Math.max(0, Math.min(tuning.rewards.habitComplete, tuning.rewards.habitDailyCoinCap - paid));
}

// Coins a log paid; logs written before coins were recorded paid the full rate.
export function logCoins(log: HabitLog): number {
  return log.coins ?? tuning.rewards.habitComplete;
}
