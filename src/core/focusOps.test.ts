import { describe, expect, test } from "vitest";
import {
  type AppState,
  endSession,
  focusDeadline,
  leaveFocusRun,
  pauseFocus,
  resumeFocus,
  setRunFinishAfterRound,
  startFocus,
  startFocusRun,
  startNextFocusRound,
  syncFocusRun,
} from "./appState";
import { createSession } from "./focus";
import { findLog } from "./habits";
import { localTime, makeHabit, stateWith, useTimeZone } from "./testing";

useTimeZone("Europe/Berlin");

const MIN = 60_000;
const at = (clock: string) => localTime(`2024-03-07 ${clock}`);
const TODAY = "2024-03-07";
const roundId = (round: number) => `run-round-${round}`;

function focusing(over: Partial<Parameters<typeof startFocus>[1]> = {}, state: AppState = stateWith({})): AppState {
  return startFocus(state, { id: "f1", minutes: 25, ...over }, at("10:00"));
}

describe("a focus session from start to end", () => {
  test("a session only starts when none is running", () => {
    const first = focusing();
    expect(first.focus.current).toMatchObject({ id: "f1", status: "running", startedAt: at("10:00"), plannedMinutes: 25 });
    expect(startFocus(first, { id: "f2", minutes: 10 }, at("10:01"))).toBe(first);
  });

  test("finishing after 12 minutes files the session, pays 22 with the bonus and makes the day active", () => {
    const result = endSession(focusing(), "finish", at("10:12"));
    expect(result.ended).toMatchObject({ id: "f1", status: "completed", endedAt: at("10:12"), coinsEarned: 22, bonusEarned: 10 });
    expect([result.kept, result.minutes, result.minutesToday]).toEqual([true, 12, 12]);
    expect(result.pay).toEqual({ coins: 22, bonus: 10, capped: false });
    expect(result.state.focus.current).toBeNull();
    expect(result.state.focus.history).toEqual([result.ended]);
    expect(result.rewards).toEqual([{ source: "focus", coins: 22, label: "12 min focus", at: at("10:12") }]);
    expect(result.state.wallet.coins).toBe(122);
    expect(result.state.streak).toMatchObject({ current: 1, lastActiveDay: TODAY });
    expect(result.state.ledger).toMatchObject({ day: TODAY, activeDayPaid: true });
    expect(result.affectionGained).toBe(10);
  });

  test("cancelling after 40 seconds keeps nothing and pays nothing", () => {
    const state = focusing();
    const result = endSession(state, "cancel", at("10:00") + 40_000);
    expect(result).toMatchObject({ kept: false, pay: { coins: 0, bonus: 0, capped: false }, rewards: [] });
    expect(result.ended).toMatchObject({ status: "cancelled", endedAt: at("10:00") + 40_000 });
    expect(result.state.focus).toEqual({ ...state.focus, current: null });
    expect(result.state.wallet).toEqual(state.wallet);
  });

  test("a cancelled session is paid but does not make the day active for the cat", () => {
    const result = endSession(focusing(), "cancel", at("10:07"));
    expect(result.pay.coins).toBe(7);
    expect(result.affectionGained).toBe(0);
    expect(result.state.ledger).toBeNull();
    expect(result.state.streak.current).toBe(1);
  });

  test("finishing while paused pays only the focused minutes", () => {
    const paused = pauseFocus(focusing(), at("10:05"));
    const result = endSession(paused, "finish", at("10:09"));
    expect(result.ended).toMatchObject({ pausedAt: null, pausedMs: 4 * MIN });
    expect(result.pay.coins).toBe(5);
    expect(result.rewards[0]?.label).toBe("5 min focus");
  });

  test("pause and resume move the planned end", () => {
    const resumed = resumeFocus(pauseFocus(focusing(), at("10:10")), at("10:14"));
    expect(resumed.focus.current).toMatchObject({ pausedAt: null, pausedMs: 4 * MIN });
    expect(endSession(resumed, "return", at("10:28")).ended).toBeNull();
    expect(endSession(resumed, "return", at("10:29")).ended).toMatchObject({ endedAt: at("10:29") });
  });

  test("nothing to end without a session", () => {
    const state = stateWith({});
    expect(endSession(state, "finish", at("10:00"))).toMatchObject({ state, ended: null, kept: false });
  });
});

describe("returning to the app", () => {
  test("a session still running keeps running, with the time away added", () => {
    const result = endSession(focusing(), "return", at("10:10"), 3 * MIN);
    expect(result.ended).toBeNull();
    expect(result.state.focus.current).toMatchObject({ status: "running", backgroundMs: 3 * MIN });
  });

  test("a session whose time ran out while away ends at its planned end and is paid", () => {
    const result = endSession(focusing(), "return", at("11:00"), 50 * MIN);
    expect(result.ended).toMatchObject({ status: "completed", endedAt: at("10:25"), backgroundMs: 50 * MIN });
    expect(result.pay).toEqual({ coins: 35, bonus: 10, capped: false });
    expect(result.state.focus.current).toBeNull();
  });

  test("a pause that ran out ends the session paused out and ticks no habit", () => {
    const state = pauseFocus(focusing({ habitId: "read" }, stateWith({ habits: [makeHabit("read")] })), at("10:10"));
    const result = endSession(state, "return", at("10:40"), 30 * MIN);
    expect(result.ended).toMatchObject({ status: "completed", pausedOut: true, endedAt: at("10:20") });
    expect(result.pay.coins).toBe(20);
    expect(result.tickedHabitName).toBeNull();
    expect(findLog(result.state.logs, "read", TODAY)).toBeUndefined();
  });
});

describe("the session's habit", () => {
  const habits = [makeHabit("read", { name: "Read" }), makeHabit("walk")];

  test("a completed session ticks its habit for today and names it", () => {
    const result = endSession(focusing({ habitId: "read" }, stateWith({ habits })), "return", at("10:30"));
    expect(result.tickedHabitName).toBe("Read");
    expect(findLog(result.state.logs, "read", TODAY)?.coins).toBe(10);
    expect(result.rewards.map((r) => [r.source, r.coins])).toEqual([
      ["focus", 35],
      ["habit", 10],
    ]);
    expect(result.state.wallet.coins).toBe(145);
    expect(result.affectionGained).toBe(10);
  });

  test("a cancelled session ticks nothing", () => {
    const result = endSession(focusing({ habitId: "read" }, stateWith({ habits })), "cancel", at("10:20"));
    expect(result.tickedHabitName).toBeNull();
  });

  test("a habit already done today is not unchecked by the tick", () => {
    const done = stateWith({ habits, logs: [{ habitId: "read", day: TODAY, completedAt: "2024-03-07T08:00:00.000Z", coins: 10 }] });
    const result = endSession(focusing({ habitId: "read" }, done), "finish", at("10:30"));
    expect(result.tickedHabitName).toBeNull();
    expect(findLog(result.state.logs, "read", TODAY)).toBeDefined();
  });
});

describe("a focus run in the app state", () => {
  const start = (state: AppState = stateWith({})) =>
    startFocusRun(state, { runId: "run", sessionId: "run-round-1", roundMinutes: 25, habitId: "read" }, at("10:00"));

  test("starting a run starts its first round", () => {
    const state = start();
    expect(state.focus.currentRun).toMatchObject({ id: "run", round: 1, phase: "focus" });
    expect(state.focus.current).toMatchObject({ id: "run-round-1", run: { id: "run", round: 1, of: 4 }, habitId: "read" });
    expect(startFocus(state, { id: "x", minutes: 5 }, at("10:01"))).toBe(state);
    expect(start(state)).toBe(state);
  });

  test("a finished round is settled and paid like a session, without ticking the habit", () => {
    const habits = [makeHabit("read")];
    const sync = syncFocusRun(start(stateWith({ habits })), at("10:27"), roundId);
    expect(sync.state.focus.currentRun).toMatchObject({ phase: "rest", phaseEndsAt: at("10:30") });
    expect(sync.state.focus.current).toBeNull();
    expect(sync.state.focus.history.map((s) => [s.id, s.coinsEarned])).toEqual([["run-round-1", 35]]);
    expect(sync.rewards).toEqual([{ source: "focus", coins: 35, label: "25 min focus", at: at("10:27") }]);
    expect(sync.affectionGained).toBe(10);
    expect(sync.state.logs).toEqual([]);
    expect(sync.summary).toBeNull();
  });

  test("skipping the rest, finishing after round 2, and the summary of the set", () => {
    let state = syncFocusRun(start(), at("10:26"), roundId).state;
    state = startNextFocusRound(state, at("10:27"), "run-round-2");
    expect(state.focus.currentRun).toMatchObject({ round: 2, restsSkipped: 1 });
    state = setRunFinishAfterRound(state, true);
    const end = syncFocusRun(state, at("10:53"), roundId);
    expect(end.step?.end).toEqual({ reason: "finished_early", graceful: true, at: at("10:52") });
    expect(end.state.focus.currentRun).toBeNull();
    expect(end.state.focus.current).toBeNull();
    expect(end.summary).toEqual({
      rounds: 4,
      roundsSat: 2,
      roundsCompleted: 2,
      minutes: 50,
      coins: 60,
      bonus: 10,
      lastSessionId: "run-round-2",
      capped: false,
      reason: "finished_early",
    });
  });

  test("a cap met in an earlier round still shows in the summary", () => {
    const paidDay = stateWith({
      focus: {
        current: null,
        currentRun: null,
        runCapped: false,
        history: [
          {
            ...createSession({ id: "old", startedAt: at("06:00"), plannedMinutes: 120 }),
            status: "completed",
            endedAt: at("07:40"),
            coinsEarned: 110,
            bonusEarned: 10,
          },
        ],
      },
    });
    let sync = syncFocusRun(start(paidDay), at("10:26"), roundId);
    expect(sync.state.focus.runCapped).toBe(true);
    sync = leaveFocusRun(sync.state, at("10:28"));
    expect(sync.summary).toMatchObject({ capped: true, reason: "left_in_rest", coins: 10 });
  });

  test("a shared round that starts by itself during a rest becomes the current session", () => {
    const rested = syncFocusRun(start(), at("10:26"), roundId).state;
    const shared = { ...rested, focus: { ...rested.focus, currentRun: { ...rested.focus.currentRun!, shared: true } } };
    const sync = syncFocusRun(shared, at("10:40"), roundId);
    expect(sync.state.focus.currentRun).toMatchObject({ round: 2, phase: "focus" });
    expect(sync.state.focus.current).toMatchObject({ id: "run-round-2", startedAt: at("10:30"), backgroundMs: 10 * MIN });
    expect(sync.step?.changes.map((c) => c.kind)).toEqual(["rest-done", "round-started"]);
  });

  test("leaving in a round settles the round cancelled", () => {
    const left = leaveFocusRun(start(), at("10:08"));
    expect(left.step?.end).toMatchObject({ reason: "left_in_round", graceful: false });
    expect(left.state.focus.history).toMatchObject([{ id: "run-round-1", status: "cancelled", coinsEarned: 8 }]);
    expect(left.summary).toMatchObject({ roundsSat: 1, roundsCompleted: 0, reason: "left_in_round" });
    expect(left.state.focus.current).toBeNull();
  });

  test("without a run there is nothing to bring up to date", () => {
    const state = stateWith({});
    expect(syncFocusRun(state, at("10:00"), roundId)).toMatchObject({ state, step: null, summary: null });
    expect(leaveFocusRun(state, at("10:00"))).toMatchObject({ state, step: null, summary: null });
  });
});

describe("the focus state's next change by the clock", () => {
  const run = () =>
    startFocusRun(stateWith({}), { runId: "run", sessionId: "run-round-1", roundMinutes: 25, habitId: null }, at("10:00"));
  const resting = () => syncFocusRun(run(), at("10:27"), roundId).state;
  const waiting = () => syncFocusRun(resting(), at("10:31"), roundId).state;
  const cases: [string, () => AppState, number | null][] = [
    ["nothing running", () => stateWith({}), null],
    ["a running session ends as planned", () => focusing(), at("10:25")],
    ["a paused session ends at its pause limit", () => pauseFocus(focusing(), at("10:10")), at("10:20")],
    ["a resumed session ends later by its pause", () => resumeFocus(pauseFocus(focusing(), at("10:10")), at("10:14")), at("10:29")],
    ["an ended session", () => endSession(focusing(), "finish", at("10:05")).state, null],
    ["a run's round ends with its session", run, at("10:25")],
    ["a run's rest", resting, at("10:30")],
    ["a run waiting for the next round", waiting, at("10:40")],
  ];
  test.each(cases)("%s", (_, state, deadline) => {
    expect(focusDeadline(state())).toBe(deadline);
  });

  test("at the deadline the clock changes the state, and not a moment before", () => {
    for (const [, state] of cases) {
      const before = state();
      const deadline = focusDeadline(before);
      if (deadline === null) continue;
      const settle = (now: number) =>
        before.focus.currentRun !== null ? syncFocusRun(before, now, roundId).state : endSession(before, "return", now).state;
      expect(settle(deadline - 1).focus).toEqual(before.focus);
      expect(settle(deadline).focus).not.toEqual(before.focus);
    }
  });
});
