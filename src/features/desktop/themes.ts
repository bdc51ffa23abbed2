import { z } from "zod";

// The colour themes of the app. The desktop widgets draw with the same
// colours, so a widget on the desktop matches the window it opens.
export const ThemeColorsSchema = z.object({
  paper: z.string(),
  surface: z.string(),
  surfaceRaised: z.string(),
  surfaceSunken: z.string(),
  ink: z.string(),
  inkSecondary: z.string(),
  inkMuted: z.string(),
  accent: z.string(),
  onAccent: z.string(),
  accentSoft: z.string(),
  accentSecondary: z.string(),
  progressTrack: z.string(),
});

export const ThemeRoomSchema = z.object({
  wall: z.string(),
  floor: z.string(),
  rug: z.string(),
  baseboard: z.string(),
});

export const ThemeSchema = z.object({
  name: z.string(),
  dark: z.boolean(),
  colors: ThemeColorsSchema,
  room: ThemeRoomSchema,
});

export type Theme = z.infer<typeof ThemeSchema>;
export type WidgetPalette = Record<string, string>;

export const THEMES = {
  oat: {
    name: "Oat",
    dark: false,
    colors: {
      paper: "#F4ECE0",
      surface: "#FBF6EE",
      surfaceRaised: "#FFFDF9",
      surfaceSunken: "#EBE1D2",
      ink: "#2B2620",
      inkSecondary: "#574F45",
      inkMuted: "#6E6559",
      accent: "#3A6B35",
      onAccent: "#FFFFFF",
      accentSoft: "#DCE8D4",
      accentSecondary: "#B86B3C",
      progressTrack: "#E2D7C6",
    },
    room: { wall: "#E9DCC8", floor: "#C9A982", rug: "#B7C9A8", baseboard: "#A88A66" },
  },
  sage: {
    name: "Sage",
    dark: false,
    colors: {
      paper: "#E9EFE6",
      surface: "#F4F7F1",
      surfaceRaised: "#FCFDFB",
      surfaceSunken: "#DCE4D7",
      ink: "#1F2A22",
      inkSecondary: "#46544A",
      inkMuted: "#5E6B62",
      accent: "#2F6F5E",
      onAccent: "#FFFFFF",
      accentSoft: "#CFE3DA",
      accentSecondary: "#A0693F",
      progressTrack: "#D3DDCE",
    },
    room: { wall: "#D9E4D3", floor: "#B59C7A", rug: "#9DB8A6", baseboard: "#8F7A5E" },
  },
  dusk: {
    name: "Dusk",
    dark: true,
    colors: {
      paper: "#1D1A16",
      surface: "#26221D",
      surfaceRaised: "#302B25",
      surfaceSunken: "#17140F",
      ink: "#F3ECE0",
      inkSecondary: "#CBC1B2",
      inkMuted: "#A59B8C",
      accent: "#8CC084",
      onAccent: "#15210F",
      accentSoft: "#2E3D2A",
      accentSecondary: "#E0A070",
      progressTrack: "#3A342C",
    },
    room: { wall: "#2C2722", floor: "#4A3B2C", rug: "#3C4A36", baseboard: "#3A2F24" },
  },
} satisfies Record<string, Theme>;

export type ThemeId = keyof typeof THEMES;
export const THEME_IDS = Object.keys(THEMES) as ThemeId[];
export const DEFAULT_THEME_ID: ThemeId = "oat";

export function themeFor(themeId: string | null | undefined, themes: Record<string, Theme> = THEMES): Theme {
  return (themeId && Object.hasOwn(themes, themeId) ? themes[themeId] : undefined) ?? THEMES[DEFAULT_THEME_ID];
}

const PALETTE_MEMBERS = [
  ["paper", "colors"],
  ["surface", "colors"],
  ["surfaceRaised", "colors"],
  ["surfaceSunken", "colors"],
  ["ink", "colors"],
  ["inkSecondary", "colors"],
  ["inkMuted", "colors"],
  ["accent", "colors"],
  ["onAccent", "colors"],
  ["accentSoft", "colors"],
  ["accentSecondary", "colors"],
  ["progressTrack", "colors"],
  ["wall", "room"],
  ["floor", "room"],
  ["rug", "room"],
  ["baseboard", "room"],
] as const;

// The widget page copies these into CSS, so anything but a colour is refused
// here rather than drawn wrongly there.
export function paletteFor(themeId: string | null | undefined, themes: Record<string, Theme> = THEMES): WidgetPalette {
  const theme = themeFor(themeId, themes);
  const palette: WidgetPalette = {};
  for (const [member, group] of PALETTE_MEMBERS) {
    const value: unknown = (theme[group] as Record<string, unknown>)[member];
    if (typeof value !== "string" || !value.startsWith("#")) {
      throw new Error(`widget palette expects hex colours, got "${String(value)}"`);
    }
    palette[member] = value;
  }
  return palette;
}
