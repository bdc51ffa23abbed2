import { useCallback, useEffect, useRef, useState } from "react";
import type { AppState } from "../core/appState";
import { preferredLanguages } from "../i18n";
import { catReturns } from "../core/catOps";
import type { RewardEntry } from "../core/rewards";
import type { Effects } from "../core/stateEffects";
import type { Settings } from "./settings";
import { readSettings, readState, SETTINGS_KEY, STATE_KEY, write } from "./storage";

// Some browsing contexts refuse local storage; the app then keeps its records
// for this page's life only.
class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

export function pageStorage(): Storage {
  try {
    return window.localStorage;
  } catch {
    return new MemoryStorage();
  }
}

export type Operation = (state: AppState) => AppState | Effects;

function isEffects(result: AppState | Effects): result is Effects {
  return "rewards" in result && "affectionGained" in result;
}

export interface Store {
  state: AppState;
  settings: Settings;
  // Applies a core operation to the latest state; answers the rewards it paid.
  apply(operation: Operation): RewardEntry[];
  changeSettings(change: (settings: Settings) => Settings): void;
}

export function useStore(storage: Storage, openedAt: number): Store {
  const [state, setState] = useState(() => catReturns(readState(storage), openedAt));
  const [settings, setSettings] = useState(() => readSettings(storage, preferredLanguages()));
  const latest = useRef(state);

  useEffect(() => write(storage, STATE_KEY, state), [storage, state]);
  useEffect(() => write(storage, SETTINGS_KEY, settings), [storage, settings]);

  const apply = useCallback((operation: Operation): RewardEntry[] => {
    const result = operation(latest.current);
    const next = isEffects(result) ? result.state : result;
    if (next !== latest.current) {
      latest.current = next;
      setState(next);
    }
    return isEffects(result) ? result.rewards : [];
  }, []);

  const changeSettings = useCallback((change: (settings: Settings) => Settings) => setSettings(change), []);
  return { state, settings, apply, changeSettings };
}
