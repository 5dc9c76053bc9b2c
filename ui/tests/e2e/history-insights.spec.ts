// History over summaries: the host's transcript search with its snippet, the Insights charts, export to CSV,
// and a year of calls in a list that keeps only a screenful in the page.
import type { Locator, Page } from "@playwright/test";
import Papa from "papaparse";
import { expectAccessible } from "./axe";
import { completedOnboarding, expect, REAL_HOST, test } from "./fixtures";

test.skip(REAL_HOST, "seeds the fake host's records");
test.use({ reducedMotion: "reduce", storage: completedOnboarding() });

const SHOTS = process.env.VOCARO_E2E_SHOTS ?? "test-results/screens";
const DAY = 86_400_000;
const now = Date.now();

function call(id: string, agoMs: number, fields: Record<string, unknown> = {}) {
  return {
    id,
    startedAt: now - agoMs,
    durationSec: 245,
    prospect: null,
    business: null,
    outcome: "follow_up",
    note: null,
    talkRatio: { prospect: 60, user: 40 },
    sentiment: "medium",
    turns: [{ id: "t1", speaker: "prospect", text: "Hello?", at: 100 }],
    cues: [],
    sentimentTrail: [],
    version: 1,
    ...fields,
  };
}

// Two calls this week and one in each of the two weeks before, whatever the weekday the suite runs on.
const CALLS = [
  call("call-4", 60_000, {
    business: "Bella Napoli",
    prospect: "Maria",
    outcome: "booked",
    note: '=HYPERLINK("http://x")',
    agreed: "Demo Thursday at two",
    coachLatencyMs: { median: 820, count: 5 },
    sentimentTrail: [
      { at: 10, concernLevel: "medium", concern: "price" },
      { at: 20, concernLevel: "low", concern: "timing" },
    ],
  }),
  call("call-3", 120_000, {
    business: "Dr. Ortiz Dental",
    prospect: "Ana",
    turns: [
      {
        id: "t1",
        speaker: "prospect",
        text: "Honestly our roofer, Dale, already handles the gutters and the whole building upkeep.",
        at: 900,
      },
      { id: "t2", speaker: "user", text: "Got it, how long has Dale been with you?", at: 2100 },
    ],
    coachLatencyMs: { median: 640, count: 3 },
    sentimentTrail: [{ at: 5, concernLevel: "high", concern: "price" }],
  }),
  call("call-2", 7 * DAY, { prospect: "Tom", outcome: "lost", sentiment: "high", talkRatio: null }),
  call("call-1", 14 * DAY, { outcome: "no_answer", turns: [], talkRatio: null, sentiment: null, durationSec: 0 }),
];

const nav = (page: Page) => page.getByRole("navigation", { name: "Workspace" });
const openHistory = async (page: Page) => {
  await page.goto("/");
  await nav(page).getByRole("button", { name: "History" }).click();
};

/** Presses Tab until `target` has the focus. */
async function tabTo(page: Page, target: Locator, limit = 40) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    if (await target.evaluate((el) => el === document.activeElement)) return;
  }
  throw new Error(`Tab did not reach ${target} in ${limit} presses`);
}

test.describe("with a few calls", () => {
  test.use({ hostOptions: { calls: CALLS, exportDir: "/home/sam/Exports" } });

  test("the charts draw under the page's own security policy", async ({ page }) => {
    // The policy is in force here (axe, below, needs it lifted); a violation fails the test.
    await openHistory(page);
    await page.getByRole("button", { name: "Show charts" }).click();
    await expect(page.locator("svg.recharts-surface")).toHaveCount(5);
    await expect(page.locator(".recharts-rectangle").first()).toBeVisible();
  });

  test.describe("checked by axe", () => {
    // axe is injected as an inline script, which the page's policy refuses.
    test.use({ bypassCSP: true });
    test("the Insights charts are drawn and readable as tables, and the page passes axe", async ({ page }) => {
      await openHistory(page);
      const insights = page.getByRole("region", { name: "Insights" });
      await insights.getByRole("button", { name: "Show charts" }).click();
      await expect(insights.getByRole("button", { name: "Hide charts" })).toHaveAttribute("aria-expanded", "true");

      // Each chart is a picture for the eye and a table for a screen reader.
      await expect(insights.locator("svg.recharts-surface")).toHaveCount(5);
      const table = (name: string) => insights.getByRole("table", { name });
      await expect(table("Booked rate by week").getByRole("row")).toHaveCount(1 + 3);
      await expect(table("Booked rate by week").getByRole("row").last()).toContainText("50%");
      await expect(table("Coach line latency by week").getByRole("row").last()).toContainText("730 ms");
      await expect(table("Your talk share by week").getByRole("row").nth(1)).toContainText("no data");
      const concerns = table("Concerns prospects raised most");
      await expect(concerns.getByRole("row").nth(1)).toHaveText("price2");
      await expect(concerns.getByRole("row").nth(2)).toHaveText("timing1");
      await page.screenshot({ path: `${SHOTS}/history-insights.png` });
      await expectAccessible(page, "History with the Insights charts");

      await page.getByRole("searchbox", { name: "Search calls" }).fill("roofer");
      await expect(page.getByRole("list", { name: "Calls" }).locator("mark")).toHaveText(["roofer"]);
      await expectAccessible(page, "History with a transcript match");
    });
  });

  test("by keyboard: search a transcript, open the match, export what is shown", async ({ page, host }) => {
    await openHistory(page);
    const search = page.getByRole("searchbox", { name: "Search calls" });
    await tabTo(page, search);
    // Words said on the call, in neither the name nor the note: only the host's index finds them.
    await page.keyboard.type("roofer da");
    const list = page.getByRole("list", { name: "Calls" });
    const row = list.getByRole("button", { name: /^Dr\. Ortiz Dental/ });
    await expect(list.getByRole("button")).toHaveCount(1);
    await expect(row).toContainText("Transcript: Honestly our roofer, Dale, already handles the gutters");
    await expect(row.locator("mark")).toHaveText(["roofer", "Dale"]);
    await page.screenshot({ path: `${SHOTS}/history-search.png` });
    expect((await host.invocations()).filter((i) => i.name === "search_calls").map((i) => i.args.query)).toEqual([
      "roofer da",
    ]);

    await tabTo(page, row);
    await page.keyboard.press("Enter");
    const recap = page.getByRole("region", { name: "Call recap" });
    await expect(recap.getByRole("heading", { name: "Dr. Ortiz Dental" })).toBeVisible();
    await tabTo(page, recap.getByRole("button", { name: "Show full transcript (2)" }));
    await page.keyboard.press("Enter");
    await expect(recap.getByLabel("You")).toHaveText("Got it, how long has Dale been with you?");
    expect((await host.invocations()).filter((i) => i.name === "get_call").map((i) => i.args)).toContainEqual({
      id: "call-3",
    });

    // Export from the search box's neighbour: the calls shown, nothing else.
    await search.focus();
    await tabTo(page, page.getByRole("button", { name: "Export…" }));
    await page.keyboard.press("Enter");
    await expect(page.getByRole("status").filter({ hasText: "Exported" })).toHaveText(
      /^Exported 1 call to \/home\/sam\/Exports\/vocaro-calls-\d{4}-\d\d-\d\d\.csv$/,
    );
    const [file] = await host.exports();
    const rows = Papa.parse<string[]>(file.contents, { skipEmptyLines: true }).data;
    expect(rows[0]).toEqual([
      "Date",
      "Duration",
      "Contact",
      "Business",
      "Outcome",
      "Note",
      "Talk ratio",
      "Agreed next step",
    ]);
    expect(rows.slice(1).map((r) => r.slice(1))).toEqual([
      ["0:04:05", "Ana", "Dr. Ortiz Dental", "Follow-up", "", "60 / 40", ""],
    ]);

    // All calls again, with the agreed step and a note a spreadsheet would have run as a formula.
    await search.fill("");
    await page.getByRole("button", { name: "Export…" }).click();
    await expect(page.getByRole("status").filter({ hasText: "Exported" })).toContainText("Exported 4 calls to");
    const all = Papa.parse<string[]>((await host.exports())[1].contents, { skipEmptyLines: true }).data;
    expect(all).toHaveLength(5);
    expect(all[1].slice(2)).toEqual([
      "Maria",
      "Bella Napoli",
      "Booked",
      '\'=HYPERLINK("http://x")',
      "60 / 40",
      "Demo Thursday at two",
    ]);
  });

  test("a cancelled export says nothing; a failed one says why", async ({ page, host }) => {
    await openHistory(page);
    await host.answer("export_file", { saved: false });
    await page.getByRole("button", { name: "Export…" }).click();
    await host.waitFor("export_file");
    await expect(page.getByRole("button", { name: "Export…" })).toBeEnabled();
    await expect(page.locator(".vo-history-export-status")).toBeEmpty();

    await host.fail("export_file", "couldn't write export: No space left on device");
    await page.getByRole("button", { name: "Export…" }).click();
    await expect(page.locator(".vo-history-export-status")).toHaveText(
      "Couldn't export your calls: couldn't write export: No space left on device",
    );
  });

  test("a call whose file is gone says so in its recap, and the others still open", async ({ page, host }) => {
    await openHistory(page);
    await host.fail("get_call", "call not found");
    const list = page.getByRole("list", { name: "Calls" });
    const recap = page.getByRole("region", { name: "Call recap" });
    await list.getByRole("button", { name: /^Tom/ }).click();
    await expect(recap.getByRole("alert")).toHaveText("This call is no longer in your history.");
    await expect(recap.getByRole("heading", { name: "Tom" })).toBeVisible();
    await host.fail("get_call", null);
    await recap.getByRole("button", { name: "Try again" }).click();
    await expect(recap.getByRole("button", { name: "Show full transcript (1)" })).toBeVisible();
    await expect(recap.getByRole("alert")).toHaveCount(0);
  });
});

test.describe("a year of calls", () => {
  const many = Array.from({ length: 10_000 }, (_, i) =>
    call(`call-${i}`, (i / 40) * DAY, { prospect: `Caller ${i}`, business: i % 9 === 0 ? `Shop ${i}` : null }),
  );
  test.use({ hostOptions: { calls: many } });

  test("10,000 summaries: a bounded number of rows in the page while scrolling to the oldest", async ({
    page,
    host,
  }) => {
    await openHistory(page);
    const list = page.getByRole("list", { name: "Calls" });
    await expect(list.getByRole("listitem").first()).toHaveAttribute("aria-setsize", "10000");
    await expect(page.getByRole("group", { name: "Calls this week" })).toContainText("280");
    expect(await host.names()).not.toContain("list_calls");

    // Halfway, then the oldest call: the rows there are drawn, and still only about a screenful of them.
    for (const [fraction, oldest] of [
      [0.5, "Caller 5000"],
      [1, "Shop 9999"],
    ] as const) {
      await expect(async () => {
        await list.evaluate((el, f) => (el.scrollTop = (el.scrollHeight - el.clientHeight) * f), fraction);
        await expect(list.getByRole("button", { name: new RegExp(`^${oldest}`) })).toBeVisible({ timeout: 2_000 });
      }).toPass();
      expect(await list.getByRole("listitem").count()).toBeLessThan(30);
    }
  });
});
