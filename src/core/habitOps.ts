import type { AppState } from "./appState";
import { appDayKey, dayDiff, isDayKey } from "./day";
import { focusDay } from "./focus";
import {
  type Habit,
  type HabitColor,
  type HabitIcon,
  type HabitLock,
  type HabitLog,
  type HabitNameCheck,
  type HabitSchedule,
  canAddHabit,
  cappedHabitCoins,
  countedToday,
  createHabit,
  findLog,
  isActiveHabit,
  logCoins,
  normalizeHabitName,
  todayLedger,
  validateHabitName,
} from "./habits";
import { type Effects, grant, markActiveDay, quiet, settleActiveDay, takeBack } from "./stateEffects";
import { recordLateActiveDay } from "./streak";
import { tuning } from "./tuning";

// Paid once per app day, when at least two habits count today and all are done.
function settleAllHabitsBonus(fx: Effects, now: number): Effects {
  const counted = countedToday(fx.state, now);
  if (counted.length < tuning.rewards.allHabitsMinScheduled) return fx;
  const ledger = todayLedger(fx.state.ledger, appDayKey(now));
  if (ledger.allHabitsBonusPaid || !counted.every((entry) => entry.done)) return fx;
  const paid = { ...fx, state: { ...fx.state, ledger: { ...ledger, allHabitsBonusPaid: true } } };
  return grant(paid, { source: "all-habits", coins: tuning.rewards.allHabitsBonus, label: "All done" }, now);
}

export type HabitCheck = "checked" | "unchecked" | null;

export interface HabitCheckEffects extends Effects {
  result: HabitCheck;
}

function checkableHabit(state: AppState, habitId: string): Habit | null {
  const habit = state.habits.find((h) => h.id === habitId);
  return habit !== undefined && isActiveHabit(habit) && habit.lock === null ? habit : null;
}

function withoutLog(logs: readonly HabitLog[], target: HabitLog): HabitLog[] {
  return logs.filter((log) => log !== target);
}

export function toggleToday(state: AppState, habitId: string, now: number): HabitCheckEffects {
  const habit = checkableHabit(state, habitId);
  if (habit === null) return { ...quiet(state), result: null };
  const today = appDayKey(now);
  const ledger = todayLedger(state.ledger, today);
  const existing = findLog(state.logs, habitId, today);

  if (existing !== undefined) {
    const coins = logCoins(existing);
    const unchecked: AppState = {
      ...state,
      logs: withoutLog(state.logs, existing),
      ledger: { ...ledger, habitCoinsPaid: Math.max(0, ledger.habitCoinsPaid - coins) },
    };
    const fx = takeBack(quiet(unchecked), { source: "habit", coins, label: habit.name }, now);
    return { ...fx, result: "unchecked" };
  }

  const coins = cappedHabitCoins(ledger.habitCoinsPaid);
  const log: HabitLog = { habitId, day: today, completedAt: new Date(now).toISOString(), coins };
  let fx = quiet({
    ...state,
    logs: [...state.logs, log],
    ledger: { ...ledger, habitCoinsPaid: ledger.habitCoinsPaid + coins },
  });
  // A check past the daily cap pays nothing but still keeps the streak.
  fx =
    coins > 0
      ? grant(fx, { source: "habit", coins, label: habit.name }, now)
      : { ...fx, state: markActiveDay(fx.state, today) };
  fx = settleActiveDay(fx, now);
  fx = settleAllHabitsBonus(fx, now);
  return { ...fx, result: "checked" };
}

// Days that count for the streak when a past day is filled in afterwards.
function activeDays(state: AppState): Set<string> {
  const days = new Set(state.logs.map((log) => log.day));
  for (const s of state.focus.history) {
    if (s.coinsEarned > 0 || s.status === "completed") days.add(focusDay(s));
  }
  return days;
}

// Checking or unchecking one of the last few days. The daily ledger belongs
// to today, so it is left alone; the day's own logs cap its coins.
export function setOnPastDay(
  state: AppState,
  habitId: string,
  day: string,
  done: boolean,
  at: number,
): HabitCheckEffects {
  const nothing = { ...quiet(state), result: null };
  const habit = checkableHabit(state, habitId);
  if (habit === null || !isDayKey(day)) return nothing;
  const back = dayDiff(day, appDayKey(at));
  if (back < 1 || back > tuning.habits.watchLateDays) return nothing;
  const existing = findLog(state.logs, habitId, day);
  if ((existing !== undefined) === done) return nothing;

  if (existing !== undefined) {
    // Another device may have checked it later than this uncheck was made.
    if (Date.parse(existing.completedAt) > at) return nothing;
    const fx = takeBack(
      quiet({ ...state, logs: withoutLog(state.logs, existing) }),
      { source: "habit", coins: logCoins(existing), label: habit.name },
      at,
    );
    return { ...fx, result: "unchecked" };
  }

  const paid = state.logs.filter((log) => log.day === day).reduce((sum, log) => sum + logCoins(log), 0);
  const coins = cappedHabitCoins(paid);
  const log: HabitLog = { habitId, day, completedAt: new Date(at).toISOString(), coins };
  let fx = quiet({ ...state, logs: [...state.logs, log] });
  fx = grant(fx, { source: "habit", coins, label: habit.name, countsForStreak: false }, at);
  const active = activeDays(fx.state);
  active.add(day);
  const step = recordLateActiveDay(fx.state.streak, day, active);
  fx = { ...fx, state: { ...fx.state, streak: step.streak } };
  return { ...fx, result: "checked" };
}

export interface HabitDraft {
  name: string;
  icon: HabitIcon;
  color: HabitColor;
  schedule: HabitSchedule;
  reminderTime?: string | null;
  lock?: HabitLock | null;
}

export type HabitAddRefusal = "limit" | Exclude<HabitNameCheck, "valid">;

export interface HabitAdded {
  state: AppState;
  habit: Habit | null;
  refused: HabitAddRefusal | null;
}

export function addHabit(state: AppState, draft: HabitDraft, id: string, now: number): HabitAdded {
  const nameCheck = validateHabitName(draft.name);
  if (nameCheck !== "valid") return { state, habit: null, refused: nameCheck };
  if (!canAddHabit(state.habits)) return { state, habit: null, refused: "limit" };
  const habit = createHabit(
    id,
    draft.name,
    draft.icon,
    draft.color,
    draft.schedule,
    now,
    draft.reminderTime ?? null,
    draft.lock ?? null,
  );
  return { state: { ...state, habits: [...state.habits, habit] }, habit, refused: null };
}

function updateHabit(state: AppState, habitId: string, change: (habit: Habit) => Habit | null): AppState {
  let changed = false;
  const habits = state.habits.map((habit) => {
    if (habit.id !== habitId) return habit;
    const next = change(habit);
    if (next === null) return habit;
    changed = true;
    return next;
  });
  return changed ? { ...state, habits } : state;
}

// A name that would not read back (empty or too long) leaves the habit as it was.
export function renameHabit(state: AppState, habitId: string, name: string): AppState {
  if (validateHabitName(name) !== "valid") return state;
  return updateHabit(state, habitId, (habit) => ({ ...habit, name: normalizeHabitName(name) }));
}

export function archiveHabit(state: AppState, habitId: string, now: number): AppState {
  return updateHabit(state, habitId, (habit) =>
    habit.archivedAt === null ? { ...habit, archivedAt: new Date(now).toISOString() } : null,
  );
}

export function restoreHabit(state: AppState, habitId: string): AppState {
  if (!canAddHabit(state.habits)) return state;
  return updateHabit(state, habitId, (habit) =>
    habit.archivedAt !== null && habit.lock === null ? { ...habit, archivedAt: null } : null,
  );
}

// Only archived habits can be deleted; their logs stay, as they made past days active.
export function deleteHabit(state: AppState, habitId: string): AppState {
  const habits = state.habits.filter((habit) => habit.id !== habitId || habit.archivedAt === null);
  return habits.length === state.habits.length ? state : { ...state, habits };
}

export function moveHabit(state: AppState, habitId: string, offset: number): AppState {
  const from = state.habits.findIndex((habit) => habit.id === habitId);
  if (from < 0 || !Number.isFinite(offset)) return state;
  const to = Math.min(state.habits.length - 1, Math.max(0, from + Math.trunc(offset)));
  if (to === from) return state;
  const habits = [...state.habits];
  const [habit] = habits.splice(from, 1);
  habits.splice(to, 0, habit as Habit);
  return { ...state, habits };
}

