// Trends over weeks, worked out from the call summaries for the Insights charts.
import type { CallSummary } from "./records";

const DAY_MS = 86_400_000;
/** The weeks the charts cover, this one included. */
export const WEEKS_SHOWN = 12;
/** The concerns chart names this many, the most raised first. */
export const CONCERNS_SHOWN = 6;

export interface WeekPoint {
  /** Local midnight of the week's Monday. */
  start: number;
  calls: number;
  /** Calls per day over the week's days so far (all seven for a past week), one decimal. */
  callsPerDay: number;
  /** Percent of the week's calls booked; null without calls. */
  bookedRate: number | null;
  /** Mean of the user's talk share over the calls with a ratio; null when none has one. */
  talkShare: number | null;
  /** Median of the calls' median line latency; null when no call timed a line. */
  latencyMs: number | null;
}

export interface ConcernCount {
  concern: string;
  /** Calls in which the prospect raised it. */
  calls: number;
}

export interface Insights {
  weeks: WeekPoint[];
  concerns: ConcernCount[];
}

/** Local midnight of the Monday of the week `ms` falls in. */
export function weekStart(ms: number): number {
  const d = new Date(ms);
  const back = (d.getDay() + 6) % 7;
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - back).getTime();
}

function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const mean = (values: number[]) => (values.length === 0 ? null : values.reduce((sum, v) => sum + v, 0) / values.length);

/** The weeks from the oldest call's (at most WEEKS_SHOWN back) to this one, and the concerns raised in them. */
export function insights(summaries: readonly CallSummary[], now: number): Insights {
  const thisWeek = weekStart(now);
  // Weeks are counted by calendar, not by 7 × 24 h, so a daylight-saving change shifts no call.
  const starts: number[] = [];
  for (let i = WEEKS_SHOWN - 1; i >= 0; i--) {
    const d = new Date(thisWeek);
    starts.push(new Date(d.getFullYear(), d.getMonth(), d.getDate() - 7 * i).getTime());
  }
  const buckets = starts.map(() => [] as CallSummary[]);
  const concernCalls = new Map<string, ConcernCount>();
  for (const s of summaries) {
    const at = weekStart(s.startedAt);
    const index = starts.indexOf(at);
    if (index < 0) continue;
    buckets[index].push(s);
    for (const concern of new Set(s.concerns.map((c) => c.trim().toLowerCase()))) {
      const found = concernCalls.get(concern);
      if (found) found.calls++;
      else
        concernCalls.set(concern, {
          concern: s.concerns.find((c) => c.trim().toLowerCase() === concern)!.trim(),
          calls: 1,
        });
    }
  }
  const firstUsed = buckets.findIndex((b) => b.length > 0);
  const weeks = starts.map((start, i) => {
    const calls = buckets[i];
    const days = i === starts.length - 1 ? Math.floor((now - start) / DAY_MS) + 1 : 7;
    const booked = calls.filter((c) => c.outcome === "booked").length;
    const share = mean(calls.flatMap((c) => (c.talkRatio ? [c.talkRatio.user] : [])));
    const latency = median(calls.flatMap((c) => (c.coachLatencyMs ? [c.coachLatencyMs.median] : [])));
    return {
      start,
      calls: calls.length,
      callsPerDay: Math.round((calls.length / Math.min(7, Math.max(1, days))) * 10) / 10,
      bookedRate: calls.length === 0 ? null : Math.round((booked * 100) / calls.length),
      talkShare: share === null ? null : Math.round(share),
      latencyMs: latency === null ? null : Math.round(latency),
    };
  });
  const concerns = [...concernCalls.values()]
    .sort((a, b) => b.calls - a.calls || a.concern.localeCompare(b.concern))
    .slice(0, CONCERNS_SHOWN);
  return { weeks: firstUsed < 0 ? weeks.slice(-1) : weeks.slice(firstUsed), concerns };
}
