// The fake answers History's commands as the host's index does, so the page's tests mean what they say.
import { describe, expect, it } from "vitest";
import { installFakeHost } from "./fakeHost";

const CALLS = [
  {
    id: "c2",
    startedAt: 2,
    prospect: "Zoë",
    business: null,
    note: "Call back in May",
    turns: [{ text: "Our roofer Dale does the gutters, honestly he is the best roofer around here in town." }],
    cues: [{ trigger: "price objection", line: "What would make it worth it?" }],
    sentimentTrail: [{ concern: "price" }, {}, { concern: "timing" }, { concern: "price" }],
    agreed: "Thursday",
  },
  { id: "c1", startedAt: 1, turns: [{ text: "Dale here, roofing since 1999." }] },
  "not a record",
  { id: 5 },
];

const invoke = (name: string, args: Record<string, unknown> = {}) => window.__VOCARO_HOST__!.invoke(name, args);

describe("the fake host's history commands", () => {
  it("lists summaries with counts and the trail's distinct concerns, skipping what is no record", async () => {
    installFakeHost({ calls: CALLS });
    expect(await invoke("list_call_summaries")).toEqual([
      {
        id: "c2",
        startedAt: 2,
        durationSec: null,
        prospect: "Zoë",
        business: null,
        outcome: null,
        note: "Call back in May",
        talkRatio: null,
        sentiment: null,
        agreed: "Thursday",
        turnCount: 1,
        cueCount: 1,
        concerns: ["price", "timing"],
      },
      expect.objectContaining({ id: "c1", turnCount: 1, cueCount: 0, concerns: [] }),
    ]);
  });

  it.each([
    [{ id: "c1" }, null],
    [{ id: "c9" }, "call not found"],
    [{ id: "../c1" }, "invalid call id"],
    [{}, "invalid call id"],
  ])("get_call %j fails with %j", async (args, error) => {
    installFakeHost({ calls: CALLS });
    const answer = invoke("get_call", args);
    if (error) await expect(answer).rejects.toBe(error);
    else await expect(answer).resolves.toMatchObject({ id: "c1" });
  });

  it.each([
    ["every word, the last as a prefix", "dale roof", ["c2:transcript", "c1:transcript"]],
    ["accents and case aside", "ZOE", ["c2:contact"]],
    ["a phrase in quotes", '"the best roofer"', ["c2:transcript"]],
    ["a phrase whose words are apart", '"roofer dale does"', ["c2:transcript"]],
    ["a phrase not said", '"dale roofer"', []],
    ["a cue", "worth", ["c2:cue"]],
    ["only punctuation", '"*(-)"', []],
    ["nothing", "   ", []],
  ])("search_calls finds %s", async (_, query, found) => {
    installFakeHost({ calls: CALLS });
    const answer = (await invoke("search_calls", { query })) as { results: { id: string; where: string }[] };
    expect(answer.results.map((r) => `${r.id}:${r.where}`)).toEqual(found);
  });

  it("cuts the snippet to about twelve words around the match, marking the hits", async () => {
    installFakeHost({ calls: CALLS });
    const answer = (await invoke("search_calls", { query: "town" })) as {
      results: { snippet: { text: string; hit: boolean }[] }[];
    };
    const pieces = answer.results[0].snippet;
    expect(pieces[0]).toEqual({ text: "…", hit: false });
    expect(pieces.filter((p) => p.hit).map((p) => p.text)).toEqual(["town"]);
    expect(pieces.map((p) => p.text).join("")).toBe("…the gutters, honestly he is the best roofer around here in town");
  });

  it("answers at most `limit` calls and says when it cut", async () => {
    installFakeHost({ calls: CALLS });
    expect(await invoke("search_calls", { query: "dale", limit: 1 })).toMatchObject({
      results: [{ id: "c2" }],
      truncated: true,
    });
  });
});
