import { beforeEach, describe, expect, it } from "vitest";
import { levelText, meterFill, meterState, repeatsProspect, useCallHealth } from "./callHealth";
import { initialLiveCall, useLiveCall } from "./liveCallStore";

describe("the echo filter's test of a repeated line", () => {
  it.each([
    { mine: "we already have a supplier", theirs: ["We already have a supplier."], repeats: true },
    { mine: "already have a supplier thanks", theirs: ["We already have a supplier, thanks."], repeats: true },
    { mine: "have a supplier", theirs: ["I'm busy", "we have a supplier"], repeats: true },
    { mine: "we have one but it is old", theirs: ["we have one"], repeats: false },
    { mine: "okay", theirs: ["okay sounds good"], repeats: true },
    { mine: "sounds great", theirs: ["okay sounds good"], repeats: false },
    { mine: "great, who do you use?", theirs: ["we use Acme"], repeats: false },
    { mine: "anything", theirs: [], repeats: false },
    { mine: "  ", theirs: ["hello"], repeats: false },
  ])("$mine after $theirs: $repeats", ({ mine, theirs, repeats }) => {
    expect(repeatsProspect(mine, theirs)).toBe(repeats);
  });
});

describe("the meters' scale", () => {
  it.each([
    { db: null, fill: 0, text: "No signal", state: "none" },
    { db: -100, fill: 0, text: "Silent", state: "silent" },
    { db: -60, fill: 0, text: "-60 dB", state: "silent" },
    { db: -30, fill: 0.5, text: "-30 dB", state: "ok" },
    { db: -12.4, fill: (60 - 12.4) / 60, text: "-12 dB", state: "ok" },
    { db: -1.2, fill: (60 - 1.2) / 60, text: "-1 dB", state: "ok" },
    { db: -0.4, fill: (60 - 0.4) / 60, text: "0 dB, clipping", state: "clipping" },
    { db: 0, fill: 1, text: "0 dB, clipping", state: "clipping" },
  ])("$db dBFS", ({ db, fill, text, state }) => {
    expect(meterFill(db)).toBeCloseTo(fill);
    expect(levelText(db)).toBe(text);
    expect(meterState(db)).toBe(state);
  });
});

describe("the health store", () => {
  beforeEach(() => useCallHealth.getState().reset());

  it("takes well-formed readings and states and passes over the rest", () => {
    const h = useCallHealth.getState();
    h.applyLevel({ user: -23.5, prospect: -100 });
    h.applyLevel({ user: "loud" });
    h.applyLevel(null);
    h.applyHealth({ speaker: "prospect", state: "silent" });
    h.applyHealth({ speaker: "robot", state: "echo" });
    h.applyHealth({ speaker: "user", state: "deafening" });
    h.applyHealth({ speaker: "user", state: "lost" });
    expect(useCallHealth.getState()).toMatchObject({
      levels: { user: -23.5, prospect: -100 },
      health: { user: "lost", prospect: "silent" },
    });
    h.clear();
    expect(useCallHealth.getState()).toMatchObject({
      levels: { user: null, prospect: null },
      health: { user: "ok", prospect: "ok" },
    });
  });
});

describe("transcript turns while the microphone hears the speakers", () => {
  beforeEach(() => useLiveCall.setState({ ...initialLiveCall, status: "listening", startedAt: Date.now() }));
  const say = (speaker: "user" | "prospect", text: string, echo: boolean) =>
    useLiveCall.getState().applyTranscript({ speaker, text, isFinal: true, speechFinal: true }, { echo });
  const turns = () => useLiveCall.getState().turns.map((t) => `${t.speaker}:${t.text}`);

  it("leaves out a You turn repeating the prospect, counts it, and keeps the user's own words", () => {
    say("prospect", "We already have a supplier.", true);
    say("user", "we already have a supplier", true);
    say("user", "Who do you use today?", true);
    expect(turns()).toEqual(["prospect:We already have a supplier.", "user:Who do you use today?"]);
    expect(useLiveCall.getState().echoFiltered).toBe(1);
  });

  it("catches the echo of words the prospect is still saying", () => {
    useLiveCall
      .getState()
      .applyTranscript({ speaker: "prospect", text: "send me an email", isFinal: true, speechFinal: false });
    say("user", "send me an email", true);
    expect(turns()).toEqual([]);
    expect(useLiveCall.getState().echoFiltered).toBe(1);
  });

  it("keeps repeated words when there is no echo", () => {
    say("prospect", "Tuesday at ten", false);
    say("user", "Tuesday at ten", false);
    expect(turns()).toEqual(["prospect:Tuesday at ten", "user:Tuesday at ten"]);
  });
});
