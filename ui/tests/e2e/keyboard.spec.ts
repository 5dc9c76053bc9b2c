// A whole journey with the keyboard alone: onboarding, a call, its recap, and finding it in History. Every
// stop of the focus must be visible, and outside the dialogs Tab must go round the whole window.
import type { Locator, Page } from "@playwright/test";
import { expect, REAL_HOST, test } from "./fixtures";

test.skip(REAL_HOST, "scripts the host");
test.skip(!!process.env.VOCARO_E2E_AUTH_URL, "this build has sign-in configured");
test.use({ reducedMotion: "reduce" });

const PROFILE = {
  firstName: "Sam",
  businessName: "Acme Roofing",
  offer: { productType: "Roof repairs" },
  recap: {
    learnings: ["You sell roof repairs.", "Your buyers are homeowners.", "Deals run about $8k."],
    approach: ["Open with storm damage.", "Ask for the inspection."],
  },
};
const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen" };
const META = {
  technique: "feel-felt-found",
  stage: "objection",
  concernLevel: "medium",
  concern: "already has a website",
};
const fragment = (speaker: "user" | "prospect", text: string) => ({ speaker, text, isFinal: true, speechFinal: true });

/** What the focused element is, for messages: its tag and accessible name or text. */
const describeFocus = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "(nothing)";
    const name = el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent ?? "";
    return `${el.tagName.toLowerCase()} “${name.trim().slice(0, 40)}”`;
  });

/**
 * The focused element must look different from how it looks unfocused: a picture of it and a few pixels
 * around it with the focus, then without, must differ.
 */
async function expectFocusVisible(page: Page) {
  const what = await describeFocus(page);
  expect(what, "something has the focus").not.toBe("(nothing)");
  const focused = page.locator(":focus");
  const clipOf = async () => {
    const box = (await focused.boundingBox())!;
    const view = page.viewportSize()!;
    const x = Math.max(0, Math.floor(box.x) - 4);
    const y = Math.max(0, Math.floor(box.y) - 4);
    return {
      x,
      y,
      width: Math.min(view.width, Math.ceil(box.x + box.width) + 4) - x,
      height: Math.min(view.height, Math.ceil(box.y + box.height) + 4) - y,
    };
  };
  const clip = await clipOf();
  const withFocus = await page.screenshot({ clip, animations: "disabled" });
  const handle = await focused.elementHandle();
  await handle!.evaluate((el) => (el as HTMLElement).blur());
  const without = await page.screenshot({ clip, animations: "disabled" });
  await handle!.evaluate((el) => (el as HTMLElement).focus());
  expect(withFocus.equals(without), `the focus on ${what} is visible`).toBe(false);
}

/** Presses Tab (or Shift+Tab) until `target` has the focus, checking that every stop on the way shows it. */
async function tabTo(page: Page, target: Locator, { back = false, limit = 40 } = {}) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    // Between the last element and the first the focus briefly leaves the page.
    if ((await describeFocus(page)) === "(nothing)") continue;
    await expectFocusVisible(page);
    if (await target.evaluate((el) => el === document.activeElement)) return;
  }
  throw new Error(`Tab did not reach ${target} in ${limit} presses`);
}

/**
 * Goes once round the window with Tab from the focused element and back to it; gives the names of the
 * stops. Outside a dialog the round must pass the title bar, so nothing holds the focus in one place.
 */
async function tabRound(page: Page, limit = 80): Promise<string[]> {
  await page.evaluate(() => document.activeElement?.setAttribute("data-round-start", ""));
  const start = page.locator("[data-round-start]");
  const stops: string[] = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    if (await start.evaluate((el) => el === document.activeElement)) {
      await start.evaluate((el) => el.removeAttribute("data-round-start"));
      return stops;
    }
    const stop = await describeFocus(page);
    if (stop !== "(nothing)") stops.push(stop);
  }
  throw new Error(`Tab did not come back round in ${limit} presses: ${stops.join(", ")}`);
}

test("onboarding, a call, its recap and finding it in History, by keyboard alone", async ({ page, host, backend }) => {
  test.setTimeout(180_000);
  let chats = 0;
  await backend.stream("/v1/onboard/chat", () =>
    ++chats === 1 ? { steps: ["Nice to meet you, Sam! What do you sell?"] } : { steps: ["Got it. <<READY>>"] },
  );
  await backend.on("/v1/onboard/profile", { json: PROFILE });
  await backend.on("/v1/stt/token", { json: CONFIG });
  await backend.stream("/v1/coach", {
    steps: [`Totally fair — most owners say that.<<<CUE>>>${JSON.stringify(META)}`],
  });
  const banner = page.getByRole("banner");
  await page.goto("/");

  // Welcome: the call to action has the focus, and Tab goes round the window frame and back.
  const getStarted = page.getByRole("button", { name: "Get started →" });
  await expect(getStarted).toBeFocused();
  await expectFocusVisible(page);
  expect(await tabRound(page)).toEqual(["button “Minimize”", "button “Maximize”", "button “Close”"]);
  await page.keyboard.press("Enter");

  // The guide chat: type, Enter sends, and the field has the focus again once Ruvi has answered.
  const field = page.getByRole("textbox", { name: "Your answer" });
  await expect(field).toBeFocused();
  await expectFocusVisible(page);
  await page.keyboard.type("Sam");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("log")).toContainText("What do you sell?");
  await expect(field).toBeFocused();
  await page.keyboard.type("Roof repairs for homeowners");
  await page.keyboard.press("Enter");

  // Recap, account and calls setup.
  const looksRight = page.getByRole("button", { name: "Looks right — continue →" });
  await expect(looksRight).toBeFocused();
  await expectFocusVisible(page);
  await page.keyboard.press("Enter");
  const proceed = page.getByRole("button", { name: "Continue →" });
  await expect(proceed).toBeFocused();
  await expectFocusVisible(page);
  await page.keyboard.press("Enter");
  await expect(page.getByRole("heading", { name: "How you'll take calls" })).toBeVisible();
  await tabTo(page, page.getByRole("button", { name: "I've set this up — finish →" }));
  await page.keyboard.press("Enter");

  // The call view: Start Call, then the recording notice holds the focus until it is answered.
  const nav = page.getByRole("navigation", { name: "Workspace" });
  await expect(nav).toBeVisible();
  await tabTo(page, page.getByRole("button", { name: "Start Call" }));
  await page.keyboard.press("Enter");
  const notice = page.getByRole("dialog", { name: "Recording notice" });
  await expect(notice).toBeVisible();
  await expectFocusVisible(page);
  expect((await tabRound(page)).length, "Tab stays in the notice").toBe(1);
  await tabTo(page, notice.getByRole("button", { name: "I understand — continue" }));
  await page.keyboard.press("Enter");

  // Live: the focus is back on the call button, now End Call; Tab goes round the whole workspace.
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
  await host.emit("vo:transcript", fragment("user", "Hi, it's Sam from Acme Roofing."));
  await host.emit("vo:transcript", fragment("prospect", "Thanks for calling Bella Napoli, this is Maria."));
  await expect(page.getByRole("region", { name: "Suggested Response" })).toContainText("Totally fair");
  const endCall = page.getByRole("button", { name: "End Call" });
  await expect(endCall).toBeFocused();
  await expectFocusVisible(page);
  const round = await tabRound(page);
  for (const stop of ["button “Minimize”", "button “Close”", "button “History”", "button “Mute”"]) {
    expect(round, "one round of Tab passes the title bar, the sidebar and the call").toContainEqual(
      expect.stringContaining(stop),
    );
  }
  await page.keyboard.press("Enter");

  // The recap: pick the outcome, add a note, save. Tab stays in the dialog.
  const recap = page.getByRole("dialog", { name: "Call recap" });
  await expect(recap).toBeVisible();
  await expectFocusVisible(page);
  const inRecap = await tabRound(page);
  expect(inRecap.length, "Tab stays in the recap").toBeLessThan(12);
  await tabTo(page, recap.getByRole("button", { name: "Booked" }));
  await page.keyboard.press("Space");
  await expect(recap.getByRole("button", { name: "Booked" })).toHaveAttribute("aria-pressed", "true");
  await expect(recap.getByLabel("Business (optional)")).toHaveValue("Bella Napoli");
  await tabTo(page, recap.getByLabel("Note (optional)"));
  await page.keyboard.type("Demo on Friday");
  await tabTo(page, recap.getByRole("button", { name: "Save to history" }));
  await page.keyboard.press("Enter");
  await expect(recap).toBeHidden();
  await host.waitFor("save_call");

  // Back to the sidebar and into History, where a search finds the call and its recap opens.
  await expect(page.getByRole("button", { name: "Start Call" })).toBeFocused();
  await tabTo(page, nav.getByRole("button", { name: "History" }), { back: true });
  await page.keyboard.press("Enter");
  const search = page.getByRole("searchbox", { name: "Search calls" });
  await tabTo(page, search);
  await page.keyboard.type("napoli");
  const calls = page.getByRole("list", { name: "Calls" });
  await expect(calls.getByRole("button")).toHaveCount(1);
  await tabTo(page, calls.getByRole("button", { name: /^Bella Napoli/ }));
  await page.keyboard.press("Enter");
  const shown = page.getByRole("region", { name: "Call recap" });
  await expect(shown.getByRole("heading", { name: "Bella Napoli" })).toBeVisible();
  await expect(shown).toContainText("Demo on Friday");
  await expect(banner).toBeVisible();
  const historyRound = await tabRound(page);
  expect(historyRound, "Tab goes round History and back").toContainEqual(expect.stringContaining("Search calls"));
});
