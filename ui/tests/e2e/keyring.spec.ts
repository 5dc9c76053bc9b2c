// A remembered session in the system keyring the host offers (the fake host's keyring outlives a reload as a
// real one outlives a restart), against the fake hosted auth service in the build with sign-in configured.
// Without a keyring the session stays in local storage: signin.spec.ts covers that road.
import type { Page } from "@playwright/test";
import { completedOnboarding, expect, test } from "./fixtures";
import { AUTH_URL, FakeSupabase } from "./fakeSupabase";

test.skip(!process.env.VOCARO_E2E_AUTH_URL, "needs the build with sign-in configured");

const fakeTest = test.extend<{ supabase: FakeSupabase }>({
  supabase: async ({ page }, use) => {
    const fake = new FakeSupabase();
    await fake.install(page);
    await use(fake);
  },
});
fakeTest.use({ hostOptions: { keyring: true }, storage: completedOnboarding() });

const SESSION_KEY = `sb-${new URL(AUTH_URL).hostname.split(".")[0]}-auth-token`;
const sessionKeys = (page: Page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("sb-")));
const keyring = async (page: Page) => {
  const text = await page.evaluate(() => sessionStorage.getItem("vo-fake-keyring"));
  return text === null ? null : (JSON.parse(text) as Record<string, string>);
};
const refreshTokenIn = (entries: Record<string, string> | null) =>
  entries?.[SESSION_KEY] ? (JSON.parse(entries[SESSION_KEY]) as { refresh_token: string }).refresh_token : null;

fakeTest(
  "a remembered session is kept in the keyring, never in local storage, and restored at the next start",
  async ({ page, supabase }) => {
    supabase.addUser("sam@acme.com");
    await page.goto("/");
    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await page.getByPlaceholder("123456").fill("123456");
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    await expect.poll(async () => refreshTokenIn(await keyring(page))).toMatch(/^refresh-/);
    expect(await sessionKeys(page)).toEqual([]);

    await page.reload();
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    expect(await sessionKeys(page)).toEqual([]);

    // Sign-out removes it from the keyring.
    await page.getByRole("button", { name: "Sign out" }).click();
    await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
    await expect.poll(() => keyring(page)).toBeNull();
  },
);

fakeTest(
  "a session an earlier version remembered in local storage moves into the keyring once",
  async ({ page, supabase }) => {
    const session = supabase.issue(supabase.addUser("sam@acme.com"));
    await page.addInitScript(
      ([key, value]) => {
        if (sessionStorage.getItem("vo-e2e-old-session")) return;
        sessionStorage.setItem("vo-e2e-old-session", "1");
        localStorage.setItem(key, value);
      },
      [SESSION_KEY, JSON.stringify(session)] as const,
    );
    await page.goto("/");
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    await expect.poll(() => sessionKeys(page)).toEqual([]);
    expect(refreshTokenIn(await keyring(page))).toBe(session.refresh_token);

    await page.reload();
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    expect(refreshTokenIn(await keyring(page))).toBe(session.refresh_token);
    expect(supabase.paths()).not.toContain("POST /auth/v1/token");
  },
);

fakeTest(
  "remember me off keeps the session out of the keyring: the next start asks to sign in",
  async ({ page, supabase }) => {
    supabase.addUser("sam@acme.com");
    await page.goto("/");
    await page.getByRole("checkbox", { name: "Remember me on this device" }).click();
    await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
    await page.getByRole("button", { name: "Email me a link →" }).click();
    await page.getByPlaceholder("123456").fill("123456");
    await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
    expect(await keyring(page)).toBeNull();
    expect(await sessionKeys(page)).toEqual([]);
    await page.reload();
    await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible();
  },
);

fakeTest.describe("a keyring that never answers", () => {
  fakeTest.use({ hostOptions: { keyring: true, held: ["secret_read", "secret_write"] } });

  fakeTest(
    "the sign-in screen comes within the time limit, and signing in keeps the session in local storage",
    async ({ page, supabase, consoleLines }) => {
      supabase.addUser("sam@acme.com");
      await page.goto("/");
      await expect(page.getByText("Loading…")).toBeVisible();
      // Six seconds of the page's own limit, and a margin for a loaded machine.
      await expect(page.getByRole("heading", { name: "Sign in" })).toBeVisible({ timeout: 10_000 });
      await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
      await page.getByRole("button", { name: "Email me a link →" }).click();
      await page.getByPlaceholder("123456").fill("123456");
      await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
      expect(await sessionKeys(page)).toEqual([SESSION_KEY]);
      expect(await keyring(page)).toBeNull();
      expect(consoleLines.filter((line) => line.includes("system keyring"))).toEqual([
        "warning: [auth] the system keyring is unavailable; the session stays in the app's own storage: the system keyring didn't answer within 6 seconds",
      ]);
    },
  );
});
