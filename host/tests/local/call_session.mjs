// A call in the real window with a seller profile already set up (onboarding is the journey test's), for
// the tests of the app's own services: the prospect's turns spoken with Festival into the call speaker,
// each answered by a new line on screen.

import { Journey } from "../../../scripts/demo/journey.mjs";

const PROFILE = {
  firstName: "Sam",
  businessName: "Acme Roofing",
  offer: { productType: "roof repairs and inspections", pricePoint: "$8,000" },
  target: { industry: "homeowners in the suburbs" },
  experienceLevel: "beginner",
  challenges: "people who already have a roofer",
  goals: "a booked inspection",
  tone: "friendly",
};

// Sets up the profile and the recording consent as a finished onboarding leaves them, then reloads.
export const seedProfile = (journey) => journey.asReturningUser(PROFILE);

export class CallSession {
  constructor(stack) {
    this.stack = stack;
    this.journey = new Journey(stack, null);
  }

  // Opens the workspace with a profile, starts a call and waits for the opening line; from then on every
  // suggestion and every notice shown is recorded with its time.
  async start() {
    await seedProfile(this.journey);
    await this.journey.click("Call");
    await this.journey.click("Start Call");
    await this.journey.waitFor(() => document.querySelector("h1")?.textContent.trim() === "Live Call", "the live call");
    await this.journey.watchCall();
    await this.journey.page(() => {
      window.__notices = [];
      const look = () => {
        for (const n of document.querySelectorAll(".vo-call-notice, .vo-call-banner")) {
          const text = n.textContent.trim();
          if (text && window.__notices.at(-1) !== text) window.__notices.push(text);
        }
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;
    });
    await this.journey.waitFor(() => window.__seen.suggestions.length > 0, "the opening line", 30000);
  }

  notices() {
    return this.journey.page(() => window.__notices);
  }

  // The prospect says `line`; resolves with the new suggestion once the turn is committed and a new line
  // came after it began.
  async prospectSays(line, ms = 30000) {
    const before = await this.journey.seen();
    await this.stack.say("prospect", line);
    const settled = (n, m) => {
      const seen = window.__seen;
      const live = document.querySelector(".vo-turn-prospect.vo-turn-live");
      return seen.suggestions.length > n && seen.prospectTurns.length > m && !live ? seen : null;
    };
    const after = await this.journey.waitFor(settled, `a line after "${line}"`, ms, before.suggestions.length, before.prospectTurns.length);
    return { turn: after.prospectTurns.at(-1).text, line: after.suggestions.at(-1).text };
  }
}
