// The real window's journeys, end to end: onboarding with the local guide, a call with real audio through
// PulseAudio into the local speech service and suggestions from the local coach, mute, recap, history and
// the device lists from the real audio system. Then nothing the run started may be left behind.

import { test } from "node:test";
import assert from "node:assert/strict";
import { lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { runDemo } from "./demo.mjs";

const build = process.env.VOCARO_BUILD_DIR;

// A short call: an opening that asks for Dana, a current-provider objection with a price, a callback.
const SCRIPT = [
  ["user", "Hi, is this Dana? This is Sam from Acme Roofing. Do you have a minute to talk about your roof?"],
  ["prospect", "Yes, speaking. We already have a roofer, and honestly the price is too high for us right now."],
  ["user", "I understand. A lot of homeowners felt the same until they saw the free inspection."],
  ["prospect", "Okay. Maybe next month. Call me back then."],
];
// The local recogniser's word error rate on this script, measured at 0.06 (you) and 0.08 (prospect) with
// the Festival voices on a busy machine, the prospect clean; the bounds leave room for worse runs. The
// prospect comes through a telephone channel unless VOCARO_DEMO_PHONE=0: there the recogniser benchmark
// measures 0.13 for that voice on its held-out half with the telephone adaptation
// (docs/benchmarks/speech-recognition.md), and the journeys measured 0.12 (0.69 before the adaptation).
const MAX_WER = { user: 0.3, prospect: process.env.VOCARO_DEMO_PHONE === "0" ? 0.3 : 0.4 };

// Paths under `dir` (itself included) that others may read or enter, with their modes.
function openToOthers(dir) {
  const open = [];
  const walk = (p) => {
    const st = lstatSync(p);
    if (st.isSymbolicLink()) return;
    if ((st.mode & 0o077) !== 0) open.push(`${path.relative(dir, p) || "."} ${(st.mode & 0o777).toString(8)}`);
    if (st.isDirectory()) for (const name of readdirSync(p)) walk(path.join(p, name));
  };
  walk(dir);
  return open;
}

function processesMentioning(text) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
      const env = readFileSync(`/proc/${pid}/environ`, "utf8");
      if (cmd.includes(text) || env.includes(text)) found.push(`${pid} ${cmd}`);
    } catch {
      // gone or not ours to read
    }
  }
  return found;
}

test("onboarding, a real two-sided call with mute, recap, history and settings through the real window", async (t) => {
  const out = mkdtempSync(path.join(tmpdir(), "vocaro-journey-"));
  try {
    const summary = await runDemo(build, out, { script: SCRIPT, speechCache: path.join(build, "speech-cache") });

    assert.ok(summary.learnings.length >= 3, "the recap shows what the guide learned");
    assert.ok(summary.learnings.some((l) => /roof/i.test(l)), `the recap speaks of the offer: ${summary.learnings}`);

    const record = summary.record;
    assert.ok(record, "the call was saved to history");
    assert.match(record.id, /^[A-Za-z0-9_-]+$/);
    const speakers = new Set(record.turns.map((t) => t.speaker));
    assert.deepEqual([...speakers].sort(), ["prospect", "user"], "both sides were transcribed");
    assert.equal(summary.mutedUserTurnsAdded, 0, "nothing said while muted reached the transcript");
    assert.equal(summary.latencies.suggestionMs.values.length, 2, "each prospect turn brought a new suggestion");
    assert.equal(summary.recapContact, "Dana", "the recap proposes the person the opening asked for");
    const repeats = record.cues.filter((cue, i) => i > 0 && cue.line === record.cues[i - 1].line);
    assert.deepEqual(repeats, [], "no two consecutive cues repeat a line");
    for (const side of ["user", "prospect"]) {
      const { wer, transcript } = summary.recognition[side];
      t.diagnostic(`${side}: word error rate ${wer.toFixed(2)}: "${transcript}"`);
      assert.ok(wer <= MAX_WER[side], `${side}: word error rate ${wer.toFixed(2)} for "${transcript}"`);
    }

    assert.ok(summary.devices.includes("Virtual Microphone — default"), summary.devices.join(" | "));
    assert.ok(summary.devices.includes("Call Speaker — default"), summary.devices.join(" | "));
    assert.ok(summary.screenshots.length >= 9, summary.screenshots.join(" "));
    // The output holds the transcript: the folder and every file in it are the user's alone.
    assert.deepEqual(openToOthers(out), [], "the demo's output is owner-only");
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
  // Every process the run started (daemon, services, driver, app, players) carried its private folder.
  // WebKit's web and network processes end on their own once the app has gone, a moment later on a busy
  // machine.
  const leftover = () => processesMentioning("vocaro-audio-").filter((p) => !p.includes("journey.test"));
  let left = leftover();
  for (let waited = 0; left.length > 0 && waited < 10_000; waited += 250) {
    await sleep(250);
    left = leftover();
  }
  assert.deepEqual(left, [], "no process is left behind");
});
