import { type AppState, loadAppState } from "../core/appState";
import { loadSettings, type Settings } from "./settings";

export const STATE_KEY = "nomlark.state";
export const SETTINGS_KEY = "nomlark.settings";

// Unreadable text counts as nothing stored: the records then start fresh
// rather than leaving the app on a blank screen.
function readJson(storage: Storage, key: string): unknown {
  try {
    const text = storage.getItem(key);
    return text === null ? null : (JSON.parse(text) as unknown);
  } catch (error) {
    console.warn(`[storage] ${key} unreadable`, error);
    return null;
  }
}

export function readState(storage: Storage): AppState {
  return loadAppState(readJson(storage, STATE_KEY));
}

export function readSettings(storage: Storage, preferredLanguages: readonly string[] = []): Settings {
  return loadSettings(readJson(storage, SETTINGS_KEY), preferredLanguages);
}

export function write(storage: Storage, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch (error) {
    console.warn(`[storage] ${key} not saved`, error);
  }
}
