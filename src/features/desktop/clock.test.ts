// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useClock, usePageVisible } from "./clock";

const T0 = Date.UTC(2024, 2, 2, 10, 0, 0);

let hidden = false;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  hidden = false;
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
});

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(document, "hidden");
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("useClock", () => {
  type Props = { running: boolean; wakeAt: number | null };
  const render = (initialProps: Props) =>
    renderHook(({ running, wakeAt }: Props) => useClock(1000, running, wakeAt), { initialProps });

  it("reads the time every period while running", async () => {
    const { result } = render({ running: true, wakeAt: null });
    await advance(2500);
    expect(result.current).toBe(T0 + 2000);
  });

  it("stopped, keeps no timer, and reads the time afresh as it runs again", async () => {
    const { result, rerender } = render({ running: false, wakeAt: null });
    expect(vi.getTimerCount()).toBe(0);
    await advance(60_000);
    expect(result.current).toBe(T0);
    rerender({ running: true, wakeAt: null });
    await advance(0);
    expect(result.current).toBe(T0 + 60_000);
  });

  it("meets its deadline to the millisecond, stopped or between two periods", async () => {
    for (const running of [false, true]) {
      const wakeAt = Date.now() + 5_500;
      const { result, unmount } = render({ running, wakeAt });
      await advance(5_499);
      expect(result.current).toBeLessThan(wakeAt);
      await advance(1);
      expect(result.current).toBe(wakeAt);
      unmount();
    }
  });
});

describe("usePageVisible", () => {
  it("follows the page going out of sight and back", async () => {
    const { result } = renderHook(() => usePageVisible());
    expect(result.current).toBe(true);
    for (const out of [true, false]) {
      hidden = out;
      act(() => {
        document.dispatchEvent(new Event("visibilitychange"));
      });
      expect(result.current).toBe(!out);
    }
  });
});
