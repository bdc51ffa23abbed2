// Ids of the form "<prefix>-<clock>-<counter>" in base 36; the counter keeps
// two ids made in the same millisecond apart. One source per page.
export function idSource(prefix: string): (now: number) => string {
  let counter = 0;
  return (now) => `${prefix}-${now.toString(36)}-${(counter++).toString(36)}`;
}
