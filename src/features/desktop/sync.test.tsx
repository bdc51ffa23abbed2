// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSession } from "../../core/focus";
import { createRun, type FocusRun } from "../../core/runs";
import { DEFAULT_MENU_BAR_PREFS } from "./menuBar";
import {
  changeSender,
  type FocusPicture,
  useDesktopWidgetSync,
  useMenuBarActions,
  useMenuBarSync,
  usePresenceSync,
  type WidgetSyncInput,
} from "./sync";
import { FakeHost } from "./testing/fakeHost";
import type { WidgetSnapshot } from "./widgets";

const T0 = Date.UTC(2024, 2, 2, 10, 0, 0);
const MIN = 60_000;

let host: FakeHost;
let uninstall: () => void;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  host = new FakeHost();
  uninstall = host.install();
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("changeSender", () => {
  it("sends the first value and every change, never a repeat, and does not retry a failure", async () => {
    const sent: unknown[] = [];
    const errors: unknown[] = [];
    let fail = true;
    const send = changeSender(
      (value: unknown) => {
        sent.push(value);
        return fail ? Promise.reject("offline") : Promise.resolve(null);
      },
      (error) => errors.push(error),
    );
    send({ a: 1 });
    await flush();
    fail = false;
    send({ a: 1 });
    send({ a: 2 });
    send({ a: 2 });
    send(null);
    send({ a: 2 });
    await flush();
    expect(sent).toEqual([{ a: 1 }, { a: 2 }, null, { a: 2 }]);
    expect(errors).toEqual(["offline"]);
  });
});

const idle: FocusPicture = { focus: null, run: null, voice: null, together: false, language: "en" };
const resting = (endsAt: number): FocusRun => ({
  ...createRun({ id: "r1", roundMinutes: 25, now: T0 - 30 * MIN }),
  phase: "rest",
  phaseEndsAt: endsAt,
});

describe("menu-bar loop", () => {
  it("sends the first state, then only changes, with the clock refreshed every 10 s", async () => {
    const run = resting(T0 + 5 * MIN);
    const picture: FocusPicture = { ...idle, run };
    const { rerender } = renderHook((props: FocusPicture) => useMenuBarSync({ ...props, prefs: DEFAULT_MENU_BAR_PREFS }), {
      initialProps: picture,
    });
    await flush();
    const labels = () => host.callsOf("menu_bar_update").map((args) => (args.state as { items: { label: string }[] }).items[0]!.label);
    expect(labels()).toEqual(["Rest · 5 min left"]);
    rerender({ ...picture, run: { ...run } });
    await act(() => vi.advanceTimersByTimeAsync(50_000));
    expect(labels()).toEqual(["Rest · 5 min left"]);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(labels()).toEqual(["Rest · 5 min left", "Rest · 4 min left"]);
    rerender(idle);
    await flush();
    expect(labels()).toEqual(["Rest · 5 min left", "Rest · 4 min left", "Menu Bar Settings…"]);
  });

  it("logs a failed update and sends nothing outside the host", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    host.reject("menu_bar_update", "poisoned lock: another task failed inside");
    renderHook(() => useMenuBarSync({ ...idle, prefs: DEFAULT_MENU_BAR_PREFS }));
    await flush();
    expect(warn).toHaveBeenCalledWith("[menu-bar] update failed", "poisoned lock: another task failed inside");

    uninstall();
    const before = host.calls.length;
    renderHook(() => useMenuBarSync({ ...idle, prefs: DEFAULT_MENU_BAR_PREFS }));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(host.calls.length).toBe(before);
  });
});

describe("presence loop", () => {
  it("sends on change only, with no clock", async () => {
    const focus = createSession({ id: "s1", startedAt: T0, plannedMinutes: 25 });
    const { rerender } = renderHook((props: FocusPicture) => usePresenceSync({ ...props, openedAt: T0 - MIN }), {
      initialProps: idle,
    });
    await act(() => vi.advanceTimersByTimeAsync(10 * MIN));
    rerender({ ...idle, focus });
    rerender({ ...idle, focus: { ...focus } });
    await flush();
    const details = host.callsOf("discord_presence_set").map((args) => (args.presence as { details: string | null }).details);
    expect(details).toEqual([null, "Focusing"]);
  });
});

describe("menu-bar actions", () => {
  it("acts on the chosen item with the latest handlers and stops listening on unmount", () => {
    const first = { pauseFocus: vi.fn(), resumeFocus: vi.fn(), openMenuBarSettings: vi.fn() };
    const second = { pauseFocus: vi.fn(), resumeFocus: vi.fn(), openMenuBarSettings: vi.fn() };
    const { rerender, unmount } = renderHook(({ handlers, together }) => useMenuBarActions(together, handlers), {
      initialProps: { handlers: first, together: false },
    });
    rerender({ handlers: second, together: false });
    host.emit("menu-bar-action", "focus.pause");
    host.emit("menu-bar-action", "open:menu-bar-settings");
    rerender({ handlers: second, together: true });
    host.emit("menu-bar-action", "focus.pause");
    expect(first.pauseFocus).not.toHaveBeenCalled();
    expect(second.pauseFocus).toHaveBeenCalledTimes(1);
    expect(second.openMenuBarSettings).toHaveBeenCalledTimes(1);
    unmount();
    expect(host.listenerCount("menu-bar-action")).toBe(0);
  });
});

describe("widget loop", () => {
  const snapshot = (done: boolean): WidgetSnapshot => ({
    onboardingDone: true,
    dayBoundaryHour: 4,
    cat: { name: "Mochi", color: "gray" },
    themeId: null,
    streak: { current: 3, lastQualifiedDay: "2024-03-01" },
    todaysHabits: [{ id: "h1", name: "Read", done }],
    hasHabits: true,
  });

  function render(initial: Partial<WidgetSyncInput> = {}) {
    const navigate = vi.fn();
    const props: WidgetSyncInput = {
      prefs: { cat: false, today: false },
      snapshot: snapshot(false),
      navigate,
      poseUrl: (picture, coat) => `http://localhost:47630/cats/${coat}/${picture}.svg`,
      fontUrl: "http://localhost:47630/assets/nunito.woff2",
      language: "en",
      ...initial,
    };
    const hook = renderHook((p: WidgetSyncInput) => useDesktopWidgetSync(p), { initialProps: props });
    return { ...hook, props, navigate };
  }

  it("sets the kinds once at start, and sends the payload only while a widget is on", async () => {
    const { rerender, props } = render();
    await flush();
    expect(host.calls).toEqual([{ command: "desktop_widgets_set", args: { kinds: [] } }]);
    rerender({ ...props, prefs: { cat: true, today: true } });
    await flush();
    expect(host.commands()).toEqual(["desktop_widgets_set", "desktop_widgets_set", "desktop_widgets_payload_set"]);
    expect(host.callsOf("desktop_widgets_set")[1]).toEqual({ kinds: ["cat", "today"] });
    expect(host.callsOf("desktop_widgets_payload_set")[0]!.payload).toMatchObject({
      state: "progress",
      headline: "0 of 1",
      poseUrl: "http://localhost:47630/cats/gray/sit.svg",
      fonts: { body: "http://localhost:47630/assets/nunito.woff2" },
      palette: { paper: "#F4ECE0" },
    });
  });

  it("resends when the snapshot or the kinds change, not when the clock ticks alone", async () => {
    const { rerender, props } = render({ prefs: { cat: true, today: false } });
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(3 * MIN));
    expect(host.callsOf("desktop_widgets_payload_set")).toHaveLength(1);
    rerender({ ...props, snapshot: snapshot(true) });
    await flush();
    expect(host.callsOf("desktop_widgets_payload_set").at(-1)!.payload).toMatchObject({ state: "kept", day: 3 });
    rerender({ ...props, snapshot: snapshot(true), prefs: { cat: true, today: true } });
    await flush();
    expect(host.callsOf("desktop_widgets_payload_set")).toHaveLength(3);
    rerender({ ...props, snapshot: snapshot(true), prefs: { cat: false, today: false } });
    await flush();
    expect(host.callsOf("desktop_widgets_payload_set")).toHaveLength(3);
    expect(host.callsOf("desktop_widgets_set").at(-1)).toEqual({ kinds: [] });
  });

  it("the day boundary passing on the clock updates the payload", async () => {
    vi.setSystemTime(new Date(2024, 2, 3, 3, 59, 30).getTime());
    render({ prefs: { cat: true, today: false }, snapshot: { ...snapshot(true), streak: { current: 3, lastQualifiedDay: "2024-03-01" } } });
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    const days = host.callsOf("desktop_widgets_payload_set").map((args) => (args.payload as { day: number }).day);
    expect(days).toEqual([3, 1]);
  });

  it("logs failures of both commands", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    host.reject("desktop_widgets_set", "window: no display").reject("desktop_widgets_payload_set", "boom");
    render({ prefs: { cat: true, today: false } });
    await flush();
    expect(warn.mock.calls).toEqual([
      ["[desktop-widgets] set failed", "window: no display"],
      ["[desktop-widgets] payload failed", "boom"],
    ]);
  });

  it("a widget link navigates the main window to its route", () => {
    const { navigate } = render();
    host.emit("desktop-widget-link", "nomlark://habits?highlight=h1");
    host.emit("desktop-widget-link", "https://elsewhere.example/");
    host.emit("desktop-widget-link", { link: "nomlark://focus" });
    expect(navigate.mock.calls).toEqual([["/habits?highlight=h1"], ["/"]]);
  });
});
