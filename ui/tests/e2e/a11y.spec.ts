// Every screen and dialog, in the state a user meets it, checked by axe-core against WCAG 2.1 AA and best
// practices. Reduced motion lets entrance animations finish at once, so colours are read as shown.
import { expectAccessible } from "./axe";
import { completedOnboarding, expect, gate, REAL_HOST, test } from "./fixtures";

test.skip(REAL_HOST, "scripts the host");
test.use({ bypassCSP: true, reducedMotion: "reduce" });

const GREETING =
  "Hey, I'm Ruvi. I'll get you set up with a couple quick questions, no wrong answers. First up, what's your name?";
const PROFILE = {
  firstName: "Sam",
  businessName: "Acme Roofing",
  offer: { productType: "Roof repairs", pricePoint: "$8k" },
  target: { industry: "Homeowners" },
  experienceLevel: "beginner",
  challenges: ["Gatekeepers"],
  goals: "Book more inspections",
  recap: {
    learnings: ["You sell roof repairs.", "Your buyers are homeowners.", "Deals run about $8k."],
    approach: ["Open with storm damage.", "Ask for the inspection."],
  },
  schemaVersion: 1,
  transcript: [
    { role: "assistant", content: "First up, what's your name?" },
    { role: "user", content: "Sam" },
  ],
  completedAt: "2026-11-02T09:30:00.000Z",
};
const onboardingAt = (step: string, extra: Record<string, unknown> = {}) => ({
  "vocaro.onboarding.v1": { state: { step, messages: [], profile: null, ...extra }, version: 0 },
});
const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen" };
const META = {
  technique: "feel-felt-found",
  stage: "objection",
  concernLevel: "medium",
  concern: "already has a website",
};
const fragment = (speaker: "user" | "prospect", text: string, interim = false) => ({
  speaker,
  text,
  isFinal: !interim,
  speechFinal: !interim,
});
const HOUR = 3_600_000;
const CALLS = [
  {
    id: "call-2",
    startedAt: Date.now() - HOUR,
    durationSec: 312,
    prospect: "Maria",
    business: "Bella Napoli",
    outcome: "booked",
    note: "Demo Friday 10am",
    talkRatio: { prospect: 55, user: 45 },
    sentiment: "low",
    turns: [
      { id: "t1", speaker: "prospect", text: "Thanks for calling, this is Maria.", at: 1200 },
      { id: "t2", speaker: "user", text: "Hi Maria, it's Sam from Acme Roofing.", at: 4100 },
    ],
    cues: [{ trigger: "Call opening", line: "Open with the reason for your call.", technique: "Pattern interrupt" }],
    sentimentTrail: [{ at: 5000, concernLevel: "low", stage: "opening" }],
    coachLatencyMs: { median: 820, count: 3 },
    version: 1,
  },
  {
    id: "call-1",
    startedAt: Date.now() - 30 * HOUR,
    durationSec: 0,
    prospect: null,
    business: null,
    outcome: "no_answer",
    note: null,
    talkRatio: null,
    sentiment: null,
    turns: [],
    cues: [],
    sentimentTrail: [],
    version: 1,
  },
];
const nav = (page: import("@playwright/test").Page) => page.getByRole("navigation", { name: "Workspace" });

test.describe("onboarding", () => {
  test.skip(!!process.env.VOCARO_E2E_AUTH_URL, "this build has sign-in configured");

  test("welcome", async ({ page }) => {
    await page.goto("/");
    await expect(page.getByRole("button", { name: "Get started →" })).toBeFocused();
    await expectAccessible(page, "the welcome screen");
  });

  test.describe("guide chat", () => {
    test.use({
      storage: onboardingAt("chat", {
        messages: [
          { role: "assistant", content: GREETING },
          { role: "user", content: "Sam" },
          { role: "assistant", content: "Nice to meet you, Sam! What do you sell?" },
        ],
      }),
    });

    test("while Ruvi answers, and after a failed reply", async ({ page, backend }) => {
      const held = gate();
      let chats = 0;
      await backend.stream("/v1/onboard/chat", () =>
        ++chats === 1
          ? { steps: ["Roofs, great. ", held.promise, "Who buys them?"] }
          : { status: 500, steps: ["boom"] },
      );
      await page.goto("/");
      const field = page.getByPlaceholder("Type your answer…");
      // The chat is loaded on demand: checked before it is drawn, the page has no heading yet.
      await expect(field).toBeVisible();
      await expectAccessible(page, "the guide chat");
      await field.fill("Roof repairs");
      await field.press("Enter");
      await expect(page.getByRole("log")).toContainText("Roofs, great.");
      await expectAccessible(page, "the guide chat while a reply streams");
      held.open();
      await expect(field).toBeEnabled();
      await field.fill("Homeowners");
      await field.press("Enter");
      await expect(page.getByRole("alert")).toBeVisible();
      await expectAccessible(page, "the guide chat with an error");
    });
  });

  test.describe("recap of the profile", () => {
    test.use({ storage: onboardingAt("recap", { profile: PROFILE }) });
    test("recap", async ({ page }) => {
      await page.goto("/");
      await expect(page.getByRole("heading", { name: "Does this sound like you, Sam?" })).toBeVisible();
      await expectAccessible(page, "the recap of the profile");
    });
  });

  test.describe("account step", () => {
    test.use({ storage: onboardingAt("account", { profile: PROFILE }) });
    test("account", async ({ page }) => {
      await page.goto("/");
      await expect(page.getByRole("heading", { name: "Your setup stays here" })).toBeVisible();
      await expectAccessible(page, "the account step");
    });
  });

  test.describe("calls setup", () => {
    test.use({ storage: onboardingAt("calls", { profile: PROFILE, accountCreated: true }) });
    test("calls", async ({ page }) => {
      await page.goto("/");
      await expect(page.getByRole("heading", { name: "How you'll take calls" })).toBeVisible();
      await expectAccessible(page, "the calls setup");
    });
  });
});

test.describe("a screen that fails to draw", () => {
  // A stored conversation that is not a list: the guide chat cannot draw it.
  test.use({ storage: onboardingAt("chat", { messages: "corrupted" }) });
  test("the reload offer", async ({ page }) => {
    await page.goto("/");
    await expect(page.getByRole("heading", { name: "Something went wrong" })).toBeVisible();
    await expectAccessible(page, "the reload offer of a failed screen");
  });
});

test.describe("a call", () => {
  test.use({ storage: completedOnboarding(PROFILE) });

  test("idle, the recording notice, live with an error, the recap dialog, ended", async ({ page, host, backend }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await backend.stream("/v1/coach", {
      steps: [`Totally fair — most owners say that.<<<CUE>>>${JSON.stringify(META)}`],
    });
    await page.goto("/");
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("No Active Call");
    await expectAccessible(page, "the call view, idle");

    await page.getByRole("button", { name: "Start Call" }).click();
    await expect(page.getByRole("dialog", { name: "Recording notice" })).toBeVisible();
    await expectAccessible(page, "the recording notice");
    await page.getByRole("button", { name: "I understand — continue" }).click();

    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    await host.emit("vo:transcript", fragment("user", "Hi, it's Sam from Acme Roofing."));
    await host.emit("vo:transcript", fragment("prospect", "Thanks for calling Bella Napoli, this is Maria."));
    await host.emit("vo:transcript", fragment("user", "Totally fair, most", true));
    await expect(page.getByRole("region", { name: "Suggested Response" })).toContainText("Totally fair");
    await host.emit("vo:call-error", "We lost the prospect's audio. Please end the call.");
    await host.emit("vo:stt-reconnecting", "user");
    await expect(nav(page).getByText("Reconnecting your microphone's audio…")).toBeVisible();
    await expect(page.getByRole("region", { name: "Suggested Response" }).locator(".vo-stopwatch")).toBeVisible();
    await expectAccessible(page, "the call view, live, with a call error and a side reconnecting");

    // The audio health: levels, a side that can't be heard, a microphone that hears the call.
    await host.emit("vo:audio-level", { user: -21.6, prospect: -100 });
    await host.emit("vo:audio-health", { speaker: "prospect", state: "silent" });
    await expect(page.getByRole("meter", { name: "Prospect level" })).toHaveAttribute("aria-valuetext", "Silent");
    await expect(nav(page).getByText("We can't hear the prospect.", { exact: false })).toBeVisible();
    await expectAccessible(page, "the call view, live, with the prospect silent");
    await host.emit("vo:audio-health", { speaker: "prospect", state: "ok" });
    await host.emit("vo:audio-health", { speaker: "user", state: "echo" });
    await expect(nav(page).getByText("Your microphone is picking up the call.", { exact: false })).toBeVisible();
    await expectAccessible(page, "the call view, live, with the microphone hearing the call");

    await page.getByRole("button", { name: "End Call" }).click();
    await expect(page.getByRole("dialog", { name: "Call recap" })).toBeVisible();
    await expectAccessible(page, "the recap dialog");
    await page.getByRole("button", { name: "Save to history" }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Call Ended");
    await expectAccessible(page, "the call view, ended");
  });
});

test.describe("history", () => {
  test.use({ storage: completedOnboarding(PROFILE), hostOptions: { calls: CALLS } });

  test("with records, a transcript open, and empty", async ({ page }) => {
    await page.goto("/");
    await nav(page).getByRole("button", { name: "History" }).click();
    const recap = page.getByRole("region", { name: "Call recap" });
    await recap.getByRole("button", { name: "Show full transcript (2)" }).click();
    await expect(recap.getByLabel("Prospect")).toBeVisible();
    await expectAccessible(page, "History with records");

    await page.getByRole("searchbox", { name: "Search calls" }).fill("dentist");
    await expect(page.getByText("No calls match “dentist”.")).toBeVisible();
    await expectAccessible(page, "History with no match");

    await page.getByRole("searchbox", { name: "Search calls" }).fill("");
    for (const left of [1, 0]) {
      await recap.getByRole("button", { name: "Delete" }).click();
      await recap.getByRole("button", { name: "Delete" }).click();
      if (left) await expect(page.getByRole("list", { name: "Calls" }).getByRole("button")).toHaveCount(left);
    }
    await expect(page.getByRole("heading", { name: "No calls yet" })).toBeVisible();
    await expectAccessible(page, "History, empty");
  });
});

test.describe("settings and account", () => {
  test.use({
    storage: completedOnboarding(PROFILE),
    hostOptions: { answers: { app_info: { name: "Vocaro", version: "0.3.1" } } },
  });

  test("Settings, How calls work, Account and the profile update", async ({ page, backend }) => {
    const held = gate();
    await backend.stream("/v1/onboard/chat", { steps: ["Done, your price is now $800. ", held.promise] });
    await page.goto("/");
    await nav(page).getByRole("button", { name: "Settings" }).click();
    await expect(page.getByText("Vocaro v0.3.1", { exact: false })).toBeVisible();
    await expectAccessible(page, "Settings");

    await page.getByRole("button", { name: /How calls work/ }).click();
    await expect(page.getByRole("heading", { name: "How you'll take calls" })).toBeVisible();
    await expectAccessible(page, "How calls work");

    await nav(page).getByRole("button", { name: "Open account" }).click();
    await expect(page.getByRole("region", { name: "Your business" })).toBeVisible();
    await expectAccessible(page, "Account");

    await page.getByRole("button", { name: "Update with Ruvi" }).click();
    const dialog = page.getByRole("dialog", { name: "Update your profile with Ruvi" });
    await expect(dialog.getByRole("log")).toBeVisible();
    await expectAccessible(page, "the profile update dialog");
    const field = dialog.getByPlaceholder("e.g. Change my price to $800, or I sell to dentists now");
    await field.fill("Change my price to $800");
    await field.press("Enter");
    await expect(dialog.getByRole("log")).toContainText("Done, your price is now $800.");
    await expectAccessible(page, "the profile update dialog while Ruvi answers");
    held.open();
  });
});
