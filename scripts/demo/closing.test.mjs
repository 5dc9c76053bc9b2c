// Ending the app during a real call through the real window: a close asks first (Keep calling goes on
// streaming, End call runs the stop flow and saves), and a SIGTERM, as a logout sends, saves the call at
// once. The records are in History at the next start.

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Stack } from "./stack.mjs";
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

const prospectTurns = () => [...document.querySelectorAll(".vo-turn-prospect:not(.vo-turn-live)")].map((e) => e.textContent.trim());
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

test("closing mid-call asks, Keep calling goes on, End call saves; SIGTERM mid-call saves at once", async (t) => {
  const out = mkdtempSync(path.join(tmpdir(), "vocaro-closing-"));
  const stack = new Stack(build, { log: path.join(out, "stack.log"), ownServices: true });
  try {
    await stack.start();
    stack.prepare([BEFORE_CLOSE, AFTER_KEEP, BEFORE_SIGTERM].map((line) => ["prospect", line]), path.join(build, "speech-cache"));
    const journey = new Journey(stack, null);
    await journey.page((profile) => {
      localStorage.setItem(
        "vocaro.onboarding.v1",
        JSON.stringify({ state: { step: "done", messages: [], profile, accountCreated: true, callsScreenSeen: true }, version: 0 }),
      );
      localStorage.setItem("vocaro.consent.v1", JSON.stringify({ state: { accepted: true, acceptedAt: new Date().toISOString() }, version: 0 }));
      setTimeout(() => location.reload(), 0);
      return true;
    }, PROFILE);
    const workspace = () => journey.waitFor(() => Boolean(document.querySelector('nav[aria-label="Workspace"]')), "the workspace");
    await workspace();

    // On a loaded machine the recogniser may drop a stretch to catch up: a prospect not heard says it again.
    const heard = async (text) => {
      for (let attempt = 1; ; attempt++) {
        const before = (await journey.page(prospectTurns)).length;
        await stack.say("prospect", text);
        try {
          return await journey.waitFor(
            (n) => document.querySelectorAll(".vo-turn-prospect:not(.vo-turn-live)").length > n,
            `"${text}" heard`,
            40000,
            before,
          );
        } catch (err) {
          if (attempt === 3) throw err;
          t.diagnostic(`"${text}" not heard (attempt ${attempt}); the prospect says it again`);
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
    await journey.click("History");
    const listed = await journey.waitFor(
      () => {
        const items = document.querySelectorAll('[role="list"][aria-label="Calls"] [role="listitem"]');
        return items.length > 0 ? items.length : null;
      },
      "the calls in History",
    );
    assert.equal(listed, 2, "both calls are in History at the next start");
  } finally {
    await stack.stop();
    rmSync(out, { recursive: true, force: true });
  }
});
