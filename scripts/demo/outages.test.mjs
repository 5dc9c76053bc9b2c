// Outages under the real window, caused for real: the coach is killed mid-call and the speech service is
// frozen with SIGSTOP until the host gives up. The screen must never show a stale line as current or a
// false "Live", and the call must come back (a fresh line; Reconnect) with its transcript kept.

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Stack } from "./stack.mjs";
import { Journey } from "./journey.mjs";

const build = process.env.VOCARO_BUILD_DIR;
const SHOTS = process.env.VOCARO_JOURNEY_SHOTS ?? null;

const PROFILE = {
  firstName: "Sam",
  businessName: "Acme Roofing",
  offer: { productType: "Roof repairs and inspections", pricePoint: "around eight thousand dollars" },
  target: { industry: "Homeowners in the suburbs" },
  experienceLevel: "new",
  challenges: ["already have a roofer", "price"],
  goals: "Book an inspection",
  tone: "Friendly and straight to the point",
};

const FIRST = "Yes, speaking. What is this about?";
const ASKED_WHILE_COACH_DOWN = "How much does an inspection cost?";
const AFTER_RECONNECT = "Thursday could work. What time were you thinking?";
const PAUSED = "Transcription paused — the speech service is not answering";

// The line, whether it is shown as stale, the notice under it and the header, as the user sees them.
const screenState = () => ({
  line: document.querySelector(".vo-suggestion-line")?.textContent.trim() ?? "",
  stale: Boolean(document.querySelector(".vo-suggestion-stale")),
  notice: document.querySelector(".vo-line-notice, .vo-coach-down")?.textContent.trim() ?? "",
  title: document.querySelector("h1")?.textContent.trim() ?? "",
  sidebar: document.querySelector(".vo-sidebar-status-line")?.textContent.trim() ?? "",
  prospectTurns: [...document.querySelectorAll(".vo-turn-prospect:not(.vo-turn-live)")].map((e) => e.textContent.trim()),
});

// A page check made of screenState and a test of what it answers; the page runs the two together.
const when = (check) => `(...args) => { const s = (${screenState})(); return (${check})(s, ...args); }`;

test("the coach killed and the speech service frozen mid-call: stated plainly, then the same call goes on", async (t) => {
  const out = mkdtempSync(path.join(tmpdir(), "vocaro-outages-"));
  // The services' and the app's lines; kept beside the screenshots when those are asked for.
  // The test keeps its own services, so an outage lasts as long as it needs (the app's supervisor, tested in
  // scripts/tests.d/local-services.sh, would bring a killed service back at once).
  const stack = new Stack(build, { log: path.join(SHOTS ?? out, "stack.log"), ownServices: true });
  try {
    await stack.start();
    stack.prepare(
      [FIRST, ASKED_WHILE_COACH_DOWN, AFTER_RECONNECT].map((line) => ["prospect", line]),
      path.join(build, "speech-cache"),
    );
    const journey = new Journey(stack, SHOTS);
    await journey.asReturningUser(PROFILE);

    await journey.click("Start Call");
    await journey.waitFor(() => document.querySelector("h1")?.textContent.trim() === "Live Call", "the live call");
    const opening = await journey.waitFor(() => document.querySelector(".vo-suggestion-line")?.textContent.trim(), "the opening line");
    // On a loaded machine the recogniser may fall behind and drop a stretch of audio to catch up; a
    // prospect who is not heard says it again, as on a real line.
    const sayUntil = async (text, check, what, ...args) => {
      for (let attempt = 1; ; attempt++) {
        await stack.say("prospect", text);
        try {
          return await journey.waitFor(check, what, 40000, ...args);
        } catch (err) {
          if (attempt === 3) throw err;
          t.diagnostic(`"${text}" not heard (attempt ${attempt}); the prospect says it again`);
        }
      }
    };
    const answered = await sayUntil(
      FIRST,
      (before) => {
        const line = document.querySelector(".vo-suggestion-line")?.textContent.trim();
        const turns = document.querySelectorAll(".vo-turn-prospect:not(.vo-turn-live)").length;
        const thinking = document.querySelector(".vo-section-card-caption")?.textContent.trim() === "thinking…";
        return turns > 0 && line && line !== before && !thinking ? line : null;
      },
      "a line for the prospect's first words",
      opening,
    );

    // The coach dies. The prospect asks something new: the old line must not pass for its answer.
    await stack.signal("coach", "SIGKILL");
    const offline = await sayUntil(
      ASKED_WHILE_COACH_DOWN,
      when((s) => (s.stale && s.notice.startsWith("Coach offline — retrying") ? s : null)),
      "the dimmed line and the coach-offline notice",
    );
    t.diagnostic(`while the coach was down: "${offline.line}" / ${offline.notice}`);
    assert.equal(offline.line, answered, "the old line stays, dimmed, under its notice");
    // It names the earlier words it answered, as the transcript shows them, not the new question.
    const trigger = /This answered “(.*)”/.exec(offline.notice)?.[1];
    assert.ok(offline.prospectTurns.slice(0, -1).includes(trigger), `${trigger} among ${offline.prospectTurns}`);
    await journey.shot("coach-killed");

    // The coach comes back: the back-off's next attempt brings a fresh line and the notice goes.
    await stack.startCoach();
    const fresh = await journey.waitFor(
      when((s, old) => (!s.stale && s.notice === "" && s.line && s.line !== old ? s : null)),
      "a fresh line once the coach is back",
      40000,
      answered,
    );
    t.diagnostic(`fresh line: "${fresh.line}"`);

    // The speech service freezes. The header and the sidebar stop saying "Live" as soon as a side drops;
    // once the host gives up, Reconnect is offered.
    await stack.signal("stt", "SIGSTOP");
    const paused = await journey.waitFor(
      when((s, paused) => (s.title === paused && s.sidebar === paused ? s : null)),
      "the header and sidebar saying transcription is paused",
      60000,
      PAUSED,
    );
    assert.equal(paused.title, PAUSED);
    await journey.waitFor(
      () => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Reconnect"),
      "the give-up and the Reconnect action",
      240000,
    );
    await journey.shot("speech-given-up");
    const turnsBefore = (await journey.page(screenState)).prospectTurns;

    // The service resumes; Reconnect brings the transcript back in the same call.
    await stack.signal("stt", "SIGCONT");
    await journey.click("Reconnect");
    await journey
      .waitFor(() => document.querySelector("h1")?.textContent.trim() === "Live Call", "the call live again", 60000)
      .catch(async (err) => {
        await journey.shot("not-live-again");
        throw err;
      });
    // A service just thawed first decodes what piled up while it was frozen, dropping audio meanwhile.
    const back = await sayUntil(
      AFTER_RECONNECT,
      when((s, n) => (s.prospectTurns.length > n ? s : null)),
      "the prospect's words after Reconnect",
      turnsBefore.length,
    );
    t.diagnostic(`after Reconnect: "${back.prospectTurns.at(-1)}"`);
    assert.deepEqual(back.prospectTurns.slice(0, turnsBefore.length), turnsBefore, "the same call: earlier turns kept");
    assert.match(back.prospectTurns.at(-1), /thursday/i);
    await journey.shot("speech-reconnected");
    await journey.click("End Call");
  } finally {
    await stack.stop();
    rmSync(out, { recursive: true, force: true });
  }
});
