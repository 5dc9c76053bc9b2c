// What the screens say about a live call's health, in one place for the call screen and the sidebar.
// Each notice is one condition; the first one is the most pressing.
import type { Tone } from "../theme";
import type { LiveCallData, Speaker } from "./liveCallStore";

export interface CallNotice {
  /** Stable per condition, for list keys and tests. */
  id: string;
  tone: Extract<Tone, "warning" | "error">;
  text: string;
}

const RECONNECTING: Record<Speaker, string> = {
  prospect: "Reconnecting the prospect's audio…",
  user: "Reconnecting your microphone's audio…",
};

/** The notices of a live call, most pressing first: the call error, then each side being reconnected. */
export function callNotices(s: Pick<LiveCallData, "status" | "error" | "reconnecting">): CallNotice[] {
  if (s.status !== "listening") return [];
  const notices: CallNotice[] = [];
  if (s.error !== null) notices.push({ id: "error", tone: "error", text: s.error });
  for (const speaker of ["prospect", "user"] as const) {
    if (s.reconnecting.includes(speaker))
      notices.push({ id: `reconnecting-${speaker}`, tone: "warning", text: RECONNECTING[speaker] });
  }
  return notices;
}

/** How transcription stands in a live call: both sides heard, a side being reconnected, a side given up. */
export type SpeechState = "live" | "reconnecting" | "down";

export function speechState(s: Pick<LiveCallData, "status" | "reconnecting" | "speechDown">): SpeechState {
  if (s.status !== "listening") return "live";
  if (s.speechDown.length > 0) return "down";
  if (s.reconnecting.length > 0) return "reconnecting";
  return "live";
}

/**
 * The header and the sidebar say this instead of "Live" while a side cannot be transcribed; the notices
 * under the line say what happens next (reconnecting, or the Reconnect action).
 */
export const TRANSCRIPTION_PAUSED = "Transcription paused — the speech service is not answering";
