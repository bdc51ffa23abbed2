import { describe, expect, it, vi } from "vitest";
import { createSession, type FocusSession, pause } from "../../core/focus";
import { createRun, type FocusRun } from "../../core/runs";
import {
  DEFAULT_MENU_BAR_PREFS,
  handleMenuBarAction,
  type MenuBarItem,
  MenuBarPrefsSchema,
  menuBarState,
  type VoiceState,
} from "./menuBar";
import { DISCORD, discordPresence } from "./presence";
import type { Language } from "../../i18n";

type StateArgs = Parameters<typeof menuBarState>;
type PresenceArgs = [FocusSession | null, FocusRun | null, VoiceState | null, boolean];

const T0 = Date.UTC(2024, 2, 2, 10, 0, 0);
const MIN = 60_000;

// A 25-minute session started at T0; `left` is how much of it remains at now.
function running(leftMs: number, now = T0 + 25 * MIN - leftMs): { focus: FocusSession; now: number } {
  return { focus: createSession({ id: "s1", startedAt: T0, plannedMinutes: 25 }), now };
}

// Paused after 12:30 of work, 3 minutes ago.
function paused(): { focus: FocusSession; now: number } {
  const pausedAt = T0 + 12.5 * MIN;
  return { focus: pause(createSession({ id: "s1", startedAt: T0, plannedMinutes: 25 }), pausedAt), now: pausedAt + 3 * MIN };
}

function run(phase: FocusRun["phase"], phaseEndsAt: number | null, round = 1): FocusRun {
  return { ...createRun({ id: "r1", roundMinutes: 25, now: T0 }), phase, phaseEndsAt, round };
}

const call = (overrides: Partial<VoiceState> = {}): VoiceState => ({
  inCall: true,
  muted: false,
  participantCount: 3,
  roomTitle: null,
  reconnecting: false,
  ...overrides,
});

const info = (label: string): MenuBarItem => ({ id: "info", label, enabled: false });
const act = (id: string, label: string): MenuBarItem => ({ id, label, enabled: true });
const SEP: MenuBarItem = { id: "-", label: "", enabled: false };
const SETTINGS = act("open:menu-bar-settings", "Menu Bar Settings…");
const timerOff = { ...DEFAULT_MENU_BAR_PREFS, focusTimer: false };
const micAndPeople = { focusTimer: true, mic: true, people: true };

describe("menuBarState", () => {
  it.each([
    {
      name: "nothing going on: only the settings item",
      args: () => [null, null, null, false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
      state: { prefix: "", countdownTo: null, suffix: "", items: [SETTINGS] },
    },
    {
      name: "running with 24:59.5 left: countdown and pause",
      args: () => {
        const { focus, now } = running(24 * MIN + 59_500);
        return [focus, null, null, false, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
      },
      state: {
        prefix: "",
        countdownTo: T0 + 25 * MIN,
        suffix: "",
        items: [info("Focusing · 25 min left"), act("focus.pause", "Pause Focus"), SEP, SETTINGS],
      },
    },
    {
      name: "running with 40 s left",
      args: () => {
        const { focus, now } = running(40_000);
        return [focus, null, null, false, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
      },
      state: {
        prefix: "",
        countdownTo: T0 + 25 * MIN,
        suffix: "",
        items: [info("Focusing · under a minute left"), act("focus.pause", "Pause Focus"), SEP, SETTINGS],
      },
    },
    {
      name: "running with 90 s left rounds up to 2 minutes",
      args: () => {
        const { focus, now } = running(90_000);
        return [focus, null, null, false, timerOff, now] as StateArgs;
      },
      state: {
        prefix: "",
        countdownTo: null,
        suffix: "",
        items: [info("Focusing · 2 min left"), act("focus.pause", "Pause Focus"), SEP, SETTINGS],
      },
    },
    {
      name: "paused with 12:30 left: frozen clock, resume",
      args: () => {
        const { focus, now } = paused();
        return [focus, null, null, false, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
      },
      state: {
        prefix: "⏸ 12:30",
        countdownTo: null,
        suffix: "",
        items: [info("Paused · 13 min left"), act("focus.resume", "Resume Focus"), SEP, SETTINGS],
      },
    },
    {
      name: "together: no pause item",
      args: () => {
        const { focus, now } = running(10 * MIN);
        return [focus, null, null, true, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
      },
      state: {
        prefix: "",
        countdownTo: T0 + 25 * MIN,
        suffix: "",
        items: [info("Focusing together · 10 min left"), SEP, SETTINGS],
      },
    },
    {
      name: "rest ending in 5 minutes with the timer off",
      args: () => [null, run("rest", T0 + 5 * MIN), null, false, timerOff, T0] as StateArgs,
      state: { prefix: "", countdownTo: null, suffix: "", items: [info("Rest · 5 min left"), SEP, SETTINGS] },
    },
    {
      name: "rest ending in 5 minutes with the timer on",
      args: () => [null, run("rest", T0 + 5 * MIN), null, false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
      state: { prefix: "☕ ", countdownTo: T0 + 5 * MIN, suffix: "", items: [info("Rest · 5 min left"), SEP, SETTINGS] },
    },
    {
      name: "rest already over reads under a minute",
      args: () => [null, run("rest", T0 - MIN), null, false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
      state: { prefix: "☕ ", countdownTo: T0 - MIN, suffix: "", items: [info("Rest · under a minute left"), SEP, SETTINGS] },
    },
    {
      name: "ready for round 3: the cup alone",
      args: () => [null, run("ready", T0 + 10 * MIN, 2), null, false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
      state: { prefix: "☕", countdownTo: null, suffix: "", items: [info("Round 3 is ready"), SEP, SETTINGS] },
    },
    {
      name: "a run in its focus phase without a running session shows nothing",
      args: () => [null, run("focus", null), null, false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
      state: { prefix: "", countdownTo: null, suffix: "", items: [SETTINGS] },
    },
    {
      name: "in a call with 3 people, unmuted, mic and people marks on",
      args: () => [null, null, call(), false, micAndPeople, T0] as StateArgs,
      state: {
        prefix: "🎙 👥3",
        countdownTo: null,
        suffix: "",
        items: [
          info("Voice room · 2 others"),
          info("Your microphone is on"),
          act("voice.mute", "Mute Microphone"),
          act("voice.leave", "Leave Room"),
          SEP,
          SETTINGS,
        ],
      },
    },
    {
      name: "muted in a named room of two, reconnecting, default marks",
      args: () =>
        [null, null, call({ muted: true, participantCount: 2, roomTitle: "Library", reconnecting: true }), false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
      state: {
        prefix: "🔇",
        countdownTo: null,
        suffix: "",
        items: [
          info("Library · reconnecting…"),
          info("Your microphone is muted"),
          act("voice.unmute", "Unmute Microphone"),
          act("voice.leave", "Leave Room"),
          SEP,
          SETTINGS,
        ],
      },
    },
    {
      name: "alone in a call: 0 others",
      args: () => [null, null, call({ participantCount: 1 }), false, { ...micAndPeople, mic: false }, T0] as StateArgs,
      state: {
        prefix: "👥1",
        countdownTo: null,
        suffix: "",
        items: [
          info("Voice room · 0 others"),
          info("Your microphone is on"),
          act("voice.mute", "Mute Microphone"),
          act("voice.leave", "Leave Room"),
          SEP,
          SETTINGS,
        ],
      },
    },
    {
      name: "focusing and in a call: the marks follow the countdown",
      args: () => {
        const { focus, now } = running(10 * MIN);
        return [focus, null, call({ participantCount: 2 }), false, micAndPeople, now] as StateArgs;
      },
      state: {
        prefix: "",
        countdownTo: T0 + 25 * MIN,
        suffix: " 🎙 👥2",
        items: [
          info("Focusing · 10 min left"),
          act("focus.pause", "Pause Focus"),
          SEP,
          info("Voice room · 1 other"),
          info("Your microphone is on"),
          act("voice.mute", "Mute Microphone"),
          act("voice.leave", "Leave Room"),
          SEP,
          SETTINGS,
        ],
      },
    },
    {
      name: "paused and in a call: the marks follow the frozen clock",
      args: () => {
        const { focus, now } = paused();
        return [focus, null, call({ muted: true }), false, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
      },
      state: {
        prefix: "⏸ 12:30 🔇",
        countdownTo: null,
        suffix: "",
        items: [
          info("Paused · 13 min left"),
          act("focus.resume", "Resume Focus"),
          SEP,
          info("Voice room · 2 others"),
          info("Your microphone is muted"),
          act("voice.unmute", "Unmute Microphone"),
          act("voice.leave", "Leave Room"),
          SEP,
          SETTINGS,
        ],
      },
    },
  ])("$name", ({ args, state }) => {
    expect(menuBarState(...args())).toEqual(state);
  });

  it("a finished session or a left call adds nothing", () => {
    const done: FocusSession = { ...createSession({ id: "s", startedAt: T0, plannedMinutes: 25 }), status: "completed", endedAt: T0 + 25 * MIN };
    expect(menuBarState(done, null, call({ inCall: false }), false, DEFAULT_MENU_BAR_PREFS, T0 + 30 * MIN).items).toEqual([SETTINGS]);
  });

  it("the running session wins over the run's phase", () => {
    const { focus, now } = running(10 * MIN);
    expect(menuBarState(focus, run("rest", T0), null, false, DEFAULT_MENU_BAR_PREFS, now).items[0]).toEqual(
      info("Focusing · 10 min left"),
    );
  });
});

describe("MenuBarPrefsSchema", () => {
  it("fills missing preferences with their defaults", () => {
    expect(DEFAULT_MENU_BAR_PREFS).toEqual({ focusTimer: true, mic: true, people: false });
    expect(MenuBarPrefsSchema.parse({ people: true })).toEqual({ focusTimer: true, mic: true, people: true });
  });
});

describe("discordPresence", () => {
  const OPENED = T0 - 3 * MIN;
  const base = {
    clientId: DISCORD.clientId,
    state: null,
    largeImage: "jar",
    largeText: "Nomlark",
    buttons: [DISCORD.button],
  };

  it.each([
    { name: "idle", args: () => [null, null, null, false] as PresenceArgs, details: null, startAt: OPENED, endAt: null },
    {
      name: "focusing",
      args: () => [running(10 * MIN).focus, null, null, false] as PresenceArgs,
      details: "Focusing",
      startAt: null,
      endAt: T0 + 25 * MIN,
    },
    {
      name: "focusing together",
      args: () => [running(10 * MIN).focus, null, call(), true] as PresenceArgs,
      details: "Focusing together",
      startAt: null,
      endAt: T0 + 25 * MIN,
    },
    { name: "paused", args: () => [paused().focus, null, null, false] as PresenceArgs, details: "Paused", startAt: null, endAt: null },
    {
      name: "resting",
      args: () => [null, run("rest", T0 + 5 * MIN), call(), false] as PresenceArgs,
      details: "Rest",
      startAt: null,
      endAt: T0 + 5 * MIN,
    },
    {
      name: "ready for the next round",
      args: () => [null, run("ready", T0 + 10 * MIN), null, false] as PresenceArgs,
      details: "Rest",
      startAt: null,
      endAt: null,
    },
    { name: "in a voice call", args: () => [null, null, call(), false] as PresenceArgs, details: "Voice room", startAt: OPENED, endAt: null },
  ])("$name", ({ args, details, startAt, endAt }) => {
    expect(discordPresence(...args(), OPENED)).toEqual({ ...base, details, startAt, endAt });
  });

  it.each([
    { name: "an empty client id", config: { ...DISCORD, clientId: "" } },
    { name: "presence turned off", config: { ...DISCORD, enabled: false } },
  ])("$name clears the presence", ({ config }) => {
    expect(discordPresence(running(10 * MIN).focus, null, null, false, OPENED, config)).toBeNull();
  });

  it("the configured client id is 19 digits and the button links to the web domain", () => {
    expect(DISCORD.clientId).toMatch(/^\d{19}$/);
    expect(DISCORD.button.url).toBe(`https://${DISCORD.button.label}`);
  });
});

describe("the tray in the current language", () => {
  const scenes = {
    focusWithCall: () => {
      const { focus, now } = running(24 * MIN + 59_500);
      return [focus, null, call({ muted: true }), false, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
    },
    pausedAlone: () => {
      const { focus, now } = paused();
      return [focus, null, null, false, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
    },
    lastMinute: () => {
      const { focus, now } = running(40_000);
      return [focus, null, null, false, DEFAULT_MENU_BAR_PREFS, now] as StateArgs;
    },
    restWithOne: () => [null, run("rest", T0 + 5 * MIN), call({ participantCount: 2 }), false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
    nextRound: () => [null, run("ready", null), null, false, DEFAULT_MENU_BAR_PREFS, T0] as StateArgs,
  };
  type Scene = keyof typeof scenes;

  // Item labels, separators as "-".
  it.each<{ language: Language; labels: Record<Scene, string[]>; presence: [string, string, string] }>([
    {
      language: "en",
      labels: {
        focusWithCall: ["Focusing · 25 min left", "Pause Focus", "-", "Voice room · 2 others", "Your microphone is muted", "Unmute Microphone", "Leave Room", "-", "Menu Bar Settings…"],
        pausedAlone: ["Paused · 13 min left", "Resume Focus", "-", "Menu Bar Settings…"],
        lastMinute: ["Focusing · under a minute left", "Pause Focus", "-", "Menu Bar Settings…"],
        restWithOne: ["Rest · 5 min left", "-", "Voice room · 1 other", "Your microphone is on", "Mute Microphone", "Leave Room", "-", "Menu Bar Settings…"],
        nextRound: ["Round 2 is ready", "-", "Menu Bar Settings…"],
      },
      presence: ["Focusing", "Focusing together", "Voice room"],
    },
    {
      language: "de",
      labels: {
        focusWithCall: ["Im Fokus · noch 25 Min.", "Fokus pausieren", "-", "Sprachraum · 2 weitere Personen", "Dein Mikrofon ist stumm", "Mikrofon einschalten", "Raum verlassen", "-", "Menüleisten-Einstellungen…"],
        pausedAlone: ["Pausiert · noch 13 Min.", "Fokus fortsetzen", "-", "Menüleisten-Einstellungen…"],
        lastMinute: ["Im Fokus · noch unter einer Minute", "Fokus pausieren", "-", "Menüleisten-Einstellungen…"],
        restWithOne: ["Pause · noch 5 Min.", "-", "Sprachraum · 1 weitere Person", "Dein Mikrofon ist an", "Mikrofon stummschalten", "Raum verlassen", "-", "Menüleisten-Einstellungen…"],
        nextRound: ["Runde 2 ist bereit", "-", "Menüleisten-Einstellungen…"],
      },
      presence: ["Im Fokus", "Gemeinsamer Fokus", "Sprachraum"],
    },
    {
      language: "ja",
      labels: {
        focusWithCall: ["集中中 · 残り25分", "集中を一時停止", "-", "ボイスルーム · ほか2人", "マイクはミュート中です", "マイクのミュートを解除", "ルームを退出", "-", "メニューバーの設定…"],
        pausedAlone: ["一時停止中 · 残り13分", "集中を再開", "-", "メニューバーの設定…"],
        lastMinute: ["集中中 · 残り1分未満", "集中を一時停止", "-", "メニューバーの設定…"],
        restWithOne: ["休憩 · 残り5分", "-", "ボイスルーム · ほか1人", "マイクはオンです", "マイクをミュート", "ルームを退出", "-", "メニューバーの設定…"],
        nextRound: ["ラウンド2の準備ができました", "-", "メニューバーの設定…"],
      },
      presence: ["集中中", "みんなで集中中", "ボイスルーム"],
    },
  ])("$language: items and presence details", ({ language, labels, presence }) => {
    for (const scene of Object.keys(scenes) as Scene[]) {
      const args = scenes[scene]();
      args[6] = language;
      const state = menuBarState(...args);
      expect(state.items.map((item) => (item.id === "-" ? "-" : item.label)), scene).toEqual(labels[scene]);
    }
    const focus = running(10 * MIN).focus;
    const details = [
      discordPresence(focus, null, null, false, T0, DISCORD, language)!.details,
      discordPresence(focus, null, null, true, T0, DISCORD, language)!.details,
      discordPresence(null, null, call(), false, T0, DISCORD, language)!.details,
    ];
    expect(details).toEqual(presence);
  });

  it("marks, prefix and countdown do not depend on the language", () => {
    const args = scenes.focusWithCall();
    const english = menuBarState(...args);
    args[6] = "th";
    expect({ ...menuBarState(...args), items: [] }).toEqual({ ...english, items: [] });
  });
});

describe("handleMenuBarAction", () => {
  function handlers() {
    return {
      pauseFocus: vi.fn(),
      resumeFocus: vi.fn(),
      openMenuBarSettings: vi.fn(),
      muteMic: vi.fn(),
      unmuteMic: vi.fn(),
      leaveVoice: vi.fn(),
    };
  }

  it.each([
    { id: "focus.pause", together: false, called: "pauseFocus" },
    { id: "focus.pause", together: true, called: null },
    { id: "focus.resume", together: true, called: "resumeFocus" },
    { id: "voice.mute", together: false, called: "muteMic" },
    { id: "voice.unmute", together: false, called: "unmuteMic" },
    { id: "voice.leave", together: false, called: "leaveVoice" },
    { id: "open:menu-bar-settings", together: false, called: "openMenuBarSettings" },
    { id: "info", together: false, called: null },
    { id: "app:focus.pause", together: false, called: null },
    { id: 42, together: false, called: null },
  ])("$id (together: $together) → $called", ({ id, together, called }) => {
    const h = handlers();
    handleMenuBarAction(id, together, h);
    for (const [name, fn] of Object.entries(h)) expect(fn).toHaveBeenCalledTimes(name === called ? 1 : 0);
  });
});
