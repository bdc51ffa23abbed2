import { describe, expect, test } from "vitest";
import {
  type CatState,
  CatStateSchema,
  activeDayGain,
  applyAbsence,
  clampAffection,
  clampEnergy,
  defaultCatState,
  deriveMood,
  pet,
} from "./cat";

const HOUR = 3_600_000;
const T0 = 1_709_370_000_000;
const cat = (over: Partial<CatState>): CatState => ({ ...defaultCatState, ...over });

describe("clamps", () => {
  test.each([
    [-3, 0, 20],
    [0, 0, 20],
    [55.5, 55.5, 55.5],
    [140, 100, 100],
    [NaN, 0, 20],
    [-Infinity, 0, 20],
    [Infinity, 100, 100],
  ])("%s gives energy %s and affection %s", (x, energy, affection) => {
    expect(clampEnergy(x)).toBe(energy);
    expect(clampAffection(x)).toBe(affection);
  });
});

describe("deriveMood", () => {
  test.each([
    ["a new cat", {}, "playful"],
    ["low energy, whatever the affection", { energy: 25, affection: 100 }, "sleepy"],
    ["low energy right after a room change", { energy: 25, lastRoomEditAt: T0 - 60_000 }, "sleepy"],
    ["a room change a minute ago", { energy: 50, lastRoomEditAt: T0 - 60_000 }, "curious"],
    ["a room change ten minutes ago", { energy: 50, lastRoomEditAt: T0 - 600_000 }, "content"],
    ["energy and affection only just at their marks", { energy: 60, affection: 50 }, "content"],
    ["low affection", { energy: 90, affection: 29 }, "lonely"],
    ["affection at its lonely mark", { energy: 50, affection: 30 }, "content"],
  ])("%s", (_, over, mood) => {
    expect(deriveMood(cat(over), { now: T0 })).toBe(mood);
  });
});

describe("applyAbsence", () => {
  test("the first visit of an installation only records the time", () => {
    expect(applyAbsence(cat({ energy: 10, affection: 40 }), T0)).toEqual(cat({ energy: 10, affection: 40, lastSeenAt: T0 }));
  });

  test.each([
    ["three days and two hours", { energy: 10, affection: 40 }, 74 * HOUR, 100, 25, "lonely"],
    ["ten days from affection 21", { energy: 50, affection: 21 }, 240 * HOUR, 100, 20, "lonely"],
    ["half an hour", { energy: 50, affection: 60 }, HOUR / 2, 53, 60, "content"],
    ["23 hours: no whole day", { energy: 0, affection: 60 }, 23 * HOUR, 100, 60, "playful"],
    ["a clock set back", { energy: 50, affection: 60 }, -5 * HOUR, 50, 60, "content"],
  ])("%s away", (_, before, away, energy, affection, mood) => {
    const after = applyAbsence(cat({ ...before, lastSeenAt: T0 }), T0 + away);
    expect(after).toEqual(cat({ energy, affection, lastSeenAt: T0 + away }));
    expect(deriveMood(after, { now: T0 + away })).toBe(mood);
    expect(CatStateSchema.safeParse(after).success).toBe(true);
  });

  test("a time that is not a number leaves the cat as it was", () => {
    const before = cat({ lastSeenAt: T0 });
    expect(applyAbsence(before, NaN)).toBe(before);
  });
});

describe("affection gains", () => {
  test.each([
    [60, 62, 70],
    [99, 100, 100],
    [95, 97, 100],
  ])("from %i: a pet gives %i, an active day %i", (affection, petted, active) => {
    expect(pet(cat({ affection })).affection).toBe(petted);
    expect(activeDayGain(cat({ affection })).affection).toBe(active);
  });
});
