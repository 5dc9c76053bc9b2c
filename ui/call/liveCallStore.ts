// One call's state: the two-party transcript built from the host's fragments, the suggestion on show,
// and what the recap needs once the call ends. In memory only; a new start clears it.
import { create } from "zustand";
import type { CueMeta, Speaker } from "../shell/backend";
import { ECHO_WINDOW_MS, repeatsProspect } from "./callHealth";
import type { LineNotice } from "./linePolicy";

export type CallStatus = "idle" | "connecting" | "listening" | "ended";
export type { CueMeta, Speaker };

export interface Turn {
  id: string;
  speaker: Speaker;
  text: string;
  /** Milliseconds from `startedAt` to the commit of the turn. */
  at: number;
  /** Some of this side's audio just before the turn was never transcribed (decoding fell behind). */
  gapBefore?: true;
}

export interface Cue {
  trigger: string;
  line: string;
  technique?: string;
}

export interface SentimentPoint {
  at: number;
  concernLevel?: unknown;
  stage?: unknown;
  /** What the prospect was concerned about ("price"), as the coach named it; absent when it named none. */
  concern?: string;
}

export interface TranscriptPayload {
  speaker: Speaker;
  text: string;
  isFinal: boolean;
  speechFinal: boolean;
}

export type SpeakerText = Partial<Record<Speaker, string>>;

export const OPENING_TRIGGER = "Call opening";

export interface LiveCallData {
  status: CallStatus;
  turns: Turn[];
  interim: SpeakerText;
  building: SpeakerText;
  error: string | null;
  startedAt: number | null;
  endedAt: number | null;
  cues: Cue[];
  sentimentTrail: SentimentPoint[];
  suggestionSay: string;
  suggestionMeta: CueMeta | null;
  suggesting: boolean;
  context: CueMeta | null;
  coachError: string | null;
  /** Speakers in the order their first final fragment of this call arrived; ending commits in this order. */
  finalOrder: Speaker[];
  /** Sides whose speech stream dropped and is being restored; cleared once it connects or by its next words. */
  reconnecting: Speaker[];
  /** Sides whose speech stream gave up; the call goes on and can reconnect them. */
  speechDown: Speaker[];
  /** Sides whose audio was dropped unheard since their last turn: their next turn shows the gap. */
  gapPending: Speaker[];
  /** "You" turns left out because they only repeated the prospect while the microphone heard the speakers. */
  echoFiltered: number;
  /** The stopwatch of the line on show: the prospect's end of speech to its first words; null when none. */
  suggestionLatencyMs: number | null;
  /** Every stopwatch reading of the call, in order. */
  coachLatencies: number[];
  /** The next step the coach heard agreed ("Thursday at two, details by text"); null until one is. */
  agreed: string | null;
  /** Why the line on show is no longer current; null while it is (the line policy decides). */
  lineNotice: LineNotice | null;
  /** The prospect words the line on show answers, or the opening trigger; null before the first line. */
  lineTrigger: string | null;
}

export interface TranscriptOptions {
  /** The microphone hears the speakers: a "You" turn that repeats the prospect is left out. */
  echo?: boolean;
}

export interface LiveCallState extends LiveCallData {
  beginConnecting: () => void;
  beginListening: () => void;
  applyTranscript: (payload: TranscriptPayload, options?: TranscriptOptions) => void;
  /** The speech service dropped some of the side's audio unheard. */
  applyGap: (speaker: Speaker) => void;
  setError: (message: string) => void;
  setReconnecting: (speaker: Speaker) => void;
  /** The side's speech stream is connected again. */
  setConnected: (speaker: Speaker) => void;
  /** The given sides are being started again after giving up; the give-up message no longer stands. */
  beginReconnect: (speakers: readonly Speaker[]) => void;
  /**
   * The side was started again on another device: it is not down, and not waiting on the speech service
   * either (a stream that then fails to connect says so through the host's events).
   */
  sideRestarted: (speaker: Speaker) => void;
  endCall: () => void;
  startSuggesting: () => void;
  setSuggestionSay: (text: string) => void;
  finishSuggestion: (say: string, meta: CueMeta | null) => void;
  failSuggestion: (message: string) => void;
  recordSuggestion: (trigger: string, say: string, meta: CueMeta | null) => void;
  /** A line's stopwatch stopped at `ms`: shown under it and kept for the recap. */
  recordLatency: (ms: number) => void;
  /** A new line without a stopwatch reading (yet) replaces the shown one. */
  clearLatency: () => void;
}

export const initialLiveCall: LiveCallData = {
  status: "idle",
  turns: [],
  interim: {},
  building: {},
  error: null,
  startedAt: null,
  endedAt: null,
  cues: [],
  sentimentTrail: [],
  suggestionSay: "",
  suggestionMeta: null,
  suggesting: false,
  context: null,
  coachError: null,
  finalOrder: [],
  reconnecting: [],
  speechDown: [],
  gapPending: [],
  echoFiltered: 0,
  suggestionLatencyMs: null,
  coachLatencies: [],
  agreed: null,
  lineNotice: null,
  lineTrigger: null,
};

// Never reset within a run, so a turn id stays unique across calls (list keys, handled-turn checks).
let turnCounter = 0;
const nextTurnId = () => `t${turnCounter++}`;

const sinceStart = (startedAt: number | null, now: number) => (startedAt === null ? 0 : now - startedAt);

/** The speaker's words not yet committed: finalised ones, then the live guess. */
export function liveText(s: Pick<LiveCallData, "building" | "interim">, speaker: Speaker): string {
  return `${s.building[speaker] ?? ""} ${s.interim[speaker] ?? ""}`.trim();
}

export const countWords = (text: string) => text.split(/\s+/).filter((w) => w !== "").length;

export interface TalkRatio {
  prospect: number;
  user: number;
}

// Turns are never changed once committed, so a turn's word count is worked out once: the ratio is
// asked for again after every commit of a long call.
const wordCounts = new WeakMap<object, number>();
function wordsOf(turn: Pick<Turn, "text">): number {
  let words = wordCounts.get(turn);
  if (words === undefined) {
    words = countWords(turn.text);
    wordCounts.set(turn, words);
  }
  return words;
}

/** Share of the words each side spoke, in whole percentages (each rounded on its own); null without words. */
export function talkRatio(turns: readonly Pick<Turn, "speaker" | "text">[]): TalkRatio | null {
  let prospect = 0;
  let user = 0;
  for (const turn of turns) {
    const words = wordsOf(turn);
    if (turn.speaker === "prospect") prospect += words;
    else user += words;
  }
  const total = prospect + user;
  if (total === 0) return null;
  return { prospect: Math.round((prospect * 100) / total), user: Math.round((user * 100) / total) };
}

/** Text reduced to what matters for "same words": case, punctuation and spacing dropped. */
export function matchForm(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9_\s]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

export const useLiveCall = create<LiveCallState>()((set) => ({
  ...initialLiveCall,
  beginConnecting: () =>
    set({
      ...initialLiveCall,
      status: "connecting",
    }),
  beginListening: () => set({ status: "listening", startedAt: Date.now() }),
  applyTranscript: ({ speaker, text, isFinal, speechFinal }, options = {}) =>
    set((s) => {
      // Words from a side show its stream is back.
      const back = s.reconnecting.includes(speaker)
        ? { reconnecting: s.reconnecting.filter((r) => r !== speaker) }
        : {};
      if (!isFinal) return { ...back, interim: { ...s.interim, [speaker]: text } };
      const joined = `${s.building[speaker] ?? ""} ${text}`.trim();
      const interim = { ...s.interim };
      delete interim[speaker];
      const finalOrder = s.finalOrder.includes(speaker) ? s.finalOrder : [...s.finalOrder, speaker];
      if (!speechFinal) return { ...back, interim, building: { ...s.building, [speaker]: joined }, finalOrder };
      const building = { ...s.building };
      delete building[speaker];
      if (joined === "") return { ...back, interim, building, finalOrder };
      const at = sinceStart(s.startedAt, Date.now());
      if (speaker === "user" && options.echo && repeatsProspect(joined, recentProspect(s, at))) {
        return { ...back, interim, building, finalOrder, echoFiltered: s.echoFiltered + 1 };
      }
      const turn: Turn = { id: nextTurnId(), speaker, text: joined, at };
      if (!s.gapPending.includes(speaker)) return { ...back, interim, building, finalOrder, turns: [...s.turns, turn] };
      const gapPending = s.gapPending.filter((g) => g !== speaker);
      return { ...back, interim, building, finalOrder, gapPending, turns: [...s.turns, { ...turn, gapBefore: true }] };
    }),
  // Gaps in a row with no words between them are one gap to the reader.
  applyGap: (speaker) =>
    set((s) =>
      s.status !== "listening" || s.gapPending.includes(speaker) ? {} : { gapPending: [...s.gapPending, speaker] },
    ),
  // The host's give-up message names the side it gave up on; that side is no longer being restored.
  setError: (error) =>
    set((s) => {
      const named = (["user", "prospect"] as const).filter((speaker) => new RegExp(`\\b${speaker}\\b`).test(error));
      return {
        error,
        reconnecting: s.reconnecting.filter((speaker) => !named.includes(speaker)),
        speechDown:
          s.status === "listening" ? [...s.speechDown.filter((x) => !named.includes(x)), ...named] : s.speechDown,
      };
    }),
  setReconnecting: (speaker) =>
    set((s) => (s.reconnecting.includes(speaker) ? {} : { reconnecting: [...s.reconnecting, speaker] })),
  setConnected: (speaker) =>
    set((s) => (s.reconnecting.includes(speaker) ? { reconnecting: s.reconnecting.filter((r) => r !== speaker) } : {})),
  beginReconnect: (speakers) =>
    set((s) => {
      const speechDown = s.speechDown.filter((x) => !speakers.includes(x));
      const reconnecting = [...s.reconnecting.filter((x) => !speakers.includes(x)), ...speakers];
      // The give-up message stands while any side is still given up.
      return { speechDown, reconnecting, error: speechDown.length === 0 ? null : s.error };
    }),
  sideRestarted: (speaker) =>
    set((s) => {
      const reconnecting = s.reconnecting.filter((x) => x !== speaker);
      if (!s.speechDown.includes(speaker)) return { reconnecting };
      const speechDown = s.speechDown.filter((x) => x !== speaker);
      return { speechDown, reconnecting, error: speechDown.length === 0 ? null : s.error };
    }),
  endCall: () =>
    set((s) => {
      const now = Date.now();
      const pending: Turn[] = [];
      for (const speaker of s.finalOrder) {
        const text = (s.building[speaker] ?? "").trim();
        if (text !== "") pending.push({ id: nextTurnId(), speaker, text, at: sinceStart(s.startedAt, now) });
      }
      return {
        status: "ended",
        endedAt: now,
        interim: {},
        building: {},
        reconnecting: [],
        speechDown: [],
        suggesting: false,
        lineNotice: null,
        turns: pending.length ? [...s.turns, ...pending] : s.turns,
      };
    }),
  startSuggesting: () => set({ suggesting: true, coachError: null }),
  setSuggestionSay: (suggestionSay) => set({ suggestionSay }),
  finishSuggestion: (say, meta) =>
    set((s) => ({
      suggesting: false,
      suggestionSay: say,
      suggestionMeta: meta,
      context: meta ?? s.context,
      coachError: null,
    })),
  failSuggestion: (coachError) => set({ suggesting: false, coachError }),
  recordSuggestion: (trigger, say, meta) =>
    set((s) => {
      const line = say.trim();
      if (line === "") return {};
      const cue: Cue = { trigger: trigger.trim() || OPENING_TRIGGER, line };
      if (typeof meta?.technique === "string" && meta.technique !== "") cue.technique = meta.technique;
      const agreed =
        typeof meta?.agreed === "string" && meta.agreed.trim() !== "" ? { agreed: meta.agreed.trim() } : {};
      const last = s.cues[s.cues.length - 1];
      if (last?.line === line) {
        // Revisions of one answer that finish with the same words are one cue: it keeps the newest trigger.
        return { ...agreed, cues: [...s.cues.slice(0, -1), { ...last, ...cue }] };
      }
      if (!meta) return { cues: [...s.cues, cue] };
      const point: SentimentPoint = { at: sinceStart(s.startedAt, Date.now()) };
      if ("concernLevel" in meta && meta.concernLevel !== undefined) point.concernLevel = meta.concernLevel;
      if ("stage" in meta && meta.stage !== undefined) point.stage = meta.stage;
      // The coach says "none" when it hears no concern; History counts only named ones.
      const concern = typeof meta.concern === "string" ? meta.concern.trim() : "";
      if (concern !== "" && concern.toLowerCase() !== "none") point.concern = concern;
      return { ...agreed, cues: [...s.cues, cue], sentimentTrail: [...s.sentimentTrail, point] };
    }),
  recordLatency: (ms) =>
    set((s) => {
      const latency = Math.max(0, Math.round(ms));
      return { suggestionLatencyMs: latency, coachLatencies: [...s.coachLatencies, latency] };
    }),
  clearLatency: () => set({ suggestionLatencyMs: null }),
}));

/** What the prospect said in the last few seconds: recent turns and the words still forming. */
function recentProspect(s: LiveCallData, at: number): string[] {
  const texts: string[] = [];
  for (let i = s.turns.length - 1; i >= 0; i--) {
    const turn = s.turns[i];
    if (turn.at < at - ECHO_WINDOW_MS) break;
    if (turn.speaker === "prospect") texts.push(turn.text);
  }
  const live = liveText(s, "prospect");
  if (live !== "") texts.push(live);
  return texts;
}
