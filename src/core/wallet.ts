import { z } from "zod";
import { tuning } from "./tuning";

const Coins = z.number().int().min(0);

export const WalletSchema = z.object({
  coins: Coins,
  lifetimeCoins: Coins,
});
export type Wallet = z.infer<typeof WalletSchema>;

export const defaultWallet: Wallet = Object.freeze({
  coins: tuning.wallet.startingCoins,
  lifetimeCoins: tuning.wallet.startingCoins,
});

export type Purchase =
  | { ok: true; wallet: Wallet }
  | { ok: false; reason: "insufficient-coins"; shortBy: number };

// Whole coins only; negative or non-numeric amounts pay nothing rather than
// putting a fraction or NaN into the stored wallet.
export function wholeCoins(coins: number): number {
  return Number.isFinite(coins) ? Math.max(0, Math.floor(coins)) : 0;
}

export function award(wallet: Wallet, coins: number): Wallet {
  const amount = wholeCoins(coins);
  return { coins: wallet.coins + amount, lifetimeCoins: wallet.lifetimeCoins + amount };
}

export function refund(wallet: Wallet, coins: number): Wallet {
  const amount = Math.min(wallet.coins, wholeCoins(coins));
  return {
    coins: wallet.coins - amount,
    lifetimeCoins: Math.max(0, wallet.lifetimeCoins - amount),
  };
}

export function purchase(wallet: Wallet, price: number): Purchase {
  if (wallet.coins >= price) {
    return { ok: true, wallet: { ...wallet, coins: wallet.coins - price } };
  }
  return { ok: false, reason: "insufficient-coins", shortBy: price - wallet.coins };
}
