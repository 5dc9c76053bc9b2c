import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../shell/fakeHost";
import { initialLiveCall, useLiveCall, type Turn } from "./liveCallStore";
import {
  buildRecord,
  callSentiment,
  detectBusiness,
  detectAskedFor,
  detectContact,
  formatDuration,
  formatLatency,
  proposals,
  quickSave,
  saveCall,
  useRecap,
  type RecordSource,
} from "./record";

const T0 = 1_700_000_000_000;
const turn = (id: number, speaker: Turn["speaker"], text: string, at = 0): Turn => ({
  id: `t${id}`,
  speaker,
  text,
  at,
});

const source: RecordSource = {
  startedAt: T0,
  endedAt: T0 + 65_500,
  turns: [turn(3, "user", "Hi, it's Sam from Pixel", 1000), turn(4, "prospect", "Oh hi Sam", 2500)],
  cues: [
    { trigger: "Call opening", line: "Open warm.", technique: "warm_open" },
    { trigger: "Oh hi Sam", line: "Ask." },
  ],
  sentimentTrail: [
    { at: 10, concernLevel: "low", stage: "opening" },
    { at: 20, stage: "discovery" },
  ],
};
const recap = {
  prospect: "  Maria ",
  business: "Bella Napoli",
  outcome: "booked",
  note: "\n call back Tuesday  ",
} as const;

describe("buildRecord", () => {
  it("writes every member in order with trimmed texts, rounded duration and derived values", () => {
    const record = buildRecord(source, recap, T0 + 99_000, () => 0.5);
    expect(Object.keys(record)).toEqual([
      "id",
      "startedAt",
      "durationSec",
      "prospect",
      "business",
      "outcome",
      "note",
      "talkRatio",
      "sentiment",
      "turns",
      "cues",
      "sentimentTrail",
      "version",
    ]);
    expect(record).toEqual({
      id: `call-${T0}-${(500_000).toString(36)}`,
      startedAt: T0,
      durationSec: 66,
      prospect: "Maria",
      business: "Bella Napoli",
      outcome: "booked",
      note: "call back Tuesday",
      talkRatio: { prospect: 38, user: 63 },
      sentiment: "low",
      turns: source.turns,
      cues: source.cues,
      sentimentTrail: source.sentimentTrail,
      version: 1,
    });
  });

  it.each([
    {
      name: "blank recap texts become null",
      recap: { prospect: "   ", business: "", note: " \n\t" },
      want: { prospect: null, business: null, note: null },
    },
    {
      name: "null recap texts stay null",
      recap: { prospect: null, business: null, note: null },
      want: { prospect: null, business: null, note: null },
    },
  ])("$name", ({ recap: texts, want }) => {
    expect(buildRecord(source, { ...texts, outcome: "lost" }, T0)).toMatchObject(want);
  });

  it.each([
    {
      name: "a call never listening: saved now, 0 s",
      startedAt: null,
      endedAt: null,
      at: T0 + 5000,
      duration: 0,
      start: T0 + 5000,
    },
    {
      name: "no end: measured to the time of saving",
      startedAt: T0,
      endedAt: null,
      at: T0 + 2499,
      duration: 2,
      start: T0,
    },
    { name: "half a second rounds up", startedAt: T0, endedAt: T0 + 1500, at: T0, duration: 2, start: T0 },
    { name: "a clock that stepped back gives 0", startedAt: T0, endedAt: T0 - 4000, at: T0, duration: 0, start: T0 },
  ])("duration and start: $name", ({ startedAt, endedAt, at, duration, start }) => {
    const record = buildRecord({ ...source, startedAt, endedAt }, recap, at);
    expect([record.startedAt, record.durationSec]).toEqual([start, duration]);
  });

  it("gives ids of call-, start, - and 1 to 4 base-36 digits", () => {
    for (const r of [0, 0.0000001, 0.999999999]) {
      expect(buildRecord(source, recap, T0, () => r).id).toMatch(new RegExp(`^call-${T0}-[0-9a-z]{1,4}$`));
    }
  });

  it("has no talk ratio or sentiment without words or meta", () => {
    const record = buildRecord({ ...source, turns: [], sentimentTrail: [] }, recap, T0);
    expect([record.talkRatio, record.sentiment]).toEqual([null, null]);
  });

  it.each([
    { readings: [420], latency: { median: 420, count: 1, slowest: 420 } },
    { readings: [900, 0, 300], latency: { median: 300, count: 3, slowest: 900 } },
    { readings: [250, 0, 1000, 301], latency: { median: 276, count: 4, slowest: 1000 } },
    { readings: [0, 0, 0], latency: { median: 0, count: 3, slowest: 0 } },
  ])("keeps the line stopwatch's median, count and slowest before the version: $readings", ({ readings, latency }) => {
    const record = buildRecord({ ...source, coachLatencies: readings }, recap, T0);
    expect(record.coachLatencyMs).toEqual(latency);
    expect(Object.keys(record).slice(-2)).toEqual(["coachLatencyMs", "version"]);
  });

  it("leaves the stopwatch out of a call without a timed line", () => {
    expect("coachLatencyMs" in buildRecord({ ...source, coachLatencies: [] }, recap, T0)).toBe(false);
  });

  it.each([
    [" Thursday at two, details by text ", "Thursday at two, details by text"],
    ["   ", undefined],
    [null, undefined],
  ])("keeps the agreed next step %j as %j", (agreed, kept) => {
    const record = buildRecord({ ...source, agreed }, recap, T0);
    expect(record.agreed).toBe(kept);
    expect("agreed" in record).toBe(kept !== undefined);
  });
});

describe("formatLatency", () => {
  it.each([
    [0, "Ready"],
    [40, "under 0.1 s"],
    [100, "0.1 s"],
    [463, "0.5 s"],
    [1250, "1.3 s"],
  ])("%d ms reads %j", (ms, text) => {
    expect(formatLatency(ms)).toBe(text);
  });
});

describe("callSentiment", () => {
  it.each([
    [[], null],
    [[{ at: 0 }, { at: 1, concernLevel: "extreme" }], "low"],
    [
      [
        { at: 0, concernLevel: "low" },
        { at: 1, concernLevel: "high" },
        { at: 2, concernLevel: "low" },
        { at: 3, concernLevel: "low" },
      ],
      "high",
    ],
    [
      [
        { at: 0, concernLevel: "medium" },
        { at: 1, concernLevel: "low" },
      ],
      "medium",
    ],
  ])("of %j is %j", (trail, level) => {
    expect(callSentiment(trail)).toBe(level);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0:00"],
    [-3, "0:00"],
    [59.5, "1:00"],
    [245, "4:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3729, "1:02:09"],
  ])("%d s reads %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("detectBusiness", () => {
  it.each([
    ["Thanks for calling Bella Napoli, this is Maria. How can I help?", "Bella Napoli"],
    ['thank you for calling "Smile Dental"!', "Smile Dental"],
    ["You've reached Acme Plumbing how may I help", "Acme Plumbing"],
    ["Hi, welcome to Joe's Garage. Joe speaking", "Joe's Garage"],
    ["Yeah who's calling about the website?", null],
    ["you have reached the front desk", null],
    ["Thanks for calling 24 Hour Locksmith.", "24 Hour Locksmith"],
    ["welcome to bob's", null],
    ["We're a bakery.", null],
    ["Welcome to The", null],
    [
      "Welcome to Supercalifragilistic Expialidocious Family Dentistry Of Springfield",
      "Supercalifragilistic Expialidocious Family Denti",
    ],
    ["thanks for calling  ...", null],
  ])("%j gives %j", (text, business) => {
    expect(detectBusiness(text)).toBe(business);
  });
});

describe("detectContact", () => {
  it.each([
    ["Thanks for calling Bella Napoli, this is maria.", "Maria"],
    ["My name is JOHN and I run the shop", "John"],
    ["name's Eve", "Eve"],
    ["Yes, this is the owner. Rick here.", "Rick"],
    ["this is the front desk", null],
    ["Dana speaking, who is this?", "Dana"],
    ["I'm here", null],
    ["Nobody by that name", null],
    // Affirmations and pronouns caught by the patterns are never a name.
    ["yes speaking", null],
    ["Yeah, speaking. Who's this?", null],
    ["yes this is she", null],
    ["hello there", null],
    ["me too here", null],
    ["we've been out here since the nineties", null],
    ["yeah both here kitchen and bath", null],
    ["hello, Rosa speaking", "Rosa"],
  ])("%j gives %j", (text, contact) => {
    expect(detectContact(text)).toBe(contact);
  });
});

describe("detectAskedFor", () => {
  it.each([
    ["Hi, is this Dana? This is Sam from Acme Roofing.", "Dana"],
    ["hi is this dana", "Dana"],
    ["am i speaking with mr patel", "Mr Patel"],
    ["Good morning, could I talk to Dr. Okafor please", "Dr Okafor"],
    ["hey is rosa there", "Rosa"],
    ["Hi Dana, Sam here from Acme", "Dana"],
    ["hello this is sam from acme", null],
    ["hi there is this the owner", null],
    ["Do you have a minute?", null],
  ])("%j gives %j", (text, name) => {
    expect(detectAskedFor(text)).toBe(name);
  });
});

describe("proposals", () => {
  it("takes the first of each from prospect turns only", () => {
    const turns = [
      turn(1, "user", "Thanks for calling Wrong Inc, this is Sam"),
      turn(2, "prospect", "Hello?"),
      turn(3, "prospect", "You've reached Green Leaf. Who's this?"),
      turn(4, "prospect", "Oh sorry, this is Lina. Welcome to Other Place"),
      turn(5, "prospect", "My name is Kim"),
    ];
    expect(proposals(turns)).toEqual({ business: "Green Leaf", contact: "Lina" });
    expect(proposals([])).toEqual({ business: null, contact: null });
  });

  it.each([
    [
      "the name asked for in the opening when the prospect only says yes",
      [
        ["user", "Hi, is this Dana? This is Sam from Acme Roofing."],
        ["prospect", "Yes, speaking. What is this about?"],
      ],
      "Dana",
    ],
    [
      "the prospect's own name over the one asked for",
      [
        ["user", "hi is this dana"],
        ["prospect", "no dana's out this is maria"],
      ],
      "Maria",
    ],
    [
      "nothing from a later line of the user's",
      [
        ["user", "hello who am i speaking with"],
        ["prospect", "speaking"],
        ["user", "do you have a minute"],
        ["prospect", "sure"],
        ["user", "great thank you is this rosa by the way"],
      ],
      null,
    ],
    ["unknown stays empty", [["prospect", "yeah hello"]], null],
  ] as const)("%s", (_name, lines, contact) => {
    const turns = lines.map(([speaker, text], i) => turn(i, speaker, text));
    expect(proposals(turns).contact).toBe(contact);
  });
});

describe("saving", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    useLiveCall.setState({ ...initialLiveCall, ...source, status: "ended" });
    useRecap.setState({ open: false, saveError: null });
  });
  afterEach(() => vi.restoreAllMocks());

  it("hands the record to the host; a quick save is a follow-up with no names or note", async () => {
    const host = installFakeHost();
    expect(await quickSave()).toBe(true);
    const [call] = host.invocations.filter((i) => i.name === "save_call");
    expect(call.args.record).toMatchObject({
      startedAt: T0,
      durationSec: 66,
      prospect: null,
      business: null,
      outcome: "follow_up",
      note: null,
      turns: source.turns,
    });
    expect(useRecap.getState().saveError).toBeNull();
  });

  it.each([
    {
      name: "a host refusal (plain text) ends in a full stop",
      setup: () => installFakeHost({ failures: { save_call: "disk full" } }),
      text: "Couldn't save this call to your history.",
    },
    {
      name: "an error object adds its message",
      setup: () => undefined,
      text: "Couldn't save this call to your history: The Vocaro desktop host is not available in this window.",
    },
  ])("$name, and the next attempt clears the error", async ({ setup, text }) => {
    setup();
    expect(await saveCall({ prospect: "A", business: null, outcome: "lost", note: null })).toBe(false);
    expect(useRecap.getState().saveError).toBe(text);
    installFakeHost();
    await saveCall({ prospect: "A", business: null, outcome: "lost", note: null });
    expect(useRecap.getState().saveError).toBeNull();
  });
});
