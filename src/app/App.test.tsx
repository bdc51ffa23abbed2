// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../features/desktop/testing/fakeHost";
import { App } from "./App";
import { SETTINGS_KEY, STATE_KEY } from "./storage";

const T0 = new Date(2024, 2, 2, 10, 0, 0).getTime();

let unhandled: unknown[];
const onUnhandled = (reason: unknown) => unhandled.push(reason);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  window.localStorage.clear();
  window.history.replaceState(null, "", "/");
  unhandled = [];
  process.on("unhandledRejection", onUnhandled);
});

afterEach(() => {
  cleanup();
  process.off("unhandledRejection", onUnhandled);
  delete globalThis.__NOMLARK_HOST__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

function onboarded() {
  window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ onboardingDone: true, coat: "orange" }));
}

async function addHabit(name: string) {
  fireEvent.change(screen.getByTestId("habit-name"), { target: { value: name } });
  fireEvent.click(screen.getByTestId("habit-add"));
  await flush();
}

function habitId(name: string): string {
  const button = screen.getByRole("button", { name: `Check ${name}` });
  return button.getAttribute("data-testid")!.replace("habit-check-", "");
}

describe("the app in a plain browser", () => {
  it("welcomes, then keeps habits and coins across a reload", async () => {
    const first = render(<App storage={window.localStorage} openedAt={T0} />);
    fireEvent.change(screen.getByTestId("welcome-name"), { target: { value: "Biscuit" } });
    fireEvent.click(screen.getByTestId("welcome-start"));
    await flush();
    await addHabit("Read");
    await addHabit("Stretch");
    fireEvent.click(screen.getByRole("button", { name: "Check Read" }));
    await flush();
    expect(screen.getByTestId("today-progress").textContent).toBe("1 of 2");
    expect(screen.getByTestId("coins").textContent).toBe("110 coins");
    expect(screen.getByTestId("toast").textContent).toBe("+10 coins · Read");
    first.unmount();

    render(<App storage={window.localStorage} openedAt={T0 + 60_000} />);
    expect(screen.getByRole("button", { name: "Uncheck Read" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("coins").textContent).toBe("110 coins");
    expect(screen.getByRole("button", { name: "Visit Biscuit" })).toBeTruthy();
  });

  it("refuses an empty name and a ninth habit", async () => {
    onboarded();
    render(<App storage={window.localStorage} openedAt={T0} />);
    fireEvent.click(screen.getByTestId("habit-add"));
    expect(screen.getByRole("status").textContent).toBe("Give your habit a name.");
    for (let i = 1; i <= 8; i++) await addHabit(`Habit ${i}`);
    expect(screen.getAllByRole("button", { name: /^Check Habit/ })).toHaveLength(8);
    expect((screen.getByTestId("habit-add") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("You can keep up to 8 habits at a time.")).toBeTruthy();
  });

  it.each([
    { name: "text that is not JSON", state: "{oops", settings: "[[" },
    { name: "records of the wrong shape", state: JSON.stringify({ habits: "many", wallet: { coins: -5 }, focus: 3 }), settings: JSON.stringify({ onboardingDone: "yes" }) },
  ])("stored $name still opens on a working screen", ({ state, settings }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    window.localStorage.setItem(STATE_KEY, state);
    window.localStorage.setItem(SETTINGS_KEY, settings);
    render(<App storage={window.localStorage} openedAt={T0} />);
    expect(screen.getByTestId("welcome-start")).toBeTruthy();
  });

  it("a focus session runs to its end and pays", async () => {
    onboarded();
    render(<App storage={window.localStorage} openedAt={T0} />);
    fireEvent.click(screen.getByTestId("tab-focus"));
    fireEvent.click(screen.getByRole("button", { name: "Session length: less" }));
    fireEvent.click(screen.getByRole("button", { name: "Session length: less" }));
    fireEvent.click(screen.getByTestId("focus-start"));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByTestId("focus-clock").textContent).toBe("14:00");
    await act(() => vi.advanceTimersByTimeAsync(14 * 60_000));
    expect(screen.queryByTestId("focus-running")).toBeNull();
    // 15 minute coins and the day's bonus for passing 10 minutes.
    expect(screen.getByTestId("coins").textContent).toBe("125 coins");
  });
});

describe("the app inside the host", () => {
  function inHost() {
    const host = new FakeHost();
    host.answer("ota_check", () => "no-update");
    host.install();
    return host;
  }

  it("puts a running session's countdown in the tray and pauses from the tray", async () => {
    const host = inHost();
    onboarded();
    render(<App storage={window.localStorage} openedAt={T0} />);
    fireEvent.click(screen.getByTestId("tab-focus"));
    fireEvent.click(screen.getByTestId("focus-start"));
    await flush();
    expect(host.callsOf("menu_bar_update").at(-1)!.state).toMatchObject({
      prefix: "",
      countdownTo: T0 + 25 * 60_000,
      items: [{ label: "Focusing · 25 min left" }, { id: "focus.pause" }, { id: "-" }, { id: "open:menu-bar-settings" }],
    });
    expect(host.callsOf("discord_presence_set").at(-1)!.presence).toMatchObject({ details: "Focusing", endAt: T0 + 25 * 60_000 });

    await act(() => vi.advanceTimersByTimeAsync(5 * 60_000));
    act(() => host.emit("menu-bar-action", "focus.pause"));
    await flush();
    expect(screen.getByTestId("focus-resume")).toBeTruthy();
    expect(host.callsOf("menu_bar_update").at(-1)!.state).toMatchObject({
      prefix: "⏸ 20:00",
      countdownTo: null,
      items: [{ label: "Paused · 20 min left" }, { id: "focus.resume" }, { id: "-" }, { id: "open:menu-bar-settings" }],
    });
  });

  it("out of sight, wakes for nothing but a session's end, which reaches the tray on time", async () => {
    const host = inHost();
    onboarded();
    let hidden = false;
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    const putAway = (away: boolean) => {
      hidden = away;
      act(() => {
        document.dispatchEvent(new Event("visibilitychange"));
      });
    };
    try {
      render(<App storage={window.localStorage} openedAt={T0} />);
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      putAway(true);
      await flush();
      // Nothing but React's own work due at once is left to wake the page
      // within the hour: at most the native-update cycle, six hours apart.
      const from = Date.now();
      let quietFor = Infinity;
      for (let i = 0; i < 20 && vi.getTimerCount() > 0; i++) {
        await act(() => vi.advanceTimersToNextTimerAsync());
        if (Date.now() > from) {
          quietFor = Date.now() - from;
          break;
        }
      }
      expect(quietFor).toBeGreaterThanOrEqual(60 * 60_000);

      putAway(false);
      fireEvent.click(screen.getByTestId("tab-focus"));
      fireEvent.click(screen.getByTestId("focus-start"));
      await flush();
      const endsAt = Date.now() + 25 * 60_000;
      putAway(true);
      const tray = () => host.callsOf("menu_bar_update").at(-1)!.state as { countdownTo: number | null; items: { label: string }[] };
      // The tray's status line goes on following the clock meanwhile.
      await act(() => vi.advanceTimersByTimeAsync(5 * 60_000));
      expect(tray().items[0]!.label).toBe("Focusing · 20 min left");
      await act(() => vi.advanceTimersByTimeAsync(endsAt - 1 - Date.now()));
      expect(tray().countdownTo).toBe(endsAt);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(tray()).toMatchObject({ countdownTo: null, items: [{ label: "Menu Bar Settings…" }] });
      putAway(false);
      expect(screen.getByTestId("coins").textContent).toBe("135 coins");
    } finally {
      Reflect.deleteProperty(document, "hidden");
    }
  });

  it("a set of rounds rests between rounds and waits for the next one", async () => {
    const host = inHost();
    onboarded();
    render(<App storage={window.localStorage} openedAt={T0} />);
    fireEvent.click(screen.getByTestId("tab-focus"));
    for (let i = 0; i < 2; i++) fireEvent.click(screen.getByRole("button", { name: "Round length: less" }));
    fireEvent.click(screen.getByTestId("focus-start-run"));
    await act(() => vi.advanceTimersByTimeAsync(15 * 60_000 + 1000));
    expect(screen.getByTestId("focus-round").textContent).toBe("Round 1 of 4 done");
    const tray = () => host.callsOf("menu_bar_update").at(-1)!.state as { prefix: string; items: { label: string }[] };
    expect(tray().prefix).toBe("☕ ");
    expect(tray().items[0]!.label).toBe("Rest · 5 min left");
    await act(() => vi.advanceTimersByTimeAsync(5 * 60_000));
    expect(tray()).toMatchObject({ prefix: "☕", items: [{ label: "Round 2 is ready" }, {}, {}] });
    fireEvent.click(screen.getByTestId("focus-next-round"));
    await flush();
    expect(screen.getByTestId("focus-round").textContent).toBe("Round 2 of 4");
    expect(screen.getByTestId("focus-clock").textContent).toBe("15:00");
    fireEvent.click(screen.getByTestId("focus-leave"));
    await flush();
    expect(screen.getByTestId("focus-start")).toBeTruthy();
  });

  it("opens the menu-bar settings from the tray and switches widgets on", async () => {
    const host = inHost();
    onboarded();
    render(<App storage={window.localStorage} openedAt={T0} />);
    await flush();
    expect(host.callsOf("desktop_widgets_set")).toEqual([{ kinds: [] }]);
    expect(host.callsOf("app_language_set")).toEqual([{ language: "en" }]);
    act(() => host.emit("menu-bar-action", "open:menu-bar-settings"));
    await flush();
    expect(window.location.pathname).toBe("/you/menu-bar");
    expect(screen.getByRole("region", { name: "Menu bar" }).className).toContain("highlight");
    fireEvent.click(screen.getByTestId("widget-toggle-today"));
    fireEvent.change(screen.getByTestId("menu-language"), { target: { value: "de" } });
    await flush();
    expect(host.callsOf("desktop_widgets_set").at(-1)).toEqual({ kinds: ["today"] });
    expect(host.callsOf("desktop_widgets_payload_set").at(-1)!.payload).toMatchObject({ state: "empty", coat: "orange" });
    expect(host.callsOf("app_language_set").at(-1)).toEqual({ language: "de" });
  });

  it("a checked habit reaches the widget payload, and a widget link highlights the next habit", async () => {
    const host = inHost();
    onboarded();
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ onboardingDone: true, widgets: { cat: false, today: true } }));
    render(<App storage={window.localStorage} openedAt={T0} />);
    await addHabit("Read");
    await addHabit("Stretch");
    fireEvent.click(screen.getByRole("button", { name: "Check Read" }));
    await flush();
    expect(host.callsOf("desktop_widgets_payload_set").at(-1)!.payload).toMatchObject({
      state: "progress",
      headline: "1 of 2",
      remaining: [{ name: "Stretch" }],
    });
    const id = habitId("Stretch");
    act(() => host.emit("desktop-widget-link", `nomlark://habits?highlight=${encodeURIComponent(id)}`));
    await flush();
    expect(window.location.pathname + window.location.search).toBe(`/habits?highlight=${encodeURIComponent(id)}`);
    expect(screen.getByTestId(`habit-check-${id}`).closest("li")!.className).toContain("highlight");
  });

  it("speaks the browser's language from the first start and tells the host", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["ja-JP", "en-US"]);
    const host = inHost();
    render(<App storage={window.localStorage} openedAt={T0} />);
    await flush();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("ネコに会いましょう");
    expect(screen.getByTestId("welcome-start").textContent).toBe("はじめる");
    expect(document.documentElement.lang).toBe("ja");
    expect(host.callsOf("app_language_set")).toEqual([{ language: "ja" }]);
    expect(JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({ language: "ja" });
  });

  it("a language chosen in Settings changes the screens, the tray, the presence and the widgets together", async () => {
    const host = inHost();
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ onboardingDone: true, language: "en", widgets: { cat: false, today: true } }));
    render(<App storage={window.localStorage} openedAt={T0} />);
    fireEvent.click(screen.getByTestId("tab-focus"));
    fireEvent.click(screen.getByTestId("focus-start"));
    fireEvent.click(screen.getByTestId("tab-you"));
    await flush();
    const tray = () => (host.callsOf("menu_bar_update").at(-1)!.state as { items: { label: string }[] }).items.map((i) => i.label);
    const payload = () => host.callsOf("desktop_widgets_payload_set").at(-1)!.payload;
    expect(tray()).toEqual(["Focusing · 25 min left", "Pause Focus", "", "Menu Bar Settings…"]);
    expect(payload()).toMatchObject({ headline: "No habits yet", language: "en", texts: { open: "Open Nomlark" } });

    fireEvent.change(screen.getByTestId("menu-language"), { target: { value: "de" } });
    await flush();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Einstellungen");
    expect(screen.getByTestId("tab-today").textContent).toBe("Heute");
    expect(screen.getByTestId("focus-chip").textContent).toBe("25:00");
    expect(document.documentElement.lang).toBe("de");
    expect(host.callsOf("app_language_set").at(-1)).toEqual({ language: "de" });
    expect(tray()).toEqual(["Im Fokus · noch 25 Min.", "Fokus pausieren", "", "Menüleisten-Einstellungen…"]);
    expect(host.callsOf("discord_presence_set").at(-1)!.presence).toMatchObject({ details: "Im Fokus" });
    expect(payload()).toMatchObject({
      headline: "Keine Gewohnheiten",
      caption: "Tippen zum Anlegen.",
      language: "de",
      texts: { open: "Nomlark öffnen" },
    });
    expect(JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({ language: "de" });
  });

  it("shows that a new build is on its way, then reloads into it", async () => {
    const host = inHost();
    host.answer("ota_check", () => "update");
    const download = host.defer("ota_download");
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
    onboarded();
    render(<App storage={window.localStorage} openedAt={T0} />);
    await flush();
    expect(screen.getByTestId("ota-banner").textContent).toBe("Getting the newest Nomlark…");
    download.resolve("ready");
    await flush();
    expect(host.commands().filter((c) => c.startsWith("ota_"))).toEqual(["ota_boot_ok", "ota_check", "ota_download", "ota_apply"]);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("host calls that fail or never answer leave a working screen and no unhandled rejection", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const host = new FakeHost();
    for (const command of ["menu_bar_update", "desktop_widgets_set", "discord_presence_set", "app_language_set", "ota_boot_ok"]) {
      host.reject(command, "poisoned lock: another task failed inside");
    }
    host.never("ota_check").never("desktop_widgets_payload_set");
    host.install();
    onboarded();
    render(<App storage={window.localStorage} openedAt={T0} />);
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await addHabit("Read");
    expect(screen.getByRole("button", { name: "Check Read" })).toBeTruthy();
    expect(unhandled).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith("[menu-bar] update failed", "poisoned lock: another task failed inside");
  });
});
