import { describe, expect, it, vi } from "vitest";
import { FIXED_ZONE, localTime, useTimeZone } from "../../core/testing";
import type { Language } from "../../i18n";
import { paletteFor, THEMES, type Theme } from "./themes";
import {
  desktopWidgetPayload,
  neutralPresentation,
  resolveWidgetPresentation,
  widgetLinkPath,
  type WidgetSnapshot,
} from "./widgets";

useTimeZone(FIXED_ZONE);

const NOW = localTime("2024-03-02 10:00");

function snapshot(overrides: Partial<WidgetSnapshot> = {}): WidgetSnapshot {
  return {
    onboardingDone: true,
    dayBoundaryHour: 4,
    cat: { name: "Mochi", color: "orange" },
    themeId: "sage",
    streak: { current: 0, lastQualifiedDay: null },
    todaysHabits: [
      { id: "h1", name: "Water", done: true },
      { id: "h2", name: "Read", done: false },
      { id: "h3", name: "Stretch", done: false },
    ],
    hasHabits: true,
    ...overrides,
  };
}

const allDone = [
  { id: "h1", name: "Water", done: true },
  { id: "h2", name: "Read", done: true },
];

describe("resolveWidgetPresentation", () => {
  it.each([
    { name: "no snapshot", input: null },
    { name: "onboarding not done", input: snapshot({ onboardingDone: false }) },
  ])("$name: the neutral card with the cat in its box", ({ input }) => {
    expect(resolveWidgetPresentation(input, NOW)).toEqual({
      state: "neutral",
      themeId: null,
      coat: "classical",
      pose: "box",
      catName: "",
      done: 0,
      total: 0,
      remaining: [],
      day: 0,
      headline: "",
      caption: "Tap to meet your cat.",
      tapUrl: "nomlark://",
      label: "Nomlark. Tap to meet your cat.",
    });
  });

  it("three habits, one done: progress towards the first remaining one", () => {
    expect(resolveWidgetPresentation(snapshot(), NOW)).toEqual({
      state: "progress",
      themeId: "sage",
      coat: "orange",
      pose: "sit",
      catName: "Mochi",
      done: 1,
      total: 3,
      remaining: [
        { id: "h2", name: "Read" },
        { id: "h3", name: "Stretch" },
      ],
      day: 0,
      headline: "1 of 3",
      caption: "done",
      tapUrl: "nomlark://habits?highlight=h2",
      label: "Nomlark. 1 of 3 done. Next: Read.",
    });
  });

  it("percent-encodes the highlighted habit id", () => {
    const odd = snapshot({ todaysHabits: [{ id: "a b/c&d?#", name: "Odd", done: false }] });
    expect(resolveWidgetPresentation(odd, NOW).tapUrl).toBe("nomlark://habits?highlight=a%20b%2Fc%26d%3F%23");
  });

  it.each([
    { name: "no habits at all", input: { hasHabits: false, todaysHabits: [] }, state: "empty", pose: "sit", headline: "No habits yet", caption: "Tap to add one.", label: "Nomlark. No habits yet. Opens Nomlark to add one." },
    { name: "nothing scheduled today", input: { todaysHabits: [] }, state: "rest", pose: "sleep", headline: "Rest day", caption: "Rest counts.", label: "Nomlark. Nothing scheduled today. Rest counts." },
  ])("$name", ({ input, state, pose, headline, caption, label }) => {
    expect(resolveWidgetPresentation(snapshot(input), NOW)).toMatchObject({
      state,
      pose,
      headline,
      caption,
      label,
      day: 0,
      tapUrl: "nomlark://",
    });
  });

  it.each([
    { name: "streak 0", streak: { current: 0, lastQualifiedDay: null }, now: NOW, day: 1 },
    { name: "last counted three days ago", streak: { current: 5, lastQualifiedDay: "2024-02-28" }, now: NOW, day: 1 },
    { name: "current 12, last counted yesterday", streak: { current: 12, lastQualifiedDay: "2024-03-01" }, now: NOW, day: 12 },
    { name: "current 12, last counted today", streak: { current: 12, lastQualifiedDay: "2024-03-02" }, now: NOW, day: 12 },
    // At 03:00 the app day is still the day before, so yesterday's streak holds.
    { name: "before the day boundary", streak: { current: 7, lastQualifiedDay: "2024-03-01" }, now: localTime("2024-03-03 03:00"), day: 7 },
    { name: "after the day boundary", streak: { current: 7, lastQualifiedDay: "2024-03-01" }, now: localTime("2024-03-03 04:00"), day: 1 },
  ])("every habit done, $name: kept with a $day-day streak", ({ streak, now, day }) => {
    expect(resolveWidgetPresentation(snapshot({ todaysHabits: allDone, streak }), now)).toMatchObject({
      state: "kept",
      pose: "sleep",
      done: 2,
      total: 2,
      remaining: [],
      day,
      headline: "Kept",
      caption: `${day}-day streak`,
      label: `Nomlark. Kept. ${day}-day streak.`,
    });
  });

  it("the boundary hour comes from the snapshot", () => {
    const streak = { current: 7, lastQualifiedDay: "2024-03-01" };
    const at3 = localTime("2024-03-03 03:00");
    expect(resolveWidgetPresentation(snapshot({ todaysHabits: allDone, streak, dayBoundaryHour: 0 }), at3).day).toBe(1);
  });

  it("a cat without a coat wears the default one", () => {
    expect(resolveWidgetPresentation(snapshot({ cat: { name: "Pip", color: null } }), NOW)).toMatchObject({
      coat: "classical",
      catName: "Pip",
    });
  });
});

describe("widget texts in the current language", () => {
  const cards = {
    neutral: () => null,
    empty: () => snapshot({ hasHabits: false, todaysHabits: [] }),
    rest: () => snapshot({ todaysHabits: [] }),
    keptOne: () => snapshot({ todaysHabits: allDone }),
    keptTwelve: () => snapshot({ todaysHabits: allDone, streak: { current: 12, lastQualifiedDay: "2024-03-01" } }),
    progress: () => snapshot(),
  };
  type Card = keyof typeof cards;

  // [headline, caption, label] of each card.
  it.each<{ language: Language; texts: Record<Card, [string, string, string]>; open: string }>([
    {
      language: "en",
      texts: {
        neutral: ["", "Tap to meet your cat.", "Nomlark. Tap to meet your cat."],
        empty: ["No habits yet", "Tap to add one.", "Nomlark. No habits yet. Opens Nomlark to add one."],
        rest: ["Rest day", "Rest counts.", "Nomlark. Nothing scheduled today. Rest counts."],
        keptOne: ["Kept", "1-day streak", "Nomlark. Kept. 1-day streak."],
        keptTwelve: ["Kept", "12-day streak", "Nomlark. Kept. 12-day streak."],
        progress: ["1 of 3", "done", "Nomlark. 1 of 3 done. Next: Read."],
      },
      open: "Open Nomlark",
    },
    {
      language: "de",
      texts: {
        neutral: ["", "Tippe, um deine Katze zu treffen.", "Nomlark. Tippe, um deine Katze zu treffen."],
        empty: ["Keine Gewohnheiten", "Tippen zum Anlegen.", "Nomlark. Noch keine Gewohnheiten. Öffnet Nomlark, um eine anzulegen."],
        rest: ["Ruhetag", "Ruhe zählt auch.", "Nomlark. Heute ist nichts geplant. Ruhe zählt auch."],
        keptOne: ["Geschafft", "1 Tag in Folge", "Nomlark. Geschafft. 1 Tag in Folge."],
        keptTwelve: ["Geschafft", "12 Tage in Folge", "Nomlark. Geschafft. 12 Tage in Folge."],
        progress: ["1 von 3", "erledigt", "Nomlark. 1 von 3 erledigt. Als Nächstes: Read."],
      },
      open: "Nomlark öffnen",
    },
    {
      language: "ja",
      texts: {
        neutral: ["", "タップしてネコに会おう。", "Nomlark。タップしてネコに会おう。"],
        empty: ["習慣はまだありません", "タップして追加。", "Nomlark。習慣はまだありません。Nomlarkを開いて追加します。"],
        rest: ["休息日", "休むのも大切。", "Nomlark。今日の予定はありません。休むのも大切。"],
        keptOne: ["達成", "1日連続", "Nomlark。達成。1日連続。"],
        keptTwelve: ["達成", "12日連続", "Nomlark。達成。12日連続。"],
        progress: ["1/3", "完了", "Nomlark。3件中1件完了。次はRead。"],
      },
      open: "Nomlarkを開く",
    },
  ])("$language: headlines, captions, labels and the page's own texts", ({ language, texts, open }) => {
    for (const card of Object.keys(cards) as Card[]) {
      const { headline, caption, label } = resolveWidgetPresentation(cards[card](), NOW, language);
      expect([headline, caption, label], card).toEqual(texts[card]);
    }
    const payload = desktopWidgetPayload(neutralPresentation(language), NOW, {
      poseUrl: () => null,
      fonts: { body: null },
      dark: false,
      language,
    });
    expect(payload).toMatchObject({ language, texts: { open }, caption: texts.neutral[1] });
  });

  it("the language changes the words only", () => {
    const { headline, caption, label, ...english } = resolveWidgetPresentation(snapshot(), NOW);
    const { headline: h, caption: c, label: l, ...thai } = resolveWidgetPresentation(snapshot(), NOW, "th");
    expect(thai).toEqual(english);
    expect([h, c, l]).toEqual(["1 จาก 3", "เสร็จแล้ว", "Nomlark เสร็จแล้ว 1 จาก 3 ถัดไป: Read"]);
  });
});

describe("desktopWidgetPayload", () => {
  const fonts = { body: "http://localhost:47630/assets/nunito-700.woff2" };
  const poseUrl = (picture: string, coat: string) => `http://localhost:47630/cats/${coat}/${picture}.svg`;

  it.each([
    { dark: false, palette: { paper: "#F4ECE0", ink: "#2B2620", inkSecondary: "#574F45" } },
    { dark: true, palette: { paper: "#1D1A16", ink: "#F3ECE0", inkSecondary: "#CBC1B2" } },
  ])("without a theme uses the neutral palette (dark: $dark)", ({ dark, palette }) => {
    const payload = desktopWidgetPayload(neutralPresentation(), NOW, { poseUrl, fonts, dark, language: "en" });
    expect(payload).toEqual({
      ...neutralPresentation(),
      palette,
      poseUrl: "http://localhost:47630/cats/classical/loaf.svg",
      fonts,
      language: "en",
      texts: { open: "Open Nomlark" },
    });
  });

  it("with a theme carries its sixteen colours, whatever the colour scheme", () => {
    const presentation = resolveWidgetPresentation(snapshot(), NOW);
    const payload = desktopWidgetPayload(presentation, NOW, { poseUrl, fonts, dark: true, language: "en" });
    expect(payload.palette).toEqual({ ...THEMES.sage.colors, ...THEMES.sage.room });
    expect(Object.keys(payload.palette)).toHaveLength(16);
    expect(payload.poseUrl).toBe("http://localhost:47630/cats/orange/sit.svg");
  });

  it("asks for the picture of the pose: sit, sleep, or loaf for the box", () => {
    const pictures = vi.fn(() => null);
    for (const presentation of [
      resolveWidgetPresentation(snapshot(), NOW),
      resolveWidgetPresentation(snapshot({ todaysHabits: [] }), NOW),
      resolveWidgetPresentation(null, NOW),
    ]) {
      expect(desktopWidgetPayload(presentation, NOW, { poseUrl: pictures, fonts, dark: false, language: "en" }).poseUrl).toBeNull();
    }
    expect(pictures.mock.calls).toEqual([
      ["sit", "orange"],
      ["sleep", "orange"],
      ["loaf", "classical"],
    ]);
  });
});

describe("paletteFor", () => {
  const broken = (colour: unknown): Record<string, Theme> => ({
    odd: { ...THEMES.oat, room: { ...THEMES.oat.room, rug: colour as string } },
  });

  it.each([
    { colour: "rgb(1, 2, 3)", text: 'widget palette expects hex colours, got "rgb(1, 2, 3)"' },
    { colour: "", text: 'widget palette expects hex colours, got ""' },
    { colour: undefined, text: 'widget palette expects hex colours, got "undefined"' },
  ])("refuses a theme member that is not a hex colour: $colour", ({ colour, text }) => {
    expect(() => paletteFor("odd", broken(colour))).toThrow(text);
  });

  it("an unknown theme id falls back to the default theme", () => {
    expect(paletteFor("no-such-theme")).toEqual(paletteFor("oat"));
  });
});

describe("widgetLinkPath", () => {
  it.each([
    ["nomlark://habits?highlight=h1", "/habits?highlight=h1"],
    ["nomlark://", "/"],
    ["  nomlark:///focus \n", "/focus"],
    ["nomlark:////you/menu-bar", "/you/menu-bar"],
    ["https://example.org/habits", "/"],
    ["NOMLARK://habits", "/"],
    ["", "/"],
  ])("%j → %s", (link, path) => {
    expect(widgetLinkPath(link)).toBe(path);
  });
});
