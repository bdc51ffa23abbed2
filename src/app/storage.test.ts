import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultAppState } from "../core/appState";
import { DEFAULT_MENU_BAR_PREFS } from "../features/desktop/menuBar";
import { loadSettings } from "./settings";
import { readSettings, readState, SETTINGS_KEY, STATE_KEY, write } from "./storage";

function storageWith(items: Record<string, string>): Storage {
  const map = new Map(Object.entries(items));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (key) => map.get(key) ?? null,
    key: (index) => [...map.keys()][index] ?? null,
    removeItem: (key) => void map.delete(key),
    setItem: (key, value) => void map.set(key, value),
  };
}

afterEach(() => vi.restoreAllMocks());

const DEFAULT_SETTINGS = {
  onboardingDone: false,
  themeId: null,
  coat: "classical",
  language: "en",
  menuBar: DEFAULT_MENU_BAR_PREFS,
  widgets: { cat: false, today: false },
  notifications: true,
};

describe("settings", () => {
  it.each([
    { name: "nothing stored", raw: null, settings: DEFAULT_SETTINGS },
    { name: "not an object", raw: [1, 2], settings: DEFAULT_SETTINGS },
    {
      name: "good fields are kept, bad ones fall back alone",
      raw: { onboardingDone: true, themeId: "neon", coat: "orange", language: 7, menuBar: { people: true }, widgets: { cat: "yes" }, notifications: "off" },
      settings: {
        ...DEFAULT_SETTINGS,
        onboardingDone: true,
        coat: "orange",
        menuBar: { ...DEFAULT_MENU_BAR_PREFS, people: true },
      },
    },
    {
      name: "a complete record",
      raw: { onboardingDone: true, themeId: "dusk", coat: "smoke", language: "de", menuBar: { focusTimer: false, mic: false, people: true }, widgets: { cat: true, today: true }, notifications: false },
      settings: { onboardingDone: true, themeId: "dusk", coat: "smoke", language: "de", menuBar: { focusTimer: false, mic: false, people: true }, widgets: { cat: true, today: true }, notifications: false },
    },
  ])("$name", ({ raw, settings }) => {
    expect(loadSettings(raw)).toEqual(settings);
  });
});

describe("the language setting", () => {
  it.each([
    { name: "nothing stored: the browser's first offered language", raw: null, preferred: ["ru", "de-AT", "fr"], language: "de" },
    { name: "nothing stored, nothing offered: English", raw: {}, preferred: ["ru"], language: "en" },
    { name: "a stored choice wins over the browser", raw: { language: "fr" }, preferred: ["de"], language: "fr" },
    { name: "a code no longer offered falls back alone", raw: { language: "pt", coat: "black" }, preferred: ["ja-JP"], language: "ja" },
  ])("$name", ({ raw, preferred, language }) => {
    expect(loadSettings(raw, preferred).language).toBe(language);
  });
});

describe("storage", () => {
  it("unreadable text starts the records fresh, with a warning", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = storageWith({ [STATE_KEY]: "{not json", [SETTINGS_KEY]: "" });
    expect(readState(storage)).toEqual(defaultAppState());
    expect(readSettings(storage)).toEqual(DEFAULT_SETTINGS);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("a written state reads back the same", () => {
    const storage = storageWith({});
    const state = { ...defaultAppState(), wallet: { coins: 42, lifetimeCoins: 142 } };
    write(storage, STATE_KEY, state);
    expect(readState(storage)).toEqual(state);
  });

  it("a refused write is logged, not thrown", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = storageWith({});
    storage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    expect(() => write(storage, STATE_KEY, defaultAppState())).not.toThrow();
    expect(warn).toHaveBeenCalledWith(`[storage] ${STATE_KEY} not saved`, expect.any(Error));
  });
});
