import { CATALOGUES } from "./catalogues";
import { type Language } from "./languages";
import { isPlural, placeholders, type Plural, type Texts } from "./messages";
import { en } from "./messages/en";

export interface Translation {
  language: Language;
  t: Texts;
  // A fraction from 0 to 1 as a whole percentage.
  percent(fraction: number): string;
  date(at: number, options: Intl.DateTimeFormatOptions): string;
}

type Value = string | number;

// Placeholders take their values as text; numbers are written the way the
// language writes them.
function fill(text: string, values: Readonly<Record<string, Value>>, number: Intl.NumberFormat): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const value = values[name];
    if (value === undefined) return whole;
    return typeof value === "number" ? number.format(value) : value;
  });
}

// English decides what each entry becomes (a text, a function of values or
// of a count), so every language gives screens the same shape.
function compile(english: unknown, local: unknown, rules: Intl.PluralRules, number: Intl.NumberFormat): unknown {
  if (typeof english === "string") {
    const text = local as string;
    return placeholders(english).length === 0 ? text : (values: Record<string, Value>) => fill(text, values, number);
  }
  if (isPlural(english)) {
    const forms = local as Plural;
    return (n: number, values: Record<string, Value> = {}) =>
      fill(forms[rules.select(n)] ?? forms.other, { ...values, n }, number);
  }
  const section = english as Record<string, unknown>;
  const localSection = local as Record<string, unknown>;
  return Object.fromEntries(
    Object.keys(section).map((key) => [key, compile(section[key], localSection[key], rules, number)]),
  );
}

const cache = new Map<Language, Translation>();

export function translation(language: Language): Translation {
  const known = cache.get(language);
  if (known) return known;
  const number = new Intl.NumberFormat(language);
  const percent = new Intl.NumberFormat(language, { style: "percent", maximumFractionDigits: 0 });
  const made: Translation = {
    language,
    t: compile(en, CATALOGUES[language], new Intl.PluralRules(language), number) as Texts,
    percent: (fraction) => percent.format(fraction),
    date: (at, options) => new Intl.DateTimeFormat(language, options).format(at),
  };
  cache.set(language, made);
  return made;
}
