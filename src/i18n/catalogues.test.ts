import { describe, expect, it } from "vitest";
import { CATALOGUES } from "./catalogues";
import { LANGUAGE_CODES } from "./languages";
import { isPlural, type Plural, placeholders } from "./messages";
import { en } from "./messages/en";

// Every text of a catalogue with its key path.
function entries(section: unknown, path: string[] = []): [string, string | Plural][] {
  if (typeof section === "string" || isPlural(section)) return [[path.join("."), section]];
  return Object.entries(section as Record<string, unknown>).flatMap(([key, value]) => entries(value, [...path, key]));
}

const sorted = (names: Iterable<string>) => [...new Set(names)].sort();
const english = new Map(entries(en));

describe.each(LANGUAGE_CODES)("the %s catalogue", (language) => {
  const local = new Map(entries(CATALOGUES[language]));
  const categories = sorted(new Intl.PluralRules(language).resolvedOptions().pluralCategories);

  it("has every English key and no other", () => {
    expect(sorted(local.keys())).toEqual(sorted(english.keys()));
  });

  it("keeps each text's placeholders and counts with the language's plural forms", () => {
    for (const [key, source] of english) {
      const text = local.get(key)!;
      if (typeof source === "string") {
        expect(typeof text, key).toBe("string");
        expect(sorted(placeholders(text as string)), key).toEqual(sorted(placeholders(source)));
        continue;
      }
      expect(isPlural(text), key).toBe(true);
      const forms = text as Plural;
      expect(sorted(Object.keys(forms)), key).toEqual(categories);
      const names = sorted(placeholders(source.other));
      expect(sorted(placeholders(forms.other)), key).toEqual(names);
      // A form may say the count in words ("one other"), but never asks for
      // a value the screen does not give.
      for (const form of Object.values(forms)) {
        expect(names, `${key}: ${form}`).toEqual(expect.arrayContaining(placeholders(form!)));
      }
    }
  });

  it("leaves no text empty or untrimmed", () => {
    for (const [key, text] of local) {
      for (const form of typeof text === "string" ? [text] : Object.values(text)) {
        expect(form, key).toBe(form!.trim());
        expect(form!.length, key).toBeGreaterThan(0);
      }
    }
  });
});
