// The user's journey through the real window, step by step, each step checking what the page shows.
// Page actions run as scripts in the page: buttons are found by their visible text, text fields are
// filled the way a person types (input events), so React sees every change.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";

const PAGE_HELPERS = `
  window.__demo = window.__demo || {
    button(text) {
      return [...document.querySelectorAll("button")].find((b) => b.textContent.replace(/\\s+/g, " ").trim() === text && !b.disabled);
    },
    type(selector, text) {
      const field = document.querySelector(selector);
      if (!field || field.disabled) return false;
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value").set;
      setter.call(field, text);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true }));
      return true;
    },
    text(selector) {
      return [...document.querySelectorAll(selector)].map((e) => e.textContent.trim());
    },
  };`;

export class Journey {
  constructor(stack, shots) {
    this.stack = stack;
    this.driver = stack.driver;
    this.shots = shots; // folder for screenshots, or null
    this.taken = [];
  }

  async page(body, ...args) {
    const r = await this.driver.run(`async (host, ...args) => { ${PAGE_HELPERS} return (${body})(...args); }`, ...args);
    if (!r.ok) throw new Error(`page script failed: ${r.reason}`);
    return r.value;
  }

  async waitFor(body, what, ms = 30000, ...args) {
    const deadline = Date.now() + ms;
    for (;;) {
      const v = await this.page(body, ...args);
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }

  async click(text, ms = 15000) {
    await this.waitFor((t) => Boolean(window.__demo.button(t)), `the button "${text}"`, ms, text);
    await this.page((t) => {
      window.__demo.button(t).click();
      return true;
    }, text);
  }

  async shot(name) {
    if (!this.shots) return;
    // Entrances finish first, so a picture never catches a dialog half faded in; endless ones (a blinking
    // caret, typing dots) are left running.
    await this.waitFor(
      () =>
        document
          .getAnimations()
          .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
      "the entrance animations to finish",
      5000,
    ).catch(() => {});
    // WebKit takes the picture at its next paint, which an idle page never has: repaint one pixel in the
    // page's own background colour for a moment.
    await this.page(() => {
      const dot = document.createElement("div");
      dot.style.cssText = "position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;background:#0a0b0e";
      document.body.append(dot);
      const until = performance.now() + 2000;
      let odd = false;
      const tick = () => {
        odd = !odd;
        dot.style.background = odd ? "#0a0b0f" : "#0a0b0e";
        if (performance.now() < until) requestAnimationFrame(tick);
        else dot.remove();
      };
      requestAnimationFrame(tick);
      return true;
    });
    this.taken.push(await this.stack.screenshot(`${this.shots}/${String(this.taken.length + 1).padStart(2, "0")}-${name}.png`));
  }

  // Takes a picture of the window every `everyMs` until the returned function is called; that function
  // makes the pictures an animated WebP at `file`, each frame shown as long as it was on screen, and answers
  // the file and the number of frames.
  async startRecording(frames, everyMs = 500) {
    mkdirSync(frames, { recursive: true, mode: 0o700 });
    // WebKit takes a picture at the page's next paint: keep one invisible pixel repainting meanwhile.
    await this.page(() => {
      window.__recording = true;
      const dot = document.createElement("div");
      dot.style.cssText = "position:fixed;left:0;bottom:0;width:1px;height:1px;pointer-events:none;background:#0a0b0e";
      document.body.append(dot);
      let odd = false;
      const tick = () => {
        odd = !odd;
        dot.style.background = odd ? "#0a0b0f" : "#0a0b0e";
        if (window.__recording) requestAnimationFrame(tick);
        else dot.remove();
      };
      requestAnimationFrame(tick);
      return true;
    });
    const taken = [];
    let recording = true;
    const loop = (async () => {
      while (recording) {
        const at = Date.now();
        const file = path.join(frames, `${String(taken.length).padStart(5, "0")}.png`);
        try {
          await this.stack.screenshot(file);
          taken.push({ file, at });
        } catch {
          // a missed frame only makes the previous one last longer
        }
        await sleep(Math.max(0, everyMs - (Date.now() - at)));
      }
    })();
    return async (file) => {
      recording = false;
      await loop;
      await this.page(() => {
        window.__recording = false;
        return true;
      });
      // Animated WebP: each frame shown as long as it was on screen; lossy, which keeps 100 frames of text near 400 KB.
      const args = taken.flatMap((f, i) => ["-d", String(Math.max(20, (taken[i + 1]?.at ?? f.at + everyMs) - f.at)), f.file]);
      await promisify(execFile)("img2webp", ["-loop", "0", "-lossy", "-q", "50", "-m", "0", ...args, "-o", file], { maxBuffer: 1 << 24 });
      rmSync(frames, { recursive: true, force: true });
      return { file, frames: taken.length };
    };
  }

  // Welcome → guide chat with the local coach → recap → account (local-only) → calls setup → workspace.
  // `answer(question)` gives the reply to Ruvi's latest message.
  // Sets up `profile` and the recording consent as a finished onboarding leaves them (a returning user),
  // reloads and waits for the workspace.
  async asReturningUser(profile) {
    await this.page((seller) => {
      const put = (key, state) => localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
      put("vocaro.onboarding.v1", { step: "done", messages: [], profile: seller, accountCreated: true, callsScreenSeen: true });
      put("vocaro.consent.v1", { accepted: true, acceptedAt: new Date().toISOString() });
      setTimeout(() => location.reload(), 0);
      return true;
    }, profile);
    await this.waitFor(() => Boolean(document.querySelector('nav[aria-label="Workspace"]')), "the workspace", 30000);
  }

  async onboard(answer) {
    await this.waitFor(() => document.body.textContent.includes("Your calm voice on every cold call"), "the welcome screen");
    await this.shot("welcome");
    await this.click("Get started →");
    const field = 'textarea[placeholder="Type your answer…"]';
    for (let turn = 0; turn < 14; turn++) {
      // Wait until Ruvi has finished replying (the field is enabled again) or the recap has opened.
      const state = await this.waitFor(
        (sel) => (document.querySelector('[role="progressbar"][aria-label="Step 3 of 5"]') ? "recap" : document.querySelector(sel)?.disabled === false ? "ready" : null),
        "Ruvi's reply",
        60000,
        field,
      );
      if (state === "recap") break;
      const question = (await this.page(() => window.__demo.text(".vo-chat-bubble"))).at(-1) ?? "";
      await this.page((sel, text) => window.__demo.type(sel, text), field, answer(question, turn));
    }
    await this.waitFor(() => Boolean(document.querySelector('[role="progressbar"][aria-label="Step 3 of 5"]')), "the recap", 60000);
    await this.waitFor(() => document.querySelectorAll(".vo-recap-card").length > 0, "the recap cards", 30000);
    await this.shot("recap");
    const learnings = await this.page(() => window.__demo.text(".vo-recap-card"));
    assert.ok(learnings.length >= 3, `recap shows what Ruvi learned: ${learnings}`);
    await this.click("Looks right — continue →");
    await this.click("Continue →");
    await this.click("I've set this up — finish →");
    await this.waitFor(() => Boolean(document.querySelector('nav[aria-label="Workspace"]')), "the workspace");
    await this.shot("workspace");
    return learnings;
  }

  // Watches the suggestion and the committed transcript, stamping each change with the wall clock.
  async watchCall() {
    await this.page(() => {
      window.__seen = { suggestions: [], prospectTurns: [] };
      const snapshot = () => {
        const s = document.querySelector(".vo-suggestion-body")?.textContent.trim() ?? "";
        const last = window.__seen.suggestions.at(-1);
        if (s && (!last || last.text !== s)) window.__seen.suggestions.push({ at: Date.now(), text: s });
        const turns = [...document.querySelectorAll(".vo-turn-prospect:not(.vo-turn-live)")].map((e) => e.textContent.trim());
        if (turns.length > window.__seen.prospectTurns.length) {
          for (const t of turns.slice(window.__seen.prospectTurns.length)) window.__seen.prospectTurns.push({ at: Date.now(), text: t });
        }
      };
      new MutationObserver(snapshot).observe(document.body, { subtree: true, childList: true, characterData: true });
      snapshot();
      return true;
    });
  }

  seen() {
    return this.page(() => window.__seen);
  }
}
