import { describe, expect, it } from "vitest";
import {
  callSubtitle,
  callTitle,
  dateLabel,
  figures,
  filterRecords,
  formatCoachedTime,
  formatDuration,
  readRecord,
  readRecords,
  readSummaries,
  readSummary,
  sentimentSummary,
  type HistoryRecord,
} from "./records";

function record(fields: Record<string, unknown> = {}): HistoryRecord {
  const r = readRecord({ id: "call-1", startedAt: 0, durationSec: 0, outcome: "follow_up", ...fields });
  if (!r) throw new Error("fixture is not a record");
  return r;
}

// Local wall-clock times, so the table reads the same in every time zone the tests run in.
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe("dateLabel", () => {
  const now = new Date(local(2026, 12, 16, 0, 10)); // a Wednesday, just after midnight
  it.each([
    ["earlier today", local(2026, 12, 16, 0, 5), "Today, 0:05"],
    ["yesterday at 23:30, 40 minutes ago", local(2026, 12, 15, 23, 30), "Yesterday, 23:30"],
    ["two days back", local(2026, 12, 14, 9, 7), "Mon, 9:07"],
    ["six days back", local(2026, 12, 10, 14, 0), "Thu, 14:00"],
    ["seven days back", local(2026, 12, 9, 14, 0), "9 Dec, 14:00"],
    ["last year", local(2025, 3, 1, 8, 45), "1 Mar, 8:45"],
    ["tomorrow (a future day)", local(2026, 12, 17, 10, 0), "Thu, 10:00"],
  ])("%s", (_, at, expected) => {
    expect(dateLabel(at, now, "en-GB")).toBe(expected);
  });

  it("uses the locale's own clock", () => {
    expect(dateLabel(local(2026, 12, 15, 23, 30), now, "en-US").replace(/\s/g, " ")).toBe("Yesterday, 11:30 PM");
  });
});

describe("formats", () => {
  it.each([
    [0, "0:00"],
    [-5, "0:00"],
    [4.6, "0:05"],
    [245, "4:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3729, "1:02:09"],
    [Number.NaN, "0:00"],
  ])("duration of %s s is %s", (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });

  it.each([
    [0, "0m"],
    [89, "1m"],
    [59 * 60 + 29, "59m"],
    [59.6 * 60, "1h 0m"],
    [3600 + 5 * 60, "1h 5m"],
    [26 * 3600 + 60, "26h 1m"],
  ])("coached time of %s s is %s", (seconds, expected) => {
    expect(formatCoachedTime(seconds)).toBe(expected);
  });
});

describe("titles", () => {
  const now = new Date(local(2026, 12, 16, 12, 0));
  const at = local(2026, 12, 16, 9, 5);
  it.each([
    ["business and contact", { business: " Bella Napoli ", prospect: "Maria" }, "Bella Napoli", "Maria · Today, 9:05"],
    ["contact only", { business: null, prospect: " Maria " }, "Maria", "Today, 9:05"],
    ["blank business", { business: "  ", prospect: "Maria" }, "Maria", "Today, 9:05"],
    ["business only", { business: "Acme" }, "Acme", "Today, 9:05"],
    ["neither", {}, "Untitled call", "Today, 9:05"],
  ])("%s", (_, fields, title, subtitle) => {
    const r = record({ startedAt: at, ...fields });
    expect(callTitle(r)).toBe(title);
    expect(callSubtitle(r, now, "en-GB")).toBe(subtitle);
  });
});

describe("reading listed values", () => {
  it("keeps objects with a string id and ignores odd members", () => {
    const records = readRecords([
      42,
      null,
      { id: 7 },
      {
        id: "a",
        startedAt: "soon",
        durationSec: null,
        talkRatio: { prospect: 60 },
        sentiment: "angry",
        turns: "x",
        cues: [null, { line: "Hi" }],
      },
    ]);
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({
      id: "a",
      startedAt: 0,
      durationSec: 0,
      talkRatio: null,
      sentiment: null,
      turns: [],
    });
    expect(records[0].cues).toEqual([{ trigger: "", line: "Hi" }]);
  });

  it.each([
    { name: "a timed call", value: { median: 420, count: 7 }, read: { median: 420, count: 7 } },
    {
      name: "a call with its slowest line",
      value: { median: 0, count: 3, slowest: 900 },
      read: { median: 0, count: 3, slowest: 900 },
    },
    {
      name: "a slowest below the median",
      value: { median: 500, count: 2, slowest: 10 },
      read: { median: 500, count: 2 },
    },
    { name: "an older record without it", value: undefined, read: null },
    { name: "a broken one", value: { median: "fast", count: 2 }, read: null },
    { name: "no lines timed", value: { median: 0, count: 0 }, read: null },
  ])("reads the line stopwatch of $name", ({ value, read }) => {
    expect(record(value === undefined ? {} : { coachLatencyMs: value }).coachLatencyMs).toEqual(read);
  });

  it("answers nothing for a listing that is not an array", () => {
    expect(readRecords({ id: "a" })).toEqual([]);
  });
});

describe("search", () => {
  const records = [
    record({ id: "a", business: "Bella Napoli", prospect: "Maria", outcome: "booked" }),
    record({ id: "b", business: null, prospect: "Tom", note: "Call back in MAY", outcome: "lost" }),
    record({ id: "c", outcome: "no_answer" }),
  ];
  it.each([
    ["", ["a", "b", "c"]],
    ["   ", ["a", "b", "c"]],
    ["napoli", ["a"]],
    ["  MARIA ", ["a"]],
    ["may", ["b"]],
    ["not now", ["b"]],
    ["no answer", ["c"]],
    ["booked", ["a"]],
    ["lost", []],
    ["follow", []],
  ])("%j matches %j", (query, ids) => {
    expect(filterRecords(records, query).map((r) => r.id)).toEqual(ids);
  });
});

describe("figures", () => {
  const now = local(2026, 12, 16, 12, 0);
  it("counts the week, time, booked rate and cues over all records", () => {
    const f = figures(
      [
        record({ startedAt: now - 1000, durationSec: 1800, outcome: "booked", cues: [{}, {}] }),
        record({ startedAt: now - 7 * 86_400_000, durationSec: 1776, outcome: "lost" }),
        record({ startedAt: now - 7 * 86_400_000 - 1, outcome: "follow_up", cues: [{}] }),
      ],
      now,
    );
    expect(f).toEqual({ callsThisWeek: 2, coachedTime: "1h 0m", bookedRate: "33%", cuesUsed: 3 });
  });

  it.each([
    ["no records", [], "—"],
    ["none booked", [record({ outcome: "lost" })], "0%"],
    ["two of three booked", [record({ outcome: "booked" }), record({ outcome: "booked" }), record()], "67%"],
  ])("booked rate with %s", (_, records, rate) => {
    expect(figures(records, now).bookedRate).toBe(rate);
  });
});

describe("sentimentSummary", () => {
  it("is absent without any sentiment", () => {
    expect(sentimentSummary([record(), record()])).toBeNull();
  });

  it("covers the 12 newest calls with a sentiment, oldest first", () => {
    // Newest first, as listed: 3 receptive calls, then 11 resistant ones, with unrated calls between.
    const listed = [
      record({ sentiment: "low", talkRatio: { prospect: 70, user: 30 } }),
      record(),
      record({ sentiment: "low", talkRatio: { prospect: 55, user: 45 } }),
      record({ sentiment: "low" }),
      ...Array.from({ length: 11 }, () => record({ sentiment: "high" })),
    ];
    const summary = sentimentSummary(listed)!;
    expect(summary.calls).toHaveLength(12);
    expect(summary.calls.slice(-3)).toEqual(["low", "low", "low"]);
    expect(summary.calls[0]).toBe("high");
    expect(summary.receptive).toBe(25);
    expect(summary.userShare).toBe(38);
  });

  it("leaves out the talk share when no call has a ratio", () => {
    expect(sentimentSummary([record({ sentiment: "medium" })])).toEqual({
      calls: ["medium"],
      receptive: 0,
      userShare: null,
    });
  });
});

describe("readSummary", () => {
  const base = { id: "call-1", startedAt: 5, durationSec: 61, outcome: "booked" };
  it.each([
    ["not an object", "call-1"],
    ["an array", [base]],
    ["no id", { ...base, id: undefined }],
    ["a number id", { ...base, id: 7 }],
    ["null", null],
  ])("skips %s", (_, value) => {
    expect(readSummary(value)).toBeNull();
    expect(readSummaries([value, base]).map((s) => s.id)).toEqual(["call-1"]);
  });

  it("reads counts, concerns, the agreed step and the latency as the host gives them", () => {
    const s = readSummary({
      ...base,
      turnCount: 12,
      cueCount: 3,
      concerns: ["price", 4, "  ", "timing", "price"],
      agreed: "Thursday at two",
      coachLatencyMs: { median: 640, count: 3 },
    });
    expect(s).toMatchObject({
      turnCount: 12,
      cueCount: 3,
      concerns: ["price", "timing"],
      agreed: "Thursday at two",
      coachLatencyMs: { median: 640, count: 3 },
    });
    expect(s && "turns" in s).toBe(false);
  });

  it.each([
    ["missing", {}],
    ["negative or not numbers", { turnCount: -2, cueCount: "3", concerns: "price", agreed: "  " }],
  ])("gives zero counts, no concerns and no agreed step when they are %s", (_, fields) => {
    expect(readSummary({ ...base, ...fields })).toMatchObject({
      turnCount: 0,
      cueCount: 0,
      concerns: [],
      agreed: null,
    });
  });

  it("finds the same concerns in a whole record's sentiment trail", () => {
    const trail = [{ at: 1, concern: "price" }, { at: 2 }, { at: 3, concern: "timing" }, { at: 4, concern: "price" }];
    expect(readRecord({ ...base, sentimentTrail: trail })?.concerns).toEqual(["price", "timing"]);
  });
});
