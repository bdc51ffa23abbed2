import { useState } from "react";
import type { AppState } from "../../core/appState";
import {
  clampMinutes,
  formatClock,
  isPaused,
  pauseEndsAt,
  remainingMs,
} from "../../core/focus";
import {
  endSession,
  leaveFocusRun,
  pauseFocus,
  resumeFocus,
  startFocus,
  startFocusRun,
  startNextFocusRound,
} from "../../core/focusOps";
import { isActiveHabit, isListedHabit } from "../../core/habits";
import { clampRoundMinutes, plannedSetMinutes, restMinutesFor } from "../../core/runs";
import { tuning } from "../../core/tuning";
import { useI18n } from "../i18n";
import type { Operation } from "../store";

export interface FocusIds {
  session: (now: number) => string;
  run: (now: number) => string;
}

function Stepper({
  label,
  value,
  step,
  onChange,
  testId,
}: {
  label: string;
  value: number;
  step: number;
  onChange: (value: number) => void;
  testId: string;
}) {
  const { t } = useI18n();
  return (
    <div className="stepper" role="group" aria-label={label}>
      <button type="button" className="round-button" aria-label={t.focus.less({ what: label })} onClick={() => onChange(value - step)}>
        −
      </button>
      <span className="stepper-value" data-testid={testId}>
        {t.focus.minutes(value)}
      </span>
      <button type="button" className="round-button" aria-label={t.focus.more({ what: label })} onClick={() => onChange(value + step)}>
        +
      </button>
    </div>
  );
}

export function Focus({
  state,
  now,
  apply,
  ids,
  note,
}: {
  state: AppState;
  now: number;
  apply: (operation: Operation) => void;
  ids: FocusIds;
  note: string | null;
}) {
  const { t } = useI18n();
  const session = state.focus.current?.status === "running" ? state.focus.current : null;
  const run = state.focus.currentRun;
  return (
    <section className="screen" aria-labelledby="focus-title">
      <header className="screen-header">
        <p className="eyebrow">{t.focus.eyebrow}</p>
        <h1 id="focus-title">{t.focus.title}</h1>
      </header>
      {note ? (
        <p className="card note" role="status" data-testid="focus-note">
          {note}
        </p>
      ) : null}
      {session || run ? (
        <Running state={state} now={now} apply={apply} ids={ids} />
      ) : (
        <Start state={state} apply={apply} ids={ids} />
      )}
    </section>
  );
}

function Start({ state, apply, ids }: { state: AppState; apply: (operation: Operation) => void; ids: FocusIds }) {
  const { t } = useI18n();
  const [minutes, setMinutes] = useState<number>(tuning.focus.defaultMinutes);
  const [roundMinutes, setRoundMinutes] = useState<number>(tuning.pomodoro.defaultRoundMinutes);
  const [intent, setIntent] = useState("");
  const [habitId, setHabitId] = useState("");
  const habits = state.habits.filter((h) => isActiveHabit(h) && isListedHabit(h) && h.lock === null);
  const common = { intent: intent.trim() || null, habitId: habitId || null };

  return (
    <>
      <div className="card">
        <label className="field">
          <span>{t.focus.intent}</span>
          <input
            type="text"
            value={intent}
            maxLength={tuning.focus.intentMaxLength}
            placeholder={t.focus.optional}
            onChange={(event) => setIntent(event.target.value)}
          />
        </label>
        {habits.length > 0 ? (
          <label className="field">
            <span>{t.focus.habit}</span>
            <select value={habitId} onChange={(event) => setHabitId(event.target.value)}>
              <option value="">{t.focus.noHabit}</option>
              {habits.map((habit) => (
                <option key={habit.id} value={habit.id}>
                  {habit.name}
                </option>
              ))}
            </select>
          </label>
        ) : null}
      </div>

      <div className="card focus-choice">
        <h2>{t.focus.oneSession}</h2>
        <Stepper label={t.focus.sessionLength} value={minutes} step={tuning.focus.customStepMinutes} testId="focus-minutes" onChange={(m) => setMinutes(clampMinutes(m))} />
        <button
          type="button"
          className="button primary wide"
          data-testid="focus-start"
          onClick={() => {
            const now = Date.now();
            apply((s) => startFocus(s, { id: ids.session(now), minutes, ...common }, now));
          }}
        >
          {t.focus.start(minutes)}
        </button>
      </div>

      <div className="card focus-choice">
        <h2>{t.focus.set(tuning.pomodoro.rounds)}</h2>
        <Stepper label={t.focus.roundLength} value={roundMinutes} step={5} testId="focus-round-minutes" onChange={(m) => setRoundMinutes(clampRoundMinutes(m))} />
        <p className="muted">
          {t.focus.rests(restMinutesFor(roundMinutes))} · {t.focus.setTotal(plannedSetMinutes(roundMinutes))}
        </p>
        <button
          type="button"
          className="button secondary wide"
          data-testid="focus-start-run"
          onClick={() => {
            const now = Date.now();
            apply((s) => startFocusRun(s, { runId: ids.run(now), sessionId: ids.session(now), roundMinutes, ...common }, now));
          }}
        >
          {t.focus.startSet}
        </button>
      </div>
    </>
  );
}

function Running({
  state,
  now,
  apply,
  ids,
}: {
  state: AppState;
  now: number;
  apply: (operation: Operation) => void;
  ids: FocusIds;
}) {
  const { t } = useI18n();
  const session = state.focus.current?.status === "running" ? state.focus.current : null;
  const run = state.focus.currentRun;
  const paused = session !== null && isPaused(session);
  const inRound = session !== null && (run === null || session.run?.id === run.id);

  let clock = "0:00";
  let caption = "";
  if (inRound && session) {
    clock = formatClock(remainingMs(session, now));
    const pauseEnd = pauseEndsAt(session);
    caption =
      paused && pauseEnd !== null
        ? t.focus.pausedEnds({ clock: formatClock(pauseEnd - now) })
        : session.intent ?? t.focus.focusing;
  } else if (run?.phase === "rest" && run.phaseEndsAt !== null) {
    clock = formatClock(run.phaseEndsAt - now);
    caption = t.focus.rest;
  } else if (run?.phase === "ready" && run.phaseEndsAt !== null) {
    clock = formatClock(run.phaseEndsAt - now);
    caption = t.focus.roundReady({ n: run.round + 1 });
  }

  return (
    <div className="card running" data-testid="focus-running">
      {run ? (
        <p className="eyebrow" data-testid="focus-round">
          {(run.phase === "focus" ? t.focus.round : t.focus.roundDone)({ n: run.round, rounds: run.rounds })}
        </p>
      ) : null}
      <p className={`clock${paused ? " paused" : ""}`} data-testid="focus-clock" aria-live="off">
        {clock}
      </p>
      <p className="muted">{caption}</p>
      <div className="button-row">
        {inRound && session ? (
          paused ? (
            <button type="button" className="button primary" data-testid="focus-resume" onClick={() => apply((s) => resumeFocus(s, Date.now()))}>
              {t.focus.resume}
            </button>
          ) : (
            <button type="button" className="button primary" data-testid="focus-pause" onClick={() => apply((s) => pauseFocus(s, Date.now()))}>
              {t.focus.pause}
            </button>
          )
        ) : null}
        {run && run.phase !== "focus" && run.round < run.rounds ? (
          <button
            type="button"
            className="button primary"
            data-testid="focus-next-round"
            onClick={() => {
              const at = Date.now();
              apply((s) => startNextFocusRound(s, at, ids.session(at)));
            }}
          >
            {t.focus.startRound({ n: run.round + 1 })}
          </button>
        ) : null}
        {run ? (
          <button type="button" className="button quiet" data-testid="focus-leave" onClick={() => apply((s) => leaveFocusRun(s, Date.now()))}>
            {t.focus.leaveSet}
          </button>
        ) : (
          <>
            <button type="button" className="button secondary" data-testid="focus-finish" onClick={() => apply((s) => endSession(s, "finish", Date.now()))}>
              {t.focus.finish}
            </button>
            <button type="button" className="button quiet" data-testid="focus-cancel" onClick={() => apply((s) => endSession(s, "cancel", Date.now()))}>
              {t.focus.giveUp}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
