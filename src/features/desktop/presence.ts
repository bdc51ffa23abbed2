import { z } from "zod";
import { type FocusSession, isPaused, plannedEndAt } from "../../core/focus";
import type { FocusRun } from "../../core/runs";
import { DEFAULT_LANGUAGE, type Language, translation } from "../../i18n";
import { isBetweenRounds, isRunningFocus, type VoiceState } from "./menuBar";

export const PresenceButtonSchema = z.object({ label: z.string(), url: z.string() });

export const PresenceSchema = z.object({
  clientId: z.string(),
  details: z.string().nullable(),
  state: z.string().nullable(),
  startAt: z.number().int().nullable(),
  endAt: z.number().int().nullable(),
  largeImage: z.string().nullable(),
  largeText: z.string().nullable(),
  buttons: z.array(PresenceButtonSchema),
});
export type Presence = z.infer<typeof PresenceSchema>;

export interface DiscordConfig {
  enabled: boolean;
  clientId: string;
  largeImage: string;
  largeText: string;
  button: { label: string; url: string };
}

export const WEB_DOMAIN = "nomlark.app";

export const DISCORD: DiscordConfig = Object.freeze({
  enabled: true,
  clientId: "1318240517346203648",
  largeImage: "jar",
  largeText: "Nomlark",
  button: Object.freeze({ label: WEB_DOMAIN, url: `https://${WEB_DOMAIN}` }),
});

// Discord shows an end time as the time left and a start time as the time
// elapsed, so an idle user's presence tells how long the app has been open.
export function discordPresence(
  focus: FocusSession | null | undefined,
  run: FocusRun | null | undefined,
  voice: VoiceState | null | undefined,
  together: boolean,
  openedAt: number,
  config: DiscordConfig = DISCORD,
  language: Language = DEFAULT_LANGUAGE,
): Presence | null {
  if (!config.enabled || config.clientId === "") return null;
  const texts = translation(language).t.tray;
  let details: string | null = null;
  let startAt: number | null = null;
  let endAt: number | null = null;
  if (isRunningFocus(focus)) {
    if (isPaused(focus)) {
      details = texts.paused;
    } else {
      details = together ? texts.focusingTogether : texts.focusing;
      endAt = plannedEndAt(focus);
    }
  } else if (isBetweenRounds(run)) {
    details = texts.rest;
    endAt = run.phase === "rest" ? run.phaseEndsAt : null;
  } else if (voice?.inCall) {
    details = texts.voiceRoom;
    startAt = openedAt;
  } else {
    startAt = openedAt;
  }
  return {
    clientId: config.clientId,
    details,
    startAt,
    endAt,
    state: null,
    largeImage: config.largeImage,
    largeText: config.largeText,
    buttons: [{ ...config.button }],
  };
}
