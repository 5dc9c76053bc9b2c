import { completedOnboarding, expect, REAL_HOST, test } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";

test.describe("start-up", () => {
  test.use({ storage: completedOnboarding() });

  test("a completed local-only setup opens the workspace on Call, with fonts and no sign-out", async ({ page }) => {
    await page.goto("/");
    await expect(page).toHaveTitle("Vocaro");
    const nav = page.getByRole("navigation", { name: "Workspace" });
    await expect(nav.getByRole("button", { name: "Call", exact: true })).toHaveAttribute("aria-current", "page");
    await expect(page.getByRole("heading", { name: "Call", level: 1 })).toBeVisible();
    await expect(nav.getByRole("button", { name: "Sign out" })).toHaveCount(0);
    await expect(nav.getByRole("status")).toHaveText("Disconnected");
    // The fonts travel with the build under /fonts/.
    const fonts = await page.evaluate(async () => {
      const faces = [...document.fonts];
      await Promise.all(faces.map((f) => f.load().catch(() => {})));
      return faces.map((f) => `${f.family.replace(/"/g, "")} ${f.weight} ${f.status}`).sort();
    });
    expect(fonts).toEqual(["Geist 400 loaded", "Geist 500 loaded", "Geist 600 loaded", "Inter Display 500 loaded"]);
    await page.screenshot({ path: `${SHOTS}/workspace-call.png` });
  });

  test("the page is dark before the style sheet arrives", async ({ page }) => {
    await page.route("**/assets/*.css", (route) => route.abort());
    await page.goto("/");
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe("rgb(10, 11, 14)");
  });

  test("the sidebar moves between views and marks Settings for the account", async ({ page }) => {
    await page.goto("/");
    const nav = page.getByRole("navigation", { name: "Workspace" });
    await nav.getByRole("button", { name: "History" }).click();
    await expect(page.getByRole("heading", { name: "History", level: 1 })).toBeVisible();
    await nav.getByRole("button", { name: "Open account" }).click();
    await expect(page.getByRole("heading", { name: "Account", level: 1 })).toBeVisible();
    await expect(nav.getByRole("button", { name: "Settings" })).toHaveAttribute("aria-current", "page");
    await page.screenshot({ path: `${SHOTS}/workspace-account.png` });
    await nav.getByRole("button", { name: "Vocaro — go to Call" }).click();
    await expect(nav.getByRole("button", { name: "Call", exact: true })).toHaveAttribute("aria-current", "page");
  });

  test("keyboard focus shows the focus ring", async ({ page }) => {
    await page.goto("/");
    const call = page.getByRole("button", { name: "Call", exact: true });
    await expect(call).toBeVisible();
    await call.focus();
    await page.keyboard.press("Tab");
    const history = page.getByRole("button", { name: "History" });
    await expect(history).toBeFocused();
    await expect(history).toHaveCSS("box-shadow", "rgba(34, 211, 238, 0.55) 0px 0px 0px 2px");
  });
});

test("a first start shows the first onboarding step", async ({ page }) => {
  await page.goto("/");
  await expect(page.getByRole("progressbar", { name: "Step 1 of 5" })).toBeVisible();
  await page.screenshot({ path: `${SHOTS}/onboarding-welcome.png` });
});

test.describe("title bar", () => {
  test.skip(REAL_HOST, "drives the fake host");
  test.use({ storage: completedOnboarding() });

  test("the middle button follows the window after every resize", async ({ page, host }) => {
    await page.goto("/");
    await page.getByRole("button", { name: "Maximize" }).click();
    await expect(page.getByRole("button", { name: "Restore" })).toBeVisible();
    // Restored by the system, e.g. dragged off the top edge.
    await host.setState({ maximized: false });
    await host.emit("vo:window-resized");
    await expect(page.getByRole("button", { name: "Maximize" })).toBeVisible();
    await page.getByRole("button", { name: "Minimize" }).click();
    await page.getByRole("button", { name: "Close" }).click();
    const names = (await host.names()).filter((n) => n.startsWith("window_") && n !== "window_is_maximized");
    expect(names).toEqual(["window_toggle_maximize", "window_minimize", "window_close"]);
  });

  test("pressing in the drag region starts a window drag", async ({ page, host }) => {
    await page.goto("/");
    const bar = page.locator(".vo-titlebar-drag");
    const box = (await bar.boundingBox())!;
    await page.mouse.move(box.x + 200, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await host.waitFor("window_start_dragging");
  });
});

test.describe("update at start", () => {
  test.skip(REAL_HOST, "drives the fake host");
  test.use({ storage: completedOnboarding() });

  test.describe("available", () => {
    test.use({ hostOptions: { update: { version: "0.2.0" } } });
    test("downloads, installs and restarts without showing anything", async ({ page, host }) => {
      await page.goto("/");
      await host.waitFor("app_restart");
      expect((await host.names()).filter((n) => n.startsWith("update_") || n === "app_restart")).toEqual([
        "update_check",
        "update_download_and_install",
        "app_restart",
      ]);
      await expect(page.getByRole("dialog")).toHaveCount(0);
    });
  });

  test.describe("failing", () => {
    test.use({ hostOptions: { failures: { update_check: "couldn't reach the update server" } } });
    test("logs one warning and the app runs on", async ({ page, host, consoleLines }) => {
      await page.goto("/");
      await host.waitFor("update_check");
      await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();
      await expect
        .poll(() => consoleLines.filter((l) => l.includes("[updater]")))
        .toEqual(["warning: [updater] update check skipped: couldn't reach the update server"]);
      expect(await host.names()).not.toContain("update_download_and_install");
    });
  });
});

test.describe("reduced motion", () => {
  test.use({ storage: completedOnboarding() });

  for (const reducedMotion of ["reduce", "no-preference"] as const) {
    test(`with ${reducedMotion}, entrances ${reducedMotion === "reduce" ? "do not run" : "run"}`, async ({ page }) => {
      await page.emulateMedia({ reducedMotion });
      // Count entrances as they start: a finished one leaves no trace to look at afterwards.
      await page.addInitScript(() => {
        const animate = Element.prototype.animate;
        (window as { entrances?: number }).entrances = 0;
        Element.prototype.animate = function (...args: Parameters<typeof animate>) {
          (window as { entrances?: number }).entrances! += 1;
          return animate.apply(this, args);
        };
      });
      await page.goto("/");
      const header = page.locator(".vo-page-header");
      await expect(header).toBeVisible();
      expect(await header.evaluate((el) => el.style.opacity)).toBe("1");
      const entrances = await page.evaluate(() => (window as { entrances?: number }).entrances);
      expect(entrances).toBe(reducedMotion === "reduce" ? 0 : 1);
      // Typing dots, spinners, pulsing dots and level bars stand still too.
      const names = await page.evaluate(() =>
        ["vo-anim-typing", "vo-anim-spin", "vo-anim-ping", "vo-anim-wave"].map((cls) => {
          const el = document.body.appendChild(document.createElement("span"));
          el.className = cls;
          const name = getComputedStyle(el).animationName;
          el.remove();
          return name;
        }),
      );
      expect(names).toEqual(
        reducedMotion === "reduce" ? ["none", "none", "none", "none"] : ["vo-typing", "vo-spin", "vo-ping", "vo-wave"],
      );
    });
  }
});

test("outside the host, the shell still starts and the window buttons do nothing visible", async ({ page }) => {
  test.skip(REAL_HOST, "removes the host");
  await page.addInitScript(() => {
    delete window.__VOCARO_HOST__;
  });
  await page.goto("/");
  await expect(page.getByRole("progressbar", { name: "Step 1 of 5" })).toBeVisible();
  await page.getByRole("button", { name: "Maximize" }).click();
  await expect(page.getByRole("button", { name: "Maximize" })).toBeVisible();
});
