import { type FormEvent, useEffect, useMemo, useRef, useState } from "react";
import type { AppState } from "../../core/appState";
import { appDayKey } from "../../core/day";
import { addHabit, archiveHabit, type HabitAddRefusal, toggleToday } from "../../core/habitOps";
import {
  canAddHabit,
  countedEntries,
  type Habit,
  type HabitSchedule,
  isActiveHabit,
  isListedHabit,
  todaysHabits,
  validateHabitName,
} from "../../core/habits";
import { displayedStreak } from "../../core/streak";
import { tuning } from "../../core/tuning";
import type { Operation } from "../store";

const SCHEDULES: { id: string; label: string; schedule: HabitSchedule }[] = [
  { id: "daily", label: "Every day", schedule: { type: "daily" } },
  { id: "weekdays", label: "Weekdays", schedule: { type: "weekdays", days: [1, 2, 3, 4, 5] } },
  { id: "weekends", label: "Weekends", schedule: { type: "weekdays", days: [0, 6] } },
  { id: "weekly-3", label: "3 times a week", schedule: { type: "weekly", times: 3 } },
];

const NAME_PROBLEMS = {
  empty: "Give your habit a name.",
  "too-long": `Keep it to ${tuning.habits.nameMaxLength} characters.`,
  limit: `You can keep up to ${tuning.habits.maxActive} habits at a time.`,
} as const;

function scheduleText(schedule: HabitSchedule): string {
  if (schedule.type === "daily") return "Every day";
  if (schedule.type === "weekly") return `${schedule.times}× a week`;
  const names = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
  return schedule.days.map((day) => names[day] ?? "").join(" ");
}

export function Today({
  state,
  now,
  highlight,
  apply,
  newHabitId,
}: {
  state: AppState;
  now: number;
  highlight: string | null;
  apply: (operation: Operation) => void;
  newHabitId: (now: number) => string;
}) {
  const entries = todaysHabits(state, now);
  const counted = countedEntries(entries);
  const done = counted.filter((entry) => entry.done).length;
  const streak = displayedStreak(state.streak, appDayKey(now));
  const dueIds = new Set(entries.map((entry) => entry.habit.id));
  const otherHabits = state.habits.filter((h) => isActiveHabit(h) && isListedHabit(h) && !dueIds.has(h.id));
  const highlighted = useRef<HTMLLIElement | null>(null);

  useEffect(() => {
    highlighted.current?.scrollIntoView?.({ block: "center", behavior: "smooth" });
  }, [highlight]);

  return (
    <section className="screen" aria-labelledby="today-title">
      <header className="screen-header">
        <p className="eyebrow">{new Date(now).toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" })}</p>
        <h1 id="today-title">Today</h1>
      </header>

      <div className="card summary">
        <div>
          <p className="summary-figure" data-testid="today-progress">
            {counted.length === 0 ? "Rest day" : `${done} of ${counted.length}`}
          </p>
          <p className="muted">{counted.length === 0 ? "Nothing is due today." : done === counted.length ? "All done. Lovely." : "done today"}</p>
        </div>
        <span className="chip">{streak === 1 ? "1-day streak" : `${streak}-day streak`}</span>
        {counted.length > 0 ? (
          <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={counted.length} aria-valuenow={done}>
            <div className="progress-fill" style={{ width: `${(done / counted.length) * 100}%` }} />
          </div>
        ) : null}
      </div>

      {entries.length > 0 ? (
        <ul className="habit-list" aria-label="Habits due today">
          {entries.map(({ habit, done: checked, optional }) => (
            <li
              key={habit.id}
              ref={habit.id === highlight ? highlighted : undefined}
              className={`habit-row${checked ? " done" : ""}${habit.id === highlight ? " highlight" : ""}`}
            >
              <button
                type="button"
                className="check"
                aria-pressed={checked}
                aria-label={checked ? `Uncheck ${habit.name}` : `Check ${habit.name}`}
                data-testid={`habit-check-${habit.id}`}
                onClick={() => apply((s) => toggleToday(s, habit.id, Date.now()))}
              >
                <svg viewBox="0 0 24 24" aria-hidden="true">
                  <path d="M5 12.5l4.5 4.5L19 7.5" />
                </svg>
              </button>
              <span className="habit-name">{habit.name}</span>
              {optional ? <span className="tag">optional</span> : null}
              <span className="habit-schedule">{scheduleText(habit.schedule)}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="empty-note">{state.habits.some(isActiveHabit) ? "No habits are due today. Rest counts." : "No habits yet. Add one below."}</p>
      )}

      <AddHabit state={state} apply={apply} newHabitId={newHabitId} />

      {otherHabits.length > 0 ? (
        <details className="card other-habits">
          <summary>Not due today ({otherHabits.length})</summary>
          <ul>
            {otherHabits.map((habit) => (
              <OtherHabit key={habit.id} habit={habit} apply={apply} />
            ))}
          </ul>
        </details>
      ) : null}

      {entries.length > 0 ? (
        <details className="card other-habits">
          <summary>Manage today's habits</summary>
          <ul>
            {entries.map(({ habit }) => (
              <OtherHabit key={habit.id} habit={habit} apply={apply} />
            ))}
          </ul>
        </details>
      ) : null}
    </section>
  );
}

function OtherHabit({ habit, apply }: { habit: Habit; apply: (operation: Operation) => void }) {
  return (
    <li className="other-row">
      <span>
        {habit.name} <span className="muted">· {scheduleText(habit.schedule)}</span>
      </span>
      <button type="button" className="text-button" onClick={() => apply((s) => archiveHabit(s, habit.id, Date.now()))}>
        Archive
      </button>
    </li>
  );
}

function AddHabit({
  state,
  apply,
  newHabitId,
}: {
  state: AppState;
  apply: (operation: Operation) => void;
  newHabitId: (now: number) => string;
}) {
  const [name, setName] = useState("");
  const [scheduleId, setScheduleId] = useState(SCHEDULES[0]!.id);
  const [problem, setProblem] = useState<string | null>(null);
  const room = useMemo(() => canAddHabit(state.habits), [state.habits]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const check = validateHabitName(name);
    if (check !== "valid") {
      setProblem(NAME_PROBLEMS[check]);
      return;
    }
    const schedule = SCHEDULES.find((s) => s.id === scheduleId)?.schedule ?? { type: "daily" };
    const now = Date.now();
    const outcome: { refused: HabitAddRefusal | null } = { refused: null };
    apply((s) => {
      const added = addHabit(s, { name, icon: "heart", color: "accent", schedule }, newHabitId(now), now);
      outcome.refused = added.refused;
      return added.state;
    });
    setProblem(outcome.refused ? NAME_PROBLEMS[outcome.refused] : null);
    if (!outcome.refused) setName("");
  };

  return (
    <form className="card add-habit" onSubmit={submit} aria-label="Add a habit">
      <h2>Add a habit</h2>
      <div className="add-row">
        <input
          type="text"
          value={name}
          placeholder="Drink water, read, stretch…"
          aria-label="Habit name"
          data-testid="habit-name"
          maxLength={tuning.habits.nameMaxLength * 2}
          disabled={!room}
          onChange={(event) => {
            setName(event.target.value);
            setProblem(null);
          }}
        />
        <select aria-label="How often" value={scheduleId} disabled={!room} onChange={(event) => setScheduleId(event.target.value)}>
          {SCHEDULES.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </div>
      <div className="add-row">
        <p className="form-note" role="status">
          {room ? problem ?? `${Array.from(name.trim()).length}/${tuning.habits.nameMaxLength}` : NAME_PROBLEMS.limit}
        </p>
        <button type="submit" className="button primary" disabled={!room} data-testid="habit-add">
          Add
        </button>
      </div>
    </form>
  );
}
