// Live-transcript figures of the built UI in Chromium: a long call's transcript is fed through a stand-in
// host, then single transcript events are timed at 100 and at 1,500 committed turns. For each event:
// main-thread time (the event handler, the store update and React's render and layout effects, up to
// the first task after them) and the time until the next frame (a message posted from the frame's
// animation callback runs after that frame is painted, so it includes the wait for the display's next
// refresh). "floor" is the same measurement around an event nobody listens to: the harness's own cost.
// Usage: node tests/bench-call.mjs [samples]
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";

const samples = Number(process.argv[2] ?? 200);
const { url, close } = await serve(new URL("../dist", import.meta.url).pathname);
const browser = await chromium.launch({
  executablePath: process.env.VOCARO_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
});

// A stand-in host that keeps the transcript listener so the page can be fed directly.
const host = `
const listeners = {};
window.__VOCARO_HOST__ = {
  invoke: async (name) => (name === "app_info" ? { name: "Vocaro", version: "bench" } : null),
  listen: (event, handler) => { (listeners[event] ??= new Set()).add(handler); return () => listeners[event].delete(handler); },
};
window.__emit = (event, payload) => { for (const h of listeners[event] ?? []) h(payload); };
const put = (k, state) => localStorage.setItem(k, JSON.stringify({ state, version: 0 }));
put("vocaro.onboarding.v1", { step: "done", accountCreated: true, callsScreenSeen: true, profile: { firstName: "Sam" } });
put("vocaro.consent.v1", { accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" });`;

const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
await context.addInitScript(host);
const page = await context.newPage();
await page.route("http://127.0.0.1:8080/v1/stt/token", (r) =>
  r.fulfill({
    status: 200,
    contentType: "application/json",
    headers: { "Access-Control-Allow-Origin": "*" },
    body: "{}",
  }),
);
await page.route("http://127.0.0.1:8080/v1/coach", (r) =>
  r.fulfill({
    status: 200,
    headers: { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" },
    body: "Sure.",
  }),
);
await page.goto(url + "/");
await page.getByRole("button", { name: "Start Call" }).click();
await page.getByRole("heading", { name: "Live Call" }).waitFor();

const SENTENCE =
  "so what we usually do for local businesses is build the site in a week and you only pay when you like it";

/** Commits turns until the transcript holds `total`, speakers alternating, a frame now and then. */
async function fillTo(total) {
  await page.evaluate(
    async ({ total, sentence }) => {
      const words = sentence.split(" ");
      let n = document.querySelectorAll(".vo-turn:not(.vo-turn-live)").length;
      for (; n < total; n++) {
        const text = words.slice(0, 6 + (n % 14)).join(" ") + ` (${n})`;
        window.__emit("vo:transcript", {
          speaker: n % 2 ? "user" : "prospect",
          text,
          isFinal: true,
          speechFinal: true,
        });
        if (n % 50 === 49) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    },
    { total, sentence: SENTENCE },
  );
}

/** Times `samples` events of one kind; interim events grow the user's live words, commits close them. */
async function measure(kind) {
  return page.evaluate(
    async ({ kind, samples, sentence }) => {
      const words = sentence.split(" ");
      const main = [];
      const dom = [];
      const frame = [];
      const scroller = document.querySelector("[data-testid=transcript]");
      for (let i = 0; i < samples; i++) {
        const text = words.slice(0, 2 + (i % 18)).join(" ");
        const payload =
          kind === "interim"
            ? { speaker: "user", text, isFinal: false, speechFinal: false }
            : { speaker: "user", text: `${text} (${i})`, isFinal: true, speechFinal: true };
        // Start each sample on a fresh task, after the previous frame.
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        let tDom = NaN;
        const observer = new MutationObserver(() => {
          if (Number.isNaN(tDom)) tDom = performance.now();
        });
        observer.observe(scroller, { childList: true, subtree: true, characterData: true });
        const t0 = performance.now();
        const framed = new Promise((resolve) =>
          requestAnimationFrame(() => {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => resolve(performance.now());
            ch.port2.postMessage(0);
          }),
        );
        const mainDone = new Promise((resolve) => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(performance.now());
          window.__emit(kind === "floor" ? "vo:nobody" : "vo:transcript", payload);
          ch.port2.postMessage(0);
        });
        const tMain = await mainDone;
        const tFrame = await framed;
        observer.disconnect();
        main.push(tMain - t0);
        dom.push(tDom - t0);
        frame.push(tFrame - t0);
      }
      return { main, dom, frame };
    },
    { kind, samples, sentence: SENTENCE },
  );
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
};

for (const turns of [100, 1500]) {
  await fillTo(turns);
  for (const kind of ["floor", "interim", "commit"]) {
    const { main, dom, frame } = await measure(kind);
    const label = `${String(turns).padStart(5)} turns, ${kind.padEnd(7)}`;
    console.log(`${label} main thread:  ${stats(main)}`);
    if (kind !== "floor") console.log(`${label} to the DOM:   ${stats(dom)}`);
    console.log(`${label} to the frame: ${stats(frame)}`);
  }
  // The commit samples added turns; the next fill tops up from there.
}
await browser.close();
await close();
