import { defineConfig } from "@playwright/test";

// Browser tests of the built UI in Debian's Chromium. The build is served on loopback by the global setup
// (or taken from VOCARO_E2E_URL, e.g. a page served by the real host).
export default defineConfig({
  testDir: "tests/e2e",
  outputDir: "test-results",
  globalSetup: "./tests/e2e/global-setup.ts",
  timeout: 60_000,
  expect: { timeout: 15_000 },
  workers: 2,
  retries: 0,
  forbidOnly: !!process.env.CI,
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    viewport: { width: 1100, height: 720 },
    screenshot: "only-on-failure",
    launchOptions: {
      executablePath: process.env.VOCARO_CHROMIUM ?? "/usr/bin/chromium",
      // Playwright gives every launch a fresh temporary profile (user data dir) of its own.
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
