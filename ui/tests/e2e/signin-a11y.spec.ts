// The sign-in screens of the build with sign-in configured, checked by axe-core like every other screen
// (scripts/tests.d/ui-e2e.sh runs this file against that build).
import { expectAccessible } from "./axe";
import { supabaseTest as test } from "./fakeSupabase";
import { completedOnboarding, expect } from "./fixtures";

test.skip(!process.env.VOCARO_E2E_AUTH_URL, "needs the build with sign-in configured");
test.use({ bypassCSP: true, reducedMotion: "reduce" });

test("the welcome screen and Welcome back, with a refused address and the code step", async ({ page, supabase }) => {
  supabase.addUser("ana@northwind.io");
  await page.goto("/");
  await expect(page.getByRole("button", { name: "Sign in" })).toBeVisible();
  await expectAccessible(page, "the welcome screen with sign-in");

  await page.getByRole("button", { name: "Sign in" }).click();
  const email = page.getByPlaceholder("you@company.com");
  await email.fill("ana@northwind");
  await email.press("Enter");
  await expect(page.getByRole("alert")).toHaveText("Enter a valid email address.");
  await expectAccessible(page, "Welcome back with a refused address");

  await email.fill("ana@northwind.io");
  await email.press("Enter");
  await expect(page.getByPlaceholder("123456")).toBeFocused();
  await expectAccessible(page, "the code step");
});

test("a saved setup that can't be read, with its retry", async ({ page, supabase }) => {
  supabase.addUser("ana@northwind.io", { firstName: "Ana", schemaVersion: 1 });
  supabase.profileReadFails = true;
  await page.goto("/");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByPlaceholder("you@company.com").fill("ana@northwind.io");
  await page.getByRole("button", { name: "Email me a link →" }).click();
  await page.getByPlaceholder("123456").fill("123456");
  await expect(page.getByRole("button", { name: "Try again" })).toBeVisible();
  await expectAccessible(page, "a saved setup that can't be read");
});

test.describe("account step", () => {
  test.use({
    storage: {
      "vocaro.onboarding.v1": {
        state: {
          step: "account",
          messages: [],
          profile: { firstName: "Sam", businessName: "Acme Roofing", schemaVersion: 1 },
        },
        version: 0,
      },
    },
  });

  test("creating the account", async ({ page }) => {
    await page.goto("/");
    await expect(page.getByRole("heading", { name: "Create your account" })).toBeVisible();
    await expectAccessible(page, "the account step with sign-in");
  });
});

test.describe("signed in", () => {
  test.use({ storage: completedOnboarding() });

  test("Welcome back with an ignored link, the workspace with Sign out, and Welcome back after it", async ({
    page,
    host,
    supabase,
  }) => {
    supabase.addUser("sam@acme.com");
    await page.goto("/");
    await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
    // The link must arrive once the app listens for links, or nobody would see it.
    await expect.poll(() => host.listenerCount("vo:deep-link")).toBeGreaterThan(0);
    await host.emit("vo:deep-link", ["vocaro://auth-callback?token_hash=hash-ok"]);
    await expect(page.getByRole("button", { name: "Dismiss" })).toBeVisible();
    await expectAccessible(page, "Welcome back with an ignored sign-in link");
    await page.getByRole("button", { name: "Dismiss" }).click();

    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await page.getByPlaceholder("123456").fill("123456");
    await expect(page.getByRole("button", { name: "Sign out" })).toBeVisible();
    await expectAccessible(page, "the workspace, signed in");

    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "Open account" }).click();
    await expect(page.getByRole("heading", { name: "Account", level: 1 })).toBeVisible();
    await expectAccessible(page, "Account, signed in");

    await page.getByRole("button", { name: "Sign out" }).first().click();
    await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
    await expectAccessible(page, "Welcome back after signing out");
  });
});
