import { expectAccessible } from "./axe";
import { completedOnboarding, expect, REAL_HOST, test } from "./fixtures";

// A call a crash ended, as the host's journal kept it: offered in the recap at the next start.
const STARTED = Date.UTC(2026, 11, 17, 10, 42);
const recovered = {
  id: "call-1797504120000-k3",
  startedAt: STARTED,
  owner: "local",
  turns: [
    { id: "t0", speaker: "prospect", text: "Thanks for calling Bella Napoli, this is Maria.", at: 1_200 },
    { id: "t1", speaker: "user", text: "Hi Maria, it's Sam from Acme Roofing.", at: 4_100 },
    { id: "t2", speaker: "prospect", text: "We're fine for now, thanks.", at: 185_000 },
  ],
  cues: [{ trigger: "Call opening", line: "Ask for two minutes." }],
};

test.describe("a call a crash ended", () => {
  test.skip(REAL_HOST, "seeds the fake host's journal");
  test.use({
    storage: completedOnboarding(),
    hostOptions: { recovered },
    locale: "en-US",
    timezoneId: "UTC",
    // axe-core is injected as an inline script; entrance animations finish at once, so colours read as shown.
    bypassCSP: true,
    reducedMotion: "reduce",
  });

  test("is offered in the recap with its turns, and saved to history", async ({ page, host }) => {
    await page.goto("/");
    const recap = page.getByRole("dialog", { name: "Call recap" });
    await expect(recap.getByText("Recovered a call from 10:42 AM that ended unexpectedly")).toBeVisible();
    await expect(recap.getByText("3:05")).toBeVisible();
    await expect(recap.getByText("1 cue")).toBeVisible();
    await expect(recap.getByRole("textbox", { name: "Business (optional)" })).toHaveValue("Bella Napoli");
    await expectAccessible(page, "recovered call recap");

    await recap.getByRole("button", { name: "Save to history" }).click();
    await expect(recap).toBeHidden();
    const saves = (await host.invocations()).filter((i) => i.name === "save_call");
    expect(saves).toHaveLength(1);
    expect(saves[0].args.journal).toBe("call-1797504120000-k3");
    const record = saves[0].args.record as { startedAt: number; durationSec: number; turns: { text: string }[] };
    expect(record.startedAt).toBe(STARTED);
    expect(record.durationSec).toBe(185);
    expect(record.turns.map((t) => t.text)).toEqual(recovered.turns.map((t) => t.text));
  });

  test("is thrown away with Discard, journal and all", async ({ page, host }) => {
    await page.goto("/");
    const recap = page.getByRole("dialog", { name: "Call recap" });
    await expect(recap.getByText("Recovered a call from 10:42 AM that ended unexpectedly")).toBeVisible();
    await recap.getByRole("button", { name: "Discard" }).click();
    // Discard asks first: nothing is thrown away until the user says so.
    expect(await host.names()).not.toContain("call_journal_discard");
    await recap.getByRole("group", { name: "Discard this call?" }).getByRole("button", { name: "Discard" }).click();
    await expect(recap).toBeHidden();
    const names = await host.names();
    expect(names).toContain("call_journal_discard");
    expect(names).not.toContain("save_call");
  });
});
