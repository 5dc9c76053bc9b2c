// What the call screen says when the coach or the speech service fails, and the ways back, state by state.
// The coach is refused or held at the network level; the speech service's events come from the fake host.
import type { Page, Route } from "@playwright/test";
import { expectAccessible } from "./axe";
import { BACKEND_URL, completedOnboarding, expect, REAL_HOST, test, type HostHandle } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const CONSENTED = {
  "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" }, version: 0 },
};
const b64url = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64url");
// A speech token as the backend signs it: what matters here is its expiry, an hour away.
const CONFIG = {
  token: `${b64url({ alg: "HS256" })}.${b64url({ exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`,
  websocketUrl: "wss://stt.invalid/listen",
};
const OPENING_LINE = "Hi, this is Sam from Acme Roofing. Do you have a minute?";
const FIRST_LINE = "Tomorrow at nine or Thursday at two, which is better?";
const FIRST_TRIGGER = "I could maybe meet next week";
const NEW_QUESTION = "How much does an inspection cost?";
const FRESH_LINE = "It's free, and it takes about twenty minutes.";
const GIVE_UP = "We lost the user audio and couldn't reconnect. Please end the call and start again.";
const PAUSED = "Transcription paused — the speech service is not answering";

test.skip(REAL_HOST, "these journeys script the host");

const turn = (speaker: "user" | "prospect", text: string) => ({ speaker, text, isFinal: true, speechFinal: true });

/** The coach at the network: answering, refusing connections, or holding every request until let go. */
class Coach {
  mode: "up" | "down" | "hold" = "up";
  line = OPENING_LINE;
  tokensServed = 0;
  private held: Route[] = [];
  async install(page: Page) {
    await page.route(`${BACKEND_URL}/v1/coach`, async (route) => {
      if (this.mode === "down") return route.abort("connectionrefused");
      if (this.mode === "hold") {
        this.held.push(route);
        return;
      }
      await route.fulfill({ status: 200, headers: { "Access-Control-Allow-Origin": "*" }, body: this.line });
    });
    await page.route(`${BACKEND_URL}/v1/stt/token`, (route) => {
      if (this.mode === "down") return route.abort("connectionrefused");
      this.tokensServed++;
      return route.fulfill({ status: 200, headers: { "Access-Control-Allow-Origin": "*" }, json: CONFIG });
    });
  }
  async letGo() {
    this.mode = "up";
    for (const route of this.held.splice(0))
      await route.fulfill({ status: 200, headers: { "Access-Control-Allow-Origin": "*" }, body: this.line });
  }
}

/** A live call showing FIRST_LINE for the prospect's FIRST_TRIGGER. */
async function callWithALine(page: Page, host: HostHandle, coach: Coach) {
  await page.getByRole("button", { name: "Start Call" }).click();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
  await expect(page.locator(".vo-suggestion-line")).toHaveText(OPENING_LINE);
  coach.line = FIRST_LINE;
  await host.emit("vo:transcript", turn("prospect", FIRST_TRIGGER));
  await expect(page.locator(".vo-suggestion-line")).toHaveText(FIRST_LINE);
}

interface Case {
  name: string;
  /** The coach is down already when the page opens, so no speech config is kept. */
  downAtOpen?: boolean;
  /** Brings the screen into the state under test. */
  arrange: (page: Page, host: HostHandle, coach: Coach) => Promise<void>;
  /** Texts the state shows, each in the region or landmark named. */
  shows: { where: string; text: string | RegExp }[];
  /** The way back, and what proves the call carried on. */
  recover: (page: Page, host: HostHandle, coach: Coach) => Promise<void>;
}

const suggestion = (page: Page) => page.getByRole("region", { name: "Suggested Response" });

const CASES: Case[] = [
  {
    name: "coach down when the call starts",
    arrange: async (page, _host, coach) => {
      // The screen fetched a speech config on opening; then the coach goes down.
      await expect.poll(() => coach.tokensServed).toBe(1);
      coach.mode = "down";
      await page.getByRole("button", { name: "Start Call" }).click();
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    },
    shows: [
      { where: "Suggested Response", text: "Can't reach the coach. Retrying…" },
      { where: "Suggested Response", text: "coach offline" },
      { where: "Live Transcript", text: "Listening…" },
    ],
    recover: async (page, host, coach) => {
      // The transcript starts anyway.
      await host.emit("vo:transcript", turn("prospect", "Hello, who is this?"));
      await expect(page.getByRole("region", { name: "Live Transcript" }).getByLabel("Prospect")).toHaveText([
        "Hello, who is this?",
      ]);
      coach.mode = "up";
      coach.line = FRESH_LINE;
      await suggestion(page).getByRole("button", { name: "Retry" }).click();
      await expect(page.locator(".vo-suggestion-line")).toHaveText(FRESH_LINE);
    },
  },
  ...(["Retry", "the back-off"] as const).map((way): Case => ({
    name: `coach down when the call starts, nothing kept, back by ${way}`,
    downAtOpen: true,
    arrange: async (page) => {
      await page.getByRole("button", { name: "Start Call" }).click();
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("Connecting…");
    },
    shows: [
      { where: "Suggested Response", text: "Can't reach the coach. Retrying…" },
      { where: "Suggested Response", text: "coach offline" },
      { where: "main", text: "Waiting for the coach — transcription starts as soon as it answers." },
    ],
    recover: async (page, host, coach) => {
      expect(await host.names()).not.toContain("start_call");
      await expect(page.getByRole("button", { name: "Cancel" })).toBeVisible();
      coach.mode = "up";
      if (way === "Retry") await suggestion(page).getByRole("button", { name: "Retry" }).click();
      // The transcript starts as soon as a config comes, and the opening line with it.
      const [start] = await host.waitFor("start_call");
      expect(start.args).toMatchObject({ config: CONFIG });
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
      await expect(page.locator(".vo-suggestion-line")).toHaveText(OPENING_LINE);
      await host.emit("vo:transcript", turn("prospect", "Hello, who is this?"));
      await expect(page.getByRole("region", { name: "Live Transcript" }).getByLabel("Prospect")).toHaveText([
        "Hello, who is this?",
      ]);
    },
  })),
  {
    name: "coach down when the call starts, nothing kept, and the start called off",
    downAtOpen: true,
    arrange: async (page) => {
      await page.getByRole("button", { name: "Start Call" }).click();
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("Connecting…");
    },
    shows: [{ where: "Suggested Response", text: "Can't reach the coach. Retrying…" }],
    recover: async (page, host, coach) => {
      await page.getByRole("button", { name: "Cancel" }).click();
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("No Active Call");
      await expect(page.getByRole("button", { name: "Start Call" })).toBeFocused();
      const asked = coach.tokensServed;
      coach.mode = "up";
      // Nothing goes on asking, or starting, behind the user's back.
      await page.waitForTimeout(2500);
      expect(coach.tokensServed).toBe(asked);
      expect(await host.names()).not.toContain("start_call");
    },
  },
  {
    name: "coach down mid-call",
    arrange: async (page, host, coach) => {
      await callWithALine(page, host, coach);
      coach.mode = "down";
      await host.emit("vo:transcript", turn("prospect", NEW_QUESTION));
    },
    shows: [
      { where: "Suggested Response", text: FIRST_LINE },
      { where: "Suggested Response", text: "Coach offline — retrying" },
      { where: "Suggested Response", text: `This answered “${FIRST_TRIGGER}”` },
    ],
    recover: async (page, _host, coach) => {
      // The back-off's next attempt brings the fresh line, which replaces the notice.
      coach.line = FRESH_LINE;
      coach.mode = "up";
      await expect(page.locator(".vo-suggestion-line")).toHaveText(FRESH_LINE);
      await expect(suggestion(page)).not.toContainText("Coach offline");
    },
  },
  {
    name: "coach down mid-call, in the compact panel",
    arrange: async (page, host, coach) => {
      await callWithALine(page, host, coach);
      await page.getByRole("button", { name: "Compact view" }).click();
      coach.mode = "down";
      await host.emit("vo:audio-level", { user: -20, prospect: -100 });
      await host.emit("vo:audio-health", { speaker: "prospect", state: "silent" });
      await host.emit("vo:transcript", turn("prospect", NEW_QUESTION));
    },
    shows: [
      { where: "Compact call view", text: FIRST_LINE },
      { where: "Compact call view", text: "Coach offline — retrying" },
      { where: "Compact call view", text: "Prospect: can't be heard" },
      { where: "Compact call view", text: "You: heard" },
    ],
    recover: async (page, host, coach) => {
      const panel = page.getByRole("main", { name: "Compact call view" });
      // The whole line stays in view above the audio notice and the coach notice.
      const line = await panel.locator(".vo-suggestion-line").boundingBox();
      const scroller = await panel.locator(".vo-compact-line").boundingBox();
      expect(line!.y).toBeGreaterThanOrEqual(scroller!.y);
      coach.line = FRESH_LINE;
      coach.mode = "up";
      await expect(panel.locator(".vo-suggestion-line")).toHaveText(FRESH_LINE);
      // Back in the full window the transcript shows its latest words.
      for (let i = 0; i < 12; i++)
        await host.emit("vo:transcript", turn(i % 2 ? "user" : "prospect", `Line ${i} of a long call.`));
      await panel.getByRole("button", { name: "Expand" }).click();
      const distanceFromBottom = () =>
        page.getByTestId("transcript").evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
      await expect.poll(distanceFromBottom).toBeLessThan(80);
    },
  },
  {
    name: "slow coach",
    arrange: async (page, host, coach) => {
      await callWithALine(page, host, coach);
      coach.mode = "hold";
      await host.emit("vo:transcript", turn("prospect", NEW_QUESTION));
    },
    shows: [
      { where: "Suggested Response", text: "Still thinking…" },
      { where: "Suggested Response", text: FIRST_LINE },
    ],
    recover: async (page, _host, coach) => {
      coach.line = FRESH_LINE;
      await coach.letGo();
      await expect(page.locator(".vo-suggestion-line")).toHaveText(FRESH_LINE);
      await expect(suggestion(page)).not.toContainText("Still thinking…");
    },
  },
  {
    name: "speech give-up, then Reconnect",
    arrange: async (page, host, coach) => {
      await callWithALine(page, host, coach);
      await host.emit("vo:stt-reconnecting", "user");
      await host.emit("vo:call-error", GIVE_UP);
    },
    shows: [
      { where: "heading", text: PAUSED },
      { where: "main", text: GIVE_UP },
      { where: "Workspace", text: PAUSED },
    ],
    recover: async (page, host) => {
      await page.getByRole("button", { name: "Reconnect" }).first().click();
      const [restart] = await host.waitFor("restart_side");
      expect(restart.args).toEqual({ side: "user", device: null, config: CONFIG });
      await expect(page.getByText(GIVE_UP)).toHaveCount(0);
      await host.emit("vo:stt-connected", "user");
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
      await expect(
        page.getByRole("navigation", { name: "Workspace" }).getByText("Live", { exact: true }),
      ).toBeVisible();
      // Same call: the transcript before the outage is still there and new words join it.
      await host.emit("vo:transcript", turn("user", "Sorry, you broke up there."));
      const transcript = page.getByRole("region", { name: "Live Transcript" });
      await expect(transcript.getByLabel("Prospect")).toHaveText([FIRST_TRIGGER]);
      await expect(transcript.getByLabel("You")).toHaveText(["Sorry, you broke up there."]);
    },
  },
  {
    name: "speech give-up, a Reconnect that fails, then one that works",
    arrange: async (page, host, coach) => {
      await callWithALine(page, host, coach);
      await host.emit("vo:call-error", GIVE_UP);
      await host.fail("restart_side", "audio backend error: no capture thread");
      await page.getByRole("button", { name: "Reconnect" }).click();
    },
    shows: [
      { where: "heading", text: PAUSED },
      { where: "main", text: GIVE_UP },
      {
        where: "main",
        text: "Couldn't reconnect. The audio couldn't be restarted; Vocaro tries again every 15 seconds. If it keeps failing, pick another device under Test Mic, or end the call (its transcript is kept) and start a new one.",
      },
    ],
    recover: async (page, host) => {
      await host.fail("restart_side", null);
      await page.getByRole("button", { name: "Reconnect" }).click();
      await host.waitFor("restart_side", 2);
      await expect(page.getByText(GIVE_UP)).toHaveCount(0);
      await expect(page.getByText("Couldn't reconnect.")).toHaveCount(0);
      await host.emit("vo:stt-connected", "user");
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
    },
  },
  {
    name: "device switched mid-call",
    arrange: async (page, host, coach) => {
      await callWithALine(page, host, coach);
      await host.emit("vo:audio-health", { speaker: "prospect", state: "silent" });
    },
    shows: [{ where: "main", text: "We can't hear the prospect." }],
    recover: async (page, host) => {
      await page
        .getByRole("main")
        .getByLabel("Hear the prospect from")
        .selectOption({ label: "Built-in Speakers — default" });
      const [restart] = await host.waitFor("restart_side");
      expect(restart.args).toEqual({ side: "prospect", device: "Built-in Speakers", config: CONFIG });
      await host.emit("vo:audio-health", { speaker: "prospect", state: "ok" });
      await host.emit("vo:transcript", turn("prospect", "Can you hear me now?"));
      await expect(page.getByRole("region", { name: "Live Transcript" }).getByLabel("Prospect")).toHaveText([
        FIRST_TRIGGER,
        "Can you hear me now?",
      ]);
      expect((await host.names()).filter((n) => n === "start_call")).toHaveLength(1);
    },
  },
  {
    name: "a device switch that fails mid-call",
    arrange: async (page, host, coach) => {
      await host.answer("list_audio_devices", {
        inputs: [{ name: "Built-in Microphone", is_default: true }],
        outputs: [
          { name: "Built-in Speakers", is_default: true },
          { name: "USB Headset", is_default: false },
        ],
      });
      // The host can't open the headset; going back to the earlier device works.
      await page.evaluate(() =>
        window.__VOCARO_FAKE__!.answer("restart_side", (args: Record<string, unknown>) => {
          if (args.device === "USB Headset") throw "audio backend error: no such device";
          return null;
        }),
      );
      await callWithALine(page, host, coach);
      await host.emit("vo:audio-health", { speaker: "prospect", state: "silent" });
      await page.getByRole("main").getByLabel("Hear the prospect from").selectOption({ label: "USB Headset" });
    },
    shows: [{ where: "main", text: "Couldn't switch to USB Headset. Pick another device or try again." }],
    recover: async (page, host) => {
      const restarts = await host.waitFor("restart_side", 2);
      expect(restarts.map((r) => r.args.device)).toEqual(["USB Headset", null]);
      // The headset was never chosen: the list and the stored choice still say the system default.
      await expect(page.getByRole("main").getByLabel("Hear the prospect from").locator("option:checked")).toHaveText(
        "System default",
      );
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.devices.v1") ?? "null"));
      expect(stored?.state?.systemDevice ?? null).toBeNull();
      await host.emit("vo:audio-health", { speaker: "prospect", state: "ok" });
      await expect(page.getByText("Couldn't switch to USB Headset.", { exact: false })).toHaveCount(0);
    },
  },
  {
    name: "devices checked with Test Mic mid-call",
    arrange: async (page, host, coach) => {
      await callWithALine(page, host, coach);
      await page.getByRole("button", { name: "Test Mic" }).click();
    },
    shows: [{ where: "Audio devices", text: "Pick another device if one stays still." }],
    recover: async (page, host) => {
      await page
        .getByRole("region", { name: "Audio devices" })
        .getByLabel("Use another microphone")
        .selectOption({ label: "Built-in Microphone — default" });
      const [restart] = await host.waitFor("restart_side");
      expect((restart.args as { side: string }).side).toBe("user");
      expect((await host.names()).filter((n) => n === "start_call")).toHaveLength(1);
    },
  },
];

test.describe("outages during a call", () => {
  // Entrance animations finish at once, so axe reads the colours as they end up.
  test.use({ storage: { ...completedOnboarding(), ...CONSENTED }, bypassCSP: true, reducedMotion: "reduce" });

  for (const c of CASES) {
    test(c.name, async ({ page, host }) => {
      const coach = new Coach();
      if (c.downAtOpen) coach.mode = "down";
      await coach.install(page);
      await page.goto("/");
      await c.arrange(page, host, coach);
      for (const { where, text } of c.shows) {
        if (where === "heading") {
          await expect(page.getByRole("heading", { level: 1 }), `${c.name}: the header reads ${text}`).toHaveText(text);
          continue;
        }
        const scope =
          where === "main"
            ? page.getByRole("main")
            : where === "Compact call view"
              ? page.getByRole("main", { name: where })
              : where === "Workspace"
                ? page.getByRole("navigation", { name: "Workspace" })
                : page.getByRole("region", { name: where });
        await expect(scope, `${c.name}: ${where} shows ${text}`).toContainText(text);
      }
      await page.screenshot({ path: `${SHOTS}/outage-${c.name.replace(/\W+/g, "-")}.png` });
      await expectAccessible(page, c.name);
      await c.recover(page, host, coach);
      await expectAccessible(page, `${c.name}, after recovery`);
    });
  }
});
