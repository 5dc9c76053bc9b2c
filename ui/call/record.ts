// Turning a finished call into the record the history keeps, and proposing who was on the line.
import { create } from "zustand";
import * as host from "../shell/host";
import type { Tone } from "../theme";
import {
  talkRatio,
  useLiveCall,
  type Cue,
  type LiveCallData,
  type SentimentPoint,
  type TalkRatio,
  type Turn,
} from "./liveCallStore";

export const OUTCOMES = [
  { id: "booked", label: "Booked", tone: "success" },
  { id: "follow_up", label: "Follow-up", tone: "warning" },
  { id: "no_answer", label: "No answer", tone: "neutral" },
  { id: "lost", label: "Not now", tone: "error" },
] as const satisfies readonly { id: string; label: string; tone: Tone }[];

export type Outcome = (typeof OUTCOMES)[number]["id"];
export type ConcernLevel = "low" | "medium" | "high";

export const CONCERN_LEVELS: Record<ConcernLevel, { label: string; tone: Tone }> = {
  low: { label: "Receptive", tone: "success" },
  medium: { label: "Guarded", tone: "warning" },
  high: { label: "Resistant", tone: "error" },
};

export const isConcernLevel = (v: unknown): v is ConcernLevel => v === "low" || v === "medium" || v === "high";

export interface RecapInput {
  prospect: string | null;
  business: string | null;
  outcome: Outcome;
  note: string | null;
}

export interface CallRecord {
  id: string;
  startedAt: number;
  durationSec: number;
  prospect: string | null;
  business: string | null;
  outcome: Outcome;
  note: string | null;
  talkRatio: TalkRatio | null;
  sentiment: ConcernLevel | null;
  turns: Turn[];
  cues: Cue[];
  sentimentTrail: SentimentPoint[];
  /** The call's line stopwatch: median milliseconds and the number of lines timed; absent when none was. */
  coachLatencyMs?: CoachLatency;
  /** The next step agreed on the call, as the coach heard it; absent when none was. */
  agreed?: string;
  version: 1;
}

export interface CoachLatency {
  median: number;
  count: number;
  /** The slowest reading; absent in records saved before it was kept. */
  slowest?: number;
}

export type RecordSource = Pick<LiveCallData, "startedAt" | "endedAt" | "turns" | "cues" | "sentimentTrail"> &
  Partial<Pick<LiveCallData, "coachLatencies" | "agreed">>;

/**
 * Median (the lower middle one's and upper middle one's mean, rounded), count and slowest; null without
 * readings. A line that was on screen before the prospect finished reads 0.
 */
export function coachLatency(readings: readonly number[] | undefined): CoachLatency | null {
  if (!readings || readings.length === 0) return null;
  const sorted = [...readings].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { median: Math.round(median), count: sorted.length, slowest: Math.round(sorted[sorted.length - 1]) };
}

/**
 * A stopwatch reading as shown: "Ready" for a line that was already on screen when the prospect finished,
 * "under 0.1 s" below that, else seconds with one decimal ("0.3 s").
 */
export function formatLatency(ms: number): string {
  if (ms <= 0) return "Ready";
  if (ms < 100) return "under 0.1 s";
  return `${(ms / 1000).toFixed(1)} s`;
}

const RANK: Record<ConcernLevel, number> = { low: 0, medium: 1, high: 2 };

/** The highest concern the call reached; null when no suggestion carried meta. */
export function callSentiment(trail: readonly SentimentPoint[]): ConcernLevel | null {
  if (trail.length === 0) return null;
  let level: ConcernLevel = "low";
  for (const point of trail) {
    if (isConcernLevel(point.concernLevel) && RANK[point.concernLevel] > RANK[level]) level = point.concernLevel;
  }
  return level;
}

const textOrNull = (text: string | null | undefined) => {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? null : trimmed;
};

/** Whole seconds between two times, rounded half up and never negative. */
export const wholeSeconds = (from: number, to: number) => Math.max(0, Math.round((to - from) / 1000));

export function buildRecord(
  source: RecordSource,
  recap: RecapInput,
  now = Date.now(),
  random = Math.random,
): CallRecord {
  const startedAt = source.startedAt ?? now;
  const durationSec = source.startedAt === null ? 0 : wholeSeconds(source.startedAt, source.endedAt ?? now);
  const suffix = Math.floor(random() * 1_000_000).toString(36);
  return {
    id: `call-${startedAt}-${suffix}`,
    startedAt,
    durationSec,
    prospect: textOrNull(recap.prospect),
    business: textOrNull(recap.business),
    outcome: recap.outcome,
    note: textOrNull(recap.note),
    talkRatio: talkRatio(source.turns),
    sentiment: callSentiment(source.sentimentTrail),
    turns: source.turns.map(({ id, speaker, text, at }) => ({ id, speaker, text, at })),
    cues: source.cues.map((c) => ({ ...c })),
    sentimentTrail: source.sentimentTrail.map((p) => ({ ...p })),
    ...withLatency(coachLatency(source.coachLatencies)),
    ...withAgreed(textOrNull(source.agreed)),
    version: 1,
  };
}

const withLatency = (latency: CoachLatency | null) => (latency ? { coachLatencyMs: latency } : {});
const withAgreed = (agreed: string | null) => (agreed === null ? {} : { agreed });

/** 4:05 under an hour, 1:02:09 from an hour on. */
export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

// ---- who was on the line ----

const FILLERS = new Set(
  "about to regarding you your me us on in the a an so and but for with from i we it that this how hi hey hello yeah um uh".split(
    " ",
  ),
);
const isFiller = (word: string) => FILLERS.has(word.toLowerCase());

export function cleanText(text: string): string {
  return text
    .replace(/\s+/g, " ")
    .replace(/^[\s"'“”]+/, "")
    .replace(/[\s"'“”.,!?;:-]+$/, "")
    .trim();
}

const GREETING = /(?:thank(?:s| you)?\s+for\s+calling|you(?:'ve|\s+have)\s+reached|welcome\s+to|calling)\s+(.+)/i;
const BUSINESS_END = /\b(this is|how can|how may|what can|speaking|calling|thanks for|thank you)\b/i;
const BUSINESS_MAX = 48;

/** The business a prospect names when answering ("Thanks for calling Bella Napoli, this is Maria"). */
export function detectBusiness(text: string): string | null {
  const greeting = GREETING.exec(text);
  if (!greeting) return null;
  let candidate = greeting[1];
  const end = BUSINESS_END.exec(candidate);
  if (end && end.index > 0) candidate = candidate.slice(0, end.index);
  candidate = cleanText(candidate.split(/[.!?]/, 1)[0]);
  if (candidate === "") return null;
  const first = candidate.split(" ", 1)[0];
  if (isFiller(first) || !/^[A-Z0-9]/.test(first)) return null;
  return candidate.length > BUSINESS_MAX ? candidate.slice(0, BUSINESS_MAX).trim() : candidate;
}

const CONTACT_PATTERNS = [
  /\b(?:this is|my name is|name's)\s+([A-Za-z]{2,})/i,
  // "Dana speaking", "Yes, Rick here": only as the start of a sentence, never "we've been here ten years".
  /(?:^|[.!?,;]\s*)(?:(?:yes|yeah|yep|hi|hello|hey|oh|well)[\s,]+)*([A-Za-z]{2,})\s+(?:speaking|here)\b/i,
];

// Words the patterns above catch that are never a person's name: "yes speaking", "this is she", "hello
// there", "me too".
const NOT_NAMES = new Set(
  (
    "yes yeah yep yup yes'm speaking hello hi hey this that these those too here there she he her him it " +
    "me you sir madam maam ma'am okay ok sure who what which the a an just well oh um uh no not nobody " +
    "someone somebody everyone owner manager office desk front reception right good fine thanks thank " +
    "is am are was be been speaking calling morning afternoon evening there's it's that's both my our your " +
    "their all we they out still also only over in up down not anybody everybody nobody somebody"
  ).split(" "),
);
const isName = (word: string) => word !== "" && !isFiller(word) && !NOT_NAMES.has(word.toLowerCase());
const titleCase = (text: string) =>
  text
    .split(" ")
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase())
    .join(" ");

/** The first name a prospect gives ("this is maria" → "Maria"). */
export function detectContact(text: string): string | null {
  for (const pattern of CONTACT_PATTERNS) {
    const match = pattern.exec(text);
    if (!match) continue;
    const word = cleanText(match[1]);
    if (isName(word)) return titleCase(word);
  }
  return null;
}

const TITLE = String.raw`(?:(mr|mrs|ms|miss|dr)\.?\s+)?`;
const NAME = String.raw`([A-Za-z][A-Za-z'-]+)`;
// How a caller asks for the person they want: "is this Dana", "am I speaking with Mr Patel", "is Dana
// there", "hi Dana".
const ASKED_FOR = [
  new RegExp(String.raw`\bis (?:this|that|it)\s+${TITLE}${NAME}`, "i"),
  new RegExp(String.raw`\b(?:speak|speaking|talk|talking)\s+(?:with|to)\s+${TITLE}${NAME}`, "i"),
  new RegExp(String.raw`\b(?:looking for|is)\s+${TITLE}${NAME}\s+(?:there|around|available|in)\b`, "i"),
  new RegExp(String.raw`^\W*(?:hi|hello|hey|good (?:morning|afternoon|evening))[\s,]+${TITLE}${NAME}\b`, "i"),
];

/** The person the caller asked for in an opening line ("Hi, is this Dana?" → "Dana"). */
export function detectAskedFor(text: string): string | null {
  for (const pattern of ASKED_FOR) {
    const match = pattern.exec(text);
    if (!match || !isName(match[2])) continue;
    return titleCase(match[1] ? `${match[1]} ${match[2]}` : match[2]);
  }
  return null;
}

/**
 * First business and first contact named across the prospect's turns. Without a name from the prospect,
 * the contact is the person the user asked for in the opening (the user's lines before the prospect's
 * second turn).
 */
export function proposals(turns: readonly Turn[]): { business: string | null; contact: string | null } {
  let business: string | null = null;
  let contact: string | null = null;
  let askedFor: string | null = null;
  let prospectTurns = 0;
  for (const turn of turns) {
    if (turn.speaker !== "prospect") {
      if (prospectTurns < 2) askedFor ??= detectAskedFor(turn.text);
      continue;
    }
    prospectTurns++;
    business ??= detectBusiness(turn.text);
    contact ??= detectContact(turn.text);
    if (business !== null && contact !== null) break;
  }
  return { business, contact: contact ?? askedFor };
}

// ---- recap and saving ----

interface RecapState {
  open: boolean;
  saveError: string | null;
  /** The journal of the call the recap is about: it goes once the call is saved or discarded. */
  journal: string | null;
  /** When the call the recap offers began, for a call a crash ended; null for the call just made. */
  recoveredFrom: number | null;
}

/** Whether the recap dialog shows, and the last save's error for the live-call screen's banner. */
export const useRecap = create<RecapState>()(() => ({
  open: false,
  saveError: null,
  journal: null,
  recoveredFrom: null,
}));

export const openRecap = () => useRecap.setState({ open: true });
export const closeRecap = () => useRecap.setState({ open: false });
export const clearSaveError = () => useRecap.setState({ saveError: null });

export const SAVE_ERROR = "Couldn't save this call to your history";

export function saveErrorText(err: unknown): string {
  return err instanceof Error ? `${SAVE_ERROR}: ${err.message}` : `${SAVE_ERROR}.`;
}

interface UnsavedState {
  /** A call whose save failed, kept as built (the same id, so a later save replaces, never doubles). */
  record: CallRecord | null;
  /** Its journal, which the host removes only once the record is saved. */
  journal: string | null;
  /** Why its last save failed, in the save error's words. */
  error: string | null;
  /** A save is under way. */
  saving: boolean;
}

/** The call that is not in the history yet; it stays until a save of it succeeds. */
export const useUnsaved = create<UnsavedState>()(() => ({ record: null, journal: null, error: null, saving: false }));

/** Hands `record` to the host; on failure it is kept for "Try again". Resolves once settled; never rejects. */
async function store(record: CallRecord, journal: string | null): Promise<boolean> {
  useUnsaved.setState({ saving: true });
  try {
    await host.saveCall(record, journal ?? undefined);
    if (useUnsaved.getState().record?.id === record.id)
      useUnsaved.setState({ record: null, journal: null, error: null });
    if (journal !== null && useRecap.getState().journal === journal)
      useRecap.setState({ journal: null, recoveredFrom: null });
    return true;
  } catch (err) {
    console.error("[call] save failed", err);
    const text = saveErrorText(err);
    useRecap.setState({ saveError: text });
    useUnsaved.setState({ record, journal, error: text });
    return false;
  } finally {
    useUnsaved.setState({ saving: false });
  }
}

/** Builds the record from the store as it stands and hands it to the host. Resolves once settled; never rejects. */
export async function saveCall(recap: RecapInput): Promise<boolean> {
  clearSaveError();
  return store(buildRecord(useLiveCall.getState(), recap), useRecap.getState().journal);
}

/** "Try again" for the call whose save failed: the same record once more. True when it is saved now. */
export async function retrySave(): Promise<boolean> {
  const { record, journal, saving } = useUnsaved.getState();
  if (record === null || saving) return record === null;
  clearSaveError();
  return store(record, journal);
}

/** The recap's Discard: the call is not kept, and neither is its journal. */
export function discardCall() {
  const { journal } = useRecap.getState();
  useRecap.setState({ open: false, journal: null, recoveredFrom: null });
  if (journal !== null) {
    void host.discardCallJournal(journal).catch((err: unknown) => {
      console.warn("[call] couldn't remove the call's journal:", host.describeError(err));
    });
  }
}

export const quickSave = () => saveCall({ prospect: null, business: null, outcome: "follow_up", note: null });
