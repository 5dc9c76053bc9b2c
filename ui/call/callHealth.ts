// What the host measures of a live call's audio: each side's level four times a second and whether each
// side can be heard ("silent": nothing arrives; "echo": the microphone hears the speakers; "lost": the
// side's capture failed and the host is opening it again). In memory; a new start clears it.
import { create } from "zustand";
import type { Speaker } from "../shell/backend";

export type HealthState = "ok" | "silent" | "echo" | "lost";

export interface CallHealthData {
  /** dBFS of the last 250 ms per side; null before the first reading and after the call. */
  levels: Record<Speaker, number | null>;
  health: Record<Speaker, HealthState>;
  /** The speech service dropped audio unheard lately: transcription cannot keep up with the call. */
  behind: boolean;
}

export interface CallHealthState extends CallHealthData {
  reset: () => void;
  /** The call ended: the meters fall back, and nothing is wrong with a call that is over. */
  clear: () => void;
  applyLevel: (payload: unknown) => void;
  applyHealth: (payload: unknown) => void;
  /** Audio of a side was dropped unheard; the notice stands until BEHIND_CLEARS_MS pass without another. */
  applyGap: () => void;
}

/** How long the falling-behind notice outlives the last dropped audio. */
export const BEHIND_CLEARS_MS = 20_000;
let behindTimer: ReturnType<typeof setTimeout> | undefined;
const stopBehindTimer = () => {
  clearTimeout(behindTimer);
  behindTimer = undefined;
};

const initial: CallHealthData = {
  levels: { user: null, prospect: null },
  health: { user: "ok", prospect: "ok" },
  behind: false,
};

const level = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) ? Math.max(-100, Math.min(0, v)) : null;
const isState = (v: unknown): v is HealthState => v === "ok" || v === "silent" || v === "echo" || v === "lost";

export const useCallHealth = create<CallHealthState>()((set) => ({
  ...initial,
  reset: () => {
    stopBehindTimer();
    set(initial);
  },
  clear: () => {
    stopBehindTimer();
    set(initial);
  },
  applyGap: () => {
    stopBehindTimer();
    behindTimer = setTimeout(() => set({ behind: false }), BEHIND_CLEARS_MS);
    set({ behind: true });
  },
  applyLevel: (payload) => {
    const p = payload as Partial<Record<Speaker, unknown>> | null;
    if (!p || typeof p !== "object") return;
    const user = level(p.user);
    const prospect = level(p.prospect);
    if (user === null && prospect === null) return;
    set((s) => ({ levels: { user: user ?? s.levels.user, prospect: prospect ?? s.levels.prospect } }));
  },
  applyHealth: (payload) => {
    const p = payload as { speaker?: unknown; state?: unknown } | null;
    if (!p || typeof p !== "object" || (p.speaker !== "user" && p.speaker !== "prospect") || !isState(p.state)) return;
    const speaker = p.speaker;
    const state = p.state;
    set((s) => (s.health[speaker] === state ? {} : { health: { ...s.health, [speaker]: state } }));
  },
}));

/** The meter's scale: quieter than this shows as an empty bar. */
export const METER_FLOOR_DB = -60;

/** Share of the meter a level fills, 0 to 1. */
export function meterFill(db: number | null): number {
  if (db === null || db <= METER_FLOOR_DB) return 0;
  return Math.min(1, (db - METER_FLOOR_DB) / -METER_FLOOR_DB);
}

/** At or above this the side is clipping: too loud to transcribe well. */
export const CLIP_DB = -1;

export type MeterState = "none" | "silent" | "ok" | "clipping";

/** How a level reads at a glance: nothing yet, nothing heard, fine, or too loud. */
export function meterState(db: number | null): MeterState {
  if (db === null) return "none";
  if (db <= METER_FLOOR_DB) return "silent";
  if (db >= CLIP_DB) return "clipping";
  return "ok";
}

/** What a screen reader says of a level. */
export function levelText(db: number | null): string {
  if (db === null) return "No signal";
  if (db <= -100) return "Silent";
  if (db >= CLIP_DB) return `${Math.round(db)} dB, clipping`;
  return `${Math.round(db)} dB`;
}

// ---- echo filter ----

/** How far back a prospect turn can be repeated by the microphone and still count as its echo. */
export const ECHO_WINDOW_MS = 8000;
/** Share of a "You" turn's words that must come from the prospect's recent words. */
export const ECHO_WORD_SHARE = 0.6;

const words = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9'\s]/g, " ")
    .split(/\s+/)
    .filter((w) => w !== "");

/**
 * Whether a "You" turn only repeats what the prospect said lately: at least 60 % of its words (all
 * of them for a turn of one or two words) are among the prospect's words of the last few seconds.
 */
export function repeatsProspect(userText: string, recentProspectTexts: readonly string[]): boolean {
  const mine = words(userText);
  if (mine.length === 0) return false;
  const theirs = new Set(recentProspectTexts.flatMap(words));
  if (theirs.size === 0) return false;
  const shared = mine.filter((w) => theirs.has(w)).length;
  return mine.length <= 2 ? shared === mine.length : shared / mine.length >= ECHO_WORD_SHARE;
}
