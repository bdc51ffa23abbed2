import { createContext, type ReactNode, useContext, useEffect } from "react";
import { DEFAULT_LANGUAGE, type Language, translation, type Translation } from "../i18n";

const I18nContext = createContext<Translation>(translation(DEFAULT_LANGUAGE));

// The page's language also tells assistive technology how to speak it and the
// browser which glyphs to use for Han characters.
export function I18nProvider({ language, children }: { language: Language; children: ReactNode }) {
  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);
  return <I18nContext.Provider value={translation(language)}>{children}</I18nContext.Provider>;
}

export function useI18n(): Translation {
  return useContext(I18nContext);
}
