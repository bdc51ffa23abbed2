// Lengths the user sees count characters (code points), so an emoji in a
// habit name or an intent counts once rather than as two UTF-16 units.
export function charCount(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function firstChars(text: string, max: number): string {
  return Array.from(text).slice(0, Math.max(0, max)).join("");
}

// Optional free text: trimmed, null when nothing is left, cut to max characters.
export function trimmedText(text: string | null | undefined, max: number): string | null {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? null : firstChars(trimmed, max);
}
