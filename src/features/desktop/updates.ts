import { useEffect, useState } from "react";
import { z } from "zod";
import { errorText, inHost, invoke, invokeWithin, listen } from "./host";

export const OTA_TIME_LIMIT_MS = 8000;
export const NATIVE_FIRST_CHECK_MS = 10_000;
export const NATIVE_CYCLE_MS = 21_600_000;

export type OtaPhase = "idle" | "checking" | "downloading" | "reloading" | "complete" | "error";

const OtaCheckAnswerSchema = z.enum(["update", "no-update", "rollback"]);

export interface OtaFlowOptions {
  onPhase: (phase: OtaPhase, error: string | null) => void;
  reload: () => void;
  startNative: () => void;
  isCancelled: () => boolean;
}

// Runs once per page load: confirms the running build to the boot guard, then
// checks, downloads and applies an offered build. Nothing is retried: a
// failure ends the flow for this page, and a build the host keeps staging is
// activated at the host's next start.
export async function runOtaFlow(options: OtaFlowOptions): Promise<void> {
  const { onPhase, reload, startNative, isCancelled } = options;
  invoke("ota_boot_ok").catch((error: unknown) => console.warn("[ota] boot ok failed", errorText(error)));
  startNative();
  onPhase("checking", null);
  try {
    const answer = OtaCheckAnswerSchema.safeParse(await invokeWithin("ota_check", OTA_TIME_LIMIT_MS));
    if (isCancelled()) return;
    if (!answer.success) throw new Error("ota_check gave an unknown answer");
    if (answer.data === "no-update") {
      onPhase("complete", null);
      return;
    }
    if (answer.data === "update") {
      onPhase("downloading", null);
      await invokeWithin("ota_download", OTA_TIME_LIMIT_MS);
      if (isCancelled()) return;
    }
    onPhase("reloading", null);
    await invoke("ota_apply");
    if (isCancelled()) return;
    reload();
  } catch (error) {
    if (isCancelled()) return;
    onPhase("error", errorText(error));
  }
}

export interface AppUpdater {
  phase: OtaPhase;
  error: string | null;
  isComplete: boolean;
}

export function useAppUpdater({
  enabled,
  reload = () => window.location.reload(),
}: {
  enabled: boolean;
  reload?: () => void;
}): AppUpdater {
  const [flow, setFlow] = useState<{ phase: OtaPhase; error: string | null }>({ phase: "idle", error: null });
  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    void runOtaFlow({
      onPhase: (phase, error) => setFlow({ phase, error }),
      reload,
      startNative: startNativeUpdates,
      isCancelled: () => cancelled,
    });
    return () => {
      cancelled = true;
    };
    // Only enabled turning true starts the flow; a new reload callback does not.
  }, [enabled]);
  return { ...flow, isComplete: flow.phase === "complete" || flow.phase === "error" };
}

export type NativeUpdateState =
  | { kind: "none" }
  | { kind: "downloading"; progress: number | null }
  | { kind: "ready"; build: number }
  // Installed by the system's package manager, which brings its updates.
  | { kind: "system" };

const NativeCheckAnswerSchema = z.number().int().nullable();
// A host that does not know the command answers with an error: it updates itself.
const NativeSourceAnswerSchema = z.enum(["app", "system"]);
const ProgressSchema = z.object({ received: z.number(), total: z.number().nullable().optional() });

export function progressOf(payload: unknown): number | null {
  const parsed = ProgressSchema.safeParse(payload);
  if (!parsed.success) return null;
  const { received, total } = parsed.data;
  if (total === null || total === undefined || total === 0) return null;
  return Math.max(0, Math.min(1, received / total));
}

export interface NativeUpdaterOptions {
  // Opens the release page in a new browsing context of this page: only
  // outside the host, whose windows open no others.
  openWindow: (url: string) => void;
}

// One per page: the native self-update cycle and the state the screens read
// to offer an immediate update. The state is not saved; after a restart of
// the host the cycle finds and downloads the release again.
export class NativeUpdater {
  private state: NativeUpdateState = { kind: "none" };
  private readonly subscribers = new Set<(state: NativeUpdateState) => void>();
  private attempt: Promise<void> | null = null;
  private started = false;

  constructor(private readonly options: NativeUpdaterOptions) {}

  current(): NativeUpdateState {
    return this.state;
  }

  subscribe(subscriber: (state: NativeUpdateState) => void): () => void {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  }

  start(): void {
    if (this.started || !inHost()) return;
    this.started = true;
    void this.updatedBySystem().then((system) => {
      if (system) this.set({ kind: "system" });
      else this.scheduleChecks();
    });
  }

  private async updatedBySystem(): Promise<boolean> {
    try {
      return NativeSourceAnswerSchema.parse(await invoke("native_update_source")) === "system";
    } catch {
      return false;
    }
  }

  private scheduleChecks(): void {
    setTimeout(() => {
      void this.checkAndDownload();
      setInterval(() => void this.checkAndDownload(), NATIVE_CYCLE_MS);
    }, NATIVE_FIRST_CHECK_MS);
  }

  // Single-flight: a caller arriving during an attempt waits for that one.
  checkAndDownload(): Promise<void> {
    if (this.state.kind === "ready" || this.state.kind === "system") return Promise.resolve();
    if (this.attempt) return this.attempt;
    this.attempt = this.runAttempt().finally(() => {
      this.attempt = null;
    });
    return this.attempt;
  }

  async install(): Promise<boolean> {
    if (this.state.kind !== "ready") return false;
    try {
      await invoke("native_update_install");
      return true;
    } catch {
      return false;
    }
  }

  async updateNow(url: string): Promise<void> {
    await this.checkAndDownload();
    if (await this.install()) return;
    // Outside the host there is nobody to open the link, so the page does it.
    if (!inHost()) {
      this.options.openWindow(url);
      return;
    }
    // In the host the browser opens it, or nothing does.
    try {
      await invoke("open_external", { url });
    } catch (error) {
      console.warn("[update] the release page did not open", errorText(error));
    }
  }

  private async runAttempt(): Promise<void> {
    try {
      const build = NativeCheckAnswerSchema.parse(await invoke("native_update_check"));
      if (build === null) return;
      this.set({ kind: "downloading", progress: null });
      const unlisten = listen("native-update-progress", (payload) =>
        this.set({ kind: "downloading", progress: progressOf(payload) }),
      );
      try {
        await invoke("native_update_download");
      } finally {
        unlisten();
      }
      this.set({ kind: "ready", build });
    } catch {
      if (this.state.kind === "downloading") this.set({ kind: "none" });
    }
  }

  private set(state: NativeUpdateState): void {
    this.state = state;
    for (const subscriber of [...this.subscribers]) subscriber(state);
  }
}

const pageUpdater = new NativeUpdater({
  openWindow: (url) => {
    window.open(url, "_blank", "noopener");
  },
});

export function startNativeUpdates(): void {
  pageUpdater.start();
}

export function checkAndDownload(): Promise<void> {
  return pageUpdater.checkAndDownload();
}

export function installNativeUpdate(): Promise<boolean> {
  return pageUpdater.install();
}

export function updateNow(url: string): Promise<void> {
  return pageUpdater.updateNow(url);
}

export function useNativeUpdate(): NativeUpdateState {
  const [state, setState] = useState(pageUpdater.current());
  useEffect(() => pageUpdater.subscribe(setState), []);
  return state;
}
