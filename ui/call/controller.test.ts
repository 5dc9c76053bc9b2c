import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDevices, usePreferences, initialDevices, initialPreferences } from "../account/preferences";
import { installFakeHost, type FakeHostControl } from "../shell/fakeHost";
import { BackendError, type CoachingResult, type CueMeta, type TranscriptTurn } from "../shell/backend";
import { useConsent } from "./consent";
import { CallController, useCallUi, type CallDeps } from "./controller";
import { initialLiveCall, useLiveCall, type Turn } from "./liveCallStore";
import { discardCall, saveCall, useRecap } from "./record";
import { useServices } from "../shell/services";

/** One scripted coaching request: the test streams text into it and settles it. */
interface Pending {
  transcript: TranscriptTurn[];
  signal: AbortSignal;
  text: (display: string) => void;
  resolve: (r: CoachingResult) => void;
  reject: (err: unknown) => void;
}

const PROFILE = { firstName: "Sam", businessName: "Pixel" };
const CONFIG = { token: "tok", websocketUrl: "wss://stt.invalid", params: {} };
const T0 = 1_700_000_000_000;

let host: FakeHostControl;
let requests: Pending[];
let chime: ReturnType<typeof vi.fn<() => void>>;
let deps: Partial<CallDeps>;
let controller: CallController;
/** Who is signed in, as the controller sees it. */
let owner: string | null;

const store = () => useLiveCall.getState();
const emit = (speaker: "user" | "prospect", text: string, kind: "interim" | "final" | "speechFinal" = "speechFinal") =>
  host.emit("vo:transcript", { speaker, text, isFinal: kind !== "interim", speechFinal: kind === "speechFinal" });
const flush = () => vi.advanceTimersByTimeAsync(0);
const spoken = (r: Pending) => r.transcript.map((t) => `${t.speaker}:${t.text}`);
const calls = (name: string) => host.invocations.filter((i) => i.name === name);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = installFakeHost();
  requests = [];
  owner = "user-a";
  chime = vi.fn<() => void>();
  useLiveCall.setState(initialLiveCall);
  useCallUi.setState({
    noticeOpen: false,
    muted: false,
    devicesOpen: false,
    coachWait: false,
    reconnectFailure: null,
    deviceFocus: null,
  });
  useRecap.setState({ open: false, saveError: null, journal: null, recoveredFrom: null });
  useConsent.setState({ accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" });
  useDevices.setState(initialDevices);
  usePreferences.setState(initialPreferences);
  deps = {
    fetchSttConfig: vi.fn(async () => ({ ...CONFIG })),
    requestCoaching: (_profile, transcript, onText, signal) =>
      new Promise<CoachingResult>((resolve, reject) => {
        signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        requests.push({ transcript: [...transcript], signal: signal!, text: onText, resolve, reject });
      }),
    profile: () => PROFILE,
    chime,
    monotonic: () => 0,
    log: () => {},
    owner: () => owner,
  };
  controller = new CallController(deps).attach();
});

afterEach(() => {
  controller.detach();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Starts a call and answers its opening request with an empty line, leaving no request running. */
async function live() {
  await controller.start();
  expect(store().status).toBe("listening");
  requests[0].resolve({ say: "", meta: null });
  await flush();
  requests.length = 0;
}

describe("starting", () => {
  it("shows the recording notice first, and starts only once it is accepted", async () => {
    useConsent.setState({ accepted: false, acceptedAt: null });
    await controller.start();
    expect(useCallUi.getState().noticeOpen).toBe(true);
    expect(host.names()).toEqual([]);
    controller.dismissNotice();
    expect(useCallUi.getState().noticeOpen).toBe(false);
    expect(store().status).toBe("idle");

    await controller.start();
    await controller.acceptNotice();
    expect(useConsent.getState()).toMatchObject({ accepted: true, acceptedAt: new Date(T0).toISOString() });
    expect(JSON.parse(localStorage.getItem("vocaro.consent.v1")!).state.accepted).toBe(true);
    expect(store().status).toBe("listening");
  });

  it("passes the speech config and stored devices to the host, listens, and asks for an opening line", async () => {
    useDevices.setState({ micDevice: "USB Headset", systemDevice: null });
    useRecap.setState({ open: true, saveError: "old" });
    await controller.start();
    expect(calls("start_call").map((c) => c.args)).toEqual([
      { config: CONFIG, micDevice: "USB Headset", systemDevice: null },
    ]);
    expect([host.listenerCount("vo:transcript"), host.listenerCount("vo:call-error")]).toEqual([1, 1]);
    expect(store()).toMatchObject({ status: "listening", startedAt: T0, error: null });
    expect(useRecap.getState()).toEqual({
      open: false,
      saveError: null,
      journal: expect.stringMatching(/^call-1700000000000-[0-9a-z]+$/),
      recoveredFrom: null,
    });
    expect(calls("call_journal_open").map((c) => c.args)).toEqual([
      { id: useRecap.getState().journal, startedAt: T0, owner: "user-a" },
    ]);
    expect(requests.map(spoken)).toEqual([[]]);
    expect(store().suggesting).toBe(true);
  });

  it.each([
    {
      name: "a speech-token failure shows its own message",
      setup: () =>
        (deps.fetchSttConfig = async () => Promise.reject(new BackendError("Please sign in to start a call.", 401))),
      error: "Please sign in to start a call.",
    },
    {
      name: "a refused start_call shows the generic text",
      setup: () => host.fail("start_call", "no such device"),
      error: "We couldn't start the call. Check your audio devices in Settings and try again.",
    },
  ])("$name, returns to idle and drops the subscriptions", async ({ setup, error }) => {
    setup();
    controller.detach();
    controller = new CallController(deps).attach();
    await controller.start();
    expect(store()).toMatchObject({ status: "idle", error });
    expect([host.listenerCount("vo:transcript"), host.listenerCount("vo:call-error")]).toEqual([0, 0]);
    expect(requests).toEqual([]);
  });

  it("keeps the call live on a call error and ignores malformed transcript events", async () => {
    await live();
    host.emit("vo:call-error", "Lost the prospect's audio. Please end the call.");
    host.emit("vo:transcript", { speaker: "robot", text: "x", isFinal: true, speechFinal: true });
    host.emit("vo:transcript", null);
    expect(store()).toMatchObject({
      status: "listening",
      error: "Lost the prospect's audio. Please end the call.",
      turns: [],
    });
  });
});

describe("coaching triggers", () => {
  it("speculates on three unchanged words after 250 ms, restarting the wait on a change, never on two", async () => {
    await live();
    emit("prospect", "We are", "interim");
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(0);

    emit("prospect", "We are busy", "interim");
    await vi.advanceTimersByTimeAsync(200);
    emit("prospect", "We are busy today", "interim");
    await vi.advanceTimersByTimeAsync(200);
    expect(requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(50);
    expect(requests.map(spoken)).toEqual([["prospect:We are busy today"]]);
    expect(requests[0].transcript[0]).toMatchObject({ id: "speculative", at: 1450 });
  });

  it("sends no second request for a closing turn equal in match form, also when repeated later", async () => {
    await live();
    emit("prospect", "we're busy, sorry", "interim");
    await vi.advanceTimersByTimeAsync(250);
    emit("prospect", "We're busy. Sorry!");
    emit("user", "No problem");
    emit("prospect", "WE'RE   busy sorry");
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(1);
    emit("prospect", "Who is this?");
    expect(requests.map(spoken)[1]).toEqual([
      "prospect:We're busy. Sorry!",
      "user:No problem",
      "prospect:WE'RE   busy sorry",
      "prospect:Who is this?",
    ]);
  });

  it("asks after a prospect turn, not after a user turn", async () => {
    await live();
    emit("user", "Hi, it's Sam");
    expect(requests).toHaveLength(0);
    emit("prospect", "Okay");
    expect(requests.map(spoken)).toEqual([["user:Hi, it's Sam", "prospect:Okay"]]);
  });

  it("cancels a streaming request for a newer one, whose line no late chunk of the old one overwrites", async () => {
    usePreferences.setState({ soundOnCue: true });
    await live();
    emit("prospect", "Hello?");
    const [old] = requests;
    old.text("Hi there, ");
    expect(store().suggestionSay).toBe("Hi there, ");
    emit("prospect", "Who is it?");
    const fresh = requests[1];
    expect(old.signal.aborted).toBe(true);
    expect(store().suggestionSay).toBe("Hi there, ");
    old.text("Hi there, stale words");
    fresh.text("It's Sam");
    fresh.resolve({ say: "It's Sam from Pixel.", meta: { technique: "name_drop", concernLevel: "medium" } });
    await flush();
    expect(store()).toMatchObject({
      suggestionSay: "It's Sam from Pixel.",
      suggesting: false,
      context: { concernLevel: "medium" },
    });
    expect(store().cues).toEqual([{ trigger: "Who is it?", line: "It's Sam from Pixel.", technique: "name_drop" }]);
    expect(chime).toHaveBeenCalledTimes(1);
  });

  it("records the opening cue as the call opening; an empty line records nothing and stays quiet but sets context", async () => {
    usePreferences.setState({ soundOnCue: true });
    await controller.start();
    requests[0].resolve({ say: "Hey, quick one.", meta: null });
    await flush();
    expect(store().cues).toEqual([{ trigger: "Call opening", line: "Hey, quick one." }]);
    emit("prospect", "Yes?");
    const meta: CueMeta = { stage: "discovery", concern: "none" };
    requests[1].resolve({ say: "  ", meta });
    await flush();
    expect(store().cues).toHaveLength(1);
    expect(store().sentimentTrail).toEqual([]);
    expect(store().context).toEqual(meta);
    expect(chime).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      name: "an error object shows its message",
      failure: new BackendError("Couldn't get a suggestion. Please try again.", 500),
      shown: "Couldn't get a suggestion. Please try again.",
    },
    { name: "anything else shows as text", failure: "socket closed", shown: "socket closed" },
  ])("a failed committed request: $name, keeping the earlier line", async ({ failure, shown }) => {
    await controller.start();
    requests[0].resolve({ say: "Opening line.", meta: null });
    await flush();
    emit("prospect", "Go on");
    requests[1].reject(failure);
    await flush();
    expect(store()).toMatchObject({ coachError: shown, suggesting: false, suggestionSay: "Opening line." });
  });

  it("fails at once without a seller profile", async () => {
    deps.profile = () => null;
    controller.detach();
    controller = new CallController(deps).attach();
    await controller.start();
    expect(requests).toHaveLength(0);
    expect(store()).toMatchObject({ coachError: "Finish setup to get live coaching.", suggesting: false });
  });
});

describe("a failed speculative request", () => {
  async function speculate() {
    await live();
    emit("prospect", "we already have one", "interim");
    await vi.advanceTimersByTimeAsync(250);
    expect(requests).toHaveLength(1);
  }

  it("with its key current is silent, and a later closing of the same words then asks", async () => {
    await speculate();
    requests[0].reject(new Error("network down"));
    await flush();
    expect(store()).toMatchObject({ coachError: null, suggesting: false });
    emit("prospect", "We already have one.");
    expect(requests.map(spoken)[1]).toEqual(["prospect:We already have one."]);
  });

  it.each([
    { name: "a network failure", failure: new Error("network down") },
    { name: "a 401", failure: new BackendError("Please sign in to get live coaching.", 401) },
    {
      name: "a 503",
      failure: new BackendError("Live coaching is temporarily unavailable — please try again shortly.", 503),
    },
  ])("after $name, a closing of the same words that came meanwhile is asked about", async ({ failure }) => {
    await speculate();
    emit("prospect", "We already have one.");
    expect(requests).toHaveLength(1);
    requests[0].reject(failure);
    await flush();
    expect(requests.map(spoken)[1]).toEqual(["prospect:We already have one."]);
    expect(store().suggesting).toBe(true);
  });

  it.each([
    {
      failure: new BackendError("Please sign in to get live coaching.", 401),
      shown: "Please sign in to get live coaching.",
    },
    { failure: "socket closed", shown: "socket closed" },
  ])("shows the committed request's failure when it fails too: $shown", async ({ failure, shown }) => {
    await speculate();
    emit("prospect", "We already have one.");
    requests[0].reject(new Error("network down"));
    await flush();
    requests[1].reject(failure);
    await flush();
    expect(store()).toMatchObject({ coachError: shown, suggesting: false });
    expect(requests).toHaveLength(2);
  });

  it("answers the closing once: a success after the committed request went out changes nothing more", async () => {
    await speculate();
    emit("prospect", "We already have one.");
    requests[0].resolve({ say: "Fair enough.", meta: null });
    await flush();
    expect(requests).toHaveLength(1);
    expect(store().suggestionSay).toBe("Fair enough.");
  });
});

describe("a reply that opens with blanks", () => {
  it("keeps the previous line until the first words arrive", async () => {
    await controller.start();
    requests[0].resolve({ say: "Opening line.", meta: null });
    await flush();
    emit("prospect", "Go on");
    requests[1].text("");
    expect(store()).toMatchObject({ suggestionSay: "Opening line.", suggesting: true });
    requests[1].text("Sure");
    expect(store().suggestionSay).toBe("Sure");
  });
});

describe("a side's stream dropping", () => {
  it("marks the side reconnecting until its next words, and a give-up for that side replaces it", async () => {
    await live();
    host.emit("vo:stt-reconnecting", "prospect");
    host.emit("vo:stt-reconnecting", "user");
    host.emit("vo:stt-reconnecting", "prospect");
    host.emit("vo:stt-reconnecting", "robot");
    expect(store().reconnecting).toEqual(["prospect", "user"]);
    emit("user", "hello?", "interim");
    expect(store().reconnecting).toEqual(["prospect"]);
    host.emit(
      "vo:call-error",
      "We lost the prospect audio and couldn't reconnect. Please end the call and start again.",
    );
    expect(store()).toMatchObject({ status: "listening", reconnecting: [] });
    host.emit("vo:stt-reconnecting", "user");
    await controller.stop();
    expect(store().reconnecting).toEqual([]);
    expect(host.listenerCount("vo:stt-reconnecting")).toBe(0);
  });
});

describe("the journal", () => {
  it("writes each committed turn once and a revised cue again at its place", async () => {
    await controller.start();
    const id = useRecap.getState().journal;
    emit("prospect", "Bella Napoli, this is Maria.");
    store().recordSuggestion("Call opening", "Ask for two minutes", null);
    store().recordSuggestion("Bella Napoli, this is Maria.", "Ask for two minutes", null);
    emit("user", "Hi Maria!");
    expect(calls("call_journal_append").map((c) => c.args)).toEqual([
      {
        id,
        kind: "turn",
        n: 0,
        entry: { id: store().turns[0].id, speaker: "prospect", text: "Bella Napoli, this is Maria.", at: 0 },
      },
      { id, kind: "cue", n: 0, entry: { trigger: "Call opening", line: "Ask for two minutes" } },
      { id, kind: "cue", n: 0, entry: { trigger: "Bella Napoli, this is Maria.", line: "Ask for two minutes" } },
      { id, kind: "turn", n: 1, entry: { id: store().turns[1].id, speaker: "user", text: "Hi Maria!", at: 0 } },
    ]);
  });

  it("is saved with the call, and goes with a call in which nothing was said", async () => {
    await live();
    emit("prospect", "Hello?");
    await controller.stop();
    const id = useRecap.getState().journal;
    await saveCall({ prospect: null, business: null, outcome: "booked", note: null });
    expect(calls("save_call").map((c) => c.args.journal)).toEqual([id]);
    expect(useRecap.getState().journal).toBeNull();

    await live();
    const silent = useRecap.getState().journal;
    await controller.stop();
    expect(calls("call_journal_discard").map((c) => c.args)).toEqual([{ id: silent }]);
  });

  it("stays when the save fails, for the next start to offer", async () => {
    await live();
    emit("prospect", "Hello?");
    await controller.stop();
    const id = useRecap.getState().journal;
    host.fail("save_call", "couldn't write call record: No space left on device");
    await saveCall({ prospect: null, business: null, outcome: "booked", note: null });
    expect(useRecap.getState()).toMatchObject({
      journal: id,
      saveError: "Couldn't save this call to your history.",
    });
    expect(calls("call_journal_discard")).toEqual([]);
  });
});

describe("a call a crash ended", () => {
  const turn = (id: string, speaker: string, text: string, at: number) => ({ id, speaker, text, at });
  const found = (owner: string | null, turns: unknown[]) => ({
    id: "call-1699999000000-ab",
    startedAt: 1_699_999_000_000,
    owner,
    turns,
    cues: [{ trigger: "Call opening", line: "Ask for two minutes" }, { line: 5 }],
  });

  it("is offered in the recap with every whole turn, as a call that lasted until its last one", async () => {
    host.answer(
      "recovered_call",
      found("user-a", [
        turn("t0", "user", "Hi, is this Dana?", 800),
        { text: "torn" },
        turn("t1", "prospect", "Speaking.", 65_000),
      ]),
    );
    expect(await controller.offerRecovered()).toBe(true);
    expect(store()).toMatchObject({
      status: "ended",
      startedAt: 1_699_999_000_000,
      endedAt: 1_699_999_065_000,
      turns: [turn("t0", "user", "Hi, is this Dana?", 800), turn("t1", "prospect", "Speaking.", 65_000)],
      cues: [{ trigger: "Call opening", line: "Ask for two minutes" }],
    });
    expect(useRecap.getState()).toMatchObject({
      open: true,
      journal: "call-1699999000000-ab",
      recoveredFrom: 1_699_999_000_000,
    });
    discardCall();
    expect(calls("call_journal_discard").map((c) => c.args)).toEqual([{ id: "call-1699999000000-ab" }]);
    expect(useRecap.getState()).toMatchObject({ open: false, journal: null, recoveredFrom: null });
  });

  it.each([
    ["another person's", found("user-b", [turn("t0", "user", "Hi", 1)]), []],
    ["none", null, []],
    ["one that kept no whole turn", found("user-a", [{ text: "torn" }]), ["call-1699999000000-ab"]],
  ])("is not offered when the host has %s", async (_, answer, discarded) => {
    let left = 1;
    host.answer("recovered_call", () => (left-- > 0 ? answer : null));
    expect(await controller.offerRecovered()).toBe(false);
    expect(useRecap.getState().open).toBe(false);
    expect(store().status).toBe("idle");
    expect(calls("call_journal_discard").map((c) => c.args.id)).toEqual(discarded);
  });

  it("waits while a call is live", async () => {
    await live();
    host.answer("recovered_call", found("user-a", [turn("t0", "user", "Hi", 1)]));
    expect(await controller.offerRecovered()).toBe(false);
    expect(store().status).toBe("listening");
  });
});

describe("stopping", () => {
  it("commits pending words, unmutes a muted host, and opens the recap", async () => {
    await live();
    await controller.toggleMute();
    expect(useCallUi.getState().muted).toBe(true);
    emit("prospect", "Hello?");
    emit("prospect", "Call me next week", "final");
    emit("user", "lost", "interim");
    emit("prospect", "maybe", "interim");
    const running = requests[0];
    await controller.stop();
    expect(running.signal.aborted).toBe(true);
    const hostCalls = host.names().filter((n) => n !== "call_journal_append");
    expect(hostCalls.slice(-3)).toEqual(["set_muted", "stop_call", "set_muted"]);
    // The words the end commits reach the journal too.
    expect(calls("call_journal_append").map((c) => [c.args.kind, c.args.n, (c.args.entry as Turn).text])).toEqual([
      ["turn", 0, "Hello?"],
      ["turn", 1, "Call me next week"],
    ]);
    expect(calls("set_muted").map((c) => c.args.muted)).toEqual([true, false]);
    expect(useCallUi.getState().muted).toBe(false);
    expect(store().turns.map((t) => t.text)).toEqual(["Hello?", "Call me next week"]);
    expect(store().status).toBe("ended");
    expect(useRecap.getState().open).toBe(true);
    expect(host.listenerCount("vo:transcript")).toBe(0);
  });

  it("saves at once as a follow-up when the recap is turned off", async () => {
    usePreferences.setState({ postCallRecap: false });
    await live();
    emit("prospect", "Thanks for calling Green Leaf, this is Ana");
    await controller.stop();
    await flush();
    expect(useRecap.getState().open).toBe(false);
    expect(calls("save_call")[0].args.record).toMatchObject({
      outcome: "follow_up",
      prospect: null,
      business: null,
      note: null,
    });
  });

  it.each([true, false])("offers and saves nothing for a call without turns (recap %s)", async (recap) => {
    usePreferences.setState({ postCallRecap: recap });
    await live();
    emit("prospect", "only interim", "interim");
    await controller.stop();
    await flush();
    expect(useRecap.getState().open).toBe(false);
    expect(calls("save_call")).toEqual([]);
  });

  it("ignores stop_call and set_muted failures", async () => {
    host.fail("stop_call", "gone");
    host.fail("set_muted", "gone");
    await live();
    await controller.toggleMute();
    expect(useCallUi.getState().muted).toBe(true);
    emit("user", "bye");
    await controller.stop();
    expect(store().status).toBe("ended");
    expect(useCallUi.getState().muted).toBe(false);
  });

  it("lets mute work only while listening", async () => {
    await controller.toggleMute();
    expect(calls("set_muted")).toEqual([]);
  });

  it("sends a new opening request on the next call", async () => {
    await live();
    await controller.stop();
    await controller.start();
    expect(requests.map(spoken)).toEqual([[]]);
  });
});

describe("leaving the workspace", () => {
  async function talk() {
    await live();
    emit("prospect", "Thanks for calling Green Leaf");
  }

  it.each([
    { name: "the same person still signed in (a reset setup)", after: "user-a", recap: true },
    { name: "nobody signed in any more (signed out, session expired)", after: null, recap: false },
  ])("ends the call as End Call would; $name", async ({ after, recap }) => {
    await talk();
    const running = requests[0];
    owner = after;
    await controller.leaveWorkspace();
    expect(running.signal.aborted).toBe(true);
    expect(calls("stop_call")).toHaveLength(1);
    expect([host.listenerCount("vo:transcript"), host.listenerCount("vo:call-error")]).toEqual([0, 0]);
    expect(store().status).toBe("ended");
    expect(useRecap.getState().open).toBe(recap);
    expect(calls("save_call")).toEqual([]);
  });

  it("offers the waiting recap when the same person comes back", async () => {
    await talk();
    owner = null;
    await controller.leaveWorkspace();
    owner = "user-a";
    controller.enterWorkspace();
    expect(useRecap.getState().open).toBe(true);
    expect(store().turns).toHaveLength(1);
  });

  it.each([
    { name: "a waiting recap", signOutFirst: true },
    { name: "an open recap", signOutFirst: false },
  ])("never shows $name or the call to another account, and saves nothing", async ({ signOutFirst }) => {
    await talk();
    if (signOutFirst) owner = null;
    await controller.leaveWorkspace();
    owner = "user-b";
    controller.enterWorkspace();
    await flush();
    expect(useRecap.getState().open).toBe(false);
    expect(store()).toMatchObject({ status: "idle", turns: [], cues: [], suggestionSay: "" });
    expect(calls("save_call")).toEqual([]);
  });

  it("saves at once for the same person when the recap is turned off", async () => {
    usePreferences.setState({ postCallRecap: false });
    await talk();
    await controller.leaveWorkspace();
    await flush();
    expect(calls("save_call")).toHaveLength(1);
  });

  it("drops a start under way and lets go of what the host started", async () => {
    let answer!: () => void;
    host.answer("start_call", () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    const starting = controller.start();
    await flush();
    expect(store().status).toBe("connecting");
    await controller.leaveWorkspace();
    expect(store().status).toBe("idle");
    answer();
    await starting;
    await flush();
    expect(store().status).toBe("idle");
    expect(calls("stop_call").length).toBeGreaterThanOrEqual(1);
    expect(host.names().at(-1)).toBe("stop_call");
    expect([host.listenerCount("vo:transcript"), host.listenerCount("vo:call-error")]).toEqual([0, 0]);
    expect(requests).toEqual([]);
  });
});

describe("timing and closing", () => {
  it("logs one timing line per finished request, none for a cancelled one", async () => {
    const lines: string[] = [];
    let clock = 1000;
    deps.monotonic = () => clock;
    deps.log = (line) => lines.push(line);
    deps.trace = (t0) => ({ id: `r${t0}`, t0, marks: {} });
    controller.detach();
    controller = new CallController(deps).attach();
    await controller.start();
    clock = 2000;
    emit("prospect", "Hello?");
    requests[1].resolve({ say: "Hi.", meta: null });
    await flush();
    expect(lines).toEqual(["[coach-timing r2000] commit→sent — · →headers — · →firstByte — · →firstWord — · →done —"]);
  });

  it("lets go of the host when the window closes, leaving the store as it is", async () => {
    await live();
    emit("user", "Hello");
    controller.close();
    await flush();
    expect(host.names()).toContain("stop_call");
    expect([host.listenerCount("vo:transcript"), host.listenerCount("vo:call-error")]).toEqual([0, 0]);
    expect(store().status).toBe("listening");
    expect(store().turns).toHaveLength(1);
  });

  it("starts the host once when the notice is accepted twice", async () => {
    useConsent.setState({ accepted: false, acceptedAt: null });
    await controller.start();
    await Promise.all([controller.acceptNotice(), controller.acceptNotice()]);
    expect(calls("start_call")).toHaveLength(1);
  });
});

describe("the line stopwatch", () => {
  // The controller's monotonic clock, moved by hand.
  let clock = 0;
  beforeEach(() => {
    clock = 0;
    deps.monotonic = () => clock;
    controller.detach();
    controller = new CallController(deps).attach();
  });
  const shown = () => store().suggestionLatencyMs;

  it("times a committed turn's line from the closing final result to its first words", async () => {
    await controller.start();
    requests[0].text("Hi there");
    expect(shown()).toBeNull(); // the opening line answers nobody
    requests[0].resolve({ say: "Hi there", meta: null });
    await flush();

    clock = 1000;
    emit("prospect", "Who is this?");
    clock = 1340;
    requests[1].text("It's Sam");
    expect(shown()).toBe(340);
    clock = 2000;
    requests[1].text("It's Sam from Pixel");
    expect(shown()).toBe(340); // later words do not move it
  });

  it("gives a speculative line ready before the prospect finished 0 s, and one still coming its real wait", async () => {
    await live();
    clock = 0;
    emit("prospect", "we already have a supplier", "interim");
    await vi.advanceTimersByTimeAsync(250);
    clock = 400;
    requests[0].text("Who do you use?");
    expect(shown()).toBeNull(); // the prospect has not finished yet
    clock = 900;
    emit("prospect", "We already have a supplier.");
    expect(requests).toHaveLength(1);
    expect(shown()).toBe(0);
    requests[0].resolve({ say: "Who do you use?", meta: null });
    await flush();

    emit("prospect", "but it is expensive", "interim");
    await vi.advanceTimersByTimeAsync(250);
    clock = 1500;
    emit("prospect", "But it is expensive.");
    expect(shown()).toBe(0); // the earlier line stays on show, with its own reading, until new words come
    clock = 2100;
    requests[1].text("What does it cost you?");
    expect(shown()).toBe(600);
    expect(store().coachLatencies).toEqual([0, 600]);
  });

  it("clears the reading when a line without one replaces it, and keeps every reading for the recap", async () => {
    await live();
    clock = 100;
    emit("prospect", "Hello?");
    clock = 400;
    requests[0].text("Hi, it's Sam");
    expect(shown()).toBe(300);
    clock = 500;
    emit("prospect", "I am", "interim"); // two words: nothing
    emit("prospect", "I am busy now", "interim");
    await vi.advanceTimersByTimeAsync(250);
    requests[1].text("When suits you?");
    expect(store().suggestionSay).toBe("When suits you?");
    expect(shown()).toBeNull();
    expect(store().coachLatencies).toEqual([300]);
  });
});

describe("the app's own coach going away and coming back", () => {
  const services = (state: "ready" | "restarting") => ({
    status: {
      backendUrl: "http://127.0.0.1:43817",
      key: "k",
      coach: { state, detail: "" },
      speech: { state: "ready" as const, detail: "" },
      logFile: "/tmp/services.log",
    },
    known: true,
  });

  it("asks again for the line that failed meanwhile, once the coach is back", async () => {
    useServices.setState(services("ready"));
    await live();
    emit("prospect", "the price is too high");
    await flush();
    requests[0].reject(new TypeError("Load failed"));
    await flush();
    expect(requests).toHaveLength(1);
    useServices.setState(services("restarting"));
    useServices.setState(services("ready"));
    await flush();
    expect(requests).toHaveLength(2);
    expect(spoken(requests[1])).toEqual(["prospect:the price is too high"]);
  });

  it("asks nothing more when the last line came through", async () => {
    useServices.setState(services("ready"));
    await live();
    useServices.setState(services("restarting"));
    useServices.setState(services("ready"));
    await flush();
    expect(requests).toHaveLength(0);
  });
});

describe("a line that is no longer current", () => {
  const offline = () => new TypeError("Load failed");
  const b64url = (v: unknown) => btoa(JSON.stringify(v)).replace(/=+$/, "");
  const token = (expSeconds: number) => `${b64url({ alg: "HS256" })}.${b64url({ exp: expSeconds })}.sig`;

  /** A call showing "Tomorrow at nine?" for "when can we meet", then the prospect asks something new. */
  async function lineThenQuestion() {
    await live();
    emit("prospect", "when can we meet");
    await flush();
    requests[0].text("Tomorrow at nine?");
    requests[0].resolve({ say: "Tomorrow at nine?", meta: null });
    await flush();
    emit("prospect", "how much does an inspection cost");
    await flush();
    expect(requests.map(spoken).at(-1)?.at(-1)).toBe("prospect:how much does an inspection cost");
  }

  it.each([
    {
      name: "the coach can't be reached: offline at once, asked again after 1 s",
      act: async () => {
        requests.at(-1)!.reject(offline());
        await flush();
      },
      notice: "offline",
      retriedAfterMs: 1000,
    },
    {
      name: "the coach answers 503: offline, asked again after 1 s",
      act: async () => {
        requests
          .at(-1)!
          .reject(new BackendError("Live coaching is temporarily unavailable — please try again shortly.", 503));
        await flush();
      },
      notice: "offline",
      retriedAfterMs: 1000,
    },
    {
      name: "the coach is slow: still thinking after 1.5 s",
      act: () => vi.advanceTimersByTimeAsync(1500),
      notice: "thinking",
      retriedAfterMs: null,
    },
    {
      name: "the coach hangs: given up after 10 s and asked again 1 s later",
      act: () => vi.advanceTimersByTimeAsync(10_000),
      notice: "offline",
      retriedAfterMs: 1000,
    },
    {
      name: "the coach refuses (signed out): not asked again",
      act: async () => {
        requests.at(-1)!.reject(new BackendError("Please sign in to get live coaching.", 401));
        await flush();
      },
      notice: "failed",
      retriedAfterMs: null,
    },
  ])("$name", async ({ act, notice, retriedAfterMs }) => {
    await lineThenQuestion();
    const before = requests.length;
    await act();
    expect(store()).toMatchObject({
      lineNotice: notice,
      suggestionSay: "Tomorrow at nine?",
      lineTrigger: "when can we meet",
    });
    await vi.advanceTimersByTimeAsync((retriedAfterMs ?? 60_000) - 1);
    if (retriedAfterMs !== null) {
      expect(requests.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(requests.length).toBe(before + 1);
      expect(spoken(requests.at(-1)!).at(-1)).toBe("prospect:how much does an inspection cost");
    } else if (notice === "failed") {
      expect(requests.length).toBe(before);
    }
    // The next line replaces the notice.
    requests.at(-1)!.text("About two hundred dollars.");
    await flush();
    expect(store()).toMatchObject({ lineNotice: null, suggestionSay: "About two hundred dollars." });
  });

  it("Retry asks at once instead of waiting out the back-off", async () => {
    await lineThenQuestion();
    for (let i = 0; i < 3; i++) {
      requests.at(-1)!.reject(offline());
      await flush();
      await vi.advanceTimersByTimeAsync(2 ** i * 1000);
    }
    requests.at(-1)!.reject(offline());
    await flush();
    const before = requests.length;
    controller.retryCoach();
    expect(requests.length).toBe(before + 1);
  });

  it("starts the call on a kept speech config when the coach is down, and says so with a way to retry", async () => {
    const kept = { ...CONFIG, token: token(T0 / 1000 + 3600) };
    let backendUp = true;
    deps.fetchSttConfig = async () => (backendUp ? { ...kept } : Promise.reject(offline()));
    controller.detach();
    controller = new CallController(deps).attach();
    await controller.prepare();
    backendUp = false;
    await controller.start();
    expect(store()).toMatchObject({ status: "listening", error: null });
    expect(calls("start_call").map((c) => c.args)).toEqual([{ config: kept, micDevice: null, systemDevice: null }]);
    requests[0].reject(offline());
    await flush();
    expect(store()).toMatchObject({ lineNotice: "offline", suggestionSay: "" });
    // Transcription goes on meanwhile.
    emit("prospect", "Hello, who is this?");
    expect(store().turns.map((t) => t.text)).toEqual(["Hello, who is this?"]);
  });

  describe("a start with the coach down and no speech config kept", () => {
    /** A backend that fails to answer until `up` is set; counts the config requests. */
    let up: boolean;
    let asked: number;
    beforeEach(() => {
      up = false;
      asked = 0;
      deps.fetchSttConfig = async () => {
        asked++;
        return up ? { ...CONFIG } : Promise.reject(offline());
      };
      controller.detach();
      controller = new CallController(deps).attach();
    });

    it("waits, asking again after 1, 2 and 4 s, and starts the transcript with the first config", async () => {
      void controller.start();
      await flush();
      expect(store().status).toBe("connecting");
      expect(useCallUi.getState().coachWait).toBe(true);
      expect(asked).toBe(1);
      for (const [wait, total] of [
        [1000, 2],
        [2000, 3],
        [4000, 4],
      ]) {
        await vi.advanceTimersByTimeAsync(wait - 1);
        expect(asked).toBe(total - 1);
        await vi.advanceTimersByTimeAsync(1);
        expect(asked).toBe(total);
      }
      expect(calls("start_call")).toEqual([]);
      up = true;
      await vi.advanceTimersByTimeAsync(8000);
      expect(calls("start_call").map((c) => c.args)).toEqual([{ config: CONFIG, micDevice: null, systemDevice: null }]);
      expect(store()).toMatchObject({ status: "listening", error: null });
      expect(useCallUi.getState().coachWait).toBe(false);
      emit("prospect", "Hello, who is this?");
      expect(store().turns.map((t) => t.text)).toEqual(["Hello, who is this?"]);
      expect(requests.map(spoken)).toEqual([[], ["prospect:Hello, who is this?"]]);
    });

    it.each([
      { name: "Retry", end: () => controller.retryCoach() },
      {
        name: "the app's own coach reporting ready",
        end: () =>
          useServices.setState({
            status: {
              backendUrl: "http://127.0.0.1:43817",
              key: "k",
              coach: { state: "ready", detail: "" },
              speech: { state: "ready", detail: "" },
              logFile: "/tmp/services.log",
            },
            known: true,
          }),
      },
    ])("asks at once on $name", async ({ end }) => {
      useServices.setState({ status: null, known: true });
      void controller.start();
      await vi.advanceTimersByTimeAsync(1000);
      expect(asked).toBe(2);
      up = true;
      end();
      await flush();
      expect(asked).toBe(3);
      expect(store().status).toBe("listening");
    });

    it("Cancel drops the start: nothing is started and nothing more is asked", async () => {
      void controller.start();
      await flush();
      controller.cancelStart();
      await flush();
      expect(store()).toMatchObject({ status: "idle", error: null });
      expect(useCallUi.getState().coachWait).toBe(false);
      up = true;
      await vi.advanceTimersByTimeAsync(60_000);
      expect(asked).toBe(1);
      expect(calls("start_call")).toEqual([]);
      expect(host.listenerCount("vo:transcript")).toBe(0);
    });

    it("does not wait on a refusal, which asking again would not change", async () => {
      deps.fetchSttConfig = async () => Promise.reject(new BackendError("Please sign in to start a call.", 401));
      controller.detach();
      controller = new CallController(deps).attach();
      await controller.start();
      expect(store()).toMatchObject({ status: "idle", error: "Please sign in to start a call." });
      expect(useCallUi.getState().coachWait).toBe(false);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(calls("start_call")).toEqual([]);
    });
  });
});

describe("speech outages and devices in a live call", () => {
  const fetchConfig = () => vi.mocked(deps.fetchSttConfig!);
  const GIVE_UP = "We lost the user audio and couldn't reconnect. Please end the call and start again.";

  it("keeps the call after a give-up, and Reconnect restarts only that side with a fresh config", async () => {
    useDevices.setState({ micDevice: "USB Headset", systemDevice: null });
    await live();
    emit("prospect", "Hello?");
    host.emit("vo:stt-reconnecting", "user");
    host.emit("vo:call-error", GIVE_UP);
    expect(store()).toMatchObject({ status: "listening", error: GIVE_UP, speechDown: ["user"], reconnecting: [] });

    await controller.reconnectSpeech();
    expect(calls("restart_side").map((c) => c.args)).toEqual([{ side: "user", device: "USB Headset", config: CONFIG }]);
    expect(store()).toMatchObject({ status: "listening", error: null, speechDown: [], reconnecting: ["user"] });
    host.emit("vo:stt-connected", "user");
    expect(store().reconnecting).toEqual([]);
    // The same call: its transcript and clock go on.
    expect(store()).toMatchObject({ startedAt: T0, turns: [expect.objectContaining({ text: "Hello?" })] });
    expect(calls("start_call")).toHaveLength(1);
  });

  it("tries again by itself every 15 s while a side stays down, and stops with the call", async () => {
    await live();
    host.fail("restart_side", "audio backend error: no capture thread");
    host.emit("vo:call-error", GIVE_UP);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(calls("restart_side")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("restart_side")).toHaveLength(1);
    expect(store().speechDown).toEqual(["user"]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(calls("restart_side")).toHaveLength(2);
    await controller.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls("restart_side")).toHaveLength(2);
  });

  it.each([
    {
      name: "the coach can't be reached and no config is kept",
      arrange: () => fetchConfig().mockRejectedValue(new TypeError("Load failed")),
      shown:
        "Couldn't reconnect. Vocaro can't reach the coach for a new speech connection: check that its services are running. It tries again every 15 seconds.",
    },
    {
      name: "the speech token is refused",
      arrange: () =>
        fetchConfig().mockRejectedValue(
          new BackendError("Live transcription is temporarily unavailable — please try again shortly.", 503),
        ),
      shown: "Couldn't reconnect. Live transcription is temporarily unavailable — please try again shortly.",
    },
    {
      name: "the host can't restart the side",
      arrange: () => host.fail("restart_side", "audio backend error: no capture thread"),
      shown:
        "Couldn't reconnect. The audio couldn't be restarted; Vocaro tries again every 15 seconds. If it keeps failing, pick another device under Test Mic, or end the call (its transcript is kept) and start a new one.",
    },
  ])("says what to do when Reconnect fails because $name, until a later try works", async ({ arrange, shown }) => {
    await live();
    host.emit("vo:call-error", GIVE_UP);
    arrange();
    await controller.reconnectSpeech();
    expect(useCallUi.getState().reconnectFailure).toBe(shown);
    expect(store()).toMatchObject({ status: "listening", error: GIVE_UP, speechDown: ["user"] });

    host.fail("restart_side", null);
    fetchConfig().mockResolvedValue({ ...CONFIG });
    await controller.reconnectSpeech();
    expect(useCallUi.getState().reconnectFailure).toBeNull();
    expect(store()).toMatchObject({ error: null, speechDown: [], reconnecting: ["user"] });
  });

  it("switches a side's device in the call and keeps it as the chosen one", async () => {
    await live();
    await controller.switchDevice("prospect", "USB Headset");
    expect(calls("restart_side").map((c) => c.args)).toEqual([
      { side: "prospect", device: "USB Headset", config: CONFIG },
    ]);
    expect(useDevices.getState().systemDevice).toBe("USB Headset");
    // A new device is not the speech service failing: nothing says it is being reconnected.
    expect(store()).toMatchObject({ status: "listening", reconnecting: [], speechDown: [] });
  });

  it("brings a side given up back on a newly chosen device, the give-up gone with it", async () => {
    await live();
    host.emit("vo:call-error", GIVE_UP);
    await controller.switchDevice("user", "USB Headset");
    expect(calls("restart_side").map((c) => c.args)).toEqual([{ side: "user", device: "USB Headset", config: CONFIG }]);
    expect(store()).toMatchObject({ status: "listening", error: null, speechDown: [], reconnecting: [] });
  });

  describe("a device switch that fails", () => {
    beforeEach(() => useDevices.setState({ micDevice: "Built-in Microphone", systemDevice: null }));

    it("keeps the chosen device and puts the side back on it", async () => {
      await live();
      host.answer("restart_side", (args: Record<string, unknown>) => {
        if (args.device === "USB Headset") throw "audio backend error: no capture thread";
        return null;
      });
      await expect(controller.switchDevice("user", "USB Headset")).rejects.toBe(
        "audio backend error: no capture thread",
      );
      expect(useDevices.getState().micDevice).toBe("Built-in Microphone");
      expect(calls("restart_side").map((c) => c.args.device)).toEqual(["USB Headset", "Built-in Microphone"]);
      expect(store()).toMatchObject({ status: "listening", error: null, speechDown: [], reconnecting: [] });
    });

    it("says the side is lost when the earlier device can't be had either, and Reconnect can bring it back", async () => {
      await live();
      host.fail("restart_side", "audio backend error: no capture thread");
      await expect(controller.switchDevice("user", "USB Headset")).rejects.toBe(
        "audio backend error: no capture thread",
      );
      expect(useDevices.getState().micDevice).toBe("Built-in Microphone");
      expect(store()).toMatchObject({
        status: "listening",
        error:
          "We lost the user audio while switching devices. Pick another device under Test Mic, or press Reconnect.",
        speechDown: ["user"],
      });
      host.fail("restart_side", null);
      await controller.reconnectSpeech();
      expect(calls("restart_side").at(-1)!.args.device).toBe("Built-in Microphone");
      expect(store()).toMatchObject({ error: null, speechDown: [] });
    });

    it("touches nothing when no speech config can be had", async () => {
      await live();
      fetchConfig().mockRejectedValue(new TypeError("Load failed"));
      await expect(controller.switchDevice("prospect", "USB Headset")).rejects.toThrow();
      expect(calls("restart_side")).toEqual([]);
      expect(useDevices.getState().systemDevice).toBeNull();
    });
  });
});
