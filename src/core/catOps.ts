import type { AppState } from "./appState";
import { type CatMood, applyAbsence, deriveMood, pet } from "./cat";
import type { Effects } from "./stateEffects";
import { charCount } from "./text";
import { tuning } from "./tuning";

export function petCat(state: AppState): Effects {
  const cat = pet(state.cat);
  return { state: { ...state, cat }, rewards: [], affectionGained: cat.affection - state.cat.affection };
}

// The app is opened again: the cat catches up with the time it was closed.
export function catReturns(state: AppState, now: number): AppState {
  return { ...state, cat: applyAbsence(state.cat, now) };
}

export function catMood(state: AppState, now: number): CatMood {
  return deriveMood(state.cat, { now });
}

// A name that would not read back (empty or too long) leaves the cat as it was.
export function renameCat(state: AppState, name: string): AppState {
  const trimmed = name.trim();
  if (trimmed === "" || charCount(trimmed) > tuning.cat.nameMaxLength) return state;
  return { ...state, cat: { ...state.cat, name: trimmed } };
}

// A change to the room makes the cat curious for a while.
export function noteRoomEdit(state: AppState, now: number): AppState {
  return { ...state, cat: { ...state.cat, lastRoomEditAt: now } };
}
