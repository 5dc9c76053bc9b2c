import { expectAccessible } from "./axe";
import { completedOnboarding, expect, gate, REAL_HOST, test, type BackendRequest } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const GREETING =
  "Hey, it's Ruvi. Want to tweak anything about your setup? Tell me what to change, like your price, what you sell, who you sell to, or your goal.";

const PROFILE = {
  firstName: "Sam",
  businessName: "Acme Roofing",
  offer: { productType: "Roof repairs", pricePoint: "$8k" },
  target: { industry: "Homeowners" },
  experienceLevel: "beginner",
  challenges: ["Gatekeepers"],
  goals: "Book more inspections",
  schemaVersion: 1,
  transcript: [
    { role: "assistant", content: "First up, what's your name?" },
    { role: "user", content: "Sam" },
  ],
  completedAt: "2026-11-02T09:30:00.000Z",
};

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

const CONSENTED = {
  "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-11-02T09:40:00.000Z" }, version: 0 },
};
const nav = (page: import("@playwright/test").Page) => page.getByRole("navigation", { name: "Workspace" });

test.describe("settings", () => {
  test.skip(REAL_HOST, "drives the fake host");
  test.use({
    storage: {
      ...completedOnboarding(PROFILE),
      ...CONSENTED,
      "vocaro.devices.v1": { state: { micDevice: "Old USB Mic", systemDevice: null }, version: 0 },
    },
    hostOptions: {
      answers: { list_audio_devices: DEVICES, app_info: { name: "Vocaro", version: "0.3.1" } },
      calls: [{ id: "call-1", startedAt: 1, outcome: "booked" }],
    },
  });

  test("devices chosen in Settings go to the next call start", async ({ page, host, backend }) => {
    await backend.on("/v1/stt/token", { json: { token: "stt-token", websocketUrl: "wss://stt.example/listen" } });
    await page.goto("/");
    await nav(page).getByRole("button", { name: "Settings" }).click();
    const mic = page.getByRole("combobox", { name: "Microphone (you)" });
    await expect(mic.locator("option")).toHaveText([
      "System default",
      "Built-in Microphone — default",
      "USB Headset Mic",
      "Old USB Mic (not connected)",
    ]);
    await expect(mic).toHaveValue("Old USB Mic");
    await expect(
      page.getByText("Vocaro v0.3.1 · Your audio is processed live and never stored without your say-so."),
    ).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/settings.png` });

    await mic.selectOption({ label: "USB Headset Mic" });
    await page.getByRole("combobox", { name: "System audio (prospect)" }).selectOption({ label: "USB Headset" });
    await expect(mic.locator("option")).toHaveCount(3);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.devices.v1")!));
    expect(stored).toEqual({ state: { micDevice: "USB Headset Mic", systemDevice: "USB Headset" }, version: 0 });

    await nav(page).getByRole("button", { name: "Call", exact: true }).click();
    await page.getByRole("button", { name: "Start Call" }).click();
    const [start] = await host.waitFor("start_call");
    expect(start.args).toMatchObject({ micDevice: "USB Headset Mic", systemDevice: "USB Headset" });

    // Back to the system default on both sides: none goes to the host.
    await page.getByRole("button", { name: /End Call|Stop/ }).click();
    await nav(page).getByRole("button", { name: "Settings" }).click();
    await mic.selectOption({ label: "System default" });
    await page.getByRole("combobox", { name: "System audio (prospect)" }).selectOption({ label: "System default" });
    await nav(page).getByRole("button", { name: "Call", exact: true }).click();
    await page.getByRole("button", { name: "Start Call" }).click();
    const starts = await host.waitFor("start_call", 2);
    expect(starts[1].args).toMatchObject({ micDevice: null, systemDevice: null });
  });

  test.describe("the audio check", () => {
    test.use({ bypassCSP: true });
    test("meters both chosen devices with a verdict each, and lets them go on leaving", async ({ page, host }) => {
      await page.goto("/");
      await nav(page).getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Test both sides" }).click();
      const [check] = await host.waitFor("start_audio_check");
      expect(check.args).toEqual({ micDevice: "Old USB Mic", systemDevice: null });
      await host.emit("vo:audio-level", { user: -24, prospect: -100 });
      const audio = page.getByRole("region", { name: "Audio" });
      await expect(audio.getByRole("status")).toHaveText(["Heard", "Nothing heard — play the test sound"]);
      await expect(audio.getByRole("meter", { name: "Your microphone level" })).toHaveAttribute(
        "aria-valuetext",
        "-24 dB",
      );
      await expect(audio.getByRole("button", { name: "Play a test sound" })).toBeVisible();
      await page.screenshot({ path: `${SHOTS}/settings-audio-check.png` });
      await expectAccessible(page, "the running audio check");
      await nav(page).getByRole("button", { name: "Call", exact: true }).click();
      await host.waitFor("stop_audio_check");
    });
  });

  test("clearing the history asks first and then says it is done", async ({ page, host }) => {
    await page.goto("/");
    await nav(page).getByRole("button", { name: "Settings" }).click();
    const data = page.getByRole("region", { name: "Data" });
    await data.getByRole("button", { name: "Clear history" }).click();
    await data.getByRole("button", { name: "Cancel" }).click();
    await data.getByRole("button", { name: "Clear history" }).click();
    await data.getByRole("button", { name: "Clear all" }).click();
    await expect(data.getByText("History cleared")).toBeVisible();
    expect((await host.names()).filter((n) => n === "clear_calls")).toHaveLength(1);
    await nav(page).getByRole("button", { name: "History" }).click();
    await expect(page.getByRole("heading", { name: "No calls yet" })).toBeVisible();
    // Shown again, the control starts over.
    await nav(page).getByRole("button", { name: "Settings" }).click();
    await expect(
      page.getByRole("region", { name: "Data" }).getByRole("button", { name: "Clear history" }),
    ).toBeVisible();
  });

  test("How calls work leads to the calling-app advice and back", async ({ page }) => {
    await page.goto("/");
    await nav(page).getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: /How calls work/ }).click();
    await expect(page.getByRole("heading", { name: "How you'll take calls" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/calls-info.png` });
    await page.getByRole("button", { name: "← Settings" }).click();
    await expect(page.getByRole("heading", { name: "Settings", level: 1 })).toBeVisible();
  });
});

test.describe("settings without the host", () => {
  test.skip(REAL_HOST, "removes the fake host");
  test.use({ storage: completedOnboarding(PROFILE) });

  test("the device lists explain the failure and the footer says desktop", async ({ page }) => {
    await page.addInitScript(() => {
      // The bridge disappears after start-up, as in a plain browser.
      window.addEventListener("vo-e2e-drop-host", () => delete window.__VOCARO_HOST__);
    });
    await page.goto("/");
    await page.evaluate(() => window.dispatchEvent(new Event("vo-e2e-drop-host")));
    await nav(page).getByRole("button", { name: "Settings" }).click();
    await expect(page.getByRole("alert")).toHaveText(
      "The Vocaro desktop host is not available in this window. (Run the app via the desktop launcher, not a browser.)",
    );
    await expect(page.getByRole("combobox", { name: "Microphone (you)" }).locator("option")).toHaveText([
      "System default (no devices found)",
    ]);
    await expect(
      page.getByText("Vocaro desktop · Your audio is processed live and never stored without your say-so."),
    ).toBeVisible();
  });
});

test.describe("profile update", () => {
  test.use({ storage: completedOnboarding(PROFILE) });

  test("a conversation with Ruvi rebuilds the profile and the Account view shows it", async ({ page, backend }) => {
    const held = gate();
    await backend.stream("/v1/onboard/chat", { steps: ["Done, your price is now $800. ", held.promise, "<<READY>>"] });
    const extracts: BackendRequest[] = [];
    await backend.on("/v1/onboard/profile", (r) => {
      extracts.push(r);
      return {
        json: {
          ...PROFILE,
          offer: { productType: "Roof repairs", pricePoint: "$800" },
          transcript: "ignored",
          completedAt: "ignored",
        },
      };
    });
    await page.goto("/");
    await nav(page).getByRole("button", { name: "Open account" }).click();
    await expect(page.getByRole("region", { name: "Your business" })).toContainText("Typical price$8k");
    await page.screenshot({ path: `${SHOTS}/account.png` });

    await page.getByRole("button", { name: "Update with Ruvi" }).click();
    const dialog = page.getByRole("dialog", { name: "Update your profile with Ruvi" });
    const log = dialog.getByRole("log");
    await expect(log.locator(".vo-chat-bubble")).toHaveText(["First up, what's your name?", "Sam", GREETING]);
    const field = dialog.getByPlaceholder("e.g. Change my price to $800, or I sell to dentists now");
    await expect(field).toBeFocused();
    await field.fill("Change my price to $800");
    await field.press("Enter");
    await expect(log).toContainText("Done, your price is now $800.");
    await expect(field).toBeDisabled();
    await page.screenshot({ path: `${SHOTS}/profile-update.png` });
    held.open();

    await expect(dialog.getByText("Updated. Your coaching will use this from your next call.")).toBeVisible();
    await expect(dialog).toHaveCount(0);
    expect(JSON.parse(extracts[0].body!).messages.at(-1)).toEqual({
      role: "assistant",
      content: "Done, your price is now $800.",
    });
    await expect(page.getByRole("region", { name: "Your business" })).toContainText("Typical price$800");

    const profile = await page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.onboarding.v1")!).state.profile);
    expect(profile.completedAt).toBe(PROFILE.completedAt);
    expect(profile.transcript).toHaveLength(5);
    expect(profile.transcript[2]).toEqual({ role: "assistant", content: GREETING });
  });
});

test.describe("redo setup", () => {
  test.skip(!!process.env.VOCARO_E2E_AUTH_URL, "this build has sign-in configured");
  test.use({
    storage: {
      ...completedOnboarding(PROFILE),
      ...CONSENTED,
      "vocaro.devices.v1": { state: { micDevice: "USB Headset Mic", systemDevice: null }, version: 0 },
    },
  });

  test("Reset onboarding returns to the welcome screen and keeps the other choices", async ({ page }) => {
    await page.goto("/");
    await nav(page).getByRole("button", { name: "Open account" }).click();
    await expect(page.getByRole("button", { name: "Sign out" })).toHaveCount(0);
    await page.getByRole("button", { name: "Reset onboarding" }).click();
    await expect(page.getByRole("progressbar", { name: "Step 1 of 5" })).toBeVisible();
    const kept = await page.evaluate(() => [
      localStorage.getItem("vocaro.devices.v1"),
      localStorage.getItem("vocaro.consent.v1"),
    ]);
    expect(JSON.parse(kept[0]!).state.micDevice).toBe("USB Headset Mic");
    expect(JSON.parse(kept[1]!).state.accepted).toBe(true);
    const onboarding = await page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.onboarding.v1")!).state);
    expect(onboarding).toEqual({
      step: "welcome",
      messages: [],
      profile: null,
      accountCreated: false,
      callsScreenSeen: false,
      ownerId: null,
    });
  });
});
