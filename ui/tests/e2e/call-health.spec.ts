// The call's audio health in the browser: the fake host sends the levels and health states the host's
// call monitor would, and a scripted backend streams the lines whose stopwatch shows under them.
import { completedOnboarding, expect, REAL_HOST, test } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen" };

test.skip(REAL_HOST, "these journeys script the host");

function fragment(
  speaker: "user" | "prospect",
  text: string,
  kind: "interim" | "final" | "speechFinal" = "speechFinal",
) {
  return { speaker, text, isFinal: kind !== "interim", speechFinal: kind === "speechFinal" };
}

test.describe("call health", () => {
  test.use({
    storage: {
      ...completedOnboarding(),
      "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" }, version: 0 },
    },
  });

  test("meters, the silent and echo notices, the echo filter and the stopwatch", async ({ page, host, backend }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    const replies = ["Hi, this is Sam from Pixel.", "Who do you use today?"];
    let served = 0;
    await backend.stream("/v1/coach", () => ({ steps: [replies[Math.min(served++, replies.length - 1)]] }));

    await page.goto("/");
    await page.getByRole("button", { name: "Start Call" }).click();
    await host.waitFor("start_call");
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");

    // Levels: a meter per side, quiet on screen, with its value in words.
    const you = page.getByRole("meter", { name: "You level" });
    const prospect = page.getByRole("meter", { name: "Prospect level" });
    await host.emit("vo:audio-level", { user: -21.6, prospect: -100 });
    await expect(you).toHaveAttribute("aria-valuetext", "-22 dB");
    await expect(prospect).toHaveAttribute("aria-valuetext", "Silent");
    await expect(prospect).toHaveAttribute("aria-valuenow", "-60");

    // Silent: in the call screen and in the sidebar, naming the output the prospect is captured from.
    const silentText = "We can't hear the prospect. Is your call app playing through Built-in Speakers?";
    await host.emit("vo:audio-health", { speaker: "prospect", state: "silent" });
    const main = page.getByRole("main");
    const sidebar = page.getByRole("navigation", { name: "Workspace" });
    await expect(main.getByRole("status").filter({ hasText: silentText })).toBeVisible();
    await expect(sidebar.getByText(silentText)).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/call-health-silent.png` });
    // The call screen offers the side's devices right there. In Settings, whose devices are for the next
    // call, the notice is still seen, and leads back to that list, which switches the live call's side.
    const devices = main.getByRole("combobox", { name: "Hear the prospect from" });
    await expect(devices).toBeVisible();
    await sidebar.getByRole("button", { name: "Settings" }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Settings");
    await expect(sidebar.getByText(silentText)).toBeVisible();
    await sidebar.getByRole("button", { name: "Check audio devices" }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    await expect(devices).toBeFocused();
    await devices.selectOption({ label: "Built-in Speakers — default" });
    const [restart] = await host.waitFor("restart_side");
    expect(restart.args).toEqual({ side: "prospect", device: "Built-in Speakers", config: CONFIG });
    expect((await host.names()).filter((n) => n === "start_call")).toHaveLength(1);
    await host.emit("vo:stt-connected", "prospect");
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");

    await host.emit("vo:audio-health", { speaker: "prospect", state: "ok" });
    await host.emit("vo:audio-level", { user: -30, prospect: -18 });
    await expect(page.getByText(silentText)).toHaveCount(0);
    await expect(prospect).toHaveAttribute("aria-valuetext", "-18 dB");

    // A side whose capture stopped: the host opens it again and says so, then says it is heard again.
    for (const [speaker, text] of [
      ["user", "Your microphone stopped — trying again"],
      ["prospect", "The call audio stopped — trying again"],
    ] as const) {
      await host.emit("vo:audio-health", { speaker, state: "lost" });
      await expect(main.getByRole("status").filter({ hasText: text })).toBeVisible();
      await expect(sidebar.getByText(text)).toBeVisible();
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
      await host.emit("vo:audio-health", { speaker, state: "ok" });
      await expect(page.getByText(text)).toHaveCount(0);
    }

    // Echo: the notice, and a "You" turn that only repeats the prospect is left out.
    const echoText =
      "Your microphone is picking up the call. Use headphones so Vocaro can tell you and the prospect apart.";
    await host.emit("vo:audio-health", { speaker: "user", state: "echo" });
    await expect(main.getByText(echoText)).toBeVisible();
    await expect(sidebar.getByText(echoText)).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/call-health-echo.png` });

    const suggestion = page.getByRole("region", { name: "Suggested Response" });
    await expect(suggestion.locator(".vo-suggestion-line")).toHaveText("Hi, this is Sam from Pixel.");
    await expect(suggestion.locator(".vo-stopwatch")).toHaveCount(0); // the opening line answers nobody
    await host.emit("vo:transcript", fragment("prospect", "We already have a supplier."));
    await host.emit("vo:transcript", fragment("user", "we already have a supplier"));
    await host.emit("vo:transcript", fragment("user", "Who is it today?"));
    const transcript = page.getByRole("region", { name: "Live Transcript" });
    await expect(transcript.getByLabel("You")).toHaveText(["Who is it today?"]);

    // The committed turn's line carries its stopwatch.
    await expect(suggestion.locator(".vo-suggestion-line")).toHaveText("Who do you use today?");
    await expect(suggestion.locator(".vo-stopwatch")).toHaveText(/^Ready( in (\d+\.\d|under 0\.1) s)?$/);
    await expect(suggestion.locator(".vo-stopwatch")).toBeVisible();

    await page.getByRole("button", { name: "End Call" }).click();
    const recap = page.getByRole("dialog", { name: "Call recap" });
    await expect(recap).toContainText("1 echo filtered");
    await expect(recap).toContainText(/Lines (in (\d+\.\d|under 0\.1) s|ready at once)/);
    await expect(page.getByText(echoText)).toHaveCount(0); // nothing is wrong with a call that is over
    await recap.getByRole("button", { name: "Save to history" }).click();
    const [saved] = await host.waitFor("save_call");
    expect((saved.args.record as { coachLatencyMs: { count: number } }).coachLatencyMs.count).toBe(1);

    // The history shows the call's median.
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "History" }).click();
    await expect(page.getByRole("region", { name: "Call recap" })).toContainText(
      /Lines (in (\d+\.\d|under 0\.1) s|ready at once)/,
    );
  });
});
