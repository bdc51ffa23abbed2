import { z } from "zod";
import { appDayKey, DayKeySchema } from "../../core/day";
import { defaultStreak, displayedStreak } from "../../core/streak";
import { DEFAULT_LANGUAGE, type Language, translation } from "../../i18n";
import { paletteFor, type WidgetPalette } from "./themes";

export const DESKTOP_WIDGET_KINDS = ["cat", "today"] as const;
export type DesktopWidgetKind = (typeof DESKTOP_WIDGET_KINDS)[number];

export const DesktopWidgetPrefsSchema = z.object({
  cat: z.boolean().default(false),
  today: z.boolean().default(false),
});
export type DesktopWidgetPrefs = z.infer<typeof DesktopWidgetPrefsSchema>;

export const CAT_COATS = ["classical", "gray", "black", "orange", "cream", "smoke", "chocolate"] as const;
export const CatCoatSchema = z.enum(CAT_COATS);
export type CatCoat = z.infer<typeof CatCoatSchema>;
export const DEFAULT_CAT_COLOR: CatCoat = "classical";

export const WidgetSnapshotSchema = z.object({
  onboardingDone: z.boolean(),
  dayBoundaryHour: z.number().int(),
  cat: z.object({ name: z.string(), color: CatCoatSchema.nullable() }),
  themeId: z.string().nullable(),
  streak: z.object({ current: z.number().int().min(0), lastQualifiedDay: DayKeySchema.nullable() }),
  todaysHabits: z.array(z.object({ id: z.string(), name: z.string(), done: z.boolean() })),
  hasHabits: z.boolean(),
});
export type WidgetSnapshot = z.infer<typeof WidgetSnapshotSchema>;

export type WidgetState = "neutral" | "empty" | "rest" | "kept" | "progress";
export type WidgetPose = "sit" | "sleep" | "box";

export interface WidgetPresentation {
  state: WidgetState;
  themeId: string | null;
  coat: CatCoat;
  pose: WidgetPose;
  catName: string;
  done: number;
  total: number;
  remaining: { id: string; name: string }[];
  day: number;
  headline: string;
  caption: string;
  tapUrl: string;
  label: string;
}

export const WIDGET_CAT_POSES = { sit: "sit", sleep: "sleep", box: "loaf" } as const satisfies Record<
  WidgetPose,
  string
>;
export type CatPicture = (typeof WIDGET_CAT_POSES)[WidgetPose];

export const NEUTRAL_PALETTE = {
  light: { paper: "#F4ECE0", ink: "#2B2620", inkSecondary: "#574F45" },
  dark: { paper: "#1D1A16", ink: "#F3ECE0", inkSecondary: "#CBC1B2" },
} as const;

export const LINK_SCHEME = "nomlark://";

export function neutralPresentation(language: Language = DEFAULT_LANGUAGE): WidgetPresentation {
  const texts = translation(language).t.widget;
  return {
    state: "neutral",
    themeId: null,
    coat: DEFAULT_CAT_COLOR,
    pose: "box",
    catName: "",
    done: 0,
    total: 0,
    remaining: [],
    day: 0,
    headline: "",
    caption: texts.neutralCaption,
    tapUrl: LINK_SCHEME,
    label: texts.neutralLabel({ caption: texts.neutralCaption }),
  };
}

export function resolveWidgetPresentation(
  snapshot: WidgetSnapshot | null | undefined,
  now: number,
  language: Language = DEFAULT_LANGUAGE,
): WidgetPresentation {
  if (!snapshot || !snapshot.onboardingDone) return neutralPresentation(language);
  const texts = translation(language).t.widget;
  const remaining = snapshot.todaysHabits.filter((habit) => !habit.done).map(({ id, name }) => ({ id, name }));
  const total = snapshot.todaysHabits.length;
  const done = total - remaining.length;
  const common = {
    themeId: snapshot.themeId,
    coat: snapshot.cat.color ?? DEFAULT_CAT_COLOR,
    catName: snapshot.cat.name,
    done,
    total,
    remaining,
    day: 0,
    tapUrl: LINK_SCHEME,
  };
  if (!snapshot.hasHabits) {
    return {
      ...common,
      state: "empty",
      pose: "sit",
      headline: texts.emptyHeadline,
      caption: texts.emptyCaption,
      label: texts.emptyLabel,
    };
  }
  if (total === 0) {
    return {
      ...common,
      state: "rest",
      pose: "sleep",
      headline: texts.restHeadline,
      caption: texts.restCaption,
      label: texts.restLabel,
    };
  }
  const next = remaining[0];
  if (!next) {
    const today = appDayKey(now, snapshot.dayBoundaryHour);
    const streak = {
      ...defaultStreak,
      current: snapshot.streak.current,
      lastActiveDay: snapshot.streak.lastQualifiedDay,
    };
    const day = Math.max(1, displayedStreak(streak, today));
    return {
      ...common,
      state: "kept",
      pose: "sleep",
      day,
      headline: texts.keptHeadline,
      caption: texts.keptCaption(day),
      label: texts.keptLabel(day),
    };
  }
  return {
    ...common,
    state: "progress",
    pose: "sit",
    tapUrl: `${LINK_SCHEME}habits?highlight=${encodeURIComponent(next.id)}`,
    headline: texts.progressHeadline({ done, total }),
    caption: texts.progressCaption(done),
    label: texts.progressLabel(done, { total, next: next.name }),
  };
}

export interface WidgetPayloadOptions {
  poseUrl: (picture: CatPicture, coat: CatCoat) => string | null;
  fonts: { body: string | null };
  dark: boolean;
  language: Language;
}

// The texts the widget page draws of its own, carried with the payload so a
// widget follows the language without reloading.
export interface WidgetPageTexts {
  open: string;
}

export interface DesktopWidgetPayload extends WidgetPresentation {
  palette: WidgetPalette;
  poseUrl: string | null;
  fonts: { body: string | null };
  language: Language;
  texts: WidgetPageTexts;
}

// Throws the palette error text when the theme carries something that is not
// a colour; the widget loop logs it and keeps the last good payload.
export function desktopWidgetPayload(
  presentation: WidgetPresentation,
  _now: number,
  options: WidgetPayloadOptions,
): DesktopWidgetPayload {
  const palette = presentation.themeId
    ? paletteFor(presentation.themeId)
    : { ...NEUTRAL_PALETTE[options.dark ? "dark" : "light"] };
  return {
    ...presentation,
    palette,
    poseUrl: options.poseUrl(WIDGET_CAT_POSES[presentation.pose], presentation.coat),
    fonts: options.fonts,
    language: options.language,
    texts: { open: translation(options.language).t.widget.open },
  };
}

export function widgetLinkPath(link: string): string {
  const trimmed = link.trim();
  if (!trimmed.startsWith(LINK_SCHEME)) return "/";
  return `/${trimmed.slice(LINK_SCHEME.length).replace(/^\/+/, "")}`;
}
