// Saved call records as the history screen reads them, and the figures and labels it derives from them.
// Records come from files on disk, so every member is checked before use: a hand-edited or older file
// must not break the screen.
import { listCallSummaries } from "../../shell/host";
import type { Tone } from "../../theme";
import {
  CONCERN_LEVELS,
  formatDuration as formatWholeDuration,
  isConcernLevel,
  OUTCOMES,
  type CoachLatency,
  type ConcernLevel,
} from "../record";

export type Sentiment = ConcernLevel;

export interface HistoryTurn {
  speaker: "user" | "prospect";
  text: string;
}

export interface HistoryCue {
  trigger: string;
  line: string;
}

/** What the list, the figures and the charts need of a call; its turns and cues stay on the host. */
export interface CallSummary {
  id: string;
  startedAt: number;
  durationSec: number;
  prospect: string | null;
  business: string | null;
  outcome: string;
  note: string | null;
  talkRatio: { prospect: number; user: number } | null;
  sentiment: Sentiment | null;
  /** The number of cues, known without reading them. */
  cueCount: number;
  turnCount: number;
  /** The call's line stopwatch; null for calls saved before it was kept, or without a timed line. */
  coachLatencyMs: CoachLatency | null;
  /** The next step agreed on the call; null when none was. */
  agreed: string | null;
  /** The concerns the prospect raised, each once, in the order they came up. */
  concerns: string[];
  /** Lower-cased text the search looks in, built once per load. */
  searchText: string;
}

/** A whole saved call, as the recap shows it. */
export interface HistoryRecord extends CallSummary {
  turns: HistoryTurn[];
  cues: HistoryCue[];
}

export const SENTIMENTS = CONCERN_LEVELS;

/** An outcome written by a newer or edited file shows as its own id, in the neutral tone. */
export function outcomeDisplay(outcome: string): { label: string; tone: Tone } {
  return OUTCOMES.find((o) => o.id === outcome) ?? { label: outcome, tone: "neutral" };
}

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const list = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.filter(isObject) : []);

const readTurns = (value: unknown): HistoryTurn[] =>
  list(value).flatMap((t) =>
    typeof t.text === "string"
      ? [{ speaker: t.speaker === "user" ? "user" : "prospect", text: t.text } as HistoryTurn]
      : [],
  );

const readCues = (value: unknown): HistoryCue[] =>
  list(value).map((c) => ({ trigger: text(c.trigger) ?? "", line: text(c.line) ?? "" }));

function countObjects(value: unknown): number {
  if (!Array.isArray(value)) return 0;
  let n = 0;
  for (const item of value) if (isObject(item)) n++;
  return n;
}

const count = (value: unknown) => {
  const n = finite(value);
  return n !== null && n > 0 ? Math.floor(n) : 0;
};

/** One summary from the host, or null when it cannot be shown or deleted (not an object, no string id). */
export function readSummary(value: unknown): CallSummary | null {
  const base = readCommon(value);
  if (!base || !isObject(value)) return null;
  const concerns = Array.isArray(value.concerns) ? value.concerns : [];
  return {
    ...base,
    cueCount: count(value.cueCount),
    turnCount: count(value.turnCount),
    concerns: [...new Set(concerns.filter((c): c is string => typeof c === "string" && c.trim() !== ""))],
  };
}

/** The distinct concerns of a record's sentiment trail, in order of first appearance. */
function trailConcerns(value: unknown): string[] {
  const concerns = new Set<string>();
  for (const point of list(value))
    if (typeof point.concern === "string" && point.concern.trim()) concerns.add(point.concern);
  return [...concerns];
}

/** One listed value as a record, or null when it cannot be shown or deleted (not an object, no string id). */
export function readRecord(value: unknown): HistoryRecord | null {
  const base = readCommon(value);
  if (!base || !isObject(value)) return null;
  return {
    ...base,
    // Turns and cues are read when a recap shows them: a long history would otherwise build every
    // transcript before the first frame.
    get turns() {
      const turns = readTurns(value.turns);
      Object.defineProperty(this, "turns", { value: turns });
      return turns;
    },
    get cues() {
      const cues = readCues(value.cues);
      Object.defineProperty(this, "cues", { value: cues });
      return cues;
    },
    cueCount: countObjects(value.cues),
    turnCount: countObjects(value.turns),
    concerns: trailConcerns(value.sentimentTrail),
  };
}

type Common = Omit<CallSummary, "cueCount" | "turnCount" | "concerns">;

function readCommon(value: unknown): Common | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  const ratio = isObject(value.talkRatio) ? value.talkRatio : null;
  const prospectShare = ratio && finite(ratio.prospect);
  const userShare = ratio && finite(ratio.user);
  const business = text(value.business);
  const prospect = text(value.prospect);
  const note = text(value.note);
  const outcome = text(value.outcome) ?? "follow_up";
  let search = outcomeDisplay(outcome).label;
  for (const part of [business, prospect, note]) if (part !== null) search += `\n${part}`;
  return {
    id: value.id,
    startedAt: finite(value.startedAt) ?? 0,
    durationSec: finite(value.durationSec) ?? 0,
    prospect,
    business,
    outcome,
    note,
    talkRatio: prospectShare !== null && userShare !== null ? { prospect: prospectShare, user: userShare } : null,
    sentiment: isConcernLevel(value.sentiment) ? value.sentiment : null,
    coachLatencyMs: readLatency(value.coachLatencyMs),
    agreed: typeof value.agreed === "string" && value.agreed.trim() !== "" ? value.agreed : null,
    searchText: search.toLowerCase(),
  };
}

function readLatency(value: unknown): CoachLatency | null {
  if (!isObject(value)) return null;
  const median = finite(value.median);
  const count = finite(value.count);
  if (median === null || median < 0 || count === null || count < 1) return null;
  const slowest = finite(value.slowest);
  return slowest !== null && slowest >= median
    ? { median, count: Math.round(count), slowest }
    : { median, count: Math.round(count) };
}

/** Every saved call the history can show, newest first; rejects with the host's error text. */
export const loadSummaries = async (): Promise<CallSummary[]> => readSummaries(await listCallSummaries());

export function readSummaries(values: unknown): CallSummary[] {
  if (!Array.isArray(values)) return [];
  const summaries: CallSummary[] = [];
  for (const value of values) {
    const summary = readSummary(value);
    if (summary) summaries.push(summary);
  }
  return summaries;
}

export function readRecords(values: unknown): HistoryRecord[] {
  if (!Array.isArray(values)) return [];
  const records: HistoryRecord[] = [];
  for (const value of values) {
    const record = readRecord(value);
    if (record) records.push(record);
  }
  return records;
}

const trimmed = (value: string | null) => (value ?? "").trim();

export function callTitle(record: CallSummary): string {
  return trimmed(record.business) || trimmed(record.prospect) || "Untitled call";
}

export function callSubtitle(record: CallSummary, now: Date, locale?: string): string {
  const date = dateLabel(record.startedAt, now, locale);
  const contact = trimmed(record.prospect);
  return trimmed(record.business) && contact ? `${contact} · ${date}` : date;
}

const DAY_MS = 86_400_000;
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  // Building a formatter costs far more than using one; a long list labels many rows.
  const key = `${locale ?? ""}|${JSON.stringify(options)}`;
  let found = formatters.get(key);
  if (!found) {
    found = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, found);
  }
  return found;
}

const localMidnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** "Today, 9:05 AM", "Yesterday, …", "Mon, …" or "Dec 3, …", in the user's time zone and locale. */
export function dateLabel(startedAt: number, now: Date, locale?: string): string {
  const at = new Date(startedAt);
  const time = formatter(locale, { hour: "numeric", minute: "2-digit" }).format(at);
  // Rounding absorbs the hour a daylight-saving change adds to or takes from a day.
  const days = Math.round((localMidnight(now) - localMidnight(at)) / DAY_MS);
  if (days === 0) return `Today, ${time}`;
  if (days === 1) return `Yesterday, ${time}`;
  if (days < 7) return `${formatter(locale, { weekday: "short" }).format(at)}, ${time}`;
  return `${formatter(locale, { month: "short", day: "numeric" }).format(at)}, ${time}`;
}

/** 4:05 under an hour, 1:02:09 from an hour on; a value that is not a number reads as no time. */
export const formatDuration = (seconds: number) => formatWholeDuration(Number.isFinite(seconds) ? seconds : 0);

/** 42m under an hour, 1h 5m from an hour on. */
export function formatCoachedTime(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  return minutes < 60 ? `${minutes}m` : `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function matchesSearch(record: CallSummary, query: string): boolean {
  const needle = query.trim().toLowerCase();
  return needle === "" || record.searchText.includes(needle);
}

export function filterRecords<T extends CallSummary>(records: T[], query: string): T[] {
  const needle = query.trim().toLowerCase();
  return needle === "" ? records : records.filter((r) => r.searchText.includes(needle));
}

export interface Figures {
  callsThisWeek: number;
  coachedTime: string;
  bookedRate: string;
  cuesUsed: number;
}

export function figures(records: CallSummary[], now: number): Figures {
  let callsThisWeek = 0;
  let seconds = 0;
  let booked = 0;
  let cues = 0;
  for (const r of records) {
    if (now - r.startedAt <= 7 * DAY_MS) callsThisWeek++;
    seconds += r.durationSec;
    if (r.outcome === "booked") booked++;
    cues += r.cueCount;
  }
  return {
    callsThisWeek,
    coachedTime: formatCoachedTime(seconds),
    bookedRate: records.length === 0 ? "—" : `${Math.round((booked * 100) / records.length)}%`,
    cuesUsed: cues,
  };
}

export interface SentimentSummary {
  /** Oldest first. */
  calls: Sentiment[];
  receptive: number;
  /** Mean user talk share of the calls that have a ratio; null when none has one. */
  userShare: number | null;
}

/** Over the 12 newest records that carry a sentiment; null when none does. */
export function sentimentSummary(records: CallSummary[]): SentimentSummary | null {
  const recent: CallSummary[] = [];
  for (const r of records) {
    if (r.sentiment === null) continue;
    recent.push(r);
    if (recent.length === 12) break;
  }
  if (recent.length === 0) return null;
  recent.reverse();
  const withRatio = recent.filter((r) => r.talkRatio !== null);
  const low = recent.filter((r) => r.sentiment === "low").length;
  return {
    calls: recent.map((r) => r.sentiment as Sentiment),
    receptive: Math.round((low * 100) / recent.length),
    userShare:
      withRatio.length === 0
        ? null
        : Math.round(withRatio.reduce((sum, r) => sum + (r.talkRatio?.user ?? 0), 0) / withRatio.length),
  };
}
