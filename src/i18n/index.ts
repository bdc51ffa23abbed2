export { DEFAULT_LANGUAGE, LANGUAGES, type Language, LanguageSchema, pickLanguage, preferredLanguages } from "./languages";
export type { Texts } from "./messages";
export { translation, type Translation } from "./translate";
