import { z } from "zod";

// The languages the web UI speaks: the same codes the host's menus know, so
// the code the UI uses is the one it hands to the host. Each is named in
// itself, as a language picker shows them.
export const LANGUAGES = [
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

export type Language = (typeof LANGUAGES)[number][0];
export const LANGUAGE_CODES = LANGUAGES.map(([code]) => code) as [Language, ...Language[]];
export const LanguageSchema = z.enum(LANGUAGE_CODES);
export const DEFAULT_LANGUAGE: Language = "en";

const CODES: ReadonlySet<string> = new Set(LANGUAGE_CODES);

// Variants of a language this UI speaks in one form only.
const BY_LANGUAGE: Readonly<Record<string, Language>> = {
  pt: "pt-BR",
  no: "nb",
  nn: "nb",
  nb: "nb",
};

function isLanguage(code: string): code is Language {
  return CODES.has(code);
}

// One preferred-language tag to the language offered for it, or null when
// none is: an exact code first, then the tag's language with its script
// (Chinese is offered in Traditional script only, which Taiwan, Hong Kong and
// Macau use).
export function languageFor(tag: string): Language | null {
  if (isLanguage(tag)) return tag;
  let locale: Intl.Locale;
  try {
    locale = new Intl.Locale(tag);
  } catch {
    return null;
  }
  const { language } = locale;
  if (language === "zh") return locale.maximize().script === "Hant" ? "zh-Hant" : null;
  const variant = BY_LANGUAGE[language];
  if (variant) return variant;
  return isLanguage(language) ? language : null;
}

// The first preferred language that is offered; English when none is.
export function pickLanguage(preferred: readonly string[]): Language {
  for (const tag of preferred) {
    const language = languageFor(tag);
    if (language) return language;
  }
  return DEFAULT_LANGUAGE;
}

export function preferredLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages?.length) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}
