// Ending the app during a real call through the real window: a close asks first (Keep calling goes on
// streaming, End call runs the stop flow and saves), and a SIGTERM, as a logout sends, saves the call at
// once. The records are in History at the next start. A crash (SIGKILL) mid-call loses no committed turn:
// the next start offers the call in the recap, and saving it puts it in History and leaves no journal.

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Stack, until } from "./stack.mjs";
import { Journey } from "./journey.mjs";

const build = process.env.VOCARO_BUILD_DIR;

const PROFILE = {
  firstName: "Sam",
  businessName: "Acme Roofing",
  offer: { productType: "Roof repairs and inspections", pricePoint: "around eight thousand dollars" },
  target: { industry: "Homeowners in the suburbs" },
  experienceLevel: "new",
  challenges: ["price"],
  goals: "Book an inspection",
  tone: "Friendly and straight to the point",
};
const BEFORE_CLOSE = "Yes, speaking. What is this about?";
const AFTER_KEEP = "Thursday could work for an inspection.";
const BEFORE_SIGTERM = "We already have a roofer, thanks.";
const BEFORE_CRASH = [
  ["prospect", "Hello, this is Dana speaking."],
  ["user", "Hi Dana, this is Sam from Acme Roofing."],
  ["prospect", "Our roof is only five years old."],
];

const turnsOf = (side) => document.querySelectorAll(`.vo-turn-${side}:not(.vo-turn-live)`).length;
// Both sides' committed turns as the transcript shows them, [side, text], without the mark of words missed before one.
const committedTurns = () =>
  [...document.querySelectorAll(".vo-turn:not(.vo-turn-live)")].map((e) => {
    const bubble = e.cloneNode(true);
    bubble.querySelector(".vo-turn-gap")?.remove();
    return [e.classList.contains("vo-turn-user") ? "user" : "prospect", bubble.textContent.trim()];
  });
const dialogNamed = (name) => Boolean(document.querySelector(`[role="dialog"][aria-label="${name}"]`));

async function appEnded(stack, what) {
  for (let waited = 0; stack.driver.children().length > 0; waited += 100) {
    if (waited > 15000) throw new Error(`the app still runs after ${what}`);
    await sleep(100);
  }
}

// The next start of the app; the driver serves one session, and the last one's window is gone.
async function restart(stack) {
  await stack.driver.request("DELETE", `/session/${stack.driver.session}`).catch(() => {});
  await stack.driver.open(stack.app);
  await stack.driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete");
}

const records = (stack) =>
  stack
    .historyFiles()
    .map((f) => JSON.parse(readFileSync(f, "utf8")))
    .sort((a, b) => a.startedAt - b.startedAt);

// The number of calls the History view lists.
async function historyListed(journey) {
  await journey.click("History");
  return journey.waitFor(
    () => {
      const items = document.querySelectorAll('[role="list"][aria-label="Calls"] [role="listitem"]');
      return items.length > 0 ? items.length : null;
    },
    "the calls in History",
  );
}

const journals = (stack) => {
  try {
    return readdirSync(path.join(stack.dataDir, "journal"));
  } catch {
    return [];
  }
};

// A user past onboarding in the workspace of a real window, the stack's voices ready to say `lines`
// ([side, text]).
async function inWorkspace(t, stack, lines) {
  await stack.start();
  stack.prepare(lines, path.join(build, "speech-cache"));
  const journey = new Journey(stack, null);
  await journey.asReturningUser(PROFILE);
  const workspace = () => journey.waitFor(() => Boolean(document.querySelector('nav[aria-label="Workspace"]')), "the workspace");

  // On a loaded machine the recogniser may drop a stretch to catch up: a line not heard is said again.
  const heard = async (text, side = "prospect") => {
    for (let attempt = 1; ; attempt++) {
      const before = await journey.page(turnsOf, side);
      await stack.say(side, text);
      try {
        return await journey.waitFor(
          (who, n) => document.querySelectorAll(`.vo-turn-${who}:not(.vo-turn-live)`).length > n,
          `"${text}" heard`, 40000, side, before);
      } catch (err) {
        if (attempt === 3) throw err;
        t.diagnostic(`"${text}" not heard (attempt ${attempt}); it is said again`);
      }
    }
  };
  const startCall = async () => {
    await journey.click("Start Call");
    await journey.waitFor(() => document.querySelector("h1")?.textContent.trim() === "Live Call", "the live call");
  };
  // The title bar's Close goes through the window's close as Alt+F4 and the window manager's do.
  const closeWindow = () =>
    journey.page(() => {
      document.querySelector('button[aria-label="Close"]').click();
      return true;
    });

  return { journey, workspace, heard, startCall, closeWindow };
}

test("closing mid-call asks, Keep calling goes on, End call saves; SIGTERM mid-call saves at once", async (t) => {
  const out = mkdtempSync(path.join(tmpdir(), "vocaro-closing-"));
  const stack = new Stack(build, { log: path.join(out, "stack.log"), ownServices: true });
  try {
    const { journey, workspace, heard, startCall, closeWindow } = await inWorkspace(
      t,
      stack,
      [BEFORE_CLOSE, AFTER_KEEP, BEFORE_SIGTERM].map((line) => ["prospect", line]),
    );
    await startCall();
    await heard(BEFORE_CLOSE);
    await closeWindow();
    await journey.waitFor(dialogNamed, "the question on closing", 10000, "End the call and save it?");
    assert.equal(stack.driver.children().length, 1, "the window stays while the question is open");
    await journey.click("Keep calling");
    await journey.waitFor((name) => !document.querySelector(`[role="dialog"][aria-label="${name}"]`), "the question gone", 5000, "End the call and save it?");
    await heard(AFTER_KEEP);
    assert.equal(await journey.page(() => document.querySelector("h1")?.textContent.trim()), "Live Call");

    await closeWindow();
    await journey.waitFor(dialogNamed, "the question on closing again", 10000, "End the call and save it?");
    await journey.click("End call");
    await journey.waitFor(dialogNamed, "the recap", 10000, "Call recap");
    // Clicked after this script has answered: the window goes with the save, and the driver with it.
    await journey.page(() => {
      const save = window.__demo.button("Save to history");
      setTimeout(() => save.click(), 50);
      return true;
    });
    await appEnded(stack, "End call and its recap");
    const [closed] = records(stack);
    assert.ok(closed, "End call saved the call");
    const closedWords = closed.turns.filter((u) => u.speaker === "prospect").map((u) => u.text).join(" ");
    assert.match(closedWords, /speaking/i, "the turns before the question are kept");
    assert.match(closedWords, /thursday/i, "the call went on after Keep calling");

    // Next start: a call, then SIGTERM as a logout sends it.
    await restart(stack);
    await workspace();
    await startCall();
    await heard(BEFORE_SIGTERM);
    const [pid] = stack.driver.children();
    process.kill(pid, "SIGTERM");
    await appEnded(stack, "SIGTERM");
    const saved = records(stack);
    assert.equal(saved.length, 2, "the call under SIGTERM is saved beside the first");
    assert.match(saved[1].turns.map((u) => u.text).join(" "), /roofer/i);
    assert.equal(saved[1].outcome, "follow_up", "saved as the quick save does");

    await restart(stack);
    await workspace();
    assert.equal(await historyListed(journey), 2, "both calls are in History at the next start");
  } finally {
    await stack.stop();
    rmSync(out, { recursive: true, force: true });
  }
});

test("a crash mid-call loses no committed turn: the next start offers the call, and saving it keeps it", async (t) => {
  const out = mkdtempSync(path.join(tmpdir(), "vocaro-crash-"));
  const stack = new Stack(build, { log: path.join(out, "stack.log"), ownServices: true });
  try {
    const { journey, workspace, heard, startCall } = await inWorkspace(t, stack, BEFORE_CRASH);
    await startCall();
    for (const [side, line] of BEFORE_CRASH) await heard(line, side);
    const shown = await journey.page(committedTurns);
    const [pid] = stack.driver.children();
    process.kill(pid, "SIGKILL");
    await appEnded(stack, "SIGKILL");
    assert.deepEqual(records(stack), [], "nothing was saved: the app had no chance to");
    assert.equal(journals(stack).length, 1, "the call's journal outlives the crash");

    await restart(stack);
    await workspace();
    await journey.waitFor(dialogNamed, "the recap of the recovered call", 15000, "Call recap");
    const notice = await journey.page(() => document.querySelector('[role="dialog"][aria-label="Call recap"] [role="status"]')?.textContent.trim());
    const at = notice?.match(/^Recovered a call from (\d{1,2}):(\d{2})(?: [AP]M)? that ended unexpectedly$/);
    assert.ok(at, `the recap says the call was recovered: ${notice}`);
    t.diagnostic(`${notice}, with ${JSON.stringify(shown)}`);
    await journey.click("Save to history");
    await journey.waitFor((name) => !document.querySelector(`[role="dialog"][aria-label="${name}"]`), "the recap closed", 10000, "Call recap");

    // The recap closes at the click; the save goes on behind it.
    const [saved] = await until(() => records(stack).length > 0 && records(stack), "the recovered call saved to History");
    await until(() => journals(stack).length === 0, "no journal left once the call is saved");
    assert.deepEqual(saved.turns.map((u) => [u.speaker, u.text]), shown, "every turn the transcript showed before the crash is in the record");
    const started = new Date(saved.startedAt);
    assert.ok([started.getHours(), started.getHours() % 12 || 12].includes(Number(at[1])), `the notice names the hour the call began: ${notice}`);
    assert.equal(Number(at[2]), started.getMinutes(), `the notice names the minute the call began: ${notice}`);
    assert.equal(await historyListed(journey), 1, "the recovered call is in History");
  } finally {
    await stack.stop();
    rmSync(out, { recursive: true, force: true });
  }
});
