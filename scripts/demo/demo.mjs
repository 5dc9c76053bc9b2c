// The scripted demo call through the real window: onboarding with the guide, a call whose two sides are
// spoken by espeak-ng into a virtual call speaker and microphone, the live transcript and suggestions from
// the local services, the recap saved to history, the history and settings views. Writes a screenshot of
// each stage and a summary (record path, latencies) to an output folder.
//   scripts/with-display.sh node scripts/demo/demo.mjs <build-dir> <output-dir>

import assert from "node:assert/strict";
import { copyFileSync, writeFileSync, readFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Stack } from "./stack.mjs";
import { Journey } from "./journey.mjs";
import { privateOutput } from "./private_output.mjs";
import { wordErrors } from "./wer.mjs";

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
  [/when can you|slots/i, "Weekday afternoons, mostly Tuesdays and Thursdays."],
  [/experience|how long|how much cold|cold call/i, "I'm fairly new to cold calls, a few months."],
  [/name/i, "I'm Sam, and my business is Acme Roofing."],
];
const answerFor = (question) => ANSWERS.find(([asks]) => asks.test(question))?.[1] ?? "That's everything, thanks.";

// A cold call as it goes: an opening, a brush-off, a current-provider and a price objection, a question, a
// decision maker to involve and a booked next step. Both sides speak at a natural pace with pauses.
export const CALL_SCRIPT = [
  ["user", "Hi, is this Dana? This is Sam from Acme Roofing."],
  ["prospect", "Yes, speaking. What is this about?"],
  ["user", "We are doing free roof inspections in your neighborhood this month. Do you have a minute?"],
  ["prospect", "Honestly, I am pretty busy right now."],
  ["user", "I understand. It only takes a moment. Have you had your roof checked since the last storm?"],
  ["prospect", "No, not since the storm. But we already have a roofer we use."],
  ["user", "That makes sense. Many of our customers had one too. What made you choose them?"],
  ["prospect", "They were cheap, but they are slow to call back."],
  ["user", "Fast service matters. We answer every call the same day."],
  ["prospect", "How much does an inspection cost?"],
  ["user", "The inspection is free. Repairs usually run around eight thousand dollars."],
  ["prospect", "Eight thousand dollars sounds too expensive for us right now."],
  ["user", "I hear you. Most repairs are much smaller, and the inspection tells you exactly what you need."],
  ["prospect", "I would have to talk to my husband first."],
  ["user", "Of course. Would he be home on Thursday afternoon?"],
  ["prospect", "Thursday could work. What time were you thinking?"],
  ["user", "How about two in the afternoon?"],
  ["prospect", "Two is fine. Do I need to be there?"],
  ["user", "Just for a few minutes at the start. I will send you a text to confirm."],
  ["prospect", "Okay, that sounds good. Send me the details."],
  ["user", "Great. Thank you, Dana. Talk soon."],
  ["prospect", "Thank you, goodbye."],
];

const MUTED_LINE = "This sentence is said while muted and must not be transcribed.";

// The value below which `q` of the values lie (nearest rank); the median of an even count is the mean of
// the middle two.
export function quantile(xs, q) {
  if (!xs.length) return null;
  const sorted = [...xs].sort((a, b) => a - b);
  if (q === 0.5 && sorted.length % 2 === 0) return (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

const figures = (xs) => ({ median: quantile(xs, 0.5), p90: quantile(xs, 0.9), values: xs });

// Each side's words as the saved record has them, scored against what that side said.
function recognition(script, record) {
  const said = (side) => script.filter(([s]) => s === side).map(([, t]) => t).join(" ");
  const heard = (side) => (record?.turns ?? []).filter((t) => t.speaker === side).map((t) => t.text).join(" ");
  const side = (s) => ({ reference: said(s), transcript: heard(s), ...wordErrors(said(s), heard(s)) });
  return { user: side("user"), prospect: side("prospect") };
}

// Runs the call of `script` through the real window. `step(text)` hears progress; `record` also takes a
// frame of the window every half second during the call and makes them an animation (call.webp);
// `speechCache` keeps the spoken lines between runs.
export async function runDemo(build, out, { script = CALL_SCRIPT, step = () => {}, record = false, speechCache, log } = {}) {
  // Owner-only, also what an earlier run left there and what this one writes (screenshots, the animation).
  privateOutput(out);
  const stack = new Stack(build, { log });
  const summary = { screenshots: [], latencies: { suggestionMs: [], finalTranscriptMs: [] } };
  const prospectTurns = script.filter(([side]) => side === "prospect").length;
  try {
    step("Starting a private sound server and the app, which starts its local coach and speech service");
    await stack.start();
    step("Speaking both sides of the call with Festival");
    stack.prepare([...script, ["user", MUTED_LINE]], speechCache);
    const journey = new Journey(stack, out);
    step("Onboarding with Ruvi, the guide");
    summary.learnings = await journey.onboard(answerFor);

    step(`Calling: ${prospectTurns} prospect turns, each answered by a new suggestion`);
    await journey.click("Call");
    await journey.click("Start Call");
    await journey.click("I understand — continue");
    await journey.waitFor(() => document.querySelector("h1")?.textContent.trim() === "Live Call", "the live call");
    await journey.watchCall();
    await journey.shot("call-started");
    await journey.waitFor(() => window.__seen.suggestions.length > 0, "the opening line", 30000);
    await journey.shot("call-opening-line");
    const stopRecording = record ? await journey.startRecording(path.join(out, "frames")) : null;

    for (const [side, line] of script) {
      const before = await journey.seen();
      const saying = stack.say(side, line);
      if (side === "prospect" && summary.latencies.suggestionMs.length === 1) {
        // One shot while the prospect talks, so the level meters show a level.
        const heard = () => [...document.querySelectorAll('[role="meter"]')].some((m) => / dB$/.test(m.getAttribute("aria-valuetext") ?? ""));
        await journey.waitFor(heard, "a level on the meters", 10000);
        await journey.shot("call-prospect-speaking");
      }
      const ended = await saying;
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
      const turn = summary.latencies.suggestionMs.length;
      if (turn <= 2 || turn === prospectTurns) await journey.shot(`call-after-prospect-${turn}`);
    }
    summary.transcript = await journey.page(() => window.__demo.text(".vo-turn"));
    if (stopRecording) {
      step("Making the animation of the call");
      summary.animation = await stopRecording(path.join(out, "call.webp"));
    }

    // Muted, the user's words never reach the transcript.
    await journey.click("Mute");
    const userTurns = (await journey.page(() => window.__demo.text(".vo-turn-user"))).length;
    await stack.say("user", MUTED_LINE);
    await sleep(2500);
    summary.mutedUserTurnsAdded = (await journey.page(() => window.__demo.text(".vo-turn-user"))).length - userTurns;
    await journey.click("Muted");

    step("Ending the call, saving the recap, opening History and Settings");
    await journey.click("End Call");
    await journey.waitFor(() => Boolean(document.querySelector('[role="dialog"][aria-label="Call recap"]')), "the recap dialog");
    await journey.shot("recap-dialog");
    summary.recapContact = await journey.page(
      () => [...document.querySelectorAll("label")].find((l) => l.textContent.includes("Contact"))?.querySelector("input")?.value ?? null,
    );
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
  summary.prospectTurns = prospectTurns;
  summary.recognition = recognition(script, summary.record);
  summary.latencies = {
    // From the end of the prospect's audio to the first new suggestion on screen, and to the turn's final
    // words on screen.
    suggestionMs: figures(summary.latencies.suggestionMs),
    finalTranscriptMs: figures(summary.latencies.finalTranscriptMs),
  };
  writeFileSync(path.join(out, "summary.json"), JSON.stringify(summary, null, 2), { mode: 0o600 });
  return summary;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [build = "build/release", out = "demo-output"] = process.argv.slice(2);
  const started = Date.now();
  const step = (text) => console.log(`[${String(Math.round((Date.now() - started) / 1000)).padStart(4)}s] ${text}`);
  const outDir = path.resolve(out);
  const log = path.join(outDir, "demo.log");
  privateOutput(outDir);
  const summary = await runDemo(path.resolve(build), outDir, {
    step,
    record: true,
    log,
    speechCache: path.join(path.resolve(build), "speech-cache"),
  }).catch((e) => {
    console.error(`Demo failed: ${e.message.split("\n")[0].slice(0, 300)}\nThe app's and the services' log: ${log}`);
    process.exit(1);
  });
  assert.ok(summary.recordPath, "the call was saved");
  const ms = (f) => `median ${Math.round(f.median)} ms, 90th percentile ${Math.round(f.p90)} ms over ${f.values.length} turns`;
  const wer = (side) => `${(summary.recognition[side].wer * 100).toFixed(1)} % of ${summary.recognition[side].referenceWords} words`;
  step("Done");
  console.log(`Output: ${outDir} (screenshots, call.webp, summary.json, demo.log)`);
  console.log(`Saved call record: ${summary.recordPath}`);
  console.log(`Prospect stops speaking → new suggestion on screen: ${ms(summary.latencies.suggestionMs)}`);
  console.log(`Prospect stops speaking → final words on screen:   ${ms(summary.latencies.finalTranscriptMs)}`);
  console.log(`Word error rate of the local recogniser: prospect ${wer("prospect")}, you ${wer("user")}`);
}
