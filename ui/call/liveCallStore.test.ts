import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialLiveCall, matchForm, talkRatio, liveText, useLiveCall, type TranscriptPayload } from "./liveCallStore";

const T0 = 1_700_000_000_000;
const store = () => useLiveCall.getState();

type Step = [speaker: "user" | "prospect", text: string, flags?: "interim" | "final" | "speechFinal"];
const payload = ([speaker, text, flags = "speechFinal"]: Step): TranscriptPayload => ({
  speaker,
  text,
  isFinal: flags !== "interim",
  speechFinal: flags === "speechFinal",
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  useLiveCall.setState(initialLiveCall);
  store().beginConnecting();
  store().beginListening();
});
afterEach(() => vi.useRealTimers());

function feed(steps: Step[]) {
  for (const step of steps) {
    vi.advanceTimersByTime(100);
    store().applyTranscript(payload(step));
  }
}
const turnTexts = () => store().turns.map((t) => [t.speaker, t.text]);

describe("applyTranscript", () => {
  it.each<{ name: string; steps: Step[]; turns: [string, string][]; building?: object; interim?: object }>([
    {
      name: "interim, final A, speech-final B make one turn 'A B' and leave nothing pending",
      steps: [
        ["prospect", "hel", "interim"],
        ["prospect", "Hello", "final"],
        ["prospect", "who is this?"],
      ],
      turns: [["prospect", "Hello who is this?"]],
    },
    {
      name: "an empty speech-final commits the pending words",
      steps: [
        ["user", "Hi there", "final"],
        ["user", ""],
      ],
      turns: [["user", "Hi there"]],
    },
    {
      name: "an empty speech-final with nothing pending commits nothing",
      steps: [
        ["user", "um", "interim"],
        ["user", "  "],
      ],
      turns: [],
    },
    {
      name: "an interim replaces the previous one and commits nothing",
      steps: [
        ["prospect", "we", "interim"],
        ["prospect", "we are busy", "interim"],
      ],
      turns: [],
      interim: { prospect: "we are busy" },
    },
    {
      name: "the two speakers' pending words stay apart while fragments interleave",
      steps: [
        ["user", "Hi", "final"],
        ["prospect", "Yes", "final"],
        ["user", "it's Sam", "speechFinal"],
        ["prospect", "who's calling", "interim"],
        ["prospect", "go on", "speechFinal"],
      ],
      turns: [
        ["user", "Hi it's Sam"],
        ["prospect", "Yes go on"],
      ],
    },
    {
      name: "a final without speech-final keeps the words building and clears the interim",
      steps: [
        ["prospect", "maybe", "interim"],
        ["prospect", "Maybe later", "final"],
      ],
      turns: [],
      building: { prospect: "Maybe later" },
      interim: {},
    },
  ])("$name", ({ steps, turns, building = {}, interim = {} }) => {
    feed(steps);
    expect(turnTexts()).toEqual(turns);
    expect(store().building).toEqual(building);
    expect(store().interim).toEqual(interim);
  });

  it("stamps a turn with the time of its commit, not of its first word, and gives unique ids", () => {
    store().applyTranscript(payload(["prospect", "One", "final"]));
    vi.advanceTimersByTime(1500);
    store().applyTranscript(payload(["prospect", "two"]));
    vi.advanceTimersByTime(500);
    store().applyTranscript(payload(["user", "Three"]));
    const [a, b] = store().turns;
    expect([a.at, b.at]).toEqual([1500, 2000]);
    expect(a.id).toMatch(/^t\d+$/);
    expect(Number(b.id.slice(1))).toBe(Number(a.id.slice(1)) + 1);
  });

  it("stamps at 0 while listening has not begun", () => {
    useLiveCall.setState(initialLiveCall);
    store().applyTranscript(payload(["user", "early"]));
    expect(store().turns[0].at).toBe(0);
  });
});

describe("endCall", () => {
  it("commits pending words in the order the speakers' first finals came, and drops interim text", () => {
    feed([
      ["prospect", "We already", "final"],
      ["user", "Sure", "final"],
      ["prospect", "have one", "final"],
      ["user", "but", "interim"],
      ["prospect", "lost words", "interim"],
    ]);
    vi.advanceTimersByTime(1000);
    store().endCall();
    const s = store();
    expect(turnTexts()).toEqual([
      ["prospect", "We already have one"],
      ["user", "Sure"],
    ]);
    expect(s.turns.map((t) => t.at)).toEqual([1500, 1500]);
    expect(s).toMatchObject({ status: "ended", endedAt: T0 + 1500, interim: {}, building: {}, suggesting: false });
  });

  it("orders by first final of this call, not of an earlier one", () => {
    feed([["user", "old call"]]);
    store().endCall();
    store().beginConnecting();
    store().beginListening();
    feed([
      ["prospect", "first", "final"],
      ["user", "second", "final"],
    ]);
    store().endCall();
    expect(turnTexts()).toEqual([
      ["prospect", "first"],
      ["user", "second"],
    ]);
  });

  it("keeps the call's data for the recap until the next start clears it", () => {
    feed([["user", "hello"]]);
    store().recordSuggestion("", "Hi!", { stage: "opening" });
    store().setError("gone");
    store().endCall();
    expect(store().turns).toHaveLength(1);
    store().beginConnecting();
    const { beginConnecting, ...rest } = store();
    void beginConnecting;
    expect(Object.fromEntries(Object.entries(rest).filter(([, v]) => typeof v !== "function"))).toEqual({
      ...initialLiveCall,
      status: "connecting",
    });
  });
});

describe("suggestions", () => {
  it("records a cue with the trimmed line, the trigger or the opening text, and the technique when given", () => {
    vi.advanceTimersByTime(4000);
    store().recordSuggestion("  ", "  Hi, this is Sam.  ", { technique: "pattern_interrupt", concernLevel: "low" });
    store().recordSuggestion("We're busy", "Totally fair.", { technique: "", stage: "objection" });
    store().recordSuggestion("Who?", "Sam here.", null);
    expect(store().cues).toEqual([
      { trigger: "Call opening", line: "Hi, this is Sam.", technique: "pattern_interrupt" },
      { trigger: "We're busy", line: "Totally fair." },
      { trigger: "Who?", line: "Sam here." },
    ]);
    expect(store().sentimentTrail).toEqual([
      { at: 4000, concernLevel: "low" },
      { at: 4000, stage: "objection" },
    ]);
  });

  it('keeps the concern the coach named in the sentiment point, and none for "none" or a blank', () => {
    vi.advanceTimersByTime(1500);
    store().recordSuggestion("too pricey", "What budget did you have in mind?", {
      concernLevel: "high",
      concern: " price ",
    });
    store().recordSuggestion("ok", "Great.", { concernLevel: "low", concern: "none" });
    store().recordSuggestion("hm", "Fair enough.", { concernLevel: "low", concern: "  " });
    store().recordSuggestion("sure", "Thursday?", { stage: "closing", concern: 7 as unknown as string });
    expect(store().sentimentTrail).toEqual([
      { at: 1500, concernLevel: "high", concern: "price" },
      { at: 1500, concernLevel: "low" },
      { at: 1500, concernLevel: "low" },
      { at: 1500, stage: "closing" },
    ]);
  });

  it("keeps one cue for revisions that finish with the same line, with the newest trigger", () => {
    store().recordSuggestion("we already have a roofer", "What made you choose them?", { concernLevel: "medium" });
    store().recordSuggestion("we already have a roofer we use", "What made you choose them?", {
      concernLevel: "medium",
      technique: "discovery",
    });
    store().recordSuggestion("they were cheap", "How quickly do they call back?", null);
    store().recordSuggestion("they were cheap but slow", "What made you choose them?", null);
    expect(store().cues).toEqual([
      { trigger: "we already have a roofer we use", line: "What made you choose them?", technique: "discovery" },
      { trigger: "they were cheap", line: "How quickly do they call back?" },
      { trigger: "they were cheap but slow", line: "What made you choose them?" },
    ]);
    expect(store().sentimentTrail).toHaveLength(1);
  });

  it("remembers the newest agreed next step the coach reports", () => {
    store().recordSuggestion("thursday could work", "Two o'clock?", { stage: "closing" });
    expect(store().agreed).toBeNull();
    store().recordSuggestion("two is fine", "Great, Thursday at two.", { agreed: "Thursday at two" });
    store().recordSuggestion("send me the details", "I'll text you.", { agreed: "  " });
    expect(store().agreed).toBe("Thursday at two");
    store().recordSuggestion("by text please", "Done.", { agreed: "Thursday at two, details by text" });
    expect(store().agreed).toBe("Thursday at two, details by text");
  });

  it("records nothing for a blank line, even with meta", () => {
    store().recordSuggestion("x", "   ", { concernLevel: "high" });
    expect(store().cues).toEqual([]);
    expect(store().sentimentTrail).toEqual([]);
  });

  it("keeps the last non-null meta as context and clears the coaching error on the next start", () => {
    store().finishSuggestion("One", { stage: "pitch" });
    store().finishSuggestion("", null);
    expect(store()).toMatchObject({ suggestionSay: "", suggestionMeta: null, context: { stage: "pitch" } });
    store().failSuggestion("Couldn't get a suggestion. Please try again.");
    expect(store()).toMatchObject({ suggesting: false, coachError: "Couldn't get a suggestion. Please try again." });
    store().startSuggesting();
    expect(store()).toMatchObject({ suggesting: true, coachError: null });
  });
});

describe("derived values", () => {
  it.each([
    { turns: [], ratio: null },
    { turns: [["user", "   "]], ratio: null },
    {
      turns: [
        ["prospect", "one two"],
        ["user", "three"],
      ],
      ratio: { prospect: 67, user: 33 },
    },
    // 1/8 = 12.5 rounds up, 7/8 = 87.5 rounds up: the pair adds up to 101.
    {
      turns: [
        ["prospect", "a"],
        ["user", "b  c\td\ne f g h"],
      ],
      ratio: { prospect: 13, user: 88 },
    },
    { turns: [["user", "only me talking"]], ratio: { prospect: 0, user: 100 } },
  ])("talk ratio of $turns is $ratio", ({ turns, ratio }) => {
    expect(talkRatio(turns.map(([speaker, text]) => ({ speaker: speaker as "user", text })))).toEqual(ratio);
  });

  it.each([
    ["  We're NOT interested, thanks!  ", "were not interested thanks"],
    ["Call me at 5pm—ok?", "call me at 5pmok"],
    ["snake_case\ttabs\n\nand  gaps", "snake_case tabs and gaps"],
    ["Café déjà vu", "caf dj vu"],
    ["...", ""],
  ])("match form of %j is %j", (text, form) => {
    expect(matchForm(text)).toBe(form);
  });

  it.each([
    [{ building: { prospect: "We are" }, interim: { prospect: "busy now" } }, "We are busy now"],
    [{ building: {}, interim: { prospect: " busy " } }, "busy"],
    [{ building: { prospect: "done" }, interim: {} }, "done"],
    [{ building: {}, interim: { user: "not mine" } }, ""],
  ])("live text of %j is %j", (s, text) => {
    expect(liveText(s, "prospect")).toBe(text);
  });
});
