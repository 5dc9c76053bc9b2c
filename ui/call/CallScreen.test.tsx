import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useOnboarding } from "../account/onboardingStore";
import { initialPreferences, usePreferences } from "../account/preferences";
import { installFakeHost, type FakeHostControl } from "../shell/fakeHost";
import { useNavigation } from "../shell/navigation";
import { CallScreen } from "./CallScreen";
import { CallController, useCallUi } from "./controller";
import { useConsent } from "./consent";
import { initialLiveCall, useLiveCall, type LiveCallData } from "./liveCallStore";
import { useRecap, useUnsaved } from "./record";

let host: FakeHostControl;
let controller: CallController;

beforeEach(() => {
  host = installFakeHost();
  useLiveCall.setState(initialLiveCall);
  useCallUi.setState({ noticeOpen: false, muted: false, coachWait: false, reconnectFailure: null });
  useRecap.setState({ open: false, saveError: null });
  useUnsaved.setState({ record: null, error: null, saving: false });
  usePreferences.setState(initialPreferences);
  useOnboarding.setState({ profile: { firstName: "Sam" } });
  useConsent.setState({ accepted: true, acceptedAt: null });
  useNavigation.setState({ view: "call" });
  controller = new CallController({
    fetchSttConfig: async () => ({}),
    requestCoaching: () => new Promise(() => {}),
    chime: () => {},
  });
});
afterEach(() => controller.detach());

const show = (state: Partial<LiveCallData> = {}) => {
  useLiveCall.setState(state);
  return render(<CallScreen controller={controller} />);
};
const card = (title: string) => screen.getByRole("region", { name: title });
const set = (state: Partial<LiveCallData>) => act(() => useLiveCall.setState(state));

describe("header", () => {
  it.each([
    ["idle", "No Active Call", "Start a call to begin live transcript and AI guidance.", "Start Call", false],
    ["connecting", "Connecting…", "Starting transcription…", "Connecting…", true],
    ["listening", "Live Call", "Listening to both sides — transcript updates as you talk.", "End Call", false],
    ["ended", "Call Ended", "Review the transcript below, or start another call.", "Start Call", false],
  ] as const)("while %s reads %j, %j and offers %j", (status, title, subtitle, button, disabled) => {
    show({ status });
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(title);
    expect(screen.getByText(subtitle)).toBeInTheDocument();
    const main = screen.getByRole("button", { name: button });
    expect(main).toHaveAttribute("aria-disabled", String(disabled));
    expect(screen.getByRole("button", { name: "Mute" }).hasAttribute("disabled")).toBe(status !== "listening");
  });

  it.each<{
    name: string;
    state: Partial<LiveCallData>;
    coachWait?: boolean;
    title: string;
    subtitle: string | null;
    button: string;
  }>([
    {
      name: "a side being reconnected",
      state: { status: "listening", reconnecting: ["user"] },
      title: "Transcription paused — the speech service is not answering",
      subtitle: null,
      button: "End Call",
    },
    {
      name: "a side given up",
      state: { status: "listening", speechDown: ["user"], error: "We lost the user audio." },
      title: "Transcription paused — the speech service is not answering",
      subtitle: null,
      button: "End Call",
    },
    {
      name: "a start waiting for the coach",
      state: { status: "connecting" },
      coachWait: true,
      title: "Connecting…",
      subtitle: "Waiting for the coach — transcription starts as soon as it answers.",
      button: "Cancel",
    },
  ])("with $name reads $title and offers $button", (c) => {
    useCallUi.setState({ coachWait: c.coachWait === true });
    show(c.state);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(c.title);
    // A paused call's header is the one sentence; what happens next is under the line.
    expect(document.querySelector(".vo-page-header-subtitle")?.textContent ?? null).toBe(c.subtitle);
    expect(screen.getByRole("button", { name: c.button })).toHaveAttribute("aria-disabled", "false");
  });

  it("while a start waits for the coach: Retry on the line's card, and Cancel drops the start", async () => {
    const retry = vi.spyOn(controller, "retryCoach");
    const cancel = vi.spyOn(controller, "cancelStart");
    useCallUi.setState({ coachWait: true });
    show({ status: "connecting" });
    expect(card("Suggested Response")).toHaveTextContent("coach offlineCan't reach the coach. Retrying…Retry");
    await userEvent.click(within(card("Suggested Response")).getByRole("button", { name: "Retry" }));
    expect(retry).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it("while connecting, the call button stays focusable and ignores presses", async () => {
    show({ status: "connecting" });
    const main = screen.getByRole("button", { name: "Connecting…" });
    main.focus();
    expect(main).toHaveFocus();
    await userEvent.click(main);
    await userEvent.keyboard("{Enter}");
    expect(host.invocations.map((i) => i.name)).not.toContain("start_call");
    expect(host.invocations.map((i) => i.name)).not.toContain("stop_call");
  });

  it("Test Mic shows both sides' devices during a call, and opens the settings outside one", async () => {
    show({ status: "listening" });
    const test = screen.getByRole("button", { name: "Test Mic" });
    expect(test).toHaveAttribute("aria-expanded", "false");
    await userEvent.click(test);
    expect(test).toHaveAttribute("aria-expanded", "true");
    const panel = screen.getByRole("region", { name: "Audio devices" });
    expect(within(panel).getByLabelText("Use another microphone")).toBeInTheDocument();
    expect(within(panel).getByLabelText("Hear the prospect from")).toBeInTheDocument();
    await userEvent.click(within(panel).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("region", { name: "Audio devices" })).toBeNull();
    expect(useNavigation.getState().view).not.toBe("settings");

    useLiveCall.setState({ status: "idle" });
    await userEvent.click(screen.getByRole("button", { name: "Test Mic" }));
    expect(useNavigation.getState().view).toBe("settings");
  });

  it("mutes and unmutes through the host", async () => {
    show({ status: "listening" });
    await userEvent.click(screen.getByRole("button", { name: "Mute" }));
    const muted = screen.getByRole("button", { name: "Muted" });
    expect(muted).toHaveAttribute("title", "Unmute your microphone");
    expect(muted).toHaveAttribute("aria-pressed", "true");
    await userEvent.click(muted);
    expect(host.invocations.filter((i) => i.name === "set_muted").map((i) => i.args)).toEqual([
      { muted: true },
      { muted: false },
    ]);
  });

  it("asks for consent once with the notice, and starts on acceptance", async () => {
    useConsent.setState({ accepted: false });
    show();
    await userEvent.click(screen.getByRole("button", { name: "Start Call" }));
    const notice = screen.getByRole("dialog", { name: "Recording notice" });
    expect(within(notice).getByRole("heading")).toHaveTextContent("Before your first call");
    expect(notice).toHaveTextContent(
      "Vocaro listens to your call and transcribes it live so it can coach you. The audio is processed in real time and not stored.",
    );
    expect(within(notice).getByText("not stored").tagName).toBe("STRONG");
    expect(notice).toHaveTextContent(
      "Recording and transcribing calls is governed by law where you and the other person are — in some places you must tell them. You're responsible for getting consent when it's required. A simple line works: “I've got a tool helping me take notes on this call — all good?”",
    );
    expect(
      within(notice)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Not now", "I understand — continue"]);
    await userEvent.click(within(notice).getByRole("button", { name: "I understand — continue" }));
    await waitFor(() => expect(useLiveCall.getState().status).toBe("listening"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("error banner", () => {
  it.each([
    { name: "the call error first", error: "Call broke", save: "Save broke", probe: true, shown: "Call broke" },
    { name: "then the save error", error: null, save: "Save broke", probe: true, shown: "Save broke" },
    {
      name: "then the failed probe",
      error: null,
      save: null,
      probe: true,
      shown: "Vocaro can't reach its audio engine — please restart the app.",
    },
    { name: "nothing when all is well", error: null, save: null, probe: false, shown: null },
  ])("shows $name", async ({ error, save, probe, shown }) => {
    if (probe) host.fail("app_info", "no host");
    useRecap.setState({ saveError: save });
    show({ error });
    await waitFor(() => expect(host.names()).toContain("app_info"));
    await act(async () => {});
    const alerts = screen.queryAllByRole("alert").map((a) => a.textContent);
    expect(alerts).toEqual(shown === null ? [] : [shown]);
  });
});

describe("a failed Reconnect", () => {
  it("says why under the give-up, in place of the hint, and goes when a later try works", () => {
    const giveUp = "We lost the user audio and couldn't reconnect. Please end the call and start again.";
    const failure =
      "Couldn't reconnect. The audio couldn't be restarted; Vocaro tries again every 15 seconds. If it keeps failing, pick another device under Test Mic, or end the call (its transcript is kept) and start a new one.";
    show({ status: "listening", error: giveUp, speechDown: ["user"] });
    expect(screen.getByText("Vocaro also tries again every 15 seconds.")).toBeInTheDocument();
    act(() => useCallUi.setState({ reconnectFailure: failure }));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([giveUp, failure]);
    expect(screen.queryByText("Vocaro also tries again every 15 seconds.")).toBeNull();
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeInTheDocument();
    set({ error: null, speechDown: [] });
    expect(screen.queryAllByRole("alert")).toEqual([]);
  });
});

describe("a side being reconnected", () => {
  it.each([
    { reconnecting: ["prospect"], shown: ["Reconnecting the prospect's audio…"] },
    {
      reconnecting: ["user", "prospect"],
      shown: ["Reconnecting the prospect's audio…", "Reconnecting your microphone's audio…"],
    },
    { reconnecting: [], shown: [] },
  ] as const)("shows $shown beside the call error", ({ reconnecting, shown }) => {
    show({
      status: "listening",
      error: "We lost the user audio and couldn't reconnect. Please end the call and start again.",
      reconnecting: [...reconnecting],
    });
    expect(screen.getByRole("alert").textContent).toBe(
      "We lost the user audio and couldn't reconnect. Please end the call and start again.",
    );
    expect([...document.querySelectorAll(".vo-call-notice")].map((n) => n.textContent)).toEqual(shown);
  });
});

describe("metrics and context", () => {
  it("shows placeholders before anything is known", () => {
    show();
    const metrics = screen.getByText("Talk Ratio").closest(".vo-call-metrics")!;
    expect(metrics.textContent).toBe("Talk Ratio—  —Sentiment—Stage—Audio—");
    expect(card("Detected Context").textContent).toBe(
      "Detected ContextanalysisProspect Concern—  —Concern Level—  —Call Stage—  —Goal—  —",
    );
  });

  it("shows the ratio, sentiment, stage and context read from the coach", () => {
    show({
      turns: [
        { id: "t1", speaker: "prospect", text: "one two", at: 0 },
        { id: "t2", speaker: "user", text: "three", at: 0 },
      ],
      context: { concernLevel: "medium", stage: "objection", concern: "price too high" },
    });
    expect(screen.getByText("Talk Ratio").closest(".vo-metric")).toHaveTextContent("You 33% · Them 67%");
    expect(screen.getByText("Guarded")).toBeInTheDocument();
    expect(card("Detected Context")).toHaveTextContent(
      "Prospect ConcernPrice Too HighConcern LevelMediumCall StageObjectionGoalReframe The Concern",
    );
  });

  it("labels the talk ratio with you first, and its two shares add up to 100", () => {
    // 5 words of 8 and 3 of 8: each rounded on its own would read 63 % and 38 %.
    show({
      turns: [
        { id: "t1", speaker: "prospect", text: "too expensive, sorry", at: 0 },
        { id: "t2", speaker: "user", text: "what would it take", at: 0 },
        { id: "t3", speaker: "user", text: "then", at: 0 },
      ],
    });
    expect(screen.getByText("Talk Ratio").closest(".vo-metric")).toHaveTextContent("You 63% · Them 37%");
  });

  it("shows no ratio, sentiment, stage or context before the prospect has said anything", () => {
    show({
      status: "listening",
      turns: [{ id: "t1", speaker: "user", text: "Hi, this is Sam from Acme", at: 0 }],
      context: { concernLevel: "low", stage: "opening", concern: "none" },
    });
    const metrics = screen.getByText("Talk Ratio").closest(".vo-call-metrics")!;
    expect(metrics).not.toHaveTextContent(/Receptive|Opening|%/);
    expect(card("Detected Context")).not.toHaveTextContent(/Opening|Earn A Quick Yes/);
  });

  it("leaves the concern rows empty for a concern of none while stage and goal show", () => {
    show({
      turns: [{ id: "t1", speaker: "prospect", text: "Hello?", at: 0 }],
      context: { concernLevel: "low", stage: "closing", concern: "none" },
    });
    expect(card("Detected Context").textContent).toBe(
      "Detected ContextanalysisProspect Concern—  —Concern Level—  —Call StageClosingGoalLock The Next Step",
    );
  });
});

describe("suggested response", () => {
  const body = () => card("Suggested Response");

  it.each([
    {
      name: "no profile",
      profile: null,
      status: "listening",
      text: "Finish setup so we can personalize your live coaching.",
    },
    {
      name: "idle",
      profile: {},
      status: "idle",
      text: "Your next line will appear here, ready to read aloud, the moment a call starts.",
    },
    {
      name: "ended",
      profile: {},
      status: "ended",
      text: "Your next line will appear here, ready to read aloud, the moment a call starts.",
    },
    {
      name: "listening",
      profile: {},
      status: "listening",
      text: "Listening… your next line appears the moment the prospect pauses.",
    },
  ] as const)("waits with the right words: $name", ({ profile, status, text }) => {
    useOnboarding.setState({ profile });
    show({ status });
    expect(body()).toHaveTextContent(`Suggested Responsewaiting${text}`);
  });

  it("keeps the previous line while thinking, hiding its badge, then shows the new line with its technique", () => {
    show({ status: "listening", suggestionSay: "Old line.", suggestionMeta: { technique: "feel-felt_found" } });
    expect(body().textContent).toBe("Suggested Responsesay thisOld line.Feel Felt Found");
    set({ suggesting: true });
    expect(body()).toHaveTextContent("thinking…Old line.");
    expect(body().querySelector(".vo-caret")).not.toBeNull();
    expect(screen.queryByText("Feel Felt Found")).toBeNull();
    set({ suggesting: false, suggestionSay: "New line.", suggestionMeta: { technique: "label" } });
    expect(body()).toHaveTextContent("say thisNew line.Label");
    act(() => usePreferences.setState({ showRationale: false }));
    expect(screen.queryByText("Label")).toBeNull();
  });

  it("shows thinking dots without a line, and an error only when no line is shown", () => {
    show({ status: "listening", suggesting: true });
    expect(screen.getByRole("status", { name: "Thinking" })).toBeInTheDocument();
    set({ suggesting: false, coachError: "Couldn't get a suggestion. Please try again." });
    expect(body()).toHaveTextContent("waitingCouldn't get a suggestion. Please try again.");
    set({ suggestionSay: "Earlier line." });
    expect(body()).not.toHaveTextContent("Couldn't get");
  });
});

describe("transcript", () => {
  it.each([
    ["connecting", "Connecting to transcription…One moment."],
    ["idle", "Transcript will appear here once a live call starts.Click Start Call to begin listening."],
  ] as const)("is empty while %s", (status, text) => {
    show({ status });
    expect(card("Live Transcript")).toHaveTextContent(`Live Transcriptboth sides${text}`);
  });

  it("shows committed turns, then the prospect's and the user's live words", () => {
    show({
      status: "listening",
      turns: [{ id: "t1", speaker: "user", text: "Hi, it's Sam\nfrom Pixel", at: 0 }],
      building: { prospect: "We are" },
      interim: { prospect: "busy", user: "  " },
    });
    const bubbles = within(card("Live Transcript"))
      .getAllByLabelText(/^(You|Prospect)$/)
      .map((b) => [b.getAttribute("aria-label"), b.textContent, b.classList.contains("vo-turn-live")]);
    expect(bubbles).toEqual([
      ["You", "Hi, it's Sam\nfrom Pixel", false],
      ["Prospect", "We are busy", true],
    ]);
  });
});

describe("recap dialog", () => {
  const ended = (): Partial<LiveCallData> => ({
    status: "ended",
    startedAt: 1_000_000,
    endedAt: 1_000_000 + 125_400,
    turns: [
      { id: "t1", speaker: "prospect", text: "Thanks for calling Bella Napoli, this is maria", at: 0 },
      { id: "t2", speaker: "user", text: "Hi Maria", at: 0 },
    ],
    cues: [{ trigger: "Call opening", line: "Hi" }],
    sentimentTrail: [{ at: 0, concernLevel: "high" }],
  });

  it("proposes business and contact, shows the facts, and saves what the user chose", async () => {
    useRecap.setState({ open: true });
    show(ended());
    const dialog = await screen.findByRole("dialog", { name: "Call recap" });
    expect(dialog).toHaveTextContent(
      "How did that call go?Save it to your history so you can review what worked. Stored only on this device." +
        "2:05Talk ratio 80 / 201 cueResistantOutcomeBookedFollow-upNo answerNot now",
    );
    expect(
      within(dialog)
        .getAllByRole("textbox")
        .map((f) => f.getAttribute("placeholder")),
    ).toEqual(["e.g. Bella Napoli", "e.g. Maria", "What moved the call? Anything to remember for next time?"]);
    expect(within(dialog).getByRole("button", { name: "Follow-up" })).toHaveAttribute("aria-pressed", "true");
    expect(within(dialog).getByLabelText("Business (optional)")).toHaveValue("Bella Napoli");
    expect(within(dialog).getByLabelText("Contact (optional)")).toHaveValue("Maria");
    await userEvent.click(within(dialog).getByRole("button", { name: "Booked" }));
    await userEvent.clear(within(dialog).getByLabelText("Contact (optional)"));
    await userEvent.type(within(dialog).getByLabelText("Note (optional)"), "  Demo on Friday ");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save to history" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(host.names()).toContain("save_call"));
    const record = host.invocations.find((i) => i.name === "save_call")!.args.record;
    expect(record).toMatchObject({
      outcome: "booked",
      business: "Bella Napoli",
      prospect: null,
      note: "Demo on Friday",
      durationSec: 125,
      sentiment: "high",
    });
  });

  it("shows the agreed next step above the outcome and the stopwatch's median and slowest, and saves both", async () => {
    useRecap.setState({ open: true });
    show({ ...ended(), agreed: "Thursday at two, details by text", coachLatencies: [0, 0, 640] });
    const dialog = await screen.findByRole("dialog", { name: "Call recap" });
    expect(dialog).toHaveTextContent(
      "1 cueLines ready at once · slowest 0.6 sResistantAgreed: Thursday at two, details by textOutcome",
    );
    expect(within(dialog).getByRole("button", { name: "Follow-up" })).toHaveAttribute("aria-pressed", "true");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save to history" }));
    await waitFor(() => expect(host.names()).toContain("save_call"));
    const record = host.invocations.find((i) => i.name === "save_call")!.args.record;
    expect(record).toMatchObject({
      agreed: "Thursday at two, details by text",
      coachLatencyMs: { median: 0, count: 3, slowest: 640 },
    });
  });

  it("discards without saving only once the user confirms; Cancel keeps the recap", async () => {
    useRecap.setState({ open: true });
    show(ended());
    await userEvent.click(await screen.findByRole("button", { name: "Discard" }));
    const ask = screen.getByRole("group", { name: "Discard this call?" });
    expect(ask).toHaveTextContent("Discard this call? It won't be saved.");
    // The safe choice has the focus, so Enter on a second press does not throw the call away.
    expect(within(ask).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await userEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("dialog", { name: "Call recap" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Discard" })).toHaveFocus();

    await userEvent.click(screen.getByRole("button", { name: "Discard" }));
    await userEvent.click(
      within(screen.getByRole("group", { name: "Discard this call?" })).getByRole("button", { name: "Discard" }),
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(host.names()).not.toContain("save_call");
  });

  it("shows the save error in the banner when the host refuses", async () => {
    host.fail("save_call", "disk full");
    useRecap.setState({ open: true });
    show(ended());
    await userEvent.click(await screen.findByRole("button", { name: "Save to history" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn't save this call to your history.");
  });

  it("keeps a call whose save failed, and Try again saves that same record once the host can", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("save_call", "couldn't write call record: No space left on device");
    useRecap.setState({ open: true });
    show(ended());
    await userEvent.type(await screen.findByRole("textbox", { name: "Note (optional)" }), "Call back Thursday");
    await userEvent.click(screen.getByRole("button", { name: "Save to history" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Couldn't save this call to your history\.$/);
    expect(screen.getByText("Nothing is lost: Vocaro keeps this call until it is saved.")).toBeInTheDocument();

    // Still failing: the call stays, with its error.
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(host.names().filter((n) => n === "save_call")).toHaveLength(2));
    expect(await screen.findByRole("button", { name: "Try again" })).toBeEnabled();
    expect(screen.getByRole("alert")).toHaveTextContent("Couldn't save this call to your history.");

    host.fail("save_call", null);
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Try again" })).toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
    const ids = host.invocations.filter((i) => i.name === "save_call").map((i) => (i.args.record as { id: string }).id);
    expect(new Set(ids).size).toBe(1);
    expect(host.state.calls).toEqual([expect.objectContaining({ id: ids[0], note: "Call back Thursday" })]);
    vi.restoreAllMocks();
  });
});

vi.setConfig({ testTimeout: 15_000 });
