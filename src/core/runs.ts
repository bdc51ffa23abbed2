import { z } from "zod";
import { EpochMsSchema } from "./day";
import {
  type FocusSession,
  cancel,
  createSession,
  elapsedMs,
  isPaused,
  isRewardable,
  pauseEndsAt,
  plannedEndAt,
  reconcile,
  wandered,
} from "./focus";
import { charCount, trimmedText } from "./text";
import { tuning } from "./tuning";

const MINUTE_MS = 60_000;
const { pomodoro: POMODORO } = tuning;

// A shared round that starts this late counts the delay as time away.
export const CATCH_UP_SLACK_MS = 5000;

export const FocusRunSchema = z.object({
  id: z.string().min(1),
  roundMinutes: z.number().int().min(POMODORO.roundMinMinutes).max(POMODORO.roundMaxMinutes),
  restMinutes: z.number().int().min(1).max(POMODORO.longRoundRestMinutes),
  rounds: z.number().int().min(1).max(POMODORO.rounds),
  round: z.number().int().min(1).max(POMODORO.rounds),
  phase: z.enum(["focus", "rest", "ready"]),
  phaseEndsAt: EpochMsSchema.nullable(),
  finishAfterRound: z.boolean(),
  intent: z.string().refine((text) => charCount(text) <= tuning.focus.intentMaxLength).nullable(),
  habitId: z.string().nullable().default(null),
  anyWandered: z.boolean(),
  restsSkipped: z.number().int().min(0),
  shared: z.boolean().default(false),
  role: z.enum(["solo", "host", "guest"]).default("solo"),
  together: z.boolean().default(false),
  startedAt: EpochMsSchema.default(0),
});
export type FocusRun = z.infer<typeof FocusRunSchema>;
export type RunRole = FocusRun["role"];

export type RunEndReason = "left_in_round" | "left_in_rest" | "paused_out" | "all" | "finished_early" | "timed_out";

export interface RunEnd {
  reason: RunEndReason;
  graceful: boolean;
  at: number;
}

export interface RunChange {
  kind: "round-done" | "rest-done" | "round-started";
  round: number;
}

export interface RunStep {
  run: FocusRun;
  session: FocusSession | null;
  settled: FocusSession[];
  end: RunEnd | null;
  changes: RunChange[];
}

export interface SetSummary {
  rounds: number;
  roundsSat: number;
  roundsCompleted: number;
  minutes: number;
  coins: number;
  bonus: number;
  lastSessionId: string | null;
  capped: boolean;
  reason: RunEndReason;
}

const GRACEFUL: Record<RunEndReason, boolean> = {
  left_in_round: false,
  left_in_rest: true,
  paused_out: false,
  all: true,
  finished_early: true,
  timed_out: true,
};

function runEnd(reason: RunEndReason, at: number): RunEnd {
  return { reason, graceful: GRACEFUL[reason], at };
}

export function clampRoundMinutes(m: number): number {
  if (!Number.isFinite(m)) return POMODORO.defaultRoundMinutes;
  const stepped = Math.round(m / 5) * 5;
  return Math.min(POMODORO.roundMaxMinutes, Math.max(POMODORO.roundMinMinutes, stepped));
}

export function restMinutesFor(roundMinutes: number): number {
  return roundMinutes >= POMODORO.longRoundFromMinutes ? POMODORO.longRoundRestMinutes : POMODORO.shortRestMinutes;
}

export function plannedSetMinutes(
  roundMinutes: number,
  rest: number = restMinutesFor(roundMinutes),
  rounds: number = POMODORO.rounds,
): number {
  return rounds * roundMinutes + Math.max(0, rounds - 1) * rest;
}

export function createRun(input: {
  id: string;
  roundMinutes: number;
  intent?: string | null;
  habitId?: string | null;
  now: number;
  role?: RunRole;
  round?: number;
}): FocusRun {
  const roundMinutes = clampRoundMinutes(input.roundMinutes);
  const round = Number.isFinite(input.round) ? Math.round(input.round ?? 1) : 1;
  return {
    id: input.id,
    roundMinutes,
    restMinutes: restMinutesFor(roundMinutes),
    rounds: POMODORO.rounds,
    round: Math.min(POMODORO.rounds, Math.max(1, round)),
    phase: "focus",
    phaseEndsAt: null,
    finishAfterRound: false,
    intent: trimmedText(input.intent, tuning.focus.intentMaxLength),
    habitId: input.habitId ?? null,
    anyWandered: false,
    restsSkipped: 0,
    shared: false,
    role: input.role ?? "solo",
    together: false,
    startedAt: input.now,
  };
}

export function isLastRound(run: FocusRun): boolean {
  return run.round >= run.rounds || run.finishAfterRound;
}

export function roundSession(
  run: FocusRun,
  round: number,
  startedAt: number,
  id: string,
  minutes: number = run.roundMinutes,
): FocusSession {
  return createSession({
    id,
    startedAt,
    plannedMinutes: minutes,
    exactMinutes: true,
    habitId: run.habitId,
    intent: run.intent,
    run: { id: run.id, round, of: run.rounds },
  });
}

function belongsTo(session: FocusSession | null, run: FocusRun): session is FocusSession {
  return session !== null && session.status === "running" && session.run?.id === run.id;
}

// Brings a run up to the clock, ending rounds, running rests and starting
// shared rounds on the way. Every pass ends a phase, so a sound record never
// reaches the bound on passes; it only guards against looping on a damaged one.
export function reconcileRun(
  run: FocusRun,
  session: FocusSession | null,
  now: number,
  roundId: (round: number) => string,
): RunStep {
  let current = run;
  let live = session;
  const settled: FocusSession[] = [];
  const changes: RunChange[] = [];
  const ended = (reason: RunEndReason, at: number): RunStep => ({
    run: current,
    session: null,
    settled,
    end: runEnd(reason, at),
    changes,
  });

  for (let pass = 0; pass < 4 * run.rounds + 4; pass++) {
    if (current.phase === "focus") {
      if (!belongsTo(live, current)) return ended("left_in_round", now);
      const s = reconcile(live, now);
      if (s.status === "running") return { run: current, session: s, settled, end: null, changes };
      const until = s.endedAt ?? now;
      settled.push(s);
      changes.push({ kind: "round-done", round: current.round });
      if (wandered(s)) current = { ...current, anyWandered: true };
      live = null;
      if (s.pausedOut) return ended("paused_out", until);
      if (isLastRound(current)) return ended(current.round >= current.rounds ? "all" : "finished_early", until);
      current = { ...current, phase: "rest", phaseEndsAt: until + current.restMinutes * MINUTE_MS };
      continue;
    }
    const phaseEnd = current.phaseEndsAt ?? now;
    if (now < phaseEnd) return { run: current, session: null, settled, end: null, changes };
    if (current.phase === "ready") return ended("timed_out", phaseEnd);
    const next = current.round + 1;
    changes.push({ kind: "rest-done", round: next });
    if (current.round >= current.rounds) return ended("all", phaseEnd);
    if (current.shared) {
      let s = roundSession(current, next, phaseEnd, roundId(next));
      if (now - phaseEnd > CATCH_UP_SLACK_MS) {
        s = { ...s, backgroundMs: Math.min(now - phaseEnd, s.plannedMinutes * MINUTE_MS) };
      }
      live = s;
      current = { ...current, round: next, phase: "focus", phaseEndsAt: null };
      changes.push({ kind: "round-started", round: next });
      continue;
    }
    current = { ...current, phase: "ready", phaseEndsAt: phaseEnd + POMODORO.readyMaxMs };
  }
  return { run: current, session: live, settled, end: null, changes };
}

export function startNextRound(
  run: FocusRun,
  now: number,
  id: string,
): { run: FocusRun; session: FocusSession } | null {
  if (run.phase === "focus" || run.round >= run.rounds) return null;
  if (run.phase === "rest" && run.shared) return null;
  const round = run.round + 1;
  const next: FocusRun = {
    ...run,
    round,
    phase: "focus",
    phaseEndsAt: null,
    restsSkipped: run.restsSkipped + (run.phase === "rest" ? 1 : 0),
  };
  return { run: next, session: roundSession(next, round, now, id) };
}

export function setFinishAfterRound(run: FocusRun, flag: boolean): FocusRun {
  return run.phase === "focus" && run.round < run.rounds ? { ...run, finishAfterRound: flag } : run;
}

export function leaveRun(run: FocusRun, session: FocusSession | null, now: number): RunStep {
  if (run.phase !== "focus") {
    return { run, session: null, settled: [], end: runEnd("left_in_rest", now), changes: [] };
  }
  const settled = belongsTo(session, run) ? [cancel(session, now)] : [];
  return { run, session: null, settled, end: runEnd("left_in_round", now), changes: [] };
}

export function summarizeSet(
  run: FocusRun,
  history: readonly FocusSession[],
  end: RunEnd,
  capped: boolean,
): SetSummary {
  const sessions = history.filter((s) => s.run?.id === run.id && s.status !== "running");
  let last: FocusSession | null = null;
  for (const s of sessions) {
    if (last === null || (s.endedAt ?? s.startedAt) > (last.endedAt ?? last.startedAt)) last = s;
  }
  return {
    rounds: run.rounds,
    roundsSat: sessions.filter(isRewardable).length,
    roundsCompleted: sessions.filter((s) => s.status === "completed" && !s.pausedOut).length,
    minutes: sessions.reduce((sum, s) => sum + Math.floor(elapsedMs(s, s.endedAt ?? s.startedAt) / MINUTE_MS), 0),
    coins: sessions.reduce((sum, s) => sum + s.coinsEarned, 0),
    bonus: sessions.reduce((sum, s) => sum + s.bonusEarned, 0),
    lastSessionId: last?.id ?? null,
    capped,
    reason: end.reason,
  };
}

export function nextBoundaryAt(run: FocusRun, session: FocusSession | null): number | null {
  if (run.phase !== "focus") return run.phaseEndsAt;
  if (session === null || session.status !== "running") return null;
  return isPaused(session) ? pauseEndsAt(session) : plannedEndAt(session);
}

export function runEndsAt(run: FocusRun, session: FocusSession | null, now: number): number | null {
  const roundMs = run.roundMinutes * MINUTE_MS;
  const restMs = run.restMinutes * MINUTE_MS;
  // Once round k is over at t: a shared set runs on by its schedule, a solo
  // set can at most wait until the user starts the next round.
  const restOfSet = (t: number, k: number): number =>
    run.shared ? t + (run.rounds - k) * roundMs + (run.rounds - k - 1) * restMs : t + POMODORO.readyMaxMs;

  if (run.phase === "focus") {
    if (!belongsTo(session, run)) return null;
    if (isPaused(session)) return pauseEndsAt(session);
    const end = plannedEndAt(session, now);
    return isLastRound(run) ? end : restOfSet(end + restMs, run.round);
  }
  if (run.phase === "rest" && run.round < run.rounds) return restOfSet(run.phaseEndsAt ?? now, run.round);
  return run.phaseEndsAt ?? now;
}
