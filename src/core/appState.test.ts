import { describe, expect, test } from "vitest";
import { AppStateSchema, defaultAppState, endSession, loadAppState, startFocus, toggleToday } from "./appState";
import { defaultCatState } from "./cat";
import { createSession } from "./focus";
import { createRun } from "./runs";
import { defaultStreak } from "./streak";
import { localTime, makeHabit, makeLog, stateWith, useTimeZone } from "./testing";
import { defaultWallet } from "./wallet";

useTimeZone("Europe/Berlin");

describe("loadAppState", () => {
  test.each([undefined, null, 42, "state", [], { habits: "none", focus: 7 }])("%j reads as the default state", (raw) => {
    expect(loadAppState(raw)).toEqual(defaultAppState());
  });

  test("a state in use survives a round trip through JSON", () => {
    const now = localTime("2024-03-07 10:00");
    let state = stateWith({ habits: [makeHabit("a"), makeHabit("b", { color: "#12AB34", reminderTime: "07:15" })] });
    state = toggleToday(state, "a", now).state;
    state = endSession(startFocus(state, { id: "f", minutes: 25, intent: "Essay" }, now), "finish", now + 20 * 60_000).state;
    state = startFocus(state, { id: "g", minutes: 50 }, now + 30 * 60_000);
    const read = loadAppState(JSON.parse(JSON.stringify(state)));
    expect(read).toEqual(state);
    expect(AppStateSchema.parse(read)).toEqual(read);
  });

  test("lists keep the entries that read and drop the rest", () => {
    const good = makeHabit("good");
    const read = loadAppState({
      habits: [good, { ...good, id: "" }, "junk", { ...good, id: "odd", icon: "rocket" }],
      logs: [makeLog("good", "2024-03-06"), makeLog("good", "March 6"), makeLog("good", "2024-03-06", 10), makeLog("good", "2024-03-05")],
      rewardLog: [{ source: "habit", coins: 10, label: "x", at: 5 }, { source: "lottery", coins: 10, label: "x", at: 5 }],
    });
    expect(read.habits).toEqual([good, { ...good, id: "odd", icon: "heart" }]);
    expect(read.logs).toEqual([makeLog("good", "2024-03-06"), makeLog("good", "2024-03-05")]);
    expect(read.rewardLog).toEqual([{ source: "habit", coins: 10, label: "x", at: 5 }]);
  });

  test.each([
    ["wallet", { coins: -5, lifetimeCoins: 300 }, { coins: defaultWallet.coins, lifetimeCoins: 300 }],
    ["wallet", "rich", defaultWallet],
    ["streak", { ...defaultStreak, current: 4, best: 9, lastActiveDay: "yesterday" }, { ...defaultStreak, current: 4, best: 9 }],
    ["cat", { ...defaultCatState, name: "Tofu", energy: 140, affection: 55 }, { ...defaultCatState, name: "Tofu", affection: 55 }],
    ["cat", { name: "", energy: 10, affection: 30, lastSeenAt: 5 }, { ...defaultCatState, energy: 10, affection: 30, lastSeenAt: 5 }],
  ])("a %s with bad fields keeps its good ones", (key, stored, expected) => {
    expect(loadAppState({ [key]: stored })[key as "wallet"]).toEqual(expected);
  });

  test("records without defaults are dropped when they fail", () => {
    const session = createSession({ id: "s", startedAt: 1000, plannedMinutes: 25 });
    const read = loadAppState({
      ledger: { day: "2024-03-07", activeDayPaid: "yes" },
      focus: {
        current: { ...session, plannedMinutes: 500 },
        history: [session, { ...session, id: "t", startedAt: "noon" }, { ...session, id: "u", outcome: "meh", run: 5, pausedOut: 1 }],
        currentRun: { ...createRun({ id: "r", roundMinutes: 25, now: 0 }), phase: "nap" },
        runCapped: "no",
      },
    });
    expect(read.ledger).toBeNull();
    expect(read.focus).toEqual({
      current: null,
      history: [session, { ...session, id: "u" }],
      currentRun: null,
      runCapped: false,
    });
  });
});
