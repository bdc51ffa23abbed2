import type { AppState, FocusState } from "./appState";
import { appDayKey } from "./day";
import {
  type FocusPay,
  type FocusSession,
  addBackground,
  cancel,
  createSession,
  elapsedMs,
  finish,
  habitToTickOnFinish,
  pause,
  pauseEndsAt,
  plannedEndAt,
  reconcile,
  resume,
  settleFocus,
} from "./focus";
import { todaysHabits } from "./habits";
import { toggleToday } from "./habitOps";
import {
  type FocusRun,
  type RunRole,
  type RunStep,
  type SetSummary,
  createRun,
  leaveRun,
  reconcileRun,
  roundSession,
  setFinishAfterRound,
  startNextRound,
  summarizeSet,
} from "./runs";
import { type Effects, grant, quiet, settleActiveDay } from "./stateEffects";

const MINUTE_MS = 60_000;

function withFocus(state: AppState, focus: Partial<FocusState>): AppState {
  return { ...state, focus: { ...state.focus, ...focus } };
}

function hasRunningSession(state: AppState): boolean {
  return state.focus.current !== null && state.focus.current.status === "running";
}

export interface FocusStart {
  id: string;
  minutes: number;
  exactMinutes?: boolean;
  habitId?: string | null;
  intent?: string | null;
}

// A new session only starts when none is running.
export function startFocus(state: AppState, start: FocusStart, now: number): AppState {
  if (hasRunningSession(state) || state.focus.currentRun !== null) return state;
  const session = createSession({
    id: start.id,
    startedAt: now,
    plannedMinutes: start.minutes,
    exactMinutes: start.exactMinutes ?? false,
    habitId: start.habitId ?? null,
    intent: start.intent ?? null,
  });
  return withFocus(state, { current: session });
}

export function pauseFocus(state: AppState, now: number): AppState {
  const current = state.focus.current;
  return current === null ? state : withFocus(state, { current: pause(current, now) });
}

export function resumeFocus(state: AppState, now: number): AppState {
  const current = state.focus.current;
  return current === null ? state : withFocus(state, { current: resume(current, now) });
}

// The next time the clock alone changes the focus state: the running
// session's end (its pause limit while paused), or the end of the run's rest
// or wait for the next round; null when nothing is timed.
export function focusDeadline(state: AppState): number | null {
  const { current, currentRun } = state.focus;
  if (currentRun !== null && currentRun.phase !== "focus") return currentRun.phaseEndsAt;
  if (current === null || current.status !== "running") return null;
  return pauseEndsAt(current) ?? plannedEndAt(current);
}

interface Settled {
  fx: Effects;
  session: FocusSession;
  kept: boolean;
  pay: FocusPay;
  minutes: number;
  minutesToday: number;
}

// Files an ended session into the history and pays it; a completed one also
// settles the active day.
function settleEnded(fx: Effects, ended: FocusSession, now: number): Settled {
  const session = ended.endedAt === null ? { ...ended, endedAt: now } : ended;
  const settlement = settleFocus({ history: fx.state.focus.history, session, today: appDayKey(now) });
  const result = {
    session: settlement.session,
    kept: settlement.kept,
    pay: settlement.reward,
    minutes: settlement.minutes,
    minutesToday: settlement.minutesToday,
  };
  if (!settlement.kept) return { fx, ...result };
  let next: Effects = { ...fx, state: withFocus(fx.state, { history: settlement.history }) };
  const wholeMinutes = Math.floor(elapsedMs(settlement.session, settlement.session.endedAt ?? now) / MINUTE_MS);
  next = grant(next, { source: "focus", coins: settlement.reward.coins, label: `${wholeMinutes} min focus` }, now);
  if (settlement.session.status === "completed") next = settleActiveDay(next, now);
  return { fx: next, ...result };
}

export type SessionEndKind = "finish" | "cancel" | "return";

export interface SessionEnd extends Effects {
  // The ended session as filed (with its pay), or null when nothing ended.
  ended: FocusSession | null;
  kept: boolean;
  pay: FocusPay;
  minutes: number;
  minutesToday: number;
  // The habit the session ticked, for the result screen.
  tickedHabitName: string | null;
}

// Finish and cancel end the current session now; "return" (the page is back
// in the foreground after awayMs) adds the time away and ends the session
// only when its time ran out meanwhile.
export function endSession(state: AppState, kind: SessionEndKind, now: number, awayMs = 0): SessionEnd {
  const unchanged = (next: AppState): SessionEnd => ({
    ...quiet(next),
    ended: null,
    kept: false,
    pay: { coins: 0, bonus: 0, capped: false },
    minutes: 0,
    minutesToday: 0,
    tickedHabitName: null,
  });
  const current = state.focus.current;
  if (current === null) return unchanged(state);

  let ended: FocusSession;
  if (kind === "finish") ended = finish(current, now);
  else if (kind === "cancel") ended = cancel(current, now);
  else {
    ended = reconcile(addBackground(current, awayMs), now);
    if (ended.status !== "completed") return unchanged(withFocus(state, { current: ended }));
  }

  const settled = settleEnded(quiet(withFocus(state, { current: null })), ended, now);
  let fx = settled.fx;
  let tickedHabitName: string | null = null;
  if (settled.kept && settled.session.run === null) {
    const entry = habitToTickOnFinish(settled.session, todaysHabits(fx.state, now));
    if (entry !== null) {
      const ticked = toggleToday(fx.state, entry.habit.id, now);
      fx = {
        state: ticked.state,
        rewards: [...fx.rewards, ...ticked.rewards],
        affectionGained: fx.affectionGained + ticked.affectionGained,
      };
      tickedHabitName = entry.habit.name;
    }
  }
  return {
    ...fx,
    ended: settled.session,
    kept: settled.kept,
    pay: settled.pay,
    minutes: settled.minutes,
    minutesToday: settled.minutesToday,
    tickedHabitName,
  };
}

export interface RunStart {
  runId: string;
  sessionId: string;
  roundMinutes: number;
  intent?: string | null;
  habitId?: string | null;
  role?: RunRole;
}

export function startFocusRun(state: AppState, start: RunStart, now: number): AppState {
  if (hasRunningSession(state) || state.focus.currentRun !== null) return state;
  const run = createRun({
    id: start.runId,
    roundMinutes: start.roundMinutes,
    intent: start.intent ?? null,
    habitId: start.habitId ?? null,
    now,
    role: start.role ?? "solo",
  });
  return withFocus(state, { current: roundSession(run, run.round, now, start.sessionId), currentRun: run, runCapped: false });
}

export interface RunSync extends Effects {
  step: RunStep | null;
  // Present when the run ended in this step.
  summary: SetSummary | null;
}

function belongsToRun(session: FocusSession | null, run: FocusRun): boolean {
  return session !== null && session.run?.id === run.id;
}

// Settles the rounds a step ended, one by one, and files the run away when it ended.
function applyRunStep(state: AppState, run: FocusRun, step: RunStep, now: number): RunSync {
  // The step's session replaces the run's round (or fills the gap of a rest,
  // when a shared round starts by itself); any other session is left alone.
  const current = state.focus.current;
  const next = current === null || belongsToRun(current, run) ? step.session : current;
  let fx = quiet(withFocus(state, { current: next }));
  let capped = state.focus.runCapped;
  for (const ended of step.settled) {
    const settled = settleEnded(fx, ended, now);
    fx = settled.fx;
    capped ||= settled.pay.capped;
  }
  if (step.end === null) {
    return { ...fx, state: withFocus(fx.state, { currentRun: step.run, runCapped: capped }), step, summary: null };
  }
  const summary = summarizeSet(step.run, fx.state.focus.history, step.end, capped);
  return { ...fx, state: withFocus(fx.state, { currentRun: null, runCapped: false }), step, summary };
}

export function syncFocusRun(state: AppState, now: number, roundId: (round: number) => string): RunSync {
  const run = state.focus.currentRun;
  if (run === null) return { ...quiet(state), step: null, summary: null };
  return applyRunStep(state, run, reconcileRun(run, state.focus.current, now, roundId), now);
}

export function leaveFocusRun(state: AppState, now: number): RunSync {
  const run = state.focus.currentRun;
  if (run === null) return { ...quiet(state), step: null, summary: null };
  return applyRunStep(state, run, leaveRun(run, state.focus.current, now), now);
}

export function startNextFocusRound(state: AppState, now: number, sessionId: string): AppState {
  const run = state.focus.currentRun;
  if (run === null || hasRunningSession(state)) return state;
  const next = startNextRound(run, now, sessionId);
  return next === null ? state : withFocus(state, { currentRun: next.run, current: next.session });
}

export function setRunFinishAfterRound(state: AppState, flag: boolean): AppState {
  const run = state.focus.currentRun;
  return run === null ? state : withFocus(state, { currentRun: setFinishAfterRound(run, flag) });
}
