import type { AppState } from "./appState";
import { activeDayGain } from "./cat";
import { appDayKey } from "./day";
import { todayLedger } from "./habits";
import type { RewardEntry, RewardSource } from "./rewards";
import { recordActiveDay } from "./streak";
import { award, refund, wholeCoins } from "./wallet";

// What an operation did besides changing the state: the rewards to announce
// to the reward listeners and the affection the cat gained.
export interface Effects {
  state: AppState;
  rewards: RewardEntry[];
  affectionGained: number;
}

export function quiet(state: AppState): Effects {
  return { state, rewards: [], affectionGained: 0 };
}

export interface RewardGrant {
  source: RewardSource;
  coins: number;
  label: string;
  countsForStreak?: boolean;
}

export interface RewardRefund {
  source: RewardSource;
  coins: number;
  label: string;
}

export function markActiveDay(state: AppState, day: string): AppState {
  const step = recordActiveDay(state.streak, day);
  return step.extended ? { ...state, streak: step.streak } : state;
}

export function grant(fx: Effects, reward: RewardGrant, now: number): Effects {
  const coins = wholeCoins(reward.coins);
  if (coins <= 0) return fx;
  const entry: RewardEntry = { source: reward.source, coins, label: reward.label, at: now };
  let state: AppState = {
    ...fx.state,
    wallet: award(fx.state.wallet, coins),
    rewardLog: [...fx.state.rewardLog, entry],
  };
  if (reward.countsForStreak ?? true) state = markActiveDay(state, appDayKey(now));
  return { ...fx, state, rewards: [...fx.rewards, entry] };
}

export function takeBack(fx: Effects, reward: RewardRefund, now: number): Effects {
  const amount = Math.min(fx.state.wallet.coins, wholeCoins(reward.coins));
  if (amount <= 0) return fx;
  const entry: RewardEntry = { source: reward.source, coins: -amount, label: reward.label, at: now };
  return {
    ...fx,
    state: { ...fx.state, wallet: refund(fx.state.wallet, amount), rewardLog: [...fx.state.rewardLog, entry] },
  };
}

export function grantReward(state: AppState, reward: RewardGrant, now: number): Effects {
  return grant(quiet(state), reward, now);
}

export function refundReward(state: AppState, reward: RewardRefund, now: number): Effects {
  return takeBack(quiet(state), reward, now);
}

// The first habit check or completed focus session of an app day makes the
// cat fonder of the user, once per day.
export function settleActiveDay(fx: Effects, now: number): Effects {
  const ledger = todayLedger(fx.state.ledger, appDayKey(now));
  if (ledger.activeDayPaid) return fx;
  const cat = activeDayGain(fx.state.cat);
  return {
    ...fx,
    state: { ...fx.state, ledger: { ...ledger, activeDayPaid: true }, cat },
    affectionGained: fx.affectionGained + (cat.affection - fx.state.cat.affection),
  };
}
