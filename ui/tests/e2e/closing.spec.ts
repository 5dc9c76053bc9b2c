// Ending the app during a call, and a save that fails: nothing the user said is lost on the way out.
import { expectAccessible } from "./axe";
import { completedOnboarding, expect, REAL_HOST, test } from "./fixtures";

const CONFIG = { token: "stt-token", websocketUrl: "wss://stt.invalid/listen", params: { model: "nova" } };
const said = (text: string) => ({ speaker: "prospect", text, isFinal: true, speechFinal: true });

test.skip(REAL_HOST, "these journeys script the host");
// axe is injected as an inline script.
test.use({ storage: completedOnboarding(), bypassCSP: true, reducedMotion: "reduce" });

test.beforeEach(async ({ page, backend }) => {
  await backend.on("/v1/stt/token", { json: CONFIG });
  await backend.stream("/v1/coach", () => ({ steps: ["Ask when works best."] }));
  await page.goto("/");
  await page.getByRole("button", { name: "Start Call" }).click();
  await page
    .getByRole("dialog", { name: "Recording notice" })
    .getByRole("button", { name: "I understand — continue" })
    .click();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
});

const closedWindow = (page: import("@playwright/test").Page) =>
  page.evaluate(() => window.__VOCARO_FAKE__!.state.closed);

test("closing mid-call asks; Keep calling goes on, End call runs the recap, and Discard asks too", async ({
  page,
  host,
}) => {
  await host.emit("vo:transcript", said("Yes, speaking."));
  await page.getByRole("button", { name: "Close" }).click();
  const question = page.getByRole("dialog", { name: "End the call and save it?" });
  await expect(question).toContainText(
    "Vocaro is still listening to this call. End it to save it to your history before the window closes.",
  );
  await expectAccessible(page, "the question on closing");
  await question.getByRole("button", { name: "Keep calling" }).click();
  await expect(question).toBeHidden();
  await host.emit("vo:transcript", said("Thursday works."));
  await expect(page.getByRole("region", { name: "Live Transcript" }).getByLabel("Prospect")).toHaveText([
    "Yes, speaking.",
    "Thursday works.",
  ]);
  expect(await host.names()).not.toContain("stop_call");
  expect(await closedWindow(page)).toBe(false);

  await page.getByRole("button", { name: "Close" }).click();
  await question.getByRole("button", { name: "End call" }).click();
  const recap = page.getByRole("dialog", { name: "Call recap" });
  await recap.getByRole("button", { name: "Discard" }).click();
  const ask = recap.getByRole("group", { name: "Discard this call?" });
  await expect(ask).toContainText("Discard this call? It won't be saved.");
  await expectAccessible(page, "the discard question");
  await ask.getByRole("button", { name: "Cancel" }).click();
  expect(await closedWindow(page)).toBe(false);
  await recap.getByRole("button", { name: "Save to history" }).click();
  await expect.poll(() => closedWindow(page)).toBe(true);
  const names = await host.names();
  expect(names.indexOf("save_call")).toBeLessThan(names.lastIndexOf("window_close"));
});

test("a session end mid-call saves the call at once, then exits", async ({ host }) => {
  await host.emit("vo:transcript", said("Call me next week."));
  await host.emit("vo:session-ending");
  const [save] = await host.waitFor("save_call");
  expect(save.args.record).toMatchObject({ outcome: "follow_up", prospect: null, note: null });
  await host.waitFor("app_exit");
  const names = await host.names();
  expect(names.indexOf("save_call")).toBeLessThan(names.indexOf("app_exit"));
});

test("a failed save keeps the call with Try again, on the Call view and in History", async ({ page, host }) => {
  await host.emit("vo:transcript", said("Send me the details."));
  await host.fail("save_call", "couldn't write call record: No space left on device");
  await page.getByRole("button", { name: "End Call" }).click();
  await page.getByRole("dialog", { name: "Call recap" }).getByRole("button", { name: "Save to history" }).click();
  await expect(page.getByRole("alert")).toHaveText("Couldn't save this call to your history.");
  await expect(page.getByText("Nothing is lost: Vocaro keeps this call until it is saved.")).toBeVisible();
  await expectAccessible(page, "the call kept after a failed save");

  await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "History" }).click();
  await expect(page.getByRole("alert")).toHaveText("Couldn't save this call to your history.");
  await page.getByRole("button", { name: "Try again" }).click();
  await host.waitFor("save_call", 2);
  await expect(page.getByRole("button", { name: "Try again" })).toBeEnabled();
  await host.fail("save_call", null);
  await page.getByRole("button", { name: "Try again" }).click();
  await expect(page.getByRole("button", { name: "Try again" })).toBeHidden();
  await expect(page.getByRole("list", { name: "Calls" }).getByRole("listitem")).toHaveCount(1);
  await expectAccessible(page, "History after Try again");
});
