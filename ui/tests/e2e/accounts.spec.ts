// Accounts that change under the app, against the fake of the hosted auth service, in the build made
// with sign-in configured: a call that must not outlive its session, sign-in links nobody asked for,
// setups that belong to their account, and a profile table that can't be read.
import type { Page } from "@playwright/test";
import { completedOnboarding, expect, test, type BackendRequest } from "./fixtures";
import { supabaseTest as accountTest } from "./fakeSupabase";

test.skip(!process.env.VOCARO_E2E_AUTH_URL, "needs the build with sign-in configured");

const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen", params: {} };
const CONSENTED = {
  "vocaro.consent.v1": { state: { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" }, version: 0 },
};
const SAM = { firstName: "Sam", businessName: "Acme Roofing", schemaVersion: 1 };
const ANA = { firstName: "Ana", businessName: "Northwind Solar", schemaVersion: 1 };
const IGNORED_UNASKED =
  "That sign-in link was ignored because this app didn't ask for one. To sign in, send yourself a new code here.";

const nav = (page: Page) => page.getByRole("navigation", { name: "Workspace" });
const coachRequests = (requests: BackendRequest[]) => requests.filter((r) => r.path === "/v1/coach");
const prospect = (text: string) => ({ speaker: "prospect", text, isFinal: true, speechFinal: true });
const storedSetup = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("vocaro.onboarding.v1") ?? "null")?.state);

/** Signs in from the Welcome back screen with the emailed code. */
async function signIn(page: Page, email: string) {
  await page.getByPlaceholder("you@company.com").fill(email);
  await page.getByRole("button", { name: "Email me a link →" }).click();
  await page.getByPlaceholder("123456").fill("123456");
}

/** A live call with one prospect turn, started from the Call view. */
async function liveCall(page: Page, host: import("./fixtures").HostHandle) {
  await page.getByRole("button", { name: "Start Call" }).click();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
  await host.emit("vo:transcript", prospect("Thanks for calling Green Leaf, this is Ana"));
  await expect(page.getByRole("region", { name: "Live Transcript" }).getByLabel("Prospect")).toHaveCount(1);
}

accountTest.describe("a call and the session", () => {
  accountTest.use({ storage: { ...completedOnboarding(SAM), ...CONSENTED } });

  accountTest.beforeEach(async ({ backend }) => {
    await backend.on("/v1/stt/token", { json: CONFIG });
    await backend.on("/v1/coach", { body: "Ask about their roof." });
  });

  accountTest(
    "signing out ends the call; the next account never sees it, its owner gets the recap back",
    async ({ page, host, backend, supabase }) => {
      supabase.addUser("sam@acme.com", SAM);
      supabase.addUser("ana@northwind.io", ANA);
      await page.goto("/");
      await signIn(page, "sam@acme.com");
      await liveCall(page, host);

      await nav(page).getByRole("button", { name: "Sign out" }).click();
      await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
      await host.waitFor("stop_call");
      expect(await host.listenerCount("vo:transcript")).toBe(0);
      const asked = coachRequests(backend.requests).length;
      await host.emit("vo:transcript", prospect("Hello? Are you there?"));
      expect(coachRequests(backend.requests)).toHaveLength(asked);

      // Another account: no recap, no transcript, nothing saved.
      await signIn(page, "ana@northwind.io");
      await expect(nav(page).getByRole("button", { name: "Open account" })).toContainText("Ana");
      await expect(page.getByRole("heading", { level: 1 })).toHaveText("No Active Call");
      await expect(page.getByRole("dialog")).toHaveCount(0);
      await expect(page.getByText("Transcript will appear here once a live call starts.")).toBeVisible();
      expect(await host.names()).not.toContain("save_call");
    },
  );

  accountTest(
    "the owner signing back in finds the recap of the call the sign-out ended",
    async ({ page, host, supabase }) => {
      supabase.addUser("sam@acme.com", SAM);
      await page.goto("/");
      await signIn(page, "sam@acme.com");
      await liveCall(page, host);
      await nav(page).getByRole("button", { name: "Sign out" }).click();
      await host.waitFor("stop_call");
      await signIn(page, "sam@acme.com");
      const recap = page.getByRole("dialog", { name: "Call recap" });
      await expect(recap.getByLabel("Business (optional)")).toHaveValue("Green Leaf");
      await recap.getByRole("button", { name: "Save to history" }).click();
      await host.waitFor("save_call");
    },
  );

  accountTest("a session that expires ends the call as End Call would", async ({ page, host, supabase }) => {
    supabase.addUser("sam@acme.com", SAM);
    await page.clock.install();
    await page.goto("/");
    await signIn(page, "sam@acme.com");
    await liveCall(page, host);
    // The service ends the session; an hour later the access token has run out and the auth client's
    // renewal is refused.
    supabase.revokeSessions();
    await page.clock.fastForward("01:01:00");
    await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
    await host.waitFor("stop_call");
    expect(await host.listenerCount("vo:transcript")).toBe(0);
    expect(await host.names()).not.toContain("save_call");
  });
});

accountTest.describe("sign-in links", () => {
  accountTest.use({ storage: completedOnboarding(SAM) });

  accountTest(
    "a link nobody asked for is ignored, said so, and the one the app asked for signs in",
    async ({ page, host, supabase }) => {
      supabase.addUser("sam@acme.com", SAM);
      await page.goto("/");
      await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
      // The link must arrive once the app listens for links, or nobody would see it.
      await expect.poll(() => host.listenerCount("vo:deep-link")).toBeGreaterThan(0);
      await host.emit("vo:deep-link", ["vocaro://auth-callback?token_hash=hash-ok"]);
      await expect(page.getByRole("status").filter({ hasText: IGNORED_UNASKED })).toBeVisible();
      expect(supabase.paths()).not.toContain("POST /auth/v1/verify");
      await page.getByRole("button", { name: "Dismiss" }).click();
      await expect(page.getByText(IGNORED_UNASKED)).toHaveCount(0);

      await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
      await page.getByRole("button", { name: "Email me a link →" }).click();
      await expect(page.getByText("We emailed a 6-digit code to sam@acme.com.")).toBeVisible();
      await host.emit("vo:deep-link", ["vocaro://auth-callback?token_hash=hash-ok"]);
      await expect(nav(page)).toBeVisible();
    },
  );

  accountTest(
    "within the hour, a link for another address is ignored, said so, and the app's own signs in",
    async ({ page, host, supabase }) => {
      supabase.addUser("sam@acme.com", SAM);
      const eve = supabase.addUser("eve@example.com", ANA);
      await page.goto("/");
      await expect.poll(() => host.listenerCount("vo:deep-link")).toBeGreaterThan(0);
      await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
      await page.getByRole("button", { name: "Email me a link →" }).click();
      await expect(page.getByText("We emailed a 6-digit code to sam@acme.com.")).toBeVisible();
      // Eve's own magic link, and her tokens, handed over by some web page while Sam waits for his.
      const tokens = supabase.issue(eve);
      for (const link of [
        `vocaro://auth-callback?token_hash=${supabase.linkFor(eve)}`,
        `vocaro://auth-callback#access_token=${tokens.access_token}&refresh_token=${tokens.refresh_token}`,
      ]) {
        await host.emit("vo:deep-link", [link]);
        await expect(page.getByRole("status").filter({ hasText: IGNORED_UNASKED })).toBeVisible();
        await page.getByRole("button", { name: "Dismiss" }).click();
        await expect(page.getByText(IGNORED_UNASKED)).toHaveCount(0);
      }
      // Nothing of Eve's was kept, and the session her link opened was ended with the service.
      await expect(page.getByPlaceholder("123456")).toBeVisible();
      expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("sb-")))).toEqual([]);
      expect(supabase.paths()).toContain("POST /auth/v1/logout");
      expect(supabase.profiles.get(eve.id)?.profile).toEqual(ANA);

      await host.emit("vo:deep-link", ["vocaro://auth-callback?token_hash=hash-ok"]);
      await expect(nav(page).getByRole("button", { name: "Open account" })).toContainText("Sam");
    },
  );

  accountTest("a link while signed in is ignored and the account stays", async ({ page, host, supabase }) => {
    supabase.addUser("sam@acme.com", SAM);
    const other = supabase.addUser("eve@example.com", ANA);
    await page.goto("/");
    await signIn(page, "sam@acme.com");
    await expect(nav(page).getByRole("button", { name: "Open account" })).toContainText("Sam");
    // Tokens of another account, handed over by some web page.
    const forged = supabase.issue(other);
    await host.emit("vo:deep-link", [
      `vocaro://auth-callback#access_token=${forged.access_token}&refresh_token=${forged.refresh_token}`,
    ]);
    await expect(
      page.getByRole("status").filter({ hasText: "That sign-in link was ignored: you're already signed in." }),
    ).toBeVisible();
    await expect(nav(page).getByRole("button", { name: "Open account" })).toContainText("Sam");
    const setup = await storedSetup(page);
    expect(setup.profile).toMatchObject(SAM);
    expect(supabase.profiles.get(other.id)?.profile).toEqual(ANA);
  });

  accountTest.describe("at launch", () => {
    accountTest.use({ hostOptions: { launchLink: "vocaro://auth-callback?token_hash=hash-ok" } });

    accountTest("a launch link without a sign-in of this app is ignored", async ({ page, supabase }) => {
      supabase.addUser("sam@acme.com", SAM);
      await page.goto("/");
      await expect(page.getByRole("status").filter({ hasText: IGNORED_UNASKED })).toBeVisible();
      await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
      expect(supabase.paths()).not.toContain("POST /auth/v1/verify");
    });
  });
});

accountTest.describe("a setup belongs to its account", () => {
  accountTest.use({ storage: { ...completedOnboarding(SAM), ...CONSENTED } });

  accountTest(
    "the next account starts from its own saved profile, or from the guide chat, and never writes the previous one",
    async ({ page, supabase }) => {
      const sam = supabase.addUser("sam@acme.com", SAM);
      const ana = supabase.addUser("ana@northwind.io", ANA);
      const neo = supabase.addUser("neo@example.com");
      await page.goto("/");
      await signIn(page, "sam@acme.com");
      await expect(nav(page).getByRole("button", { name: "Open account" })).toContainText("Sam");
      expect((await storedSetup(page)).ownerId).toBe(sam.id);

      await nav(page).getByRole("button", { name: "Sign out" }).click();
      await signIn(page, "ana@northwind.io");
      await expect(nav(page).getByRole("button", { name: "Open account" })).toContainText("Ana");
      expect(await storedSetup(page)).toMatchObject({ ownerId: ana.id, profile: ANA, step: "done" });

      await nav(page).getByRole("button", { name: "Sign out" }).click();
      await signIn(page, "neo@example.com");
      await expect(page.getByRole("log", { name: "Conversation with Ruvi" })).toContainText("Hey, I'm Ruvi.");
      expect(await storedSetup(page)).toMatchObject({ ownerId: neo.id, profile: null });
      // Nobody's row was written with another account's profile.
      expect(supabase.profiles.get(neo.id)).toBeUndefined();
      expect(supabase.profiles.get(ana.id)?.profile).toEqual(ANA);
      expect(supabase.requests.filter((r) => r.method === "POST" && r.path === "/rest/v1/onboarding_profiles")).toEqual(
        [],
      );
    },
  );
});

accountTest.describe("a profile table that can't be read", () => {
  accountTest(
    "shows the failure with a retry, and never builds a profile over the saved one",
    async ({ page, supabase }) => {
      supabase.addUser("ana@northwind.io", ANA);
      supabase.profileReadFails = true;
      await page.goto("/");
      await page.getByRole("button", { name: "Sign in" }).click();
      await signIn(page, "ana@northwind.io");
      await expect(page.getByRole("alert")).toHaveText(
        "We couldn't load your saved setup. Check your connection and try again.",
      );
      await expect(page.getByRole("log", { name: "Conversation with Ruvi" })).toHaveCount(0);
      expect((await storedSetup(page)).accountCreated).toBe(false);

      supabase.profileReadFails = false;
      await page.getByRole("button", { name: "Try again" }).click();
      await expect(nav(page).getByRole("button", { name: "Open account" })).toContainText("Ana");
      expect(supabase.requests.filter((r) => r.method === "POST" && r.path === "/rest/v1/onboarding_profiles")).toEqual(
        [],
      );
    },
  );
});

accountTest.describe("the account step", () => {
  accountTest.use({
    storage: { "vocaro.onboarding.v1": { state: { step: "account", messages: [], profile: SAM }, version: 0 } },
  });

  accountTest("says why a magic link failed, as Welcome back does", async ({ page, host, supabase }) => {
    supabase.addUser("sam@acme.com");
    await page.goto("/");
    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Create my account →" }).click();
    await expect(page.getByText("We emailed a 6-digit code to sam@acme.com.")).toBeVisible();
    await host.emit("vo:deep-link", ["vocaro://auth-callback?token_hash=stale"]);
    await expect(page.getByRole("alert")).toHaveText("That code expired. Tap “Resend” for a fresh one.");
  });
});
