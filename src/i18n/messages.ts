// The shape of a language's texts. English is written first and fixes the
// keys, the placeholders and which texts count something; every other
// language is checked against its shape, so a missing or extra key fails the
// type check.
import type { en } from "./messages/en";

export type PluralCategory = Intl.LDMLPluralRule;

// A text that counts something: one form per plural category of the
// language (Intl.PluralRules), the count written as {n}.
export type Plural = { readonly other: string } & { readonly [C in Exclude<PluralCategory, "other">]?: string };

type Shape<T> = T extends string
  ? string
  : T extends { readonly other: string }
    ? Plural
    : { readonly [K in keyof T]: Shape<T[K]> };

export type Messages = Shape<typeof en>;

type Placeholders<S> = S extends `${string}{${infer Name}}${infer Rest}` ? Name | Placeholders<Rest> : never;
type Values<Names extends string> = { readonly [K in Names]: string | number };

// What a screen reads: plain texts as they are, texts with placeholders as
// functions of their values, counting texts as functions of the count.
export type Translated<T> = T extends string
  ? [Placeholders<T>] extends [never]
    ? string
    : (values: Values<Placeholders<T>>) => string
  : T extends { readonly other: infer Other extends string }
    ? [Exclude<Placeholders<Other>, "n">] extends [never]
      ? (n: number) => string
      : (n: number, values: Values<Exclude<Placeholders<Other>, "n">>) => string
    : { readonly [K in keyof T]: Translated<T[K]> };

export type Texts = Translated<typeof en>;

const CATEGORIES: ReadonlySet<string> = new Set(["zero", "one", "two", "few", "many", "other"]);

export function isPlural(value: unknown): value is Plural {
  if (typeof value !== "object" || value === null) return false;
  const keys = Object.keys(value);
  return keys.includes("other") && keys.every((key) => CATEGORIES.has(key));
}

export function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]!);
}
