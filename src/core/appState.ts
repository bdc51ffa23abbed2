import { z } from "zod";
import { CatStateSchema, defaultCatState } from "./cat";
import { FocusSessionSchema } from "./focus";
import { DailyLedgerSchema, type HabitLog, HabitLogSchema, HabitSchema } from "./habits";
import { RewardEntrySchema } from "./rewards";
import { FocusRunSchema } from "./runs";
import { StreakSchema, defaultStreak } from "./streak";
import { WalletSchema, defaultWallet } from "./wallet";

// The state operations over this record live beside it, one module per concern.
export { type Effects, type RewardGrant, type RewardRefund, grantReward, refundReward } from "./stateEffects";
export * from "./habitOps";
export * from "./catOps";
export * from "./focusOps";

export const FocusStateSchema = z.object({
  current: FocusSessionSchema.nullable(),
  history: z.array(FocusSessionSchema),
  currentRun: FocusRunSchema.nullable(),
  // Whether the daily cap cut the pay of a round of the current run; the set
  // summary reports it when the run ends.
  runCapped: z.boolean(),
});
export type FocusState = z.infer<typeof FocusStateSchema>;

export const AppStateSchema = z.object({
  habits: z.array(HabitSchema),
  logs: z.array(HabitLogSchema),
  ledger: DailyLedgerSchema.nullable(),
  wallet: WalletSchema,
  streak: StreakSchema,
  cat: CatStateSchema,
  focus: FocusStateSchema,
  rewardLog: z.array(RewardEntrySchema),
});
export type AppState = z.infer<typeof AppStateSchema>;

export function defaultAppState(): AppState {
  return {
    habits: [],
    logs: [],
    ledger: null,
    wallet: { ...defaultWallet },
    streak: { ...defaultStreak },
    cat: { ...defaultCatState },
    focus: { current: null, history: [], currentRun: null, runCapped: false },
    rewardLog: [],
  };
}

// Stored state comes from older builds and other devices. A list keeps the
// entries that read well; a record with defaults keeps its good fields; any
// other record that fails its schema is dropped. Nothing here throws.

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readOr<T>(schema: z.ZodType<T, z.ZodTypeDef, unknown>, raw: unknown, fallback: T): T {
  const read = schema.safeParse(raw);
  return read.success ? read.data : fallback;
}

function readList<T>(schema: z.ZodType<T, z.ZodTypeDef, unknown>, raw: unknown): T[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((entry) => {
    const read = schema.safeParse(entry);
    return read.success ? [read.data] : [];
  });
}

function readFields<S extends z.ZodRawShape>(
  schema: z.ZodObject<S>,
  raw: unknown,
  fallback: z.infer<z.ZodObject<S>>,
): z.infer<z.ZodObject<S>> {
  const whole = schema.safeParse(raw);
  if (whole.success) return whole.data;
  if (!isRecord(raw)) return { ...fallback };
  const fields: Record<string, unknown> = {};
  for (const [key, field] of Object.entries(schema.shape)) {
    const read = field.safeParse(raw[key]);
    fields[key] = read.success ? read.data : (fallback as Record<string, unknown>)[key];
  }
  return readOr(schema, fields, { ...fallback });
}

// A habit is completed at most once a day; a second log for the same day
// (from a merge of two devices) would pay and count twice.
function firstLogPerDay(logs: HabitLog[]): HabitLog[] {
  const seen = new Set<string>();
  return logs.filter((log) => {
    const key = `${log.day} ${log.habitId}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function loadAppState(raw: unknown): AppState {
  const stored = isRecord(raw) ? raw : {};
  const focus = isRecord(stored.focus) ? stored.focus : {};
  return {
    habits: readList(HabitSchema, stored.habits),
    logs: firstLogPerDay(readList(HabitLogSchema, stored.logs)),
    ledger: readOr(DailyLedgerSchema.nullable(), stored.ledger, null),
    wallet: readFields(WalletSchema, stored.wallet, defaultWallet),
    streak: readFields(StreakSchema, stored.streak, defaultStreak),
    cat: readFields(CatStateSchema, stored.cat, defaultCatState),
    focus: {
      current: readOr(FocusSessionSchema.nullable(), focus.current, null),
      history: readList(FocusSessionSchema, focus.history),
      currentRun: readOr(FocusRunSchema.nullable(), focus.currentRun, null),
      runCapped: readOr(z.boolean(), focus.runCapped, false),
    },
    rewardLog: readList(RewardEntrySchema, stored.rewardLog),
  };
}

