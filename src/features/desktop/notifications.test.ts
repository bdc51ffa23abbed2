import { describe, expect, test } from "vitest";
import { type AppState, endSession, pauseFocus, startFocus, startFocusRun, syncFocusRun } from "../../core/appState";
import { localTime, makeHabit, stateWith, useTimeZone } from "../../core/testing";
import { translation } from "../../i18n";
import { type FocusEndEvent, notificationText, runStepEvents, sessionEndEvent, shouldNotify } from "./notifications";

useTimeZone("Europe/Berlin");


const at = (clock: string) => localTime(`2024-03-07 ${clock}`);
const roundId = (round: number) => `run-round-${round}`;

function focusing(over: Partial<Parameters<typeof startFocus>[1]> = {}, state: AppState = stateWith({})): AppState {
  return startFocus(state, { id: "f1", minutes: 25, ...over }, at("10:00"));
}

describe("what ended by the clock", () => {
  test("a session whose time ran out, with its pay and the habit it ticked", () => {
    const state = focusing({ habitId: "read" }, stateWith({ habits: [makeHabit("read", { name: "Read" })] }));
    const event = sessionEndEvent(endSession(state, "return", at("10:25:30")));
    expect(event).toMatchObject({ kind: "session", key: "session:f1", at: at("10:25"), pausedOut: false, minutes: 25, habit: "Read" });
    expect(event!.kind === "session" && event!.coins).toBeGreaterThan(0);
  });

  test("a session whose pause ran out ends where the pause limit was reached", () => {
    const paused = pauseFocus(focusing(), at("10:05"));
    const event = sessionEndEvent(endSession(paused, "return", at("11:00")));
    expect(event).toMatchObject({ kind: "session", pausedOut: true, minutes: 5, at: at("10:15"), habit: null });
  });

  test("a session still running, or one the user cancelled, is nothing to tell", () => {
    expect(sessionEndEvent(endSession(focusing(), "return", at("10:10")))).toBeNull();
    expect(sessionEndEvent(endSession(focusing(), "cancel", at("10:10")))).toBeNull();
  });

  test("a run's round, and then its rest, each once with the time it ended", () => {
    const start = startFocusRun(stateWith({}), { runId: "run", sessionId: "run-round-1", roundMinutes: 25 }, at("10:00"));
    const roundEnd = syncFocusRun(start, at("10:25:02"), roundId);
    expect(runStepEvents(start.focus.currentRun!, roundEnd)).toEqual([
      { kind: "session", key: "session:run-round-1", at: at("10:25"), pausedOut: false, minutes: 25, coins: 35, habit: null },
    ]);
    const resting = roundEnd.state;
    const restEnd = syncFocusRun(resting, at("10:30:01"), roundId);
    expect(runStepEvents(resting.focus.currentRun!, restEnd)).toEqual([
      { kind: "rest", key: "rest:run:1", at: at("10:30"), round: 2, rounds: 4 },
    ]);
    // Round and rest gone by in one step: both, the rest ending after the round.
    const both = syncFocusRun(start, at("10:31"), roundId);
    expect(runStepEvents(start.focus.currentRun!, both).map((e) => [e.key, e.at])).toEqual([
      ["session:run-round-1", at("10:25")],
      ["rest:run:1", at("10:30")],
    ]);
  });
});

describe("when a notification is shown", () => {
  const event: FocusEndEvent = { kind: "rest", key: "rest:run:1", at: 1000, round: 2, rounds: 4 };
  const base = { enabled: true, hidden: true, openedAt: 500, told: new Set<string>() };
  test.each([
    { name: "hidden, on, while the page ran: shown", context: base, shown: true },
    { name: "the page in sight", context: { ...base, hidden: false }, shown: false },
    { name: "the setting off", context: { ...base, enabled: false }, shown: false },
    { name: "ended before this page started (app closed, or a reload right after)", context: { ...base, openedAt: 1001 }, shown: false },
    { name: "ended the moment the page started", context: { ...base, openedAt: 1000 }, shown: true },
    { name: "told already", context: { ...base, told: new Set(["rest:run:1"]) }, shown: false },
  ])("$name", ({ context, shown }) => {
    expect(shouldNotify(event, context)).toBe(shown);
  });
});

describe("what a notification says", () => {
  const session: FocusEndEvent = { kind: "session", key: "s", at: 0, pausedOut: false, minutes: 25, coins: 35, habit: "Read" };
  test.each([
    { language: "en" as const, event: session, text: { title: "Focus session done", body: "25 min focus · +35 coins · Ticked: Read" } },
    {
      language: "en" as const,
      event: { ...session, pausedOut: true, minutes: 0, coins: 0, habit: null },
      text: { title: "Focus session ended: the pause ran out", body: "0 min focus · No coins this time" },
    },
    {
      language: "de" as const,
      event: { kind: "rest", key: "r", at: 0, round: 3, rounds: 4 } as FocusEndEvent,
      text: { title: "Die Pause ist vorbei", body: "Als Nächstes Runde 3 von 4." },
    },
    { language: "ja" as const, event: { ...session, habit: null }, text: { title: "集中セッション完了", body: expect.stringContaining("35") } },
  ])("$language: $text.title", ({ language, event, text }) => {
    expect(notificationText(event, translation(language).t)).toEqual(text);
  });

  test("every language has its own texts for every kind", () => {
    for (const language of ["tr", "ko", "zh-Hant", "fr", "es", "pt-BR", "it", "pl", "nl", "sv", "nb", "da", "fi", "vi", "th"] as const) {
      const text = notificationText(session, translation(language).t);
      expect(text.title).not.toBe("Focus session done");
      expect(text.body).toContain("35");
    }
  });
});


