import { z } from "zod";
import { type Language, LanguageSchema, pickLanguage } from "../i18n";
import { DEFAULT_MENU_BAR_PREFS, MenuBarPrefsSchema } from "../features/desktop/menuBar";
import { THEME_IDS, type ThemeId } from "../features/desktop/themes";
import { CatCoatSchema, DEFAULT_CAT_COLOR, DesktopWidgetPrefsSchema } from "../features/desktop/widgets";

const ThemeIdSchema = z.enum(THEME_IDS as [ThemeId, ...ThemeId[]]);

// Each preference falls back on its own, so one bad field from an older
// build does not reset the others. Until the user picks a language, the one
// the browser prefers is taken, and stored from then on.
export function settingsSchema(preferredLanguage: Language) {
  return z.object({
    onboardingDone: z.boolean().catch(false),
    themeId: ThemeIdSchema.nullable().catch(null),
    coat: CatCoatSchema.catch(DEFAULT_CAT_COLOR),
    language: LanguageSchema.catch(preferredLanguage),
    menuBar: MenuBarPrefsSchema.catch({ ...DEFAULT_MENU_BAR_PREFS }),
    widgets: DesktopWidgetPrefsSchema.catch({ cat: false, today: false }),
    // System notifications when a focus session or a rest ends out of sight.
    notifications: z.boolean().catch(true),
  });
}
export type Settings = z.infer<ReturnType<typeof settingsSchema>>;

export function loadSettings(raw: unknown, preferredLanguages: readonly string[] = []): Settings {
  const record = typeof raw === "object" && raw !== null && !Array.isArray(raw) ? raw : {};
  return settingsSchema(pickLanguage(preferredLanguages)).parse(record);
}
