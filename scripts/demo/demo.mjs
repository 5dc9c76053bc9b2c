// The scripted demo call through the real window: onboarding with the guide, a call whose two sides are
// spoken by espeak-ng into a virtual call speaker and microphone, the live transcript and suggestions from
// the local services, the recap saved to history, the history and settings views. Writes a screenshot of
// each stage and a summary (record path, latencies) to an output folder.
//   scripts/with-display.sh node scripts/demo/demo.mjs <build-dir> <output-dir>

import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, writeFileSync, readFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Stack } from "./stack.mjs";
import { Journey } from "./journey.mjs";

// What the seller answers, by what Ruvi asks; the guide asks one thing at a time in an order of its own.
// The most specific topics come first: "the name of your business" is not a question about the seller's name,
// and "what feels hardest about cold calls" is not one about experience.
const ANSWERS = [
  [/business|company/i, "My business is Acme Roofing."],
  [/sell to|who do you|who buys/i, "Homeowners in the suburbs."],
  [/sell|offer|product/i, "Roof repairs and inspections, usually around eight thousand dollars."],
  [/price|cost|charge|pay/i, "Usually around eight thousand dollars."],
  [/buyer|customer/i, "Homeowners in the suburbs."],
  [/hard|tough|challenge|struggle/i, "People saying they already have a roofer, and price."],
  [/great call|success|goal|win/i, "A great call ends with a booked inspection."],
  [/tone|sound|style/i, "Friendly and straight to the point."],
  [/experience|how long|how much cold|cold call/i, "I'm fairly new to cold calls, a few months."],
  [/name/i, "I'm Sam, and my business is Acme Roofing."],
];
const answerFor = (question) => ANSWERS.find(([asks]) => asks.test(question))?.[1] ?? "That's everything, thanks.";

const SCRIPT = [
  ["user", "Hi, this is Sam from Acme Roofing. Do you have a minute to talk about your roof?"],
  ["prospect", "We already have a roofer, and honestly it is too expensive for us right now."],
  ["user", "I understand. A lot of homeowners felt the same until they saw the free inspection."],
  ["prospect", "Okay. Maybe next month. Call me back then."],
];

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : null);

export async function runDemo(build, out) {
  mkdirSync(out, { recursive: true });
  const stack = new Stack(build);
  const summary = { screenshots: [], latencies: { suggestionMs: [], finalTranscriptMs: [] } };
  try {
    await stack.start();
    const journey = new Journey(stack, out);
    summary.learnings = await journey.onboard(answerFor);

    await journey.click("Call");
    await journey.click("Start Call");
    await journey.click("I understand — continue");
    await journey.waitFor(() => document.querySelector("h1")?.textContent.trim() === "Live Call", "the live call");
    await journey.watchCall();
    await journey.shot("call-started");
    await journey.waitFor(() => window.__seen.suggestions.length > 0, "the opening line", 30000);
    await journey.shot("call-opening-line");

    for (const [side, line] of SCRIPT) {
      const before = await journey.seen();
      const ended = await stack.say(side, line);
      if (side !== "prospect") {
        await sleep(1500);
        continue;
      }
      // Done when the turn is committed, nothing of it is still live, no reply is streaming and a new line
      // came since the prospect began. That line may have come before the prospect stopped: a speculative
      // request on the unchanged live words answers early, and the committed turn then sends nothing.
      const settled = (n, m) => {
        const seen = window.__seen;
        const live = document.querySelector(".vo-turn-prospect.vo-turn-live");
        const thinking = [...document.querySelectorAll(".vo-section-card-caption")].some((e) => e.textContent.trim() === "thinking…");
        return seen.suggestions.length > n && seen.prospectTurns.length > m && !live && !thinking ? seen : null;
      };
      const what = "a transcript and a new suggestion after the prospect spoke";
      await journey.waitFor(settled, what, 20000, before.suggestions.length, before.prospectTurns.length);
      await sleep(300);
      const after = await journey.waitFor(settled, what, 20000, before.suggestions.length, before.prospectTurns.length);
      const firstSuggestion = after.suggestions.slice(before.suggestions.length).find((s) => s.at > ended) ?? after.suggestions.at(-1);
      summary.latencies.suggestionMs.push(Math.max(0, firstSuggestion.at - ended));
      summary.latencies.finalTranscriptMs.push(Math.max(0, after.prospectTurns.at(-1).at - ended));
      // The shot shows both level meters and the new line's stopwatch.
      summary.health ??= [];
      summary.health.push(
        await journey.page(() => ({
          meters: [...document.querySelectorAll('[role="meter"]')].map((m) => `${m.getAttribute("aria-label")}: ${m.getAttribute("aria-valuetext")}`),
          stopwatch: document.querySelector(".vo-stopwatch")?.textContent.replace("Ready in ", "").trim() ?? null,
        })),
      );
      await journey.shot(`call-after-prospect-${summary.latencies.suggestionMs.length}`);
    }
    summary.transcript = await journey.page(() => window.__demo.text(".vo-turn"));

    // Muted, the user's words never reach the transcript.
    await journey.click("Mute");
    const userTurns = (await journey.page(() => window.__demo.text(".vo-turn-user"))).length;
    await stack.say("user", "This sentence is said while muted and must not be transcribed.");
    await sleep(2500);
    summary.mutedUserTurnsAdded = (await journey.page(() => window.__demo.text(".vo-turn-user"))).length - userTurns;
    await journey.click("Muted");

    await journey.click("End Call");
    await journey.waitFor(() => Boolean(document.querySelector('[role="dialog"][aria-label="Call recap"]')), "the recap dialog");
    await journey.shot("recap-dialog");
    await journey.click("Save to history");
    const deadline = Date.now() + 10000;
    while (!stack.historyFiles().length && Date.now() < deadline) await sleep(100);
    const saved = stack.historyFiles()[0];
    if (saved) {
      // The app's data folder goes away with the demo; keep the record beside the screenshots.
      summary.record = JSON.parse(readFileSync(saved, "utf8"));
      summary.recordPath = path.join(out, path.basename(saved));
      copyFileSync(saved, summary.recordPath);
    }

    await journey.click("History");
    await journey.waitFor(() => document.body.textContent.includes("Sentiment across calls"), "the history screen");
    await journey.shot("history");
    await journey.click("Settings");
    summary.devices = await journey.waitFor(
      () => {
        const options = [...document.querySelectorAll("select option")].map((o) => o.textContent.trim());
        return options.some((o) => o.startsWith("Call Speaker")) ? options : null;
      },
      "the device lists",
      15000,
    );
    await journey.shot("settings");
    summary.screenshots = journey.taken;
  } finally {
    await stack.stop();
  }
  summary.latencies.medianSuggestionMs = median(summary.latencies.suggestionMs);
  summary.latencies.worstSuggestionMs = summary.latencies.suggestionMs.length ? Math.max(...summary.latencies.suggestionMs) : null;
  summary.latencies.medianFinalTranscriptMs = median(summary.latencies.finalTranscriptMs);
  summary.latencies.worstFinalTranscriptMs = summary.latencies.finalTranscriptMs.length ? Math.max(...summary.latencies.finalTranscriptMs) : null;
  writeFileSync(path.join(out, "summary.json"), JSON.stringify(summary, null, 2));
  return summary;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [build = "build/release", out = "demo-output"] = process.argv.slice(2);
  const summary = await runDemo(path.resolve(build), path.resolve(out));
  assert.ok(summary.recordPath, "the call was saved");
  console.log(`Demo finished. Output: ${path.resolve(out)}`);
  console.log(`Saved call record: ${summary.recordPath}`);
  console.log(`Prospect stops speaking → new suggestion on screen: median ${summary.latencies.medianSuggestionMs} ms, worst ${summary.latencies.worstSuggestionMs} ms`);
  console.log(`Utterance end → final transcript on screen: median ${summary.latencies.medianFinalTranscriptMs} ms, worst ${summary.latencies.worstFinalTranscriptMs} ms`);
}
