// The whole onboarding in local-only mode against a scripted backend.
import { expectAccessible } from "./axe";
import { expect, gate, test, type BackendRequest } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const GREETING =
  "Hey, I'm Ruvi. I'll get you set up with a couple quick questions, no wrong answers. First up, what's your name?";

test.skip(!!process.env.VOCARO_E2E_AUTH_URL, "this build has sign-in configured");

const PROFILE = {
  firstName: "Sam",
  businessName: "Acme Roofing",
  offer: { productType: "roof repairs", pricePoint: "$8k" },
  target: { industry: "homeowners" },
  experienceLevel: "beginner",
  challenges: ["gatekeepers"],
  goals: "Book more inspections",
  recap: {
    learnings: ["You sell roof repairs.", "Your buyers are homeowners.", "Deals run about $8k.", "fourth", "fifth"],
    approach: ["Open with storm damage.", "Ask for the inspection.", "third", "fourth"],
  },
  schemaVersion: 7,
};

const stored = (page: import("@playwright/test").Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.onboarding.v1") ?? "null"));

const bodyOf = (r: BackendRequest) => JSON.parse(r.body ?? "null");

test("local-only: welcome, guide chat, recap with a correction, account, calls, workspace", async ({
  page,
  backend,
}) => {
  const held = gate();
  let chats = 0;
  await backend.stream("/v1/onboard/chat", () => {
    chats += 1;
    if (chats === 1) return { steps: ["Nice to meet you, Sam! ", held.promise, "What do you sell?"] };
    if (chats === 2) return { steps: ["Perfect, that's all I need. <<REA", "DY>> Give me a sec."] };
    return { steps: ["<<READY>>"] };
  });
  const extracts: BackendRequest[] = [];
  await backend.on("/v1/onboard/profile", (r) => {
    extracts.push(r);
    return { json: PROFILE };
  });

  await page.goto("/");
  await expect(page.getByRole("progressbar", { name: "Step 1 of 5" })).toBeVisible();
  await expect(page.getByRole("heading", { name: "Your calm voice on every cold call" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Sign in" })).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Get started →" })).toBeFocused();
  await page.screenshot({ path: `${SHOTS}/onboarding-welcome.png`, animations: "disabled" });
  await page.getByRole("button", { name: "Get started →" }).click();

  // The chat opens with the greeting and the field focused.
  await expect(page.getByRole("progressbar", { name: "Step 2 of 5" })).toBeVisible();
  const log = page.getByRole("log", { name: "Conversation with Ruvi" });
  await expect(log).toHaveText(GREETING);
  const field = page.getByPlaceholder("Type your answer…");
  await expect(field).toBeFocused();
  await expect(page.getByRole("button", { name: "Send" })).toBeDisabled();
  await field.fill("Sam");
  await field.press("Enter");

  // The first piece shows while the rest is held back; the field is locked meanwhile.
  await expect(log.locator(".vo-chat-bubble").last()).toHaveText("Nice to meet you, Sam!");
  await expect(field).toBeDisabled();
  await page.screenshot({ path: `${SHOTS}/onboarding-chat-streaming.png`, animations: "disabled" });
  held.open();
  await expect(log.locator(".vo-chat-bubble").last()).toHaveText("Nice to meet you, Sam! What do you sell?");
  await expect(field).toBeEnabled();

  // Shift+Enter starts a new line rather than sending.
  await field.fill("Roof repairs");
  await field.press("Shift+Enter");
  await field.type("for homeowners");
  await expect(field).toHaveValue("Roof repairs\nfor homeowners");
  await field.press("Enter");
  await expect(page.getByRole("progressbar", { name: "Step 3 of 5" })).toBeVisible();

  // The marker never reached the screen or the store; the profile was built from the whole conversation.
  const conversation = [
    { role: "assistant", content: GREETING },
    { role: "user", content: "Sam" },
    { role: "assistant", content: "Nice to meet you, Sam! What do you sell?" },
    { role: "user", content: "Roof repairs\nfor homeowners" },
    { role: "assistant", content: "Perfect, that's all I need.  Give me a sec." },
  ];
  expect(bodyOf(extracts[0])).toEqual({ messages: conversation });
  const afterFirst = await stored(page);
  expect(afterFirst.state.messages).toEqual(conversation);
  expect(afterFirst.state.profile).toMatchObject({ firstName: "Sam", schemaVersion: 1, transcript: conversation });
  expect(afterFirst.state.profile.completedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  // Recap: three learnings and two approach entries.
  await expect(page.getByRole("heading", { name: "Does this sound like you, Sam?" })).toBeVisible();
  await expect(page.locator(".vo-recap-card")).toHaveText([
    "✦You sell roof repairs.",
    "✦Your buyers are homeowners.",
    "✦Deals run about $8k.",
    "➤Open with storm damage.",
    "➤Ask for the inspection.",
  ]);
  await page.screenshot({ path: `${SHOTS}/onboarding-recap.png`, animations: "disabled" });

  // A correction goes back to the chat with the prompt; a reply of nothing but the marker builds again.
  await page.getByRole("button", { name: "Something look wrong?" }).click();
  const correction =
    "Of course, let's get it right. Right now I've got you down for selling roof repairs to homeowners. What looked off, or what would you like to change?";
  await expect(log.locator(".vo-chat-bubble").last()).toHaveText(correction);
  await field.fill("It's commercial roofs");
  await field.press("Enter");
  await expect(page.getByRole("progressbar", { name: "Step 3 of 5" })).toBeVisible();
  expect(bodyOf(extracts[1]).messages.slice(-3)).toEqual([
    { role: "assistant", content: correction },
    { role: "user", content: "It's commercial roofs" },
    { role: "assistant", content: "" },
  ]);
  const afterSecond = await stored(page);
  expect(afterSecond.state.messages.at(-1)).toEqual({ role: "user", content: "It's commercial roofs" });

  // Account step, local-only.
  await page.getByRole("button", { name: "Looks right — continue →" }).click();
  await expect(page.getByRole("progressbar", { name: "Step 4 of 5" })).toBeVisible();
  // Without sign-in the step promises no account and no email.
  await expect(page.getByRole("heading", { name: "Your setup stays here" })).toBeVisible();
  await expect(page.getByText("No account or email needed: your setup is saved on this device only.")).toBeVisible();
  await expect(page.getByText(/email you/)).toHaveCount(0);
  await expect(
    page.getByText("We'll keep your setup saved on this device for now — you're all set to keep going."),
  ).toBeVisible();
  await expect(page.getByPlaceholder("you@company.com")).toHaveCount(0);
  await page.screenshot({ path: `${SHOTS}/onboarding-account-local.png`, animations: "disabled" });
  await page.getByRole("button", { name: "Continue →" }).click();

  // Calls setup: the five providers in order.
  await expect(page.getByRole("progressbar", { name: "Step 5 of 5" })).toBeVisible();
  await expect(page.locator(".vo-provider .vo-h3")).toHaveText([
    "Google Voice",
    "Zoiper",
    "OpenPhone",
    "Dialpad",
    "RingCentral",
  ]);
  await page.setViewportSize({ width: 1100, height: 1250 });
  await page.screenshot({ path: `${SHOTS}/onboarding-calls.png`, animations: "disabled" });
  await page.getByRole("button", { name: "I've set this up — finish →" }).click();

  await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
  const done = await stored(page);
  expect(done).toMatchObject({ state: { step: "done", accountCreated: true, callsScreenSeen: true }, version: 0 });
});

test("a provider card opens its page through the host; Terms and Privacy open the maker's pages", async ({
  page,
  host,
}) => {
  test.skip(!!process.env.VOCARO_E2E_REAL_HOST, "reads the fake host");
  await page.addInitScript(() => {
    localStorage.setItem(
      "vocaro.onboarding.v1",
      JSON.stringify({ state: { step: "account", messages: [], profile: { firstName: "Sam" } }, version: 0 }),
    );
  });
  await page.goto("/");
  await page.getByRole("button", { name: "Terms" }).click();
  await page.getByRole("button", { name: "Privacy Policy" }).click();
  await page.getByRole("button", { name: "Continue →" }).click();
  await page.getByRole("button", { name: /^Zoiper/ }).click();
  const opened = await host.waitFor("open_url", 3);
  expect(opened.map((i) => i.args.url)).toEqual([
    "https://nimbrel.ai/terms",
    "https://nimbrel.ai/privacy",
    "https://www.zoiper.com/en/voip-softphone/download/current",
  ]);
  await page.getByRole("button", { name: "Skip for now" }).click();
  await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
});

test.describe("resuming", () => {
  test.use({
    storage: {
      "vocaro.onboarding.v1": {
        state: {
          step: "chat",
          messages: [
            { role: "assistant", content: GREETING },
            { role: "user", content: "Sam" },
            { role: "assistant", content: "What do you sell?" },
          ],
        },
        version: 0,
      },
    },
  });

  test("a restart mid-chat shows the stored conversation, no second greeting, and keeps new messages", async ({
    page,
    backend,
  }) => {
    await backend.stream("/v1/onboard/chat", { steps: ["Who buys it?"] });
    await page.goto("/");
    const bubbles = page.getByRole("log").locator(".vo-chat-bubble");
    await expect(bubbles).toHaveText([GREETING, "Sam", "What do you sell?"]);
    await page.getByPlaceholder("Type your answer…").fill("Roofs");
    await page.keyboard.press("Enter");
    await expect(bubbles).toHaveText([GREETING, "Sam", "What do you sell?", "Roofs", "Who buys it?"]);
    await page.reload();
    await expect(bubbles).toHaveText([GREETING, "Sam", "What do you sell?", "Roofs", "Who buys it?"]);
    expect(bodyOf(backend.requests[0]).messages).toHaveLength(4);
  });

  test("a failed reply or extraction shows its message and keeps the conversation", async ({ page, backend }) => {
    let chats = 0;
    await backend.on("/v1/onboard/chat", () =>
      ++chats === 1 ? { status: 500, body: "boom" } : { body: "Done <<READY>>" },
    );
    await backend.on("/v1/onboard/profile", { status: 502, body: "bad gateway" });
    await page.goto("/");
    const field = page.getByPlaceholder("Type your answer…");
    await field.fill("Roofs");
    await field.press("Enter");
    await expect(page.getByRole("alert")).toHaveText("Something interrupted us. Please try sending that again.");
    await field.fill("Roofs again");
    await field.press("Enter");
    await expect(page.getByRole("alert")).toHaveText("I couldn't finish setting up. Mind trying once more?");
    await page.screenshot({ path: `${SHOTS}/onboarding-chat-error.png`, animations: "disabled" });
    const bubbles = page.getByRole("log").locator(".vo-chat-bubble");
    await expect(bubbles).toHaveText([GREETING, "Sam", "What do you sell?", "Roofs", "Roofs again", "Done"]);
    await expect(page.getByRole("progressbar", { name: "Step 2 of 5" })).toBeVisible();
    await expect(field).toBeEnabled();
  });
});

test.describe("recap without a profile", () => {
  test.use({ storage: { "vocaro.onboarding.v1": { state: { step: "recap" }, version: 0 } } });
  test("offers the way back to the chat", async ({ page }) => {
    await page.goto("/");
    await expect(page.getByText("Let's finish your quick setup first.")).toBeVisible();
    await page.getByRole("button", { name: "Back to setup" }).click();
    await expect(page.getByRole("progressbar", { name: "Step 2 of 5" })).toBeVisible();
  });
});

test.describe("a recap with gaps", () => {
  test.use({
    storage: { "vocaro.onboarding.v1": { state: { step: "recap", profile: { firstName: "" } }, version: 0 } },
  });
  test("reads 'there' for an empty name and fills the correction with the plain words", async ({ page }) => {
    await page.goto("/");
    await expect(page.getByRole("heading", { name: "Does this sound like you, there?" })).toBeVisible();
    await page.getByRole("button", { name: "Something look wrong?" }).click();
    await expect(page.getByRole("log").locator(".vo-chat-bubble").last()).toHaveText(
      "Of course, let's get it right. Right now I've got you down for selling your service to your customers. What looked off, or what would you like to change?",
    );
  });
});

test.describe("the audio check step", () => {
  test.skip(!!process.env.VOCARO_E2E_REAL_HOST, "reads the fake host");
  const DEVICES = {
    inputs: [
      { name: "Built-in Microphone", is_default: true },
      { name: "USB Headset Mic", is_default: false },
    ],
    outputs: [
      { name: "Built-in Speakers", is_default: true },
      { name: "USB Headset", is_default: false },
    ],
  };
  test.use({
    storage: {
      "vocaro.onboarding.v1": {
        state: { step: "calls", messages: [], profile: { firstName: "Sam" }, accountCreated: true },
        version: 0,
      },
    },
    hostOptions: { answers: { list_audio_devices: DEVICES } },
    // Entrance animations finish at once, so axe reads the colours as they end up.
    bypassCSP: true,
    reducedMotion: "reduce",
  });

  for (const c of [
    {
      name: "a window that can play on the chosen output",
      // The web view names its outputs as the system does ("default" is an id every output list has).
      outputs: [{ kind: "audiooutput", deviceId: "default", label: "USB Headset", groupId: "g" }],
      note: "The test sound plays on USB Headset, the output the check listens to.",
    },
    {
      name: "a window that knows no output by name",
      outputs: [{ kind: "audiooutput", deviceId: "", label: "", groupId: "" }],
      note: "This window can only play on the system's default output, so the test sound reaches USB Headset only if it is the default. If the Call audio meter stays still, play something in your call app instead.",
    },
  ]) {
    test(`meters both sides on the devices beside them, with ${c.name}, and can be skipped`, async ({ page, host }) => {
      await page.addInitScript((outputs) => {
        const sinks: string[] = [];
        (window as unknown as { __sinks: string[] }).__sinks = sinks;
        navigator.mediaDevices.enumerateDevices = async () => outputs as MediaDeviceInfo[];
        const setSinkId = HTMLMediaElement.prototype.setSinkId;
        HTMLMediaElement.prototype.setSinkId = function (id: string) {
          sinks.push(id);
          return setSinkId.call(this, id);
        };
      }, c.outputs);
      await page.goto("/");
      await expect(page.getByRole("progressbar", { name: "Step 5 of 5" })).toBeVisible();
      await expect(page.getByRole("heading", { name: "Check your audio (optional)" })).toBeVisible();
      const audio = page.getByRole("region", { name: "Audio" });
      await audio.getByRole("combobox", { name: "Microphone (you)" }).selectOption({ label: "USB Headset Mic" });
      await audio.getByRole("combobox", { name: "System audio (prospect)" }).selectOption({ label: "USB Headset" });

      await audio.getByRole("button", { name: "Test both sides" }).click();
      const [check] = await host.waitFor("start_audio_check");
      expect(check.args).toEqual({ micDevice: "USB Headset Mic", systemDevice: "USB Headset" });
      await host.emit("vo:audio-level", { user: -24, prospect: -100 });
      await expect(audio.getByRole("status")).toHaveText(["Heard", "Nothing heard — play the test sound"]);
      await expect(audio.getByRole("meter", { name: "Call audio level" })).toHaveAttribute("aria-valuetext", "Silent");
      await expect(audio.getByText(c.note)).toBeVisible();
      await page.screenshot({
        path: `${SHOTS}/onboarding-audio-check-${c.outputs[0].label ? "chosen" : "default"}.png`,
        animations: "disabled",
      });
      await expectAccessible(page, `the onboarding audio check, ${c.name}`);

      await audio.getByRole("button", { name: "Play a test sound" }).click();
      const sinks = () => page.evaluate(() => (window as unknown as { __sinks: string[] }).__sinks);
      if (c.outputs[0].label) await expect.poll(sinks).toEqual(["default"]);
      else expect(await sinks()).toEqual([]);
      // The sound went where the note said: it still says so.
      await expect(audio.getByText(c.note)).toBeVisible();
      await host.emit("vo:audio-level", { user: -24, prospect: -20 });
      await expect(audio.getByRole("status")).toHaveText(["Heard", "Heard"]);

      // Another output restarts the check on it.
      await audio.getByRole("combobox", { name: "System audio (prospect)" }).selectOption({ label: "System default" });
      const checks = await host.waitFor("start_audio_check", 2);
      expect(checks[1].args).toEqual({ micDevice: "USB Headset Mic", systemDevice: null });
      await expect(
        audio.getByText("The test sound plays on your default output, the one the check listens to."),
      ).toBeVisible();

      await page.getByRole("button", { name: "Skip for now" }).click();
      await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
      const names = await host.names();
      expect(names.lastIndexOf("stop_audio_check")).toBeGreaterThan(names.lastIndexOf("start_audio_check"));
    });
  }
});
