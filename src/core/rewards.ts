import { z } from "zod";
import { EpochMsSchema } from "./day";

export const RewardSourceSchema = z.enum(["habit", "all-habits", "focus", "milestone", "other"]);
export type RewardSource = z.infer<typeof RewardSourceSchema>;

// One booking of the reward log: positive for an earning, negative for a refund.
export const RewardEntrySchema = z.object({
  source: RewardSourceSchema,
  coins: z.number().int(),
  label: z.string(),
  at: EpochMsSchema,
});
export type RewardEntry = z.infer<typeof RewardEntrySchema>;

export type RewardListener = (reward: RewardEntry) => void;

// Every listener hears every reward: one that fails is logged and the rest
// still run, so a broken sound or toast never swallows the coin animation.
export function notifyRewardListeners(
  rewards: readonly RewardEntry[],
  listeners: readonly RewardListener[],
  logError: (message: string, error: unknown) => void = (message, error) => console.error(message, error),
): void {
  for (const reward of rewards) {
    for (const listener of listeners) {
      try {
        listener(reward);
      } catch (error) {
        logError("[rewards] listener failed", error);
      }
    }
  }
}
