// When things go wrong in local-only mode: leaving the workspace during a call, an update that arrives
// during a call, and a screen that fails to draw.
import { completedOnboarding, expect, REAL_HOST, test, type BackendRequest } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen", params: {} };
const CONSENTED = {
  "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" }, version: 0 },
};
const PROFILE = { firstName: "Sam", businessName: "Acme Roofing", recap: { learnings: ["a"], approach: ["b"] } };

test.skip(REAL_HOST, "these journeys script the host");
test.skip(!!process.env.VOCARO_E2E_AUTH_URL, "this build has sign-in configured");

const prospect = (text: string) => ({ speaker: "prospect", text, isFinal: true, speechFinal: true });
const coachRequests = (requests: BackendRequest[]) => requests.filter((r) => r.path === "/v1/coach");

test.describe("a call and the workspace", () => {
  test.use({ storage: { ...completedOnboarding(PROFILE), ...CONSENTED } });

  test("Reset onboarding ends a live call as End Call would, and its recap waits for the finished setup", async ({
    page,
    host,
    backend,
  }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await backend.on("/v1/coach", { body: "Ask about their roof." });
    await backend.on("/v1/onboard/chat", { body: "Great, all set. <<READY>>" });
    await backend.on("/v1/onboard/profile", { json: PROFILE });
    await page.goto("/");
    await page.getByRole("button", { name: "Start Call" }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    await host.emit("vo:transcript", prospect("Thanks for calling Green Leaf, this is Ana"));
    await expect.poll(() => coachRequests(backend.requests).length).toBe(2);
    await host.emit(
      "vo:call-error",
      "We lost the prospect audio and couldn't reconnect. Please end the call and start again.",
    );

    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "Open account" }).click();
    await page.getByRole("button", { name: "Reset onboarding" }).click();
    await expect(page.getByRole("progressbar", { name: "Step 1 of 5" })).toBeVisible();
    // The host lets go of the microphone and the system audio, and no event reaches the app any more.
    await host.waitFor("stop_call");
    expect(await host.listenerCount("vo:transcript")).toBe(0);
    expect(await host.listenerCount("vo:stt-reconnecting")).toBe(0);
    await host.emit("vo:transcript", prospect("Are you still there?"));
    expect(coachRequests(backend.requests)).toHaveLength(2);
    expect(await host.names()).not.toContain("save_call");

    // The same person finishes the setup again and finds the call's recap waiting.
    await page.getByRole("button", { name: "Get started →" }).click();
    await page.getByPlaceholder("Type your answer…").fill("Sam again");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Looks right — continue →" }).click();
    await page.getByRole("button", { name: "Continue →" }).click();
    await page.getByRole("button", { name: "Skip for now" }).click();
    const recap = page.getByRole("dialog", { name: "Call recap" });
    await expect(recap.getByLabel("Business (optional)")).toHaveValue("Green Leaf");
    await recap.getByRole("button", { name: "Save to history" }).click();
    const [save] = await host.waitFor("save_call");
    expect((save.args.record as { turns: { text: string }[] }).turns.map((t) => t.text)).toEqual([
      "Thanks for calling Green Leaf, this is Ana",
    ]);
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Call Ended");
  });
});

test.describe("an update during a call", () => {
  test.use({
    storage: { ...completedOnboarding(PROFILE), ...CONSENTED },
    hostOptions: { update: { version: "0.2.0" }, held: ["update_download_and_install"] },
  });

  test("restarts only once the call has ended and its recap is closed", async ({
    page,
    host,
    backend,
    consoleLines,
  }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await backend.on("/v1/coach", { body: "Ask about their roof." });
    await page.goto("/");
    await page.getByRole("button", { name: "Start Call" }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    await host.emit("vo:transcript", prospect("Hello, who is this?"));

    // The update finishes installing mid-call: the app says it waits, and does not restart.
    await host.release("update_download_and_install");
    await expect
      .poll(() =>
        consoleLines.some((l) => l.includes("[updater] update installed; restarting once the call has ended")),
      )
      .toBe(true);
    await page.getByRole("button", { name: "End Call" }).click();
    const recap = page.getByRole("dialog", { name: "Call recap" });
    await expect(recap).toBeVisible();
    expect(await host.names()).not.toContain("app_restart");

    await recap.getByRole("button", { name: "Save to history" }).click();
    await host.waitFor("app_restart");
    const names = await host.names();
    expect(names.indexOf("save_call")).toBeGreaterThan(-1);
    expect(names.indexOf("save_call")).toBeLessThan(names.indexOf("app_restart"));
  });
});

test.describe("a screen that fails to draw", () => {
  // A stored conversation that is not a list: the guide chat cannot draw it.
  test.use({
    storage: {
      "vocaro.onboarding.v1": {
        state: { step: "chat", messages: "corrupted", profile: null, accountCreated: false },
        version: 0,
      },
    },
  });

  test("keeps the title bar and its Close button, and offers a reload", async ({ page, host, consoleLines }) => {
    await page.goto("/");
    const fault = page.getByRole("alert");
    await expect(fault.getByRole("heading", { name: "Something went wrong" })).toBeVisible();
    await expect(fault).toContainText("This screen ran into a problem and couldn't be shown.");
    await expect(page.getByRole("button", { name: "Reload" })).toBeFocused();
    await expect(page.getByRole("button", { name: "Minimize" })).toBeVisible();
    expect(consoleLines.some((l) => l.startsWith("error: [shell] a screen failed to draw:"))).toBe(true);
    await page.screenshot({ path: `${SHOTS}/render-fault.png`, animations: "disabled" });

    await page.getByRole("button", { name: "Close" }).click();
    await host.waitFor("window_close");

    // Reload after the stored state has been mended brings the interface back.
    await page.evaluate(() => localStorage.removeItem("vocaro.onboarding.v1"));
    await page.getByRole("button", { name: "Reload" }).click();
    await expect(page.getByRole("heading", { name: "Your calm voice on every cold call" })).toBeVisible();
  });
});
