import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "./testing/fakeHost";
import {
  NATIVE_CYCLE_MS,
  NATIVE_FIRST_CHECK_MS,
  NativeUpdater,
  type NativeUpdateState,
  type OtaPhase,
  progressOf,
  runOtaFlow,
} from "./updates";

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
  vi.restoreAllMocks();
});

function startFlow() {
  const phases: [OtaPhase, string | null][] = [];
  const reload = vi.fn();
  const startNative = vi.fn();
  let cancelled = false;
  const done = runOtaFlow({
    onPhase: (phase, error) => phases.push([phase, error]),
    reload,
    startNative,
    isCancelled: () => cancelled,
  });
  return { phases, reload, startNative, done, cancel: () => (cancelled = true) };
}

describe("OTA flow", () => {
  it.each([
    {
      name: "no update",
      check: "no-update",
      phases: ["checking", "complete"],
      commands: ["ota_boot_ok", "ota_check"],
      reloads: 0,
    },
    {
      name: "an update is downloaded, applied and loaded",
      check: "update",
      phases: ["checking", "downloading", "reloading"],
      commands: ["ota_boot_ok", "ota_check", "ota_download", "ota_apply"],
      reloads: 1,
    },
    {
      name: "a rollback is applied at once without a download",
      check: "rollback",
      phases: ["checking", "reloading"],
      commands: ["ota_boot_ok", "ota_check", "ota_apply"],
      reloads: 1,
    },
  ])("$name", async ({ check, phases, commands, reloads }) => {
    host.answer("ota_check", () => check).answer("ota_download", () => "ready");
    const flow = startFlow();
    await flow.done;
    expect(flow.phases).toEqual(phases.map((phase) => [phase, null]));
    expect(host.commands()).toEqual(commands);
    expect(flow.reload).toHaveBeenCalledTimes(reloads);
    expect(flow.startNative).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: "check fails", fail: "ota_check", error: "manifest request: connection refused" },
    { name: "download fails", fail: "ota_download", error: "assets/app.js: hash mismatch" },
    { name: "apply fails", fail: "ota_apply", error: "state.json: read-only" },
  ])("$name: the flow ends in error with the host's text", async ({ fail, error }) => {
    host.answer("ota_check", () => "update").answer("ota_download", () => "ready").reject(fail, error);
    const flow = startFlow();
    await flow.done;
    expect(flow.phases.at(-1)).toEqual(["error", error]);
    expect(flow.reload).not.toHaveBeenCalled();
    expect(host.commands().at(-1)).toBe(fail);
  });

  it("an answer that is not a status word ends in error", async () => {
    host.answer("ota_check", () => ({ status: "update" }));
    const flow = startFlow();
    await flow.done;
    expect(flow.phases.at(-1)?.[0]).toBe("error");
    expect(host.commands()).toEqual(["ota_boot_ok", "ota_check"]);
  });

  it("ota_check taking 9 seconds ends in error at 8000 ms and nothing follows", async () => {
    const check = host.defer("ota_check");
    const flow = startFlow();
    await vi.advanceTimersByTimeAsync(7999);
    expect(flow.phases).toEqual([["checking", null]]);
    await vi.advanceTimersByTimeAsync(1);
    expect(flow.phases.at(-1)).toEqual(["error", "ota_check timed out after 8000ms"]);
    await vi.advanceTimersByTimeAsync(1000);
    check.resolve("update");
    await flow.done;
    await vi.runAllTimersAsync();
    expect(host.commands()).toEqual(["ota_boot_ok", "ota_check"]);
    expect(flow.phases).toHaveLength(2);
  });

  it("a download slower than 8 seconds ends in error and is not applied", async () => {
    host.answer("ota_check", () => "update").never("ota_download");
    const flow = startFlow();
    await vi.advanceTimersByTimeAsync(8000);
    await flow.done;
    expect(flow.phases.at(-1)).toEqual(["error", "ota_download timed out after 8000ms"]);
    expect(host.commands()).not.toContain("ota_apply");
  });

  it("a failing boot confirmation is logged and the check still runs", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    host.reject("ota_boot_ok", "poisoned lock: another task failed inside").answer("ota_check", () => "no-update");
    const flow = startFlow();
    await flow.done;
    await vi.runAllTimersAsync();
    expect(warn).toHaveBeenCalledWith("[ota] boot ok failed", "poisoned lock: another task failed inside");
    expect(flow.phases.at(-1)).toEqual(["complete", null]);
  });

  it("a cancelled flow makes no further calls and no phase changes", async () => {
    const check = host.defer("ota_check");
    const flow = startFlow();
    await vi.advanceTimersByTimeAsync(10);
    flow.cancel();
    check.resolve("update");
    await flow.done;
    expect(flow.phases).toEqual([["checking", null]]);
    expect(host.commands()).toEqual(["ota_boot_ok", "ota_check"]);
    expect(flow.reload).not.toHaveBeenCalled();
  });
});

describe("download progress", () => {
  it.each([
    { payload: { received: 50, total: 200 }, progress: 0.25 },
    { payload: { received: 300, total: 200 }, progress: 1 },
    { payload: { received: 50, total: null }, progress: null },
    { payload: { received: 50 }, progress: null },
    { payload: { received: 50, total: 0 }, progress: null },
    { payload: "garbage", progress: null },
  ])("$payload → $progress", ({ payload, progress }) => {
    expect(progressOf(payload)).toBe(progress);
  });
});

function nativeUpdater() {
  const openWindow = vi.fn();
  const updater = new NativeUpdater({ openWindow });
  const states: NativeUpdateState[] = [];
  updater.subscribe((state) => states.push(state));
  return { updater, openWindow, states };
}

describe("native update cycle", () => {
  it("checks 10 s after the start, then every 6 hours, and starts only once", async () => {
    host.answer("native_update_check", () => null);
    const { updater, states } = nativeUpdater();
    updater.start();
    updater.start();
    await vi.advanceTimersByTimeAsync(NATIVE_FIRST_CHECK_MS - 1);
    expect(host.commands()).toEqual(["native_update_source"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.commands()).toEqual(["native_update_source", "native_update_check"]);
    await vi.advanceTimersByTimeAsync(NATIVE_CYCLE_MS);
    expect(host.commands()).toEqual(["native_update_source", "native_update_check", "native_update_check"]);
    expect(states).toEqual([]);
    expect(updater.current()).toEqual({ kind: "none" });
  });

  // A host installed by the system's package manager leaves its updates to
  // it; a host that answers "app", or does not know the question, updates itself.
  it.each([
    { name: "the system's package manager", answer: () => "system", checks: 0, state: { kind: "system" } },
    { name: "the app itself", answer: () => "app", checks: 1, state: { kind: "none" } },
    { name: "an older host", answer: () => Promise.reject("unknown command native_update_source"), checks: 1, state: { kind: "none" } },
    { name: "a host giving an unknown answer", answer: () => "flatpak", checks: 1, state: { kind: "none" } },
  ])("updates coming from $name", async ({ answer, checks, state }) => {
    host.answer("native_update_source", answer).answer("native_update_check", () => 7).never("native_update_download");
    const { updater } = nativeUpdater();
    updater.start();
    await vi.advanceTimersByTimeAsync(NATIVE_FIRST_CHECK_MS);
    expect(host.commands().filter((c) => c === "native_update_check")).toHaveLength(checks);
    if (checks === 0) {
      await updater.checkAndDownload();
      await vi.advanceTimersByTimeAsync(NATIVE_CYCLE_MS);
      expect(host.commands()).toEqual(["native_update_source"]);
      expect(updater.current()).toEqual(state);
    } else {
      expect(updater.current()).toEqual({ kind: "downloading", progress: null });
    }
  });

  it("does nothing outside the host", async () => {
    uninstall();
    const { updater } = nativeUpdater();
    updater.start();
    await vi.advanceTimersByTimeAsync(NATIVE_CYCLE_MS * 2);
    expect(host.calls).toEqual([]);
  });

  it("downloads with progress, then is ready with the build number", async () => {
    host.answer("native_update_check", () => 7);
    const download = host.defer("native_update_download");
    const { updater, states } = nativeUpdater();
    const attempt = updater.checkAndDownload();
    await vi.advanceTimersByTimeAsync(0);
    host.emit("native-update-progress", { received: 10, total: null });
    host.emit("native-update-progress", { received: 10, total: 40 });
    host.emit("native-update-progress", { received: 90, total: 40 });
    download.resolve(null);
    await attempt;
    expect(states).toEqual([
      { kind: "downloading", progress: null },
      { kind: "downloading", progress: null },
      { kind: "downloading", progress: 0.25 },
      { kind: "downloading", progress: 1 },
      { kind: "ready", build: 7 },
    ]);
    expect(host.listenerCount("native-update-progress")).toBe(0);
    await updater.checkAndDownload();
    expect(host.commands()).toEqual(["native_update_check", "native_update_download"]);
  });

  it("a failed download goes back to none and stops listening", async () => {
    host.answer("native_update_check", () => 7).reject("native_update_download", "signature mismatch");
    const { updater, states } = nativeUpdater();
    await updater.checkAndDownload();
    expect(states).toEqual([{ kind: "downloading", progress: null }, { kind: "none" }]);
    expect(host.listenerCount("native-update-progress")).toBe(0);
  });

  it("a failed check leaves the state untouched", async () => {
    host.reject("native_update_check", "feed request: timeout");
    const { updater, states } = nativeUpdater();
    await updater.checkAndDownload();
    expect(states).toEqual([]);
  });

  it("a second caller joins the running attempt", async () => {
    host.answer("native_update_check", () => 9);
    const download = host.defer("native_update_download");
    const { updater } = nativeUpdater();
    const first = updater.checkAndDownload();
    const second = updater.checkAndDownload();
    download.resolve(null);
    await Promise.all([first, second]);
    expect(host.commands()).toEqual(["native_update_check", "native_update_download"]);
    expect(updater.current()).toEqual({ kind: "ready", build: 9 });
  });
});

describe("installing and updating now", () => {
  it("install answers false unless an update is ready", async () => {
    const { updater } = nativeUpdater();
    expect(await updater.install()).toBe(false);
    expect(host.commands()).toEqual([]);
  });

  it("updateNow during a running download waits for it, then installs", async () => {
    host.answer("native_update_check", () => 5);
    const download = host.defer("native_update_download");
    const { updater, openWindow } = nativeUpdater();
    void updater.checkAndDownload();
    await vi.advanceTimersByTimeAsync(0);
    const now = updater.updateNow("https://nomlark.app/download");
    await vi.advanceTimersByTimeAsync(0);
    expect(host.commands()).not.toContain("native_update_install");
    download.resolve(null);
    await now;
    expect(host.commands()).toEqual(["native_update_check", "native_update_download", "native_update_install"]);
    expect(openWindow).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: "no update found: the release page opens through the host",
      setup: (h: FakeHost) => h.answer("native_update_check", () => null),
      commands: ["native_update_check", "open_external"],
      opened: false,
      warned: false,
    },
    {
      name: "install fails: the release page opens through the host",
      setup: (h: FakeHost) =>
        h.answer("native_update_check", () => 5).reject("native_update_install", "installer missing"),
      commands: ["native_update_check", "native_update_download", "native_update_install", "open_external"],
      opened: false,
      warned: false,
    },
    {
      name: "the host cannot open it either: the page opens no window, which the host would refuse",
      setup: (h: FakeHost) => h.answer("native_update_check", () => null).reject("open_external", "no handler"),
      commands: ["native_update_check", "open_external"],
      opened: false,
      warned: true,
    },
  ])("$name", async ({ setup, commands, opened, warned }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setup(host);
    const { updater, openWindow } = nativeUpdater();
    await updater.updateNow("https://nomlark.app/download");
    expect(host.commands()).toEqual(commands);
    expect(host.callsOf("open_external")).toEqual(
      commands.includes("open_external") ? [{ url: "https://nomlark.app/download" }] : [],
    );
    expect(openWindow).toHaveBeenCalledTimes(opened ? 1 : 0);
    expect(warn).toHaveBeenCalledTimes(warned ? 1 : 0);
  });

  it("outside the host the page opens the release page itself", async () => {
    uninstall();
    const { updater, openWindow } = nativeUpdater();
    await updater.updateNow("https://nomlark.app/download");
    expect(openWindow).toHaveBeenCalledWith("https://nomlark.app/download");
  });
});
