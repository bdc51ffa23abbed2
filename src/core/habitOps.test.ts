import { describe, expect, test } from "vitest";
import {
  type AppState,
  addHabit,
  archiveHabit,
  deleteHabit,
  grantReward,
  moveHabit,
  refundReward,
  renameHabit,
  restoreHabit,
  setOnPastDay,
  toggleToday,
} from "./appState";
import { createSession } from "./focus";
import { findLog } from "./habits";
import { notifyRewardListeners } from "./rewards";
import { localTime, makeHabit, makeLog, stateWith, useTimeZone } from "./testing";

useTimeZone("Europe/Berlin");

// Thursday 7 March 2024, mid-morning.
const NOW = () => localTime("2024-03-07 09:00");
const TODAY = "2024-03-07";

function check(state: AppState, ids: readonly string[], now = NOW()) {
  return ids.reduce((s, id) => toggleToday(s, id, now).state, state);
}

describe("checking a habit today", () => {
  test("pays 10 coins, writes the log, makes today active and the cat fonder", () => {
    const state = stateWith({ habits: [makeHabit("read", { name: "Read" }), makeHabit("walk")] });
    const result = toggleToday(state, "read", NOW());
    expect(result.result).toBe("checked");
    expect(result.state.logs).toEqual([
      { habitId: "read", day: TODAY, completedAt: new Date(NOW()).toISOString(), coins: 10 },
    ]);
    expect(result.state.wallet).toEqual({ coins: 110, lifetimeCoins: 110 });
    expect(result.rewards).toEqual([{ source: "habit", coins: 10, label: "Read", at: NOW() }]);
    expect(result.state.rewardLog).toEqual(result.rewards);
    expect(result.state.streak).toMatchObject({ current: 1, lastActiveDay: TODAY });
    expect(result.state.ledger).toEqual({
      day: TODAY,
      activeDayPaid: true,
      allHabitsBonusPaid: false,
      habitCoinsPaid: 10,
      lockCoinsPaid: 0,
    });
    expect([result.affectionGained, result.state.cat.affection]).toEqual([10, 70]);
  });

  test("the cat gains affection for the first check of an app day only", () => {
    const state = stateWith({ habits: ["a", "b", "c"].map((id) => makeHabit(id)) });
    const first = toggleToday(state, "a", NOW());
    const second = toggleToday(first.state, "b", NOW());
    expect([first.affectionGained, second.affectionGained, second.state.cat.affection]).toEqual([10, 0, 70]);
    const nextDay = toggleToday(second.state, "c", localTime("2024-03-08 04:00"));
    expect(nextDay.affectionGained).toBe(10);
  });

  test("the ninth check of a day pays nothing, is still logged and still counts for the streak", () => {
    const ids = Array.from({ length: 9 }, (_, i) => `h${i}`);
    const eightChecked = check(stateWith({ habits: ids.map((id) => makeHabit(id)) }), ids.slice(0, 8));
    expect(eightChecked.ledger?.habitCoinsPaid).toBe(80);
    const ninth = toggleToday({ ...eightChecked, streak: { ...eightChecked.streak, current: 0, lastActiveDay: null } }, "h8", NOW());
    expect(ninth.result).toBe("checked");
    expect(findLog(ninth.state.logs, "h8", TODAY)?.coins).toBe(0);
    expect(ninth.rewards.filter((r) => r.source === "habit")).toEqual([]);
    expect(ninth.state.streak).toMatchObject({ current: 1, lastActiveDay: TODAY });
  });

  test("a day that has paid 75 habit coins pays 5 for the next check", () => {
    const state = stateWith({
      habits: [makeHabit("a"), makeHabit("b")],
      ledger: { day: TODAY, activeDayPaid: true, allHabitsBonusPaid: false, habitCoinsPaid: 75, lockCoinsPaid: 0 },
    });
    const result = toggleToday(state, "a", NOW());
    expect(findLog(result.state.logs, "a", TODAY)?.coins).toBe(5);
    expect(result.state.ledger?.habitCoinsPaid).toBe(80);
  });

  test("a ledger of an earlier day is replaced by a fresh one", () => {
    const state = stateWith({
      habits: [makeHabit("a"), makeHabit("b")],
      ledger: { day: "2024-03-06", activeDayPaid: true, allHabitsBonusPaid: true, habitCoinsPaid: 80, lockCoinsPaid: 9 },
    });
    const result = toggleToday(state, "a", NOW());
    expect(result.state.ledger).toEqual({ day: TODAY, activeDayPaid: true, allHabitsBonusPaid: false, habitCoinsPaid: 10, lockCoinsPaid: 0 });
    expect(result.affectionGained).toBe(10);
  });

  test("a check at 03:59 belongs to the app day before", () => {
    const state = stateWith({ habits: [makeHabit("a")] });
    expect(toggleToday(state, "a", localTime("2024-03-07 03:59")).state.logs[0]?.day).toBe("2024-03-06");
  });

  test.each([
    ["an unknown habit", "nope"],
    ["an archived habit", "old"],
    ["a locked habit", "locked"],
  ])("%s cannot be toggled", (_, id) => {
    const state = stateWith({
      habits: [makeHabit("old", { archivedAt: "2024-03-01T10:00:00.000Z" }), makeHabit("locked", { lock: {} })],
    });
    const result = toggleToday(state, id, NOW());
    expect(result).toEqual({ state, rewards: [], affectionGained: 0, result: null });
  });
});

describe("unchecking a habit today", () => {
  test("takes back the log's coins from the wallet and the ledger, keeping the streak", () => {
    const checked = check(stateWith({ habits: [makeHabit("a", { name: "Stretch" })] }), ["a"]);
    const result = toggleToday(checked, "a", NOW() + 60_000);
    expect(result.result).toBe("unchecked");
    expect(result.state.logs).toEqual([]);
    expect(result.state.wallet).toEqual({ coins: 100, lifetimeCoins: 100 });
    expect(result.state.ledger?.habitCoinsPaid).toBe(0);
    expect(result.state.rewardLog.at(-1)).toEqual({ source: "habit", coins: -10, label: "Stretch", at: NOW() + 60_000 });
    expect(result.rewards).toEqual([]);
    expect(result.state.streak).toEqual(checked.streak);
  });

  test("a log without coins refunds the full rate", () => {
    const state = stateWith({
      habits: [makeHabit("a")],
      logs: [makeLog("a", TODAY)],
      ledger: { day: TODAY, activeDayPaid: true, allHabitsBonusPaid: false, habitCoinsPaid: 4, lockCoinsPaid: 0 },
    });
    const result = toggleToday(state, "a", NOW());
    expect(result.state.wallet.coins).toBe(90);
    expect(result.state.ledger?.habitCoinsPaid).toBe(0);
  });

  test("a refund larger than the wallet empties it and no more", () => {
    const state = stateWith({
      habits: [makeHabit("a")],
      logs: [makeLog("a", TODAY, 10)],
      wallet: { coins: 4, lifetimeCoins: 300 },
    });
    const result = toggleToday(state, "a", NOW());
    expect(result.state.wallet).toEqual({ coins: 0, lifetimeCoins: 296 });
    expect(result.state.rewardLog.at(-1)?.coins).toBe(-4);
  });

  test("uncheck and check again pays again within the cap", () => {
    const eight = Array.from({ length: 8 }, (_, i) => `h${i}`);
    const full = check(stateWith({ habits: eight.map((id) => makeHabit(id)) }), eight);
    const coinsFull = full.wallet.coins;
    const unchecked = toggleToday(full, "h3", NOW());
    expect(unchecked.state.wallet.coins).toBe(coinsFull - 10);
    const again = toggleToday(unchecked.state, "h3", NOW());
    expect(findLog(again.state.logs, "h3", TODAY)?.coins).toBe(10);
    expect(again.state.wallet.coins).toBe(coinsFull);
    expect(again.state.ledger?.habitCoinsPaid).toBe(80);
  });
});

describe("the all-habits bonus", () => {
  test("two counted habits both done pay 15 once, not again after an uncheck and check", () => {
    const state = stateWith({ habits: [makeHabit("a"), makeHabit("b")] });
    const first = toggleToday(state, "a", NOW());
    expect(first.rewards.map((r) => r.source)).toEqual(["habit"]);
    const second = toggleToday(first.state, "b", NOW());
    expect(second.rewards).toEqual([
      { source: "habit", coins: 10, label: "Habit b", at: NOW() },
      { source: "all-habits", coins: 15, label: "All done", at: NOW() },
    ]);
    expect(second.state.ledger?.allHabitsBonusPaid).toBe(true);
    expect(second.state.wallet.coins).toBe(135);
    const unchecked = toggleToday(second.state, "b", NOW());
    expect(unchecked.state.wallet.coins).toBe(125);
    const again = toggleToday(unchecked.state, "b", NOW());
    expect(again.rewards.map((r) => r.source)).toEqual(["habit"]);
    expect(again.state.wallet.coins).toBe(135);
  });

  test("one counted habit done pays no bonus", () => {
    const result = toggleToday(stateWith({ habits: [makeHabit("a")] }), "a", NOW());
    expect(result.rewards.map((r) => r.source)).toEqual(["habit"]);
  });

  test("an optional weekly habit not done does not hold the bonus back", () => {
    const state = stateWith({
      habits: [makeHabit("a"), makeHabit("b"), makeHabit("w", { schedule: { type: "weekly", times: 2 } })],
    });
    expect(toggleToday(toggleToday(state, "a", NOW()).state, "b", NOW()).rewards.at(-1)?.source).toBe("all-habits");
  });

  test("checking an optional habit makes it count, so one required plus one optional earns it", () => {
    const state = stateWith({
      habits: [makeHabit("a"), makeHabit("w", { schedule: { type: "weekly", times: 2 } })],
    });
    const result = toggleToday(toggleToday(state, "a", NOW()).state, "w", NOW());
    expect(result.rewards.at(-1)).toMatchObject({ source: "all-habits", coins: 15 });
  });

  test("the bonus is paid even when the habit coins are capped", () => {
    const ids = Array.from({ length: 8 }, (_, i) => `h${i}`);
    const state = stateWith({
      habits: ids.map((id) => makeHabit(id)),
      ledger: { day: TODAY, activeDayPaid: false, allHabitsBonusPaid: false, habitCoinsPaid: 80, lockCoinsPaid: 0 },
    });
    const all = check(state, ids);
    expect(all.wallet.coins).toBe(115);
  });
});

describe("setting a past day", () => {
  const habits = [makeHabit("a", { name: "Floss" }), makeHabit("b")];
  const at = NOW();

  test.each([
    ["yesterday", "2024-03-06", "checked"],
    ["two days back", "2024-03-05", "checked"],
    ["three days back", "2024-03-04", null],
    ["today", TODAY, null],
    ["tomorrow", "2024-03-08", null],
    ["a key that is not a day key", "6 March", null],
  ])("checking %s: %s", (_, day, result) => {
    expect(setOnPastDay(stateWith({ habits }), "a", day, true, at).result).toBe(result);
  });

  test("checking pays by the day's own logs, leaves today's ledger and fills the streak late", () => {
    const state = stateWith({
      habits,
      logs: [...Array.from({ length: 7 }, (_, i) => makeLog(`x${i}`, "2024-03-06", 10)), makeLog("b", "2024-03-06", 5)],
      streak: { current: 1, best: 4, lastActiveDay: TODAY, freezes: 0, lastFreezeEarnedAt: 0 },
      ledger: { day: TODAY, activeDayPaid: true, allHabitsBonusPaid: false, habitCoinsPaid: 10, lockCoinsPaid: 0 },
    });
    const result = setOnPastDay(state, "a", "2024-03-06", true, at);
    expect(result.result).toBe("checked");
    expect(findLog(result.state.logs, "a", "2024-03-06")).toEqual({
      habitId: "a",
      day: "2024-03-06",
      completedAt: new Date(at).toISOString(),
      coins: 5,
    });
    expect(result.state.wallet.coins).toBe(105);
    expect(result.state.ledger).toBe(state.ledger);
    expect(result.state.streak).toMatchObject({ current: 2, best: 4, lastActiveDay: TODAY });
    expect(result.affectionGained).toBe(0);
  });

  test("a past day joins the streak through days made active by focus", () => {
    const focused = {
      ...createSession({ id: "f1", startedAt: localTime("2024-03-05 10:00"), plannedMinutes: 25 }),
      status: "completed" as const,
      endedAt: localTime("2024-03-05 10:25"),
    };
    const state = stateWith({
      habits,
      logs: [makeLog("b", TODAY)],
      focus: { current: null, history: [focused], currentRun: null, runCapped: false },
      streak: { current: 1, best: 1, lastActiveDay: TODAY, freezes: 0, lastFreezeEarnedAt: 0 },
    });
    expect(setOnPastDay(state, "a", "2024-03-06", true, at).state.streak.current).toBe(3);
  });

  test("a checked past day pays nothing more when that day reached the cap, and streak still counts", () => {
    const state = stateWith({
      habits,
      logs: Array.from({ length: 8 }, (_, i) => makeLog(`x${i}`, "2024-03-05")),
      streak: { current: 1, best: 1, lastActiveDay: "2024-03-06", freezes: 0, lastFreezeEarnedAt: 0 },
    });
    const result = setOnPastDay(state, "a", "2024-03-05", true, at);
    expect(findLog(result.state.logs, "a", "2024-03-05")?.coins).toBe(0);
    expect(result.state.wallet.coins).toBe(100);
    expect(result.state.streak.current).toBe(2);
  });

  test("unchecking refunds the log's coins unless the check was made later", () => {
    const logged = { habitId: "a", day: "2024-03-06", completedAt: new Date(at - 1000).toISOString(), coins: 10 };
    const state = stateWith({ habits, logs: [logged] });
    const unchecked = setOnPastDay(state, "a", "2024-03-06", false, at);
    expect(unchecked.result).toBe("unchecked");
    expect(unchecked.state.logs).toEqual([]);
    expect(unchecked.state.wallet.coins).toBe(90);
    expect(unchecked.state.rewardLog).toEqual([{ source: "habit", coins: -10, label: "Floss", at }]);

    const later = stateWith({ habits, logs: [{ ...logged, completedAt: new Date(at + 1000).toISOString() }] });
    expect(setOnPastDay(later, "a", "2024-03-06", false, at).result).toBeNull();
  });

  test("setting what is already so changes nothing", () => {
    const state = stateWith({ habits, logs: [makeLog("a", "2024-03-06")] });
    expect(setOnPastDay(state, "a", "2024-03-06", true, at).state).toBe(state);
    expect(setOnPastDay(state, "a", "2024-03-05", false, at).state).toBe(state);
  });
});

describe("rewards", () => {
  test.each([
    [12.7, 12],
    [0, 0],
    [-3, 0],
    [NaN, 0],
  ])("granting %s coins pays %i", (coins, paid) => {
    const result = grantReward(stateWith({}), { source: "other", coins, label: "Gift" }, NOW());
    expect(result.state.wallet.coins).toBe(100 + paid);
    expect(result.rewards.length).toBe(paid > 0 ? 1 : 0);
    expect(result.state.streak.current).toBe(paid > 0 ? 1 : 0);
  });

  test("a grant that does not count for the streak leaves it alone", () => {
    const result = grantReward(stateWith({}), { source: "milestone", coins: 5, label: "Badge", countsForStreak: false }, NOW());
    expect(result.state.streak.lastActiveDay).toBeNull();
    expect(result.state.wallet.lifetimeCoins).toBe(105);
  });

  test("a refund takes at most what the wallet holds and books it negative", () => {
    const result = refundReward(stateWith({ wallet: { coins: 3, lifetimeCoins: 3 } }), { source: "focus", coins: 8, label: "x" }, NOW());
    expect(result.state.wallet).toEqual({ coins: 0, lifetimeCoins: 0 });
    expect(result.state.rewardLog).toEqual([{ source: "focus", coins: -3, label: "x", at: NOW() }]);
    const empty = stateWith({ wallet: { coins: 0, lifetimeCoins: 9 } });
    expect(refundReward(empty, { source: "focus", coins: 8, label: "x" }, NOW()).state).toBe(empty);
  });

  test("a failing listener is logged and the others still hear every reward", () => {
    const heard: string[] = [];
    const logged: string[] = [];
    const rewards = grantReward(stateWith({}), { source: "other", coins: 3, label: "Gift" }, NOW()).rewards;
    notifyRewardListeners(
      [...rewards, ...rewards],
      [
        () => {
          throw new Error("broken");
        },
        (reward) => heard.push(reward.label),
      ],
      (message) => logged.push(message),
    );
    expect(heard).toEqual(["Gift", "Gift"]);
    expect(logged).toEqual(["[rewards] listener failed", "[rewards] listener failed"]);
  });
});

describe("the habit list", () => {
  const eight = Array.from({ length: 8 }, (_, i) => makeHabit(`h${i}`));
  const draft = { name: "  New   habit ", icon: "star", color: "coin", schedule: { type: "daily" } } as const;

  test("adding appends a habit with the normalized name", () => {
    const result = addHabit(stateWith({}), draft, "h-new", NOW());
    expect(result.refused).toBeNull();
    expect(result.state.habits).toEqual([result.habit]);
    expect(result.habit).toMatchObject({ id: "h-new", name: "New habit", archivedAt: null, createdAt: new Date(NOW()).toISOString() });
  });

  test.each([
    ["a ninth habit", eight, draft.name, "limit"],
    ["an empty name", [], "   ", "empty"],
    ["a name too long", [], "x".repeat(25), "too-long"],
  ])("%s is refused", (_, habits, name, reason) => {
    const state = stateWith({ habits });
    expect(addHabit(state, { ...draft, name }, "h-new", NOW())).toEqual({ state, habit: null, refused: reason });
  });

  test("archiving one of eight allows a new one, and restoring is refused while the list is full", () => {
    const archived = archiveHabit(stateWith({ habits: eight }), "h2", NOW());
    expect(archived.habits[2]?.archivedAt).toBe(new Date(NOW()).toISOString());
    expect(archiveHabit(archived, "h2", NOW() + 5000)).toBe(archived);
    const added = addHabit(archived, draft, "h-new", NOW()).state;
    expect(added.habits).toHaveLength(9);
    expect(restoreHabit(added, "h2")).toBe(added);
    expect(restoreHabit(archived, "h2").habits[2]?.archivedAt).toBeNull();
  });

  test("a locked habit is never restored", () => {
    const state = stateWith({ habits: [makeHabit("l", { lock: {}, archivedAt: "2024-03-01T10:00:00.000Z" })] });
    expect(restoreHabit(state, "l")).toBe(state);
  });

  test("only archived habits are deleted, and their logs stay", () => {
    const state = stateWith({
      habits: [makeHabit("a"), makeHabit("b", { archivedAt: "2024-03-01T10:00:00.000Z" })],
      logs: [makeLog("b", "2024-02-20")],
    });
    expect(deleteHabit(state, "a")).toBe(state);
    const deleted = deleteHabit(state, "b");
    expect(deleted.habits.map((h) => h.id)).toEqual(["a"]);
    expect(deleted.logs).toEqual(state.logs);
  });

  test.each([
    ["h1", 1, ["h0", "h2", "h1", "h3"]],
    ["h1", -5, ["h1", "h0", "h2", "h3"]],
    ["h1", 99, ["h0", "h2", "h3", "h1"]],
    ["h3", 1, ["h0", "h1", "h2", "h3"]],
    ["h0", NaN, ["h0", "h1", "h2", "h3"]],
  ])("moving %s by %s", (id, offset, order) => {
    const moved = moveHabit(stateWith({ habits: eight.slice(0, 4) }), id, offset);
    expect(moved.habits.map((h) => h.id)).toEqual(order);
  });

  test.each([
    ["  Read   more ", "Read more"],
    ["   ", "Habit h0"],
    ["x".repeat(25), "Habit h0"],
  ])("renaming to %j gives %j", (name, result) => {
    expect(renameHabit(stateWith({ habits: eight.slice(0, 1) }), "h0", name).habits[0]?.name).toBe(result);
  });
});
