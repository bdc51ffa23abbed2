import { describe, expect, it } from "vitest";
import { LANGUAGE_CODES, pickLanguage } from "./languages";
import { translation } from "./translate";

describe("pickLanguage", () => {
  it.each([
    { preferred: [], language: "en" },
    { preferred: ["en-US", "en"], language: "en" },
    { preferred: ["de"], language: "de" },
    { preferred: ["de-AT"], language: "de" },
    { preferred: ["de-CH", "en"], language: "de" },
    { preferred: ["DE-de"], language: "de" },
    { preferred: ["zh-TW"], language: "zh-Hant" },
    { preferred: ["zh-Hant-TW"], language: "zh-Hant" },
    { preferred: ["zh-HK"], language: "zh-Hant" },
    { preferred: ["zh-Hant"], language: "zh-Hant" },
    { preferred: ["zh-CN", "ja"], language: "ja" },
    { preferred: ["zh", "fr"], language: "fr" },
    { preferred: ["zh-Hans-TW"], language: "en" },
    { preferred: ["pt"], language: "pt-BR" },
    { preferred: ["pt-PT"], language: "pt-BR" },
    { preferred: ["pt-BR"], language: "pt-BR" },
    { preferred: ["pt-br"], language: "pt-BR" },
    { preferred: ["no"], language: "nb" },
    { preferred: ["nn-NO"], language: "nb" },
    { preferred: ["nb-NO"], language: "nb" },
    { preferred: ["sv-FI"], language: "sv" },
    { preferred: ["fr-CA"], language: "fr" },
    { preferred: ["es-419"], language: "es" },
    { preferred: ["ko-KR"], language: "ko" },
    { preferred: ["th-TH-u-nu-thai"], language: "th" },
    // Languages not offered give way to the next preferred one, then English.
    { preferred: ["ru-RU", "uk", "tr-TR"], language: "tr" },
    { preferred: ["ar", "he"], language: "en" },
    { preferred: ["not a tag", "", "vi-VN"], language: "vi" },
  ])("$preferred → $language", ({ preferred, language }) => {
    expect(pickLanguage(preferred)).toBe(language);
  });

  it("every offered code picks itself", () => {
    for (const code of LANGUAGE_CODES) expect(pickLanguage([code])).toBe(code);
  });
});

describe("translation", () => {
  it("writes numbers and dates the way the language does", () => {
    const at = Date.UTC(2024, 2, 2, 12);
    const date = { weekday: "long", day: "numeric", month: "long", timeZone: "UTC" } as const;
    expect(translation("en").t.app.coins(1234)).toBe("1,234 coins");
    expect(translation("de").t.app.coins(1234)).toBe("1.234 Münzen");
    expect(translation("en").percent(0.424)).toBe("42%");
    // French sets the sign and thousands apart with a no-break space.
    expect(translation("fr").percent(0.42)).toMatch(/^42\s%$/);
    expect(translation("en").date(at, date)).toBe("Saturday, March 2");
    expect(translation("de").date(at, date)).toBe("Samstag, 2. März");
    expect(translation("ja").date(at, date)).toBe("3月2日土曜日");
  });

  it("picks the plural form of the count", () => {
    expect(translation("fr").t.app.coins(1_000_000)).toMatch(/^1\s000\s000 de pièces$/);
    const cases: [Parameters<typeof translation>[0], number, string][] = [
      ["en", 1, "1 coin"],
      ["en", 0, "0 coins"],
      ["pl", 1, "1 moneta"],
      ["pl", 3, "3 monety"],
      ["pl", 5, "5 monet"],
      ["pl", 22, "22 monety"],
      ["fr", 0, "0 pièce"],
      ["ja", 1, "1コイン"],
    ];
    for (const [language, n, text] of cases) expect(translation(language).t.app.coins(n)).toBe(text);
  });
});
