import { z } from "zod";
import { DEFAULT_MENU_BAR_PREFS, MenuBarPrefsSchema } from "../features/desktop/menuBar";
import { THEME_IDS, type ThemeId } from "../features/desktop/themes";
import { CatCoatSchema, DEFAULT_CAT_COLOR, DesktopWidgetPrefsSchema } from "../features/desktop/widgets";

// Languages the host's menus come in; the code is what the host matches.
export const MENU_LANGUAGES = [
  ["en", "English"],
  ["tr", "Türkçe"],
  ["de", "Deutsch"],
  ["ja", "日本語"],
  ["ko", "한국어"],
  ["zh-Hant", "繁體中文"],
  ["fr", "Français"],
  ["es", "Español"],
  ["pt-BR", "Português (Brasil)"],
  ["it", "Italiano"],
  ["pl", "Polski"],
  ["nl", "Nederlands"],
  ["sv", "Svenska"],
  ["nb", "Norsk bokmål"],
  ["da", "Dansk"],
  ["fi", "Suomi"],
  ["vi", "Tiếng Việt"],
  ["th", "ไทย"],
] as const;

const ThemeIdSchema = z.enum(THEME_IDS as [ThemeId, ...ThemeId[]]);

// Each preference falls back on its own, so one bad field from an older
// build does not reset the others.
export const SettingsSchema = z.object({
  onboardingDone: z.boolean().catch(false),
  themeId: ThemeIdSchema.nullable().catch(null),
  coat: CatCoatSchema.catch(DEFAULT_CAT_COLOR),
  language: z.string().catch("en"),
  menuBar: MenuBarPrefsSchema.catch({ ...DEFAULT_MENU_BAR_PREFS }),
  widgets: DesktopWidgetPrefsSchema.catch({ cat: false, today: false }),
});
export type Settings = z.infer<typeof SettingsSchema>;

export function loadSettings(raw: unknown): Settings {
  return SettingsSchema.parse(typeof raw === "object" && raw !== null && !Array.isArray(raw) ? raw : {});
}
