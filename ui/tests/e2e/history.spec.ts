import { completedOnboarding, expect, REAL_HOST, test } from "./fixtures";

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const HOUR = 3_600_000;
const now = Date.now();

function call(id: string, hoursAgo: number, fields: Record<string, unknown> = {}) {
  return {
    id,
    startedAt: now - hoursAgo * HOUR,
    durationSec: 312,
    prospect: null,
    business: null,
    outcome: "follow_up",
    note: null,
    talkRatio: { prospect: 55, user: 45 },
    sentiment: "medium",
    turns: [
      { id: "t1", speaker: "prospect", text: "Thanks for calling, this is Maria.", at: 1200 },
      { id: "t2", speaker: "user", text: "Hi Maria, it's Sam from Acme Roofing.", at: 4100 },
    ],
    cues: [{ trigger: "Call opening", line: "Open with the reason for your call.", technique: "Pattern interrupt" }],
    sentimentTrail: [{ at: 5000, concernLevel: "medium", stage: "opening" }],
    version: 1,
    ...fields,
  };
}

const CALLS = [
  call("call-3", 1, {
    business: "Bella Napoli",
    prospect: "Maria",
    outcome: "booked",
    sentiment: "low",
    note: "Demo Friday 10am",
  }),
  call("call-2", 30, { prospect: "Tom", outcome: "lost", sentiment: "high" }),
  call("call-1", 24 * 9, {
    outcome: "no_answer",
    turns: [],
    cues: [],
    talkRatio: null,
    sentiment: null,
    durationSec: 0,
  }),
];

test.describe("call history", () => {
  test.skip(REAL_HOST, "seeds the fake host's records");
  test.use({ storage: completedOnboarding(), hostOptions: { calls: CALLS } });

  test("lists, searches, selects and deletes, down to the empty history", async ({ page, host }) => {
    await page.goto("/");
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "History" }).click();
    const list = page.getByRole("list", { name: "Calls" });
    const recap = page.getByRole("region", { name: "Call recap" });
    await expect(list.getByRole("button")).toHaveCount(3);
    await expect(page.getByRole("group", { name: "Booked rate" })).toContainText("33%");
    await expect(page.getByRole("region", { name: "Sentiment across calls" })).toContainText("last 2");
    await expect(recap.getByRole("heading", { name: "Bella Napoli" })).toBeVisible();
    await recap.getByRole("button", { name: "Show full transcript (2)" }).click();
    await expect(recap.getByLabel("Prospect")).toHaveText("Thanks for calling, this is Maria.");
    await page.screenshot({ path: `${SHOTS}/history.png`, fullPage: true });

    // A search that hides the selected call keeps its recap.
    await list.getByRole("button", { name: /^Tom/ }).click();
    await expect(recap.getByRole("heading", { name: "Tom" })).toBeVisible();
    const search = page.getByRole("searchbox", { name: "Search calls" });
    await search.fill("napoli");
    await expect(list.getByRole("button")).toHaveCount(1);
    await expect(recap.getByRole("heading", { name: "Tom" })).toBeVisible();
    await search.fill("dentist");
    await expect(page.getByText("No calls match “dentist”.")).toBeVisible();
    await search.fill("");

    // Deleting the selected call selects the first one left.
    await recap.getByRole("button", { name: "Delete" }).click();
    await expect(recap.getByText("Delete this call?")).toBeVisible();
    await recap.getByRole("button", { name: "Cancel" }).click();
    await recap.getByRole("button", { name: "Delete" }).click();
    await recap.getByRole("button", { name: "Delete" }).click();
    await expect(list.getByRole("button")).toHaveCount(2);
    await expect(recap.getByRole("heading", { name: "Bella Napoli" })).toBeVisible();
    expect((await host.invocations()).filter((i) => i.name === "delete_call").map((i) => i.args)).toEqual([
      { id: "call-2" },
    ]);

    for (const left of [1, 0]) {
      await recap.getByRole("button", { name: "Delete" }).click();
      await recap.getByRole("button", { name: "Delete" }).click();
      if (left) await expect(list.getByRole("button")).toHaveCount(left);
    }
    await expect(page.getByRole("heading", { name: "No calls yet" })).toBeVisible();

    // The records are gone for good: opening the view again lists nothing.
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "History" }).click();
    await expect(page.getByRole("heading", { name: "No calls yet" })).toBeVisible();
  });

  test.describe("empty", () => {
    test.use({ hostOptions: { calls: [] } });
    test("“Start your first call” goes to the call view", async ({ page }) => {
      await page.goto("/");
      await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "History" }).click();
      await expect(page.getByText("Your coached calls will be saved here on this device")).toBeVisible();
      await page.screenshot({ path: `${SHOTS}/history-empty.png` });
      await page.getByRole("button", { name: "Start your first call" }).click();
      await expect(
        page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "Call", exact: true }),
      ).toHaveAttribute("aria-current", "page");
    });
  });

  test.describe("5,000 calls", () => {
    const many = Array.from({ length: 5000 }, (_, i) =>
      call(`call-${i}`, i / 4, { prospect: `Caller ${i}`, business: i % 7 === 0 ? `Shop ${i}` : null }),
    );
    test.use({ hostOptions: { calls: many } });

    test("only the rows in view are in the page, and scrolling and search reach every call", async ({ page }) => {
      await page.goto("/");
      await page.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "History" }).click();
      const list = page.getByRole("list", { name: "Calls" });
      await expect(list.getByRole("listitem").first()).toHaveAttribute("aria-setsize", "5000");
      expect(await list.getByRole("listitem").count()).toBeLessThan(30);

      // A scroll that lands while the list is still settling its size is scrolled again.
      await expect(async () => {
        await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
        await expect(list.getByRole("button", { name: /^Caller 4999/ })).toBeVisible({ timeout: 2_000 });
      }).toPass();
      expect(await list.getByRole("listitem").count()).toBeLessThan(30);

      await page.getByRole("searchbox", { name: "Search calls" }).fill("shop 4998");
      await expect(list.getByRole("button")).toHaveCount(1);
      await expect(list.getByRole("button")).toContainText("Shop 4998");
    });
  });
});
