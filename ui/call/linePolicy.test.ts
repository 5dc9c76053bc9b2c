import { describe, expect, it } from "vitest";
import {
  initialLinePolicy,
  lineNotice,
  stepLine,
  type LineAction,
  type LineEvent,
  type LinePolicyState,
} from "./linePolicy";

type Step = [at: number, event: LineEvent | LineEvent["type"]];

/** Runs events in order and answers the last state with every action, each stamped with its step's time. */
function run(steps: Step[], from: LinePolicyState = initialLinePolicy) {
  let state = from;
  const actions: string[] = [];
  for (const [at, e] of steps) {
    const event = typeof e === "string" ? ({ type: e } as LineEvent) : e;
    const out = stepLine(state, event, at);
    state = out.state;
    actions.push(...out.actions.map((a: LineAction) => (a.type === "wake" ? `${at}:wake@${a.at}` : `${at}:${a.type}`)));
  }
  return { state, actions };
}

const fail: LineEvent = { type: "failed", retryable: true };
const refuse: LineEvent = { type: "failed", retryable: false };

describe("what the line on show is", () => {
  it.each<{ name: string; steps: Step[]; now: number; notice: ReturnType<typeof lineNotice> }>([
    { name: "nothing owed: current", steps: [], now: 0, notice: null },
    {
      name: "a turn owed, asked, under 1.5 s: still current",
      steps: [
        [0, "owed"],
        [0, "sent"],
      ],
      now: 1499,
      notice: null,
    },
    {
      name: "asked 1.5 s ago and no words yet",
      steps: [
        [0, "owed"],
        [0, "sent"],
      ],
      now: 1500,
      notice: "thinking",
    },
    {
      name: "the new line's words arrived",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [2000, "words"],
      ],
      now: 3000,
      notice: null,
    },
    {
      name: "an answer with no words owes nothing",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [900, "done"],
      ],
      now: 3000,
      notice: null,
    },
    {
      name: "the coach could not be reached",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [50, fail],
      ],
      now: 60,
      notice: "offline",
    },
    {
      name: "a retry in flight after a failure",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [50, fail],
        [1050, "sent"],
      ],
      now: 1100,
      notice: "offline",
    },
    {
      name: "a refusal that asking again won't mend",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [50, refuse],
      ],
      now: 60,
      notice: "failed",
    },
    {
      name: "another source says the coach is down",
      steps: [
        [0, "serviceDown"],
        [10, "owed"],
      ],
      now: 20,
      notice: "offline",
    },
    {
      name: "a speculative guess went out before the turn closed",
      steps: [
        [0, "sent"],
        [1000, "owed"],
      ],
      now: 2400,
      notice: null,
    },
    {
      name: "a new call",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [50, fail],
        [60, "reset"],
      ],
      now: 70,
      notice: null,
    },
  ])("$name → $notice", ({ steps, now, notice }) => {
    expect(lineNotice(run(steps).state, now)).toBe(notice);
  });
});

describe("asking again", () => {
  it.each<{ name: string; steps: Step[]; actions: string[] }>([
    {
      name: "wakes to say 'thinking', then at the timeout gives up the request and retries 1 s later",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [1500, "tick"],
        [10_000, "tick"],
        [11_000, "tick"],
      ],
      actions: ["0:wake@1500", "1500:wake@10000", "10000:abort", "10000:wake@11000", "11000:send"],
    },
    {
      name: "backs off 1, 2, 4, 8, 15, 15 s while the coach stays unreachable",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [0, fail],
        [1000, "tick"],
        [1000, "sent"],
        [1000, fail],
        [3000, "tick"],
        [3000, "sent"],
        [3000, fail],
        [7000, "tick"],
        [7000, "sent"],
        [7000, fail],
        [15_000, "tick"],
        [15_000, "sent"],
        [15_000, fail],
        [30_000, "tick"],
        [30_000, "sent"],
        [30_000, fail],
      ],
      actions: [
        "0:wake@1500",
        "0:wake@1000",
        "1000:send",
        "1000:wake@11000",
        "1000:wake@3000",
        "3000:send",
        "3000:wake@13000",
        "3000:wake@7000",
        "7000:send",
        "7000:wake@17000",
        "7000:wake@15000",
        "15000:send",
        "15000:wake@25000",
        "15000:wake@30000",
        "30000:send",
        "30000:wake@40000",
        "30000:wake@45000",
      ],
    },
    {
      name: "a tick before the retry is due sends nothing",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [0, fail],
        [400, "tick"],
      ],
      actions: ["0:wake@1500", "0:wake@1000", "400:wake@1000"],
    },
    {
      name: "Retry asks at once, cancelling a request still hanging",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [4000, "retry"],
      ],
      actions: ["0:wake@1500", "4000:abort", "4000:send"],
    },
    {
      name: "Retry with nothing owed does nothing",
      steps: [[0, "retry"]],
      actions: [],
    },
    {
      name: "a refusal is not retried",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [0, refuse],
        [60_000, "tick"],
      ],
      actions: ["0:wake@1500"],
    },
    {
      name: "the coach back up asks at once instead of waiting out the back-off",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [0, fail],
        [0, "sent"],
        [0, fail],
        [500, "serviceUp"],
      ],
      actions: ["0:wake@1500", "0:wake@1000", "0:wake@10000", "0:wake@2000", "500:send"],
    },
    {
      name: "once words arrive nothing more wakes or retries",
      steps: [
        [0, "owed"],
        [0, "sent"],
        [300, "words"],
        [20_000, "tick"],
      ],
      actions: ["0:wake@1500"],
    },
  ])("$name", ({ steps, actions }) => {
    expect(run(steps).actions).toEqual(actions);
  });

  it("starts the back-off over once a line arrives", () => {
    const { state } = run([
      [0, "owed"],
      [0, "sent"],
      [0, fail],
      [1000, "sent"],
      [1000, fail],
      [3000, "sent"],
      [3100, "words"],
    ]);
    expect(
      run(
        [
          [5000, "owed"],
          [5000, "sent"],
          [5000, fail],
        ],
        state,
      ).actions.at(-1),
    ).toBe("5000:wake@6000");
  });
});
