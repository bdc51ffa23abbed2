import { describe, expect, test } from "vitest";
import { type FocusSession, createSession, pause } from "./focus";
import {
  CATCH_UP_SLACK_MS,
  type FocusRun,
  FocusRunSchema,
  clampRoundMinutes,
  createRun,
  isLastRound,
  leaveRun,
  nextBoundaryAt,
  plannedSetMinutes,
  reconcileRun,
  restMinutesFor,
  roundSession,
  runEndsAt,
  setFinishAfterRound,
  startNextRound,
  summarizeSet,
} from "./runs";
import { localTime, useTimeZone } from "./testing";

useTimeZone("Europe/Berlin");

const MIN = 60_000;
const at = (clock: string) => localTime(`2024-03-07 ${clock}`);
const roundId = (round: number) => `r1-round-${round}`;

function run(over: Partial<FocusRun> = {}): FocusRun {
  return { ...createRun({ id: "r1", roundMinutes: 25, now: at("10:00") }), ...over };
}

// The run's round session started at `start`, as the run itself would make it.
function round(r: FocusRun, start: number, over: Partial<FocusSession> = {}): FocusSession {
  return { ...roundSession(r, r.round, start, roundId(r.round)), ...over };
}

describe("a run's lengths", () => {
  test.each([
    [42, 40, 10],
    [35, 35, 5],
    [90, 60, 10],
    [12, 15, 5],
    [39, 40, 10],
    [NaN, 25, 5],
  ])("createRun with %s minutes: rounds of %i, rests of %i", (minutes, roundMinutes, restMinutes) => {
    const r = createRun({ id: "r", roundMinutes: minutes, now: 5 });
    expect(r).toMatchObject({ roundMinutes, restMinutes, rounds: 4, round: 1, phase: "focus", phaseEndsAt: null, startedAt: 5 });
    expect(clampRoundMinutes(minutes)).toBe(roundMinutes);
    expect(restMinutesFor(roundMinutes)).toBe(restMinutes);
  });

  test("createRun fills the record with its defaults, a cut intent and a clamped round", () => {
    const r = createRun({ id: "r", roundMinutes: 25, intent: `  ${"a".repeat(50)} `, habitId: "h1", now: 7, role: "host", round: 9 });
    expect(r).toEqual({
      id: "r",
      roundMinutes: 25,
      restMinutes: 5,
      rounds: 4,
      round: 4,
      phase: "focus",
      phaseEndsAt: null,
      finishAfterRound: false,
      intent: "a".repeat(40),
      habitId: "h1",
      anyWandered: false,
      restsSkipped: 0,
      shared: false,
      role: "host",
      together: false,
      startedAt: 7,
    });
    expect(FocusRunSchema.parse(r)).toEqual(r);
    expect(createRun({ id: "r", roundMinutes: 25, now: 0, round: 0, intent: " " })).toMatchObject({ round: 1, intent: null, role: "solo", habitId: null });
  });

  test.each([
    [[25], 115],
    [[40], 190],
    [[25, 5, 1], 25],
    [[25, 5, 0], 0],
  ])("plannedSetMinutes(%j) is %i", (args, minutes) => {
    expect(plannedSetMinutes(...(args as [number, number?, number?]))).toBe(minutes);
  });

  test("a round session carries the run, its intent and habit, and exactly the round's length", () => {
    const r = run({ roundMinutes: 35, intent: "Essay", habitId: "h1" });
    expect(roundSession(r, 2, 1000, "s2")).toMatchObject({
      id: "s2",
      startedAt: 1000,
      plannedMinutes: 35,
      intent: "Essay",
      habitId: "h1",
      run: { id: "r1", round: 2, of: 4 },
      status: "running",
    });
    expect(roundSession(r, 2, 1000, "s2", 17).plannedMinutes).toBe(17);
  });
});

describe("reconcileRun, solo", () => {
  // Round 1 from 10:00 to 10:25, then a five-minute rest.
  const r = run();
  const s = round(r, at("10:00"));

  test("during the round the session keeps running", () => {
    expect(reconcileRun(r, s, at("10:20"), roundId)).toEqual({ run: r, session: s, settled: [], end: null, changes: [] });
  });

  test("after the round it rests until 10:30, then waits for the user until 10:40, then times out at 10:40", () => {
    const resting = reconcileRun(r, s, at("10:29"), roundId);
    expect(resting.run).toMatchObject({ phase: "rest", phaseEndsAt: at("10:30"), round: 1 });
    expect(resting.settled).toEqual([{ ...s, status: "completed", endedAt: at("10:25") }]);
    expect(resting.changes).toEqual([{ kind: "round-done", round: 1 }]);
    expect([resting.session, resting.end]).toEqual([null, null]);

    const ready = reconcileRun(resting.run, null, at("10:31"), roundId);
    expect(ready.run).toMatchObject({ phase: "ready", phaseEndsAt: at("10:40"), round: 1 });
    expect(ready.changes).toEqual([{ kind: "rest-done", round: 2 }]);
    expect(ready.end).toBeNull();

    const out = reconcileRun(ready.run, null, at("10:41"), roundId);
    expect(out.end).toEqual({ reason: "timed_out", graceful: true, at: at("10:40") });
  });

  test("one late look at 10:41 goes through the round, the rest and the wait in one step", () => {
    const step = reconcileRun(r, s, at("10:41"), roundId);
    expect(step.end).toEqual({ reason: "timed_out", graceful: true, at: at("10:40") });
    expect(step.settled).toHaveLength(1);
    expect(step.changes).toEqual([
      { kind: "round-done", round: 1 },
      { kind: "rest-done", round: 2 },
    ]);
  });

  test("finish after round 2: the run ends early when round 2 ends", () => {
    const second = setFinishAfterRound(run({ round: 2 }), true);
    expect(isLastRound(second)).toBe(true);
    const step = reconcileRun(second, round(second, at("10:00")), at("10:26"), roundId);
    expect(step.end).toEqual({ reason: "finished_early", graceful: true, at: at("10:25") });
  });

  test("the last round ends the whole set", () => {
    const last = run({ round: 4 });
    expect(reconcileRun(last, round(last, at("10:00")), at("11:00"), roundId).end).toEqual({
      reason: "all",
      graceful: true,
      at: at("10:25"),
    });
  });

  test("a round paused for more than ten minutes ends the run paused out", () => {
    const paused = pause(s, at("10:05"));
    const step = reconcileRun(r, paused, at("10:20"), roundId);
    expect(step.end).toEqual({ reason: "paused_out", graceful: false, at: at("10:15") });
    expect(step.settled[0]).toMatchObject({ pausedOut: true, endedAt: at("10:15") });
  });

  test("a round with more than a minute away marks the run as wandered", () => {
    const step = reconcileRun(r, { ...s, backgroundMs: 2 * MIN }, at("10:26"), roundId);
    expect(step.run.anyWandered).toBe(true);
  });

  test.each([
    ["no session", null],
    ["a session of another run", { ...s, run: { id: "other", round: 1, of: 4 } }],
    ["a session that already ended", { ...s, status: "cancelled" as const, endedAt: at("10:05") }],
  ])("a round with %s ends the run as left in the round", (_, session) => {
    expect(reconcileRun(r, session, at("10:10"), roundId)).toEqual({
      run: r,
      session: null,
      settled: [],
      end: { reason: "left_in_round", graceful: false, at: at("10:10") },
      changes: [],
    });
  });

  test("a clock set back during a rest keeps resting", () => {
    const resting = run({ phase: "rest", phaseEndsAt: at("10:30") });
    expect(reconcileRun(resting, null, at("09:00"), roundId)).toMatchObject({ run: resting, end: null });
  });
});

describe("reconcileRun, shared", () => {
  const r = run({ shared: true, role: "host" });
  const resting = { ...r, phase: "rest" as const, phaseEndsAt: at("10:30") };

  test("the next round starts by itself at the end of the rest", () => {
    const step = reconcileRun(resting, null, at("10:30:03"), roundId);
    expect(step.run).toMatchObject({ round: 2, phase: "focus", phaseEndsAt: null });
    expect(step.session).toMatchObject({ id: "r1-round-2", startedAt: at("10:30"), backgroundMs: 0, run: { id: "r1", round: 2, of: 4 } });
    expect(step.changes).toEqual([
      { kind: "rest-done", round: 2 },
      { kind: "round-started", round: 2 },
    ]);
  });

  test("reconciled 20 minutes after the rest, the round has run since the rest's end with 20 minutes away", () => {
    const step = reconcileRun(resting, null, at("10:50"), roundId);
    expect(step.session).toMatchObject({ startedAt: at("10:30"), status: "running", backgroundMs: 20 * MIN });
    expect(step.end).toBeNull();
  });

  test("a delay within the slack is not counted as away", () => {
    const step = reconcileRun(resting, null, at("10:30") + CATCH_UP_SLACK_MS, roundId);
    expect(step.session?.backgroundMs).toBe(0);
  });

  test("hours late, every remaining round and rest is run through and the set ends", () => {
    const step = reconcileRun(resting, null, at("14:00"), roundId);
    expect(step.end).toEqual({ reason: "all", graceful: true, at: at("10:30") + 3 * 25 * MIN + 2 * 5 * MIN });
    expect(step.settled.map((x) => [x.run?.round, x.backgroundMs, x.status])).toEqual([
      [2, 25 * MIN, "completed"],
      [3, 25 * MIN, "completed"],
      [4, 25 * MIN, "completed"],
    ]);
    expect(step.run.anyWandered).toBe(true);
  });
});

describe("operations on a run", () => {
  test("starting the next round during a solo rest cuts the rest short", () => {
    const resting = run({ phase: "rest", phaseEndsAt: at("10:30") });
    const next = startNextRound(resting, at("10:27"), "s2");
    expect(next?.run).toMatchObject({ round: 2, phase: "focus", phaseEndsAt: null, restsSkipped: 1 });
    expect(next?.session).toMatchObject({ id: "s2", startedAt: at("10:27"), run: { id: "r1", round: 2, of: 4 } });
  });

  test("starting the next round when ready is no skipped rest", () => {
    const ready = run({ phase: "ready", phaseEndsAt: at("10:40") });
    expect(startNextRound(ready, at("10:35"), "s2")?.run.restsSkipped).toBe(0);
  });

  test.each([
    ["in a round", run()],
    ["after the last round", run({ round: 4, phase: "rest", phaseEndsAt: at("10:30") })],
    ["during a shared rest", run({ shared: true, phase: "rest", phaseEndsAt: at("10:30") })],
  ])("starting the next round %s is refused", (_, r) => {
    expect(startNextRound(r, at("10:27"), "s2")).toBeNull();
  });

  test.each([
    ["in round 2", run({ round: 2 }), true],
    ["in the last round", run({ round: 4 }), false],
    ["during a rest", run({ phase: "rest", phaseEndsAt: at("10:30") }), false],
  ])("finish after the round %s: %s", (_, r, changes) => {
    expect(setFinishAfterRound(r, true).finishAfterRound).toBe(changes);
  });

  test("leaving in a round cancels and settles its session", () => {
    const r = run();
    const step = leaveRun(r, round(r, at("10:00")), at("10:10"));
    expect(step.end).toEqual({ reason: "left_in_round", graceful: false, at: at("10:10") });
    expect(step.settled).toEqual([{ ...round(r, at("10:00")), status: "cancelled", endedAt: at("10:10") }]);
  });

  test("leaving during a rest is graceful and settles nothing", () => {
    const step = leaveRun(run({ phase: "rest", phaseEndsAt: at("10:30") }), null, at("10:27"));
    expect(step.end).toEqual({ reason: "left_in_rest", graceful: true, at: at("10:27") });
    expect(step.settled).toEqual([]);
  });
});

describe("summarizeSet", () => {
  const r = run();
  const done = (n: number, minutes: number, over: Partial<FocusSession> = {}): FocusSession => ({
    ...createSession({ id: `s${n}`, startedAt: at("10:00") + n * 30 * MIN, plannedMinutes: 25, exactMinutes: true, run: { id: "r1", round: n, of: 4 } }),
    status: "completed",
    endedAt: at("10:00") + n * 30 * MIN + minutes * MIN,
    coinsEarned: minutes,
    ...over,
  });

  test("sums the run's ended rounds only", () => {
    const history = [
      done(3, 0.5, { status: "cancelled", coinsEarned: 0 }),
      done(2, 15, { pausedOut: true, coinsEarned: 15 }),
      done(1, 25, { coinsEarned: 35, bonusEarned: 10 }),
      { ...done(9, 25), run: { id: "other", round: 1, of: 4 } },
      { ...done(4, 0), status: "running" as const, endedAt: null },
    ];
    expect(summarizeSet(r, history, { reason: "left_in_round", graceful: false, at: 0 }, true)).toEqual({
      rounds: 4,
      roundsSat: 2,
      roundsCompleted: 1,
      minutes: 40,
      coins: 50,
      bonus: 10,
      lastSessionId: "s3",
      capped: true,
      reason: "left_in_round",
    });
  });

  test("an empty set has no last session", () => {
    expect(summarizeSet(r, [], { reason: "left_in_rest", graceful: true, at: 0 }, false)).toMatchObject({
      roundsSat: 0,
      minutes: 0,
      lastSessionId: null,
    });
  });
});

describe("countdown targets", () => {
  test("in a round: the planned end, or the pause's end while paused", () => {
    const r = run();
    const s = round(r, at("10:00"));
    expect(nextBoundaryAt(r, s)).toBe(at("10:25"));
    expect(nextBoundaryAt(r, pause(s, at("10:05")))).toBe(at("10:15"));
    expect(nextBoundaryAt(r, null)).toBeNull();
    expect(nextBoundaryAt(run({ phase: "ready", phaseEndsAt: at("10:40") }), null)).toBe(at("10:40"));
  });

  test.each([
    ["a solo round 1 at 10:10", run(), "10:10", at("10:40")],
    ["a shared round 1 at 10:10", run({ shared: true }), "10:10", at("10:25") + 5 * MIN + 3 * 25 * MIN + 2 * 5 * MIN],
    ["the last round", run({ round: 4 }), "10:10", at("10:25")],
    ["a round to finish after", run({ round: 2, finishAfterRound: true }), "10:10", at("10:25")],
  ])("runEndsAt for %s", (_, r, clock, end) => {
    expect(runEndsAt(r, round(r, at("10:00")), at(clock))).toBe(end);
  });

  test("runEndsAt while paused is the pause's end, and without the run's session there is none", () => {
    const r = run();
    expect(runEndsAt(r, pause(round(r, at("10:00")), at("10:05")), at("10:07"))).toBe(at("10:15"));
    expect(runEndsAt(r, null, at("10:07"))).toBeNull();
  });

  test.each([
    ["a solo rest before round 2", run({ phase: "rest", phaseEndsAt: at("10:30") }), at("10:40")],
    ["a shared rest before round 2", run({ shared: true, phase: "rest", phaseEndsAt: at("10:30") }), at("10:30") + 3 * 25 * MIN + 2 * 5 * MIN],
    ["the wait for the user", run({ phase: "ready", phaseEndsAt: at("10:40") }), at("10:40")],
    ["a rest after the last round", run({ round: 4, phase: "rest", phaseEndsAt: at("12:00") }), at("12:00")],
  ])("runEndsAt in %s", (_, r, end) => {
    expect(runEndsAt(r, null, at("10:27"))).toBe(end);
  });
});

describe("reading a stored run", () => {
  const stored = run();
  test("missing fields of later builds take their defaults", () => {
    const { habitId: _h, shared: _s, role: _r, together: _t, startedAt: _a, ...old } = stored;
    expect(FocusRunSchema.parse(old)).toEqual({ ...stored, habitId: null, shared: false, role: "solo", together: false, startedAt: 0 });
  });

  test.each([
    ["a round of 5", { round: 5 }],
    ["rounds of 70 minutes", { roundMinutes: 70 }],
    ["a rest of 11 minutes", { restMinutes: 11 }],
    ["an unknown phase", { phase: "break" }],
    ["an unknown role", { role: "viewer" }],
  ])("%s fails", (_, change) => {
    expect(FocusRunSchema.safeParse({ ...stored, ...change }).success).toBe(false);
  });
});
