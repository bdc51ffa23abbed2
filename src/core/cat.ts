import { z } from "zod";
import { EpochMsSchema } from "./day";
import { charCount } from "./text";
import { tuning } from "./tuning";

const { energy: ENERGY, affection: AFFECTION } = tuning.cat;
const HOUR_MS = 3_600_000;
const Time = EpochMsSchema;

export const CatStateSchema = z.object({
  name: z.string().refine((name) => charCount(name) >= 1 && charCount(name) <= tuning.cat.nameMaxLength),
  energy: z.number().min(0).max(ENERGY.max),
  affection: z.number().min(0).max(AFFECTION.max),
  lastSeenAt: Time,
  quietUntil: Time,
  lastRoomEditAt: Time,
});
export type CatState = z.infer<typeof CatStateSchema>;

export const CatMoodSchema = z.enum(["sleepy", "curious", "playful", "lonely", "content"]);
export type CatMood = z.infer<typeof CatMoodSchema>;

export const CatPoseSchema = z.enum([
  "sit", "sit-on-sofa", "sleep-curled", "loaf", "stretch", "groom",
  "look-up", "hide-peek", "scratch", "bat", "walk", "idle",
]);
export type CatPose = z.infer<typeof CatPoseSchema>;

export const defaultCatState: CatState = Object.freeze({
  name: tuning.cat.defaultName,
  energy: 80,
  affection: 60,
  lastSeenAt: 0,
  quietUntil: 0,
  lastRoomEditAt: 0,
});

// NaN counts as the lowest value, so a bad sum can never be stored.
function clamp(x: number, low: number, high: number): number {
  return Number.isNaN(x) ? low : Math.min(high, Math.max(low, x));
}

export function clampEnergy(x: number): number {
  return clamp(x, 0, ENERGY.max);
}

export function clampAffection(x: number): number {
  return clamp(x, AFFECTION.floor, AFFECTION.max);
}

export function deriveMood(state: CatState, { now }: { now: number }): CatMood {
  if (state.energy < ENERGY.sleepyBelow) return "sleepy";
  if (now - state.lastRoomEditAt < tuning.cat.curiousWindowMs) return "curious";
  if (state.energy > ENERGY.playfulAbove && state.affection > AFFECTION.playfulAbove) return "playful";
  if (state.affection < AFFECTION.lonelyBelow) return "lonely";
  return "content";
}

// The cat rests while the app is closed and misses the user for every whole
// day away. The first visit of an installation only starts the clock.
export function applyAbsence(state: CatState, now: number): CatState {
  if (!Number.isFinite(now)) return state;
  if (state.lastSeenAt === 0) return { ...state, lastSeenAt: now };
  const hours = Math.max(0, (now - state.lastSeenAt) / HOUR_MS);
  const days = Math.floor(hours / 24);
  return {
    ...state,
    energy: clampEnergy(state.energy + hours * ENERGY.perHourClosed),
    affection: clampAffection(state.affection + days * AFFECTION.perDayAway),
    lastSeenAt: now,
  };
}

export function pet(state: CatState): CatState {
  return { ...state, affection: clampAffection(state.affection + AFFECTION.perPet) };
}

// Paid once per app day by the habit and focus rules.
export function activeDayGain(state: CatState): CatState {
  return { ...state, affection: clampAffection(state.affection + AFFECTION.perActiveDay) };
}
