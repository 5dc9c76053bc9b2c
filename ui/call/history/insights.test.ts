import { describe, expect, it } from "vitest";
import { insights, weekStart } from "./insights";
import { readSummary, type CallSummary } from "./records";

// Local wall-clock times, so the table reads the same in every time zone.
const local = (y: number, mo: number, d: number, h = 12) => new Date(y, mo - 1, d, h).getTime();
// Wednesday 16 December 2026, noon: its week began on Monday the 14th.
const now = local(2026, 12, 16);

function summary(startedAt: number, fields: Record<string, unknown> = {}): CallSummary {
  const s = readSummary({ id: `c${startedAt}`, startedAt, durationSec: 60, outcome: "follow_up", ...fields });
  if (!s) throw new Error("fixture is not a summary");
  return s;
}

describe("weekStart", () => {
  it.each([
    ["a Wednesday", local(2026, 12, 16), local(2026, 12, 14, 0)],
    ["the Monday itself, just after midnight", local(2026, 12, 14, 0) + 60_000, local(2026, 12, 14, 0)],
    ["a Sunday night", local(2026, 12, 20, 23), local(2026, 12, 14, 0)],
    ["across a month and a year", local(2027, 1, 2), local(2026, 12, 28, 0)],
  ])("of %s", (_, at, expected) => {
    expect(weekStart(at)).toBe(expected);
  });
});

describe("insights", () => {
  it("works out each week's figures, from the oldest call's week to this one", () => {
    const result = insights(
      [
        summary(local(2026, 12, 16), {
          outcome: "booked",
          talkRatio: { prospect: 60, user: 40 },
          coachLatencyMs: { median: 900, count: 2 },
        }),
        summary(local(2026, 12, 15), {
          talkRatio: { prospect: 50, user: 50 },
          coachLatencyMs: { median: 500, count: 1 },
        }),
        summary(local(2026, 12, 14), { coachLatencyMs: { median: 600, count: 4 } }),
        summary(local(2026, 11, 30), { outcome: "booked" }),
      ],
      now,
    );
    expect(
      result.weeks.map((w) => [
        new Date(w.start).getDate(),
        w.calls,
        w.callsPerDay,
        w.bookedRate,
        w.talkShare,
        w.latencyMs,
      ]),
    ).toEqual([
      [30, 1, 0.1, 100, null, null],
      [7, 0, 0, null, null, null],
      // Three days of this week have begun: three calls are one a day.
      [14, 3, 1, 33, 45, 600],
    ]);
  });

  it("covers at most twelve weeks and leaves older calls out", () => {
    const result = insights([summary(now), summary(local(2026, 9, 1), { concerns: ["old news"] })], now);
    expect(result.weeks).toHaveLength(1);
    expect(result.concerns).toEqual([]);
    const spread = insights([summary(now), summary(local(2026, 9, 28))], now);
    expect(spread.weeks).toHaveLength(12);
    expect(new Date(spread.weeks[0].start).getDate()).toBe(28);
  });

  it("shows this week alone when there are no recent calls", () => {
    expect(insights([], now).weeks).toEqual([
      { start: local(2026, 12, 14, 0), calls: 0, callsPerDay: 0, bookedRate: null, talkShare: null, latencyMs: null },
    ]);
  });

  it("counts each concern once per call, case aside, the most raised first and at most six", () => {
    const result = insights(
      [
        summary(now, { concerns: ["Price", "timing"] }),
        summary(now, { concerns: ["price", "Price "] }),
        summary(now, { concerns: ["trust", "a", "b", "c", "d", "timing"] }),
      ],
      now,
    );
    expect(result.concerns).toEqual([
      { concern: "Price", calls: 2 },
      { concern: "timing", calls: 2 },
      { concern: "a", calls: 1 },
      { concern: "b", calls: 1 },
      { concern: "c", calls: 1 },
      { concern: "d", calls: 1 },
    ]);
  });
});
