import { describe, expect, test } from "vitest";
import { type Wallet, WalletSchema, award, defaultWallet, purchase, refund } from "./wallet";

const wallet = (coins: number, lifetimeCoins: number): Wallet => ({ coins, lifetimeCoins });

describe("wallet", () => {
  test("a new wallet holds the starting coins", () => {
    expect(defaultWallet).toEqual(wallet(100, 100));
    expect(WalletSchema.parse(defaultWallet)).toEqual(defaultWallet);
  });

  test.each([
    [10, wallet(110, 210)],
    [2.9, wallet(102, 202)],
    [0, wallet(100, 200)],
    [-5, wallet(100, 200)],
    [NaN, wallet(100, 200)],
    [Infinity, wallet(100, 200)],
  ])("award %s", (coins, after) => {
    const result = award(wallet(100, 200), coins);
    expect(result).toEqual(after);
    expect(WalletSchema.safeParse(result).success).toBe(true);
  });

  test.each([
    ["a part of the coins", wallet(30, 200), 10, wallet(20, 190)],
    ["more than the wallet holds", wallet(30, 200), 50, wallet(0, 170)],
    ["a fraction", wallet(30, 200), 9.9, wallet(21, 191)],
    ["a negative amount", wallet(30, 200), -10, wallet(30, 200)],
    ["with a lifetime below the coins", wallet(30, 5), 20, wallet(10, 0)],
  ])("refund %s", (_, before, coins, after) => {
    expect(refund(before, coins)).toEqual(after);
  });

  test.each([
    [wallet(50, 300), 50, { ok: true, wallet: wallet(0, 300) }],
    [wallet(50, 300), 20, { ok: true, wallet: wallet(30, 300) }],
    [wallet(50, 300), 80, { ok: false, reason: "insufficient-coins", shortBy: 30 }],
  ])("purchase from %j at %i", (before, price, result) => {
    expect(purchase(before, price)).toEqual(result);
  });
});
