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
import type { Texts, Translation } from "../../i18n";
import { useI18n } from "../i18n";
import type { Operation } from "../store";

type TodayTexts = Texts["today"];
const SCHEDULES: { id: string; label: (t: TodayTexts) => string; schedule: HabitSchedule }[] = [
  { id: "daily", label: (t) => t.everyDay, schedule: { type: "daily" } },
  { id: "weekdays", label: (t) => t.weekdays, schedule: { type: "weekdays", days: [1, 2, 3, 4, 5] } },
  { id: "weekends", label: (t) => t.weekends, schedule: { type: "weekdays", days: [0, 6] } },
  { id: "weekly-3", label: (t) => t.timesAWeek(3), schedule: { type: "weekly", times: 3 } },
];

function nameProblem(problem: HabitAddRefusal, t: TodayTexts): string {
  if (problem === "empty") return t.nameEmpty;
  if (problem === "too-long") return t.nameTooLong(tuning.habits.nameMaxLength);
  return t.habitLimit(tuning.habits.maxActive);
}

// 7 January 2024 was a Sunday; day 0 of a schedule is Sunday too.
const SUNDAY = Date.UTC(2024, 0, 7, 12);
const DAY_MS = 86_400_000;

function scheduleText(schedule: HabitSchedule, { t, date }: Translation): string {
  if (schedule.type === "daily") return t.today.everyDay;
  if (schedule.type === "weekly") return t.today.perWeek({ n: schedule.times });
  return schedule.days.map((day) => date(SUNDAY + day * DAY_MS, { weekday: "short", timeZone: "UTC" })).join(" ");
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
  const i18n = useI18n();
  const { t } = i18n;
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
        <p className="eyebrow">{i18n.date(now, { weekday: "long", day: "numeric", month: "long" })}</p>
        <h1 id="today-title">{t.today.title}</h1>
      </header>

      <div className="card summary">
        <div>
          <p className="summary-figure" data-testid="today-progress">
            {counted.length === 0 ? t.today.restDay : t.today.progress({ done, total: counted.length })}
          </p>
          <p className="muted">{counted.length === 0 ? t.today.nothingDue : done === counted.length ? t.today.allDone : t.today.doneToday}</p>
        </div>
        <span className="chip">{t.today.streak(streak)}</span>
        {counted.length > 0 ? (
          <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={counted.length} aria-valuenow={done}>
            <div className="progress-fill" style={{ width: `${(done / counted.length) * 100}%` }} />
          </div>
        ) : null}
      </div>

      {entries.length > 0 ? (
        <ul className="habit-list" aria-label={t.today.dueToday}>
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
                aria-label={(checked ? t.today.uncheck : t.today.check)({ name: habit.name })}
                data-testid={`habit-check-${habit.id}`}
                onClick={() => apply((s) => toggleToday(s, habit.id, Date.now()))}
              >
                <svg viewBox="0 0 24 24" aria-hidden="true">
                  <path d="M5 12.5l4.5 4.5L19 7.5" />
                </svg>
              </button>
              <span className="habit-name">{habit.name}</span>
              {optional ? <span className="tag">{t.today.optional}</span> : null}
              <span className="habit-schedule">{scheduleText(habit.schedule, i18n)}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="empty-note">{state.habits.some(isActiveHabit) ? t.today.noneDue : t.today.noHabits}</p>
      )}

      <AddHabit state={state} apply={apply} newHabitId={newHabitId} />

      {otherHabits.length > 0 ? (
        <details className="card other-habits">
          <summary>{t.today.notDue({ n: otherHabits.length })}</summary>
          <ul>
            {otherHabits.map((habit) => (
              <OtherHabit key={habit.id} habit={habit} apply={apply} />
            ))}
          </ul>
        </details>
      ) : null}

      {entries.length > 0 ? (
        <details className="card other-habits">
          <summary>{t.today.manage}</summary>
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
  const i18n = useI18n();
  return (
    <li className="other-row">
      <span>
        {habit.name} <span className="muted">· {scheduleText(habit.schedule, i18n)}</span>
      </span>
      <button type="button" className="text-button" onClick={() => apply((s) => archiveHabit(s, habit.id, Date.now()))}>
        {i18n.t.today.archive}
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
  const { t } = useI18n();
  const [name, setName] = useState("");
  const [scheduleId, setScheduleId] = useState(SCHEDULES[0]!.id);
  const [problem, setProblem] = useState<HabitAddRefusal | null>(null);
  const room = useMemo(() => canAddHabit(state.habits), [state.habits]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const check = validateHabitName(name);
    if (check !== "valid") {
      setProblem(check);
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
    setProblem(outcome.refused);
    if (!outcome.refused) setName("");
  };

  return (
    <form className="card add-habit" onSubmit={submit} aria-label={t.today.add}>
      <h2>{t.today.add}</h2>
      <div className="add-row">
        <input
          type="text"
          value={name}
          placeholder={t.today.namePlaceholder}
          aria-label={t.today.habitName}
          data-testid="habit-name"
          maxLength={tuning.habits.nameMaxLength * 2}
          disabled={!room}
          onChange={(event) => {
            setName(event.target.value);
            setProblem(null);
          }}
        />
        <select aria-label={t.today.howOften} value={scheduleId} disabled={!room} onChange={(event) => setScheduleId(event.target.value)}>
          {SCHEDULES.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label(t.today)}
            </option>
          ))}
        </select>
      </div>
      <div className="add-row">
        <p className="form-note" role="status">
          {room
            ? problem
              ? nameProblem(problem, t.today)
              : `${Array.from(name.trim()).length}/${tuning.habits.nameMaxLength}`
            : nameProblem("limit", t.today)}
        </p>
        <button type="submit" className="button primary" disabled={!room} data-testid="habit-add">
          {t.today.addButton}
        </button>
      </div>
    </form>
  );
}
