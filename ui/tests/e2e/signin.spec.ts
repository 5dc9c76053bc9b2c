// Sign-in against a fake of the hosted auth service, in a build made with sign-in configured
// (scripts/tests.d/ui-e2e.sh builds it and sets VOCARO_E2E_AUTH_URL).
import { completedOnboarding, expect, test } from "./fixtures";
import { supabaseTest as fakeTest } from "./fakeSupabase";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";

test.skip(!process.env.VOCARO_E2E_AUTH_URL, "needs the build with sign-in configured");

const SAVED_PROFILE = { firstName: "Ana", businessName: "Northwind Solar", schemaVersion: 1 };

const stored = (page: import("@playwright/test").Page, key: string) =>
  page.evaluate((k) => localStorage.getItem(k), key);
const sessionKeys = (page: import("@playwright/test").Page) =>
  page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("sb-")));

fakeTest(
  "from the welcome screen: a code signs in and the saved setup lands in the workspace",
  async ({ page, supabase }) => {
    supabase.addUser("ana@northwind.io", SAVED_PROFILE);
    await page.goto("/");
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
    const email = page.getByPlaceholder("you@company.com");
    await expect(email).toBeFocused();
    await page.screenshot({ path: `${SHOTS}/signin-welcome-back.png`, animations: "disabled" });

    // An address without a dot after the at sign: refused here, nothing sent, the button stays off.
    await email.fill("ana@northwind");
    await email.press("Enter");
    await expect(page.getByRole("alert")).toHaveText("Enter a valid email address.");
    await expect(page.getByRole("button", { name: "Email me a link →" })).toBeDisabled();
    // An address without an account is refused by the service.
    await email.fill("nobody@northwind.io");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await expect(page.getByRole("alert")).toHaveText("We couldn't find an account for that email.");

    await email.fill("ana@northwind.io");
    await email.press("Enter");
    await expect(page.getByText("We emailed a 6-digit code to ana@northwind.io.")).toBeVisible();
    const otp = supabase.requests.filter((r) => r.path === "/auth/v1/otp");
    expect(otp.map((r) => (r.body as { email: string }).email)).toEqual(["nobody@northwind.io", "ana@northwind.io"]);
    expect(otp[1]).toMatchObject({ query: { redirect_to: "vocaro://auth-callback" }, body: { create_user: false } });

    const code = page.getByPlaceholder("123456");
    await expect(code).toBeFocused();
    await expect(page.getByRole("button", { name: "Resend in 30s" })).toBeDisabled();
    await expect(page.getByRole("button", { name: /^Resend in (29|28)s$/ })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/signin-code.png`, animations: "disabled" });

    // A pasted code of 8 digits keeps the first 6 and is verified at once; the wrong code is worded by the
    // first matching rule of the service's message ("expired or is invalid").
    await code.evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text", "65432187");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect(code).toHaveValue("654321");
    await expect(page.getByRole("alert")).toHaveText("That code expired. Tap “Resend” for a fresh one.");
    // Typed digits stay when more are pasted after them: the paste goes in at the caret.
    await code.fill("");
    await code.pressSequentially("12");
    await code.evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text", "3 456");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Open account" })).toContainText("Ana");
    const onboarding = JSON.parse((await stored(page, "vocaro.onboarding.v1"))!);
    expect(onboarding.state).toMatchObject({ step: "done", accountCreated: true, profile: SAVED_PROFILE });
    // The profile was asked for with the user's own token.
    const fetch = supabase.requests.find((r) => r.path === "/rest/v1/onboarding_profiles")!;
    expect(fetch.headers.authorization).toMatch(/^Bearer ey/);
  },
);

fakeTest(
  "a user without a saved profile goes to the chat, and the account step then passes at once",
  async ({ page, supabase, backend }) => {
    supabase.addUser("new@northwind.io");
    await backend.on("/v1/onboard/chat", { body: "Thanks! <<READY>>" });
    await backend.on("/v1/onboard/profile", {
      json: { firstName: "Neo", recap: { learnings: ["a"], approach: ["b"] } },
    });
    await page.goto("/");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByPlaceholder("you@company.com").fill("new@northwind.io");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await page.getByPlaceholder("123456").fill("123456");
    await expect(page.getByRole("progressbar", { name: "Step 2 of 5" })).toBeVisible();
    await page.getByPlaceholder("Type your answer…").fill("Neo");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Looks right — continue →" }).click();
    await expect(page.getByRole("progressbar", { name: "Step 5 of 5" })).toBeVisible();
    const row = supabase.profiles.get(supabase.users.get("new@northwind.io")!.id)!;
    expect(row).toMatchObject({ schema_version: 1, profile: { firstName: "Neo", schemaVersion: 1 } });
    expect(row.completed_at).toBe((row.profile as { completedAt: string }).completedAt);
  },
);

fakeTest.describe("account step", () => {
  fakeTest.use({
    storage: {
      "vocaro.onboarding.v1": {
        state: {
          step: "account",
          messages: [],
          profile: { firstName: "Sam", schemaVersion: 1, completedAt: "2026-01-01T00:00:00.000Z" },
        },
        version: 0,
      },
    },
  });

  fakeTest("creating the account saves the profile to the table before moving on", async ({ page, supabase }) => {
    await page.goto("/");
    await expect(page.getByRole("heading", { name: "Create your account" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboarding-account-signin.png`, animations: "disabled" });
    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Create my account →" }).click();
    const code = page.getByPlaceholder("123456");
    await code.fill("123456");
    await expect(page.getByRole("progressbar", { name: "Step 5 of 5" })).toBeVisible();
    const otp = supabase.requests.find((r) => r.path === "/auth/v1/otp")!;
    expect(otp.body).toMatchObject({ email: "sam@acme.com", create_user: true });
    const user = supabase.users.get("sam@acme.com")!;
    expect(supabase.profiles.get(user.id)).toEqual({
      user_id: user.id,
      schema_version: 1,
      profile: { firstName: "Sam", schemaVersion: 1, completedAt: "2026-01-01T00:00:00.000Z" },
      completed_at: "2026-01-01T00:00:00.000Z",
    });
  });

  fakeTest("resend counts down again, and a different email can be sent at once", async ({ page, supabase }) => {
    await page.clock.install();
    await page.goto("/");
    // The step is drawn once its code has loaded, which React reveals on a timer: before the clock stops.
    const email = page.getByPlaceholder("you@company.com");
    await expect(email).toBeVisible();
    // Stop the clock so the countdown moves only when the test says so, however slow the machine.
    await page.clock.pauseAt(Date.now() + 60_000);
    await email.fill("sam@acme.com");
    await page.getByRole("button", { name: "Create my account →" }).click();
    const resend = page.locator(".vo-signin-actions button").nth(1);
    await expect(resend).toHaveText("Resend in 30s");
    await expect(resend).toBeDisabled();
    // One second at a time: each tick is scheduled only after the previous one has been drawn.
    for (let n = 29; n >= 0; n--) {
      await page.clock.runFor(1_000);
      await expect(resend).toHaveText(n > 0 ? `Resend in ${n}s` : "Resend");
    }
    await resend.click();
    await expect(page.getByText("Sent again — check your inbox.")).toBeVisible();
    await expect(page.getByRole("button", { name: "Resend in 30s" })).toBeDisabled();
    await page.clock.runFor(1_000);
    await expect(resend).toHaveText("Resend in 29s");
    await page.getByRole("button", { name: "← Use a different email" }).click();
    await email.fill("sam.b@acme.com");
    await page.getByRole("button", { name: "Create my account →" }).click();
    await expect(page.getByRole("button", { name: "Resend in 30s" })).toBeVisible();
    expect(
      supabase.requests.filter((r) => r.path === "/auth/v1/otp").map((r) => (r.body as { email: string }).email),
    ).toEqual(["sam@acme.com", "sam@acme.com", "sam.b@acme.com"]);
  });
});

fakeTest.describe("signed out with a completed setup", () => {
  fakeTest.use({ storage: completedOnboarding() });

  fakeTest(
    "a magic link arriving while running signs in; a failed one is shown under the form",
    async ({ page, host, supabase }) => {
      supabase.addUser("sam@acme.com");
      await page.goto("/");
      await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
      await expect(page.getByRole("button", { name: "← Back" })).toHaveCount(0);
      await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
      await page.getByRole("button", { name: "Email me a link →" }).click();
      // The link is welcome once the app has sent the email that carries it.
      await expect(page.getByText("We emailed a 6-digit code to sam@acme.com.")).toBeVisible();

      await host.emit("vo:deep-link", ["vocaro://auth-callback?token_hash=stale"]);
      await expect(page.getByRole("alert")).toHaveText("That code expired. Tap “Resend” for a fresh one.");
      await page.screenshot({ path: `${SHOTS}/signin-link-failed.png`, animations: "disabled" });

      // Only the first auth link of a delivery counts; the token hash wins over tokens in the same link.
      await host.emit("vo:deep-link", [
        "https://example.com/?token_hash=hash-ok",
        "vocaro://auth-callback?token_hash=hash-ok#access_token=a.b.c&refresh_token=r",
        "vocaro://auth-callback?token_hash=stale",
      ]);
      await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
      const verifies = supabase.requests
        .filter((r) => r.path === "/auth/v1/verify")
        .map((r) => (r.body as { token_hash: string }).token_hash);
      expect(verifies).toEqual(["stale", "hash-ok"]);

      // Signing out returns to Welcome back and keeps the setup.
      await page.getByRole("button", { name: "Sign out" }).click();
      await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
      // This device's session only: other devices of the account stay signed in.
      expect(supabase.requests.filter((r) => r.path === "/auth/v1/logout").map((r) => r.query)).toEqual([
        { scope: "local" },
      ]);
      expect(JSON.parse((await stored(page, "vocaro.onboarding.v1"))!).state.step).toBe("done");
      expect(await sessionKeys(page)).toEqual([]);
    },
  );

  fakeTest("remember me off forgets the session at the next start; on keeps it", async ({ page, supabase }) => {
    supabase.addUser("sam@acme.com");
    await page.goto("/");
    const remember = page.getByRole("checkbox", { name: "Remember me on this device" });
    await expect(remember).toHaveAttribute("aria-checked", "true");
    await remember.click();
    await expect(remember).toHaveAttribute("aria-checked", "false");
    expect(await stored(page, "vocaro.auth.remember")).toBe("false");
    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await page.getByPlaceholder("123456").fill("123456");
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    expect(await sessionKeys(page)).toEqual([]);

    await page.reload();
    await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();

    const remember2 = page.getByRole("checkbox", { name: "Remember me on this device" });
    await expect(remember2).toHaveAttribute("aria-checked", "false");
    await remember2.click();
    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await page.getByPlaceholder("123456").fill("123456");
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    expect(await sessionKeys(page)).toHaveLength(1);
    await page.reload();
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
  });

  fakeTest("a stored session close to expiry is renewed at start", async ({ page, supabase }) => {
    supabase.addUser("sam@acme.com");
    supabase.expiresIn = 20;
    await page.goto("/");
    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await page.getByPlaceholder("123456").fill("123456");
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    supabase.expiresIn = 3600;
    await page.reload();
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    await expect.poll(() => supabase.paths()).toContain("POST /auth/v1/token");
  });
});
