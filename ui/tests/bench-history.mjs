// History screen figures of the built UI in Chromium with a stand-in host holding N saved calls: the time
// from list_call_summaries answering to the first frame painted with the list, and the time of each search
// keystroke from the input event to the next painted frame. Usage: node tests/bench-history.mjs [calls] [runs]
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";

const calls = Number(process.argv[2] ?? 5000);
const runs = Number(process.argv[3] ?? 10);
const QUERY = "caller 12";

const { url, close } = await serve(new URL("../dist", import.meta.url).pathname);
const browser = await chromium.launch({
  executablePath: process.env.VOCARO_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
});

// Records like the app saves them, two minutes of talk each; the bridge hands the page JSON text.
const setup = ({ calls }) => {
  const now = Date.now();
  const records = Array.from({ length: calls }, (_, i) => ({
    id: `call-${now - i * 3_600_000}-${i.toString(36)}`,
    startedAt: now - i * 3_600_000,
    durationSec: 120 + (i % 600),
    prospect: `Caller ${i}`,
    business: i % 3 === 0 ? `Business ${i}` : null,
    outcome: ["booked", "follow_up", "no_answer", "lost"][i % 4],
    note: i % 5 === 0 ? "Asked to call back next week about pricing" : null,
    talkRatio: { prospect: 60, user: 40 },
    sentiment: ["low", "medium", "high"][i % 3],
    turns: Array.from({ length: 12 }, (_, t) => ({
      id: `t${t}`,
      speaker: t % 2 ? "user" : "prospect",
      text: "A sentence of about this length said on the call.",
      at: t * 5000,
    })),
    cues: Array.from({ length: 3 }, () => ({
      trigger: "What does it cost?",
      line: "It depends on the size of the job; most land around $800.",
      technique: "Anchor",
    })),
    sentimentTrail: [{ at: 1000, concernLevel: "medium", stage: "opening" }],
    version: 1,
  }));
  // Summaries as the host's index answers them; a whole record only for get_call.
  const text = JSON.stringify(
    records.map((r) => {
      const summary = { ...r, turnCount: r.turns.length, cueCount: r.cues.length, concerns: [] };
      for (const whole of ["turns", "cues", "sentimentTrail", "version"]) delete summary[whole];
      return summary;
    }),
  );
  const byId = new Map(records.map((r) => [r.id, r]));
  localStorage.setItem(
    "vocaro.onboarding.v1",
    JSON.stringify({ state: { step: "done", accountCreated: true, profile: { firstName: "Sam" } }, version: 0 }),
  );
  window.__VOCARO_HOST__ = {
    async invoke(name, args) {
      if (name === "get_call") return JSON.parse(JSON.stringify(byId.get(args.id)));
      if (name === "search_calls") return { results: [], truncated: false };
      if (name !== "list_call_summaries") return null;
      await new Promise((r) => setTimeout(r, 0));
      const answer = JSON.parse(text);
      window.__answeredAt = performance.now();
      return answer;
    },
    listen: () => () => {},
  };
  // The next frame after a change: a task queued from the animation-frame callback runs once it is painted.
  const afterPaint = (then) => requestAnimationFrame(() => setTimeout(() => then(performance.now())));
  new MutationObserver((_, observer) => {
    if (document.querySelector(".vo-history-list")) {
      observer.disconnect();
      window.__committedAt = performance.now();
      afterPaint((t) => (window.__paintedAt = t));
    }
  }).observe(document, { childList: true, subtree: true });
  window.__keys = [];
  document.addEventListener(
    "input",
    (e) => {
      if (e.target?.type !== "search") return;
      const start = performance.now();
      afterPaint((t) => window.__keys.push(t - start));
    },
    true,
  );
};

const firstPaint = [];
const inPage = [];
const keystrokes = [];
let rows = 0;
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  await context.addInitScript(setup, { calls });
  const page = await context.newPage();
  await page.goto(url + "/");
  await page.getByRole("button", { name: "History" }).click();
  await page.waitForFunction(() => window.__paintedAt !== undefined, null, { timeout: 60_000 });
  const t = await page.evaluate(() => [
    window.__committedAt - window.__answeredAt,
    window.__paintedAt - window.__answeredAt,
  ]);
  inPage.push(t[0]);
  firstPaint.push(t[1]);
  rows = await page.locator(".vo-history-row").count();
  const search = page.getByRole("searchbox", { name: "Search calls" });
  await search.click();
  for (const ch of QUERY) {
    await page.keyboard.type(ch);
    await page.waitForTimeout(50);
  }
  for (let k = 0; k < QUERY.length; k++) await page.keyboard.press("Backspace").then(() => page.waitForTimeout(50));
  await page.waitForFunction((n) => window.__keys.length >= n, QUERY.length * 2);
  keystrokes.push(...(await page.evaluate(() => window.__keys)));
  await context.close();
}
await browser.close();
await close();

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const line = (name, xs) =>
  console.log(
    `${name}: median ${pct(xs, 50).toFixed(1)} ms, p95 ${pct(xs, 95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (${xs.length} samples)`,
  );
console.log(`calls: ${calls}, runs: ${runs}, rows in the page: ${rows}`);
line("list_call_summaries answer to the list in the page", inPage);
line("list_call_summaries answer to first painted frame", firstPaint);
line("search keystroke to painted frame", keystrokes);
