// The one door from the web UI to the desktop host. Every host window injects
// window.__NOMLARK_HOST__; in a plain browser it is absent and every call
// quietly answers null, so the app runs there without host features.

export type HostCommand =
  | "menu_bar_update"
  | "app_language_set"
  | "desktop_widgets_set"
  | "desktop_widgets_payload_set"
  | "desktop_widget_payload"
  | "desktop_widget_open"
  | "discord_presence_set"
  | "ota_running"
  | "ota_check"
  | "ota_download"
  | "ota_apply"
  | "ota_boot_ok"
  | "native_update_check"
  | "native_update_download"
  | "native_update_install"
  | "native_update_source"
  | "open_external";

export type HostEvent = "menu-bar-action" | "desktop-widget-link" | "native-update-progress";

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  startDragging(): Promise<void>;
}

declare global {
  // The host defines it on window, which is globalThis in every page.
  var __NOMLARK_HOST__: HostBridge | undefined;
}

export function hostBridge(): HostBridge | null {
  const candidate: unknown = globalThis.__NOMLARK_HOST__;
  if (typeof candidate !== "object" || candidate === null) return null;
  const bridge = candidate as Partial<HostBridge>;
  if (typeof bridge.invoke !== "function" || typeof bridge.listen !== "function") return null;
  return candidate as HostBridge;
}

export function inHost(): boolean {
  return hostBridge() !== null;
}

// The host rejects with the error text; anything else is turned into text so
// callers can log and show it the same way.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export async function invoke(command: HostCommand, args?: Record<string, unknown>): Promise<unknown> {
  const bridge = hostBridge();
  if (!bridge) return null;
  try {
    return await bridge.invoke(command, args ?? {});
  } catch (error) {
    throw new HostError(command, errorText(error));
  }
}

export class HostError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
    this.name = "HostError";
  }
}

export function listen(event: HostEvent, handler: (payload: unknown) => void): () => void {
  const bridge = hostBridge();
  if (!bridge) return () => {};
  const unlisten = bridge.listen(event, (payload) => {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[host] ${event} handler failed`, error);
    }
  });
  return typeof unlisten === "function" ? unlisten : () => {};
}

export async function startDragging(): Promise<void> {
  const bridge = hostBridge();
  if (!bridge || typeof bridge.startDragging !== "function") return;
  await bridge.startDragging();
}

export class TimeLimitError extends Error {
  constructor(command: string, limitMs: number) {
    super(`${command} timed out after ${limitMs}ms`);
    this.name = "TimeLimitError";
  }
}

// The host goes on with the command; only this page stops waiting for it.
export function invokeWithin(
  command: HostCommand,
  limitMs: number,
  args?: Record<string, unknown>,
): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new TimeLimitError(command, limitMs)), limitMs);
    invoke(command, args).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
