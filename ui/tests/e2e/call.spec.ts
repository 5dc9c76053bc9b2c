// The live call in the browser: the fake host plays the speech service's transcript events and a scripted
// backend streams the coaching replies.
import { completedOnboarding, expect, gate, REAL_HOST, test, type BackendRequest } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen", params: { model: "nova" } };
const META = { technique: "pattern_interrupt", stage: "opening", concernLevel: "low", concern: "none" };

test.skip(REAL_HOST, "these journeys script the host");

const transcriptOf = (r: BackendRequest) => (JSON.parse(r.body ?? "{}") as { transcript: unknown[] }).transcript;
const coachRequests = (requests: BackendRequest[]) => requests.filter((r) => r.path === "/v1/coach");

function fragment(
  speaker: "user" | "prospect",
  text: string,
  kind: "interim" | "final" | "speechFinal" = "speechFinal",
) {
  return { speaker, text, isFinal: kind !== "interim", speechFinal: kind === "speechFinal" };
}

test.describe("a live call with the recap", () => {
  test.use({ storage: completedOnboarding() });

  test("notice, opening line streamed, speculation, mute, call error, recap and save", async ({
    page,
    host,
    backend,
  }) => {
    // A long journey: on a loaded machine it outlasts the default limit.
    test.slow();
    await backend.on("/v1/stt/token", { json: CONFIG });
    const opening = gate();
    const replies: string[][] = [
      ["Hi, this is Sam ", opening.promise, `from Pixel.<<<CUE>>>${JSON.stringify(META)}`],
      [
        "Totally fair — most owners say that.",
        `<<<CUE>>>{"technique":"feel-felt-found","stage":"objection","concernLevel":"medium","concern":"already has a website"}`,
      ],
    ] as never;
    let served = 0;
    await backend.stream("/v1/coach", () => ({ steps: replies[Math.min(served++, replies.length - 1)] }));

    await page.goto("/");
    const start = page.getByRole("button", { name: "Start Call" });
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("No Active Call");
    await expect(
      page.getByText("Your next line will appear here, ready to read aloud, the moment a call starts."),
    ).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/call-idle.png` });

    // The notice first; the call starts only once it is accepted.
    await start.click();
    const notice = page.getByRole("dialog", { name: "Recording notice" });
    await expect(notice).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/call-notice.png` });
    await notice.getByRole("button", { name: "I understand — continue" }).click();

    const [startCall] = await host.waitFor("start_call");
    expect(startCall.args).toEqual({ config: CONFIG, micDevice: null, systemDevice: null });
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    await expect(page.getByRole("navigation", { name: "Workspace" }).getByRole("status")).toHaveText("Live");

    // The opening request carries an empty transcript; its line shows as it streams, never the marker.
    const suggestion = page.getByRole("region", { name: "Suggested Response" });
    await expect(suggestion).toContainText("thinking…");
    await expect(suggestion).toContainText("Hi, this is Sam");
    expect(transcriptOf(coachRequests(backend.requests)[0])).toEqual([]);
    opening.open();
    await expect(suggestion).toContainText("say this");
    await expect(suggestion.locator(".vo-suggestion-line")).toHaveText("Hi, this is Sam from Pixel.");
    await expect(suggestion.getByText("Pattern Interrupt")).toBeVisible();
    await expect(suggestion).not.toContainText("<<<CUE>>>");

    // Three words held for a moment: a speculative request on the live words.
    await host.emit("vo:transcript", fragment("user", "Hi, it's Sam from Pixel."));
    await host.emit("vo:transcript", fragment("prospect", "Thanks for calling Bella Napoli, this is Maria.", "final"));
    await host.emit("vo:transcript", fragment("prospect", "we already have a website", "interim"));
    await expect.poll(() => coachRequests(backend.requests).length).toBe(2);
    expect(transcriptOf(coachRequests(backend.requests)[1])).toEqual([
      { speaker: "user", text: "Hi, it's Sam from Pixel." },
      { speaker: "prospect", text: "Thanks for calling Bella Napoli, this is Maria. we already have a website" },
    ]);
    await expect(suggestion.locator(".vo-suggestion-line")).toHaveText("Totally fair — most owners say that.");
    await expect(suggestion.getByText("Feel Felt Found")).toBeVisible();
    const context = page.getByRole("region", { name: "Detected Context" });
    await expect(context).toContainText("Already Has A Website");
    await expect(context).toContainText("Reframe The Concern");

    // The turn closes with the same words: nothing more is asked.
    await host.emit("vo:transcript", fragment("prospect", "We already have a website!"));
    const transcript = page.getByRole("region", { name: "Live Transcript" });
    await expect(transcript.getByLabel("Prospect")).toHaveText([
      "Thanks for calling Bella Napoli, this is Maria. We already have a website!",
    ]);
    await host.emit("vo:transcript", fragment("user", "Totally fair", "interim"));
    await expect(transcript.getByLabel("You").last()).toHaveText("Totally fair");
    await page.screenshot({ path: `${SHOTS}/call-live.png` });
    expect(coachRequests(backend.requests)).toHaveLength(2);

    // Mute and unmute go to the host.
    await page.getByRole("button", { name: "Mute" }).click();
    await page.getByRole("button", { name: "Muted" }).click();
    expect((await host.waitFor("set_muted", 2)).map((i) => i.args)).toEqual([{ muted: true }, { muted: false }]);

    // A side being reconnected and then a call error show while the call stays live, on the call screen
    // and in the sidebar of every other view, which no longer says "Live" while transcription is paused.
    const nav = page.getByRole("navigation", { name: "Workspace" });
    const notices = page.locator(".vo-call-notice");
    await host.emit("vo:stt-reconnecting", "prospect");
    await expect(notices).toHaveText(["Reconnecting the prospect's audio…"]);
    await nav.getByRole("button", { name: "History" }).click();
    await expect(nav.getByRole("status")).toHaveText(
      "Transcription paused — the speech service is not answeringReconnecting the prospect's audio…",
    );
    await host.emit("vo:stt-reconnecting", "user");
    await expect(nav.getByRole("status")).toHaveText(
      "Transcription paused — the speech service is not answeringReconnecting the prospect's audio…Reconnecting your microphone's audio…",
    );
    // Words from the microphone show its stream is back.
    await host.emit("vo:transcript", fragment("user", "hello?", "interim"));
    await expect(nav.getByRole("status")).toHaveText(
      "Transcription paused — the speech service is not answeringReconnecting the prospect's audio…",
    );
    await host.emit(
      "vo:call-error",
      "We lost the prospect audio and couldn't reconnect. Please end the call and start again.",
    );
    await expect(nav.getByRole("status")).toHaveText(
      "Transcription paused — the speech service is not answeringWe lost the prospect audio and couldn't reconnect. Please end the call and start again.",
    );
    await expect(nav.locator(".vo-sidebar-status-line .vo-status-dot")).toHaveAttribute("data-tone", "error");
    await page.screenshot({ path: `${SHOTS}/call-error-sidebar.png` });
    await nav.getByRole("button", { name: "Call", exact: true }).click();
    await expect(page.getByRole("alert")).toHaveText(
      "We lost the prospect audio and couldn't reconnect. Please end the call and start again.",
    );
    await expect(notices).toHaveCount(0);
    await expect(page.getByRole("heading", { level: 1 })).toHaveText(
      "Transcription paused — the speech service is not answering",
    );
    await expect(page.getByRole("button", { name: "Reconnect" })).toBeVisible();
    expect(await host.names()).not.toContain("stop_call");

    // End: the recap proposes who answered, and the record goes to the host.
    await page.getByRole("button", { name: "End Call" }).click();
    const recap = page.getByRole("dialog", { name: "Call recap" });
    await expect(recap.getByLabel("Business (optional)")).toHaveValue("Bella Napoli");
    await expect(recap.getByLabel("Contact (optional)")).toHaveValue("Maria");
    await expect(recap).toContainText("Talk ratio 72 / 28");
    await expect(recap).toContainText("2 cues");
    await page.screenshot({ path: `${SHOTS}/call-recap.png` });
    await recap.getByRole("button", { name: "Booked" }).click();
    await recap.getByLabel("Note (optional)").fill("  Send examples Friday ");
    await recap.getByRole("button", { name: "Save to history" }).click();
    await expect(recap).toBeHidden();

    const [save] = await host.waitFor("save_call");
    const record = save.args.record as Record<string, unknown>;
    expect(record).toMatchObject({
      prospect: "Maria",
      business: "Bella Napoli",
      outcome: "booked",
      note: "Send examples Friday",
      talkRatio: { prospect: 72, user: 28 },
      sentiment: "medium",
      cues: [
        { trigger: "Call opening", line: "Hi, this is Sam from Pixel.", technique: "pattern_interrupt" },
        {
          trigger: "Thanks for calling Bella Napoli, this is Maria. we already have a website",
          line: "Totally fair — most owners say that.",
          technique: "feel-felt-found",
        },
      ],
      version: 1,
    });
    expect((record.turns as { speaker: string; text: string }[]).map((t) => `${t.speaker}: ${t.text}`)).toEqual([
      "user: Hi, it's Sam from Pixel.",
      "prospect: Thanks for calling Bella Napoli, this is Maria. We already have a website!",
    ]);
    expect(record.id).toMatch(/^call-\d+-[0-9a-z]{1,4}$/);
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Call Ended");
    await expect(page.getByRole("alert")).toHaveText(
      "We lost the prospect audio and couldn't reconnect. Please end the call and start again.",
    );
    await expect(nav.getByRole("status")).toHaveText("Disconnected");

    // The notice does not come back for the next call, and the error goes with the new start.
    await page.getByRole("button", { name: "Start Call" }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect(page.getByRole("alert")).toHaveCount(0);
  });
});

test.describe("without the recap", () => {
  test.use({
    storage: {
      ...completedOnboarding(),
      "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" }, version: 0 },
      "vocaro.settings.v1": { state: { showRationale: false, soundOnCue: true, postCallRecap: false }, version: 0 },
      "vocaro.devices.v1": { state: { micDevice: "USB Headset", systemDevice: "Monitor of Speakers" }, version: 0 },
    },
  });

  test("saves at once as a follow-up, with no technique shown and the stored devices used", async ({
    page,
    host,
    backend,
  }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await backend.stream("/v1/coach", { steps: [`Quick question for you.<<<CUE>>>${JSON.stringify(META)}`] });
    await page.goto("/");
    await page.getByRole("button", { name: "Start Call" }).click();
    const [startCall] = await host.waitFor("start_call");
    expect(startCall.args).toMatchObject({ micDevice: "USB Headset", systemDevice: "Monitor of Speakers" });
    const suggestion = page.getByRole("region", { name: "Suggested Response" });
    await expect(suggestion.locator(".vo-suggestion-line")).toHaveText("Quick question for you.");
    await expect(suggestion.locator(".vo-badge")).toHaveCount(0);

    await host.emit("vo:transcript", fragment("prospect", "Hello?"));
    await expect.poll(() => coachRequests(backend.requests).length).toBe(2);
    await page.getByRole("button", { name: "End Call" }).click();
    const [save] = await host.waitFor("save_call");
    expect(save.args.record).toMatchObject({ outcome: "follow_up", prospect: null, business: null, note: null });
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });

  test("a refused start shows the generic text and returns to idle", async ({ page, host, backend }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await page.goto("/");
    await host.fail("start_call", "device busy");
    await page.getByRole("button", { name: "Start Call" }).click();
    await expect(page.getByRole("alert")).toHaveText(
      "We couldn't start the call. Check your audio devices in Settings and try again.",
    );
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("No Active Call");
    await page.screenshot({ path: `${SHOTS}/call-start-failed.png` });
  });
});

test.describe("a long transcript on a narrow window", () => {
  test.use({
    viewport: { width: 900, height: 700 },
    storage: {
      ...completedOnboarding(),
      "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" }, version: 0 },
    },
  });

  test("follows new words until scrolled away, then offers Jump to latest", async ({ page, host, backend }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await backend.on("/v1/coach", { body: "Sure." });
    await page.goto("/");
    await page.getByRole("button", { name: "Start Call" }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    for (let i = 0; i < 40; i++) {
      await host.emit(
        "vo:transcript",
        fragment(i % 2 ? "user" : "prospect", `Turn number ${i} with a few more words in it`),
      );
    }
    const scroller = page.getByTestId("transcript");
    const distance = () => scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect(page.getByText("Turn number 39 with a few more words in it")).toBeVisible();
    await expect.poll(distance).toBeLessThan(80);
    const jump = page.getByRole("button", { name: "Jump to latest" });
    await expect(jump).toHaveCount(0);

    await scroller.evaluate((el) => el.scrollTo({ top: 0 }));
    await expect(jump).toBeVisible();
    await host.emit("vo:transcript", fragment("prospect", "A turn that arrives while reading back"));
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBe(0);
    await page.screenshot({ path: `${SHOTS}/call-narrow-jump.png` });

    await jump.click();
    await expect(jump).toHaveCount(0);
    await expect.poll(distance).toBeLessThan(80);
    await host.emit("vo:transcript", fragment("user", "And the view follows again"));
    await expect(page.getByText("And the view follows again")).toBeInViewport();
  });
});
