// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeHost } from "./testing/fakeHost";
import { useAppUpdater } from "./updates";

let host: FakeHost;
let uninstall: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost();
  uninstall = host.install();
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

it("stays idle while disabled, then runs the flow to completion", async () => {
  host.answer("ota_check", () => "no-update");
  const reload = vi.fn();
  const { result, rerender } = renderHook(({ enabled }) => useAppUpdater({ enabled, reload }), {
    initialProps: { enabled: false },
  });
  expect(result.current).toEqual({ phase: "idle", error: null, isComplete: false });
  expect(host.calls).toEqual([]);
  rerender({ enabled: true });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(result.current).toEqual({ phase: "complete", error: null, isComplete: true });
  expect(reload).not.toHaveBeenCalled();
});

it("reports the time limit as an error that completes the flow", async () => {
  host.never("ota_check");
  const { result } = renderHook(() => useAppUpdater({ enabled: true, reload: vi.fn() }));
  await act(() => vi.advanceTimersByTimeAsync(100));
  expect(result.current.phase).toBe("checking");
  await act(() => vi.advanceTimersByTimeAsync(8000));
  expect(result.current).toEqual({
    phase: "error",
    error: "ota_check timed out after 8000ms",
    isComplete: true,
  });
});

it("turning it off cancels the flow before the apply", async () => {
  const check = host.defer("ota_check");
  const reload = vi.fn();
  const { result, rerender } = renderHook(({ enabled }) => useAppUpdater({ enabled, reload }), {
    initialProps: { enabled: true },
  });
  await act(() => vi.advanceTimersByTimeAsync(0));
  rerender({ enabled: false });
  check.resolve("rollback");
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(result.current.phase).toBe("checking");
  expect(host.commands()).not.toContain("ota_apply");
  expect(reload).not.toHaveBeenCalled();
});
