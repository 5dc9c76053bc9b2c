// Keeping the next line in view: the one-column layout at the window's smallest size, and the compact
// always-on-top panel. The fake host stands in for the window; the test resizes the viewport the way the
// window manager resizes the real window.
import type { Page } from "@playwright/test";
import { expectAccessible } from "./axe";
import { completedOnboarding, expect, REAL_HOST, test } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen" };
const CONSENTED = {
  "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" }, version: 0 },
};
const LINE = "Totally fair — most owners say that. What would make a new site worth a look for you this year?";
const META = {
  technique: "feel_felt_found",
  stage: "objection",
  concernLevel: "medium",
  concern: "already has a website",
};

test.skip(REAL_HOST, "these journeys script the host");

function fragment(speaker: "user" | "prospect", text: string) {
  return { speaker, text, isFinal: true, speechFinal: true };
}

type Box = { x: number; y: number; width: number; height: number };
async function boxOf(page: Page, name: string): Promise<Box> {
  const box = await page.getByRole("region", { name }).boundingBox();
  expect(box, `${name} is drawn`).not.toBeNull();
  return box!;
}
function inside(box: Box, viewport: { width: number; height: number }) {
  return box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height;
}

/** A live call a few turns in, with a line and its technique on screen. */
async function liveCall(page: Page, host: import("./fixtures").HostHandle, backend: import("./fixtures").Backend) {
  await backend.on("/v1/stt/token", { json: CONFIG });
  await backend.stream("/v1/coach", () => ({ steps: [`${LINE}<<<CUE>>>${JSON.stringify(META)}`] }));
  await page.goto("/");
  await page.getByRole("button", { name: "Start Call" }).click();
  await host.waitFor("start_call");
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
  for (let i = 0; i < 4; i++) {
    await host.emit("vo:transcript", fragment("user", `Hi, it's Sam from Pixel, turn ${i}. Do you have a minute?`));
    await host.emit("vo:transcript", fragment("prospect", `We already have a website, honestly, turn ${i}.`));
  }
  await expect(page.locator(".vo-suggestion-line").first()).toHaveText(LINE);
  await expect(page.getByText("Feel Felt Found").first()).toBeVisible();
}

test.describe("the next line in view", () => {
  test.use({ storage: { ...completedOnboarding(), ...CONSENTED } });

  for (const { viewport, layout } of [
    { viewport: { width: 900, height: 600 }, layout: "one column" },
    { viewport: { width: 1100, height: 720 }, layout: "two columns" },
  ]) {
    test(`at ${viewport.width}×${viewport.height} (${layout}) the whole suggestion shows without scrolling`, async ({
      page,
      host,
      backend,
    }) => {
      await page.setViewportSize(viewport);
      await liveCall(page, host, backend);
      const suggestion = await boxOf(page, "Suggested Response");
      const transcript = await boxOf(page, "Live Transcript");
      expect(
        inside(suggestion, viewport),
        `Suggested Response ${JSON.stringify(suggestion)} inside ${JSON.stringify(viewport)}`,
      ).toBe(true);
      const badge = await page.getByText("Feel Felt Found").boundingBox();
      expect(inside(badge!, viewport), "the technique badge is in view").toBe(true);
      if (layout === "one column") {
        // The line comes before the transcript, and the context after it.
        expect(suggestion.y + suggestion.height).toBeLessThanOrEqual(transcript.y);
        expect((await boxOf(page, "Detected Context")).y).toBeGreaterThanOrEqual(transcript.y + transcript.height);
      } else {
        // During a call the line's column comes first.
        expect(transcript.x).toBeGreaterThanOrEqual(suggestion.x + suggestion.width);
      }
      await page.screenshot({ path: `${SHOTS}/call-live-${viewport.width}x${viewport.height}.png` });
    });
  }
});

test.describe("the line at arm's length", () => {
  test.use({ storage: { ...completedOnboarding(), ...CONSENTED } });

  test("grows with the window and keeps its place when an audio notice comes", async ({ page, host, backend }) => {
    await liveCall(page, host, backend);
    const line = page.locator(".vo-call-screen .vo-suggestion-line");
    const sizes: Record<string, number> = {};
    for (const viewport of [
      { width: 900, height: 600 },
      { width: 1280, height: 800 },
      { width: 1920, height: 1080 },
    ]) {
      await page.setViewportSize(viewport);
      sizes[`${viewport.width}×${viewport.height}`] = await line.evaluate((el) =>
        Math.round(parseFloat(getComputedStyle(el).fontSize)),
      );
    }
    expect(sizes).toEqual({ "900×600": 24, "1280×800": 27, "1920×1080": 32 });

    const before = await line.boundingBox();
    await host.emit("vo:audio-health", { speaker: "prospect", state: "silent" });
    await expect(page.getByText("We can't hear the prospect.", { exact: false }).first()).toBeVisible();
    expect(await line.boundingBox()).toEqual(before);
  });
});

test.describe("the compact call view", () => {
  test.use({ storage: { ...completedOnboarding(), ...CONSENTED }, bypassCSP: true });

  test("switches to the panel, works by keyboard, and Expand gives the full window back", async ({
    page,
    host,
    backend,
  }) => {
    await liveCall(page, host, backend);
    await page.getByRole("button", { name: "Compact view" }).click();
    const [entered] = await host.waitFor("window_enter_compact");
    expect(entered.args).toEqual({ width: 440, height: 260 });
    await host.waitFor("window_set_keep_above");
    await page.setViewportSize({ width: 440, height: 260 });

    const panel = page.getByRole("main", { name: "Compact call view" });
    await expect(panel).toBeFocused();
    await expect(
      panel.getByRole("status").filter({ hasText: "Compact view. The panel stays above your other windows." }),
    ).toBeAttached();
    // Only the panel: no title bar, no sidebar, no transcript.
    await expect(page.getByRole("navigation")).toHaveCount(0);
    await expect(page.getByRole("region", { name: "Live Transcript" })).toHaveCount(0);
    await expect(panel).toContainText("Live Call");
    const viewport = { width: 440, height: 260 };
    for (const target of [
      panel.locator(".vo-suggestion-line"),
      panel.getByText("Feel Felt Found"),
      panel.getByRole("button", { name: "Mute" }),
      panel.getByRole("button", { name: "End Call" }),
    ]) {
      await expect(target).toBeVisible();
      expect(inside((await target.boundingBox())!, viewport), `${target} inside the panel`).toBe(true);
    }
    await page.screenshot({ path: `${SHOTS}/call-compact.png` });
    await expectAccessible(page, "the compact call view");

    // Tab reaches Mute, End Call and Expand in that order; Escape leaves the call alone.
    await page.keyboard.press("Tab");
    await expect(panel.getByRole("button", { name: "Mute" })).toBeFocused();
    await page.keyboard.press("Space");
    await expect
      .poll(async () => (await host.invocations()).filter((i) => i.name === "set_muted").map((i) => i.args))
      .toEqual([{ muted: true }]);
    await expect(panel.getByRole("button", { name: "Muted" })).toHaveAttribute("aria-pressed", "true");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Tab");
    await expect(panel.getByRole("button", { name: "End Call" })).toBeFocused();
    await page.keyboard.press("Tab");
    await expect(panel.getByRole("button", { name: "Expand" })).toBeFocused();
    expect(await host.names()).not.toContain("stop_call");
    await expect(panel).toContainText("Live Call");

    await page.keyboard.press("Enter");
    await host.waitFor("window_restore_geometry");
    await page.setViewportSize({ width: 1100, height: 720 });
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    await expect(page.getByRole("button", { name: "Compact view" })).toBeFocused();
    await expect(page.getByRole("status").filter({ hasText: "Full window." })).toBeAttached();
    // The full window again, the call still live and still muted.
    await expect(page.getByRole("region", { name: "Live Transcript" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Muted" })).toBeVisible();
    expect(await host.names()).not.toContain("stop_call");
    // Where the panel was is kept for the next one; the next call starts in the full window.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.settings.v1")!).state);
    expect(stored).toMatchObject({ startCompact: false, compactPosition: { x: 1144, y: 16 } });
  });

  test("ending the call from the panel opens the recap in the full window", async ({ page, host, backend }) => {
    await liveCall(page, host, backend);
    await page.getByRole("button", { name: "Compact view" }).click();
    await host.waitFor("window_set_keep_above");
    await page.setViewportSize({ width: 440, height: 260 });
    const panel = page.getByRole("main", { name: "Compact call view" });
    await panel.getByRole("button", { name: "End Call" }).click();
    await host.waitFor("stop_call");
    await host.waitFor("window_restore_geometry");
    await page.setViewportSize({ width: 1100, height: 720 });
    await expect(panel).toHaveCount(0);
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Call Ended");
    await expect(page.getByRole("dialog")).toBeVisible();
    // Ending the call is not a choice against the panel: the next call starts compact again.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.settings.v1")!).state);
    expect(stored.startCompact).toBe(true);
  });

  test("“Start calls in compact view” in Settings: off at first, and on it starts the next call compact", async ({
    page,
    host,
    backend,
  }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await backend.stream("/v1/coach", () => ({ steps: [LINE] }));
    await page.goto("/");
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "Settings" }).click();
    const toggle = page.getByRole("switch", { name: "Start calls in compact view" });
    await expect(toggle).toHaveAttribute("aria-checked", "false");
    await toggle.click();
    await expect(toggle).toHaveAttribute("aria-checked", "true");

    await page
      .getByRole("navigation", { name: "Workspace" })
      .getByRole("button", { name: "Call", exact: true })
      .click();
    await page.getByRole("button", { name: "Start Call" }).click();
    await host.waitFor("window_enter_compact");
    await host.waitFor("window_set_keep_above");
    await page.setViewportSize({ width: 440, height: 260 });
    await expect(page.getByRole("main", { name: "Compact call view" }).locator(".vo-suggestion-line")).toHaveText(LINE);
  });
});
