import type { AppState } from "../core/appState";
import { countedToday, isActiveHabit, isListedHabit } from "../core/habits";
import { tuning } from "../core/tuning";
import type { WidgetSnapshot } from "../features/desktop/widgets";
import type { Settings } from "./settings";

// The day as the desktop widgets see it: the habits that count today and
// the streak, with the cat and the theme to draw them in.
export function widgetSnapshot(state: AppState, settings: Settings, now: number): WidgetSnapshot {
  return {
    onboardingDone: settings.onboardingDone,
    dayBoundaryHour: tuning.dayBoundaryHour,
    cat: { name: state.cat.name, color: settings.coat },
    themeId: settings.themeId,
    streak: { current: state.streak.current, lastQualifiedDay: state.streak.lastActiveDay },
    todaysHabits: countedToday(state, now).map(({ habit, done }) => ({ id: habit.id, name: habit.name, done })),
    hasHabits: state.habits.some((habit) => isActiveHabit(habit) && isListedHabit(habit)),
  };
}
