// Start-up figures of the built UI in Chromium with a stand-in host: first contentful paint and the time
// until the workspace is in the page, from navigation start, over repeated cold loads (fresh contexts). Usage: node tests/bench-shell.mjs [runs]
import { readdirSync, readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";

const runs = Number(process.argv[2] ?? 15);
const { url, close } = await serve(new URL("../dist", import.meta.url).pathname);
const browser = await chromium.launch({
  executablePath: process.env.VOCARO_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
});
// A stand-in host that answers every command with null, enough for the shell to start.
const host = `window.__VOCARO_HOST__ = { invoke: async () => null, listen: () => () => {} };
localStorage.setItem("vocaro.onboarding.v1", JSON.stringify({ state: { step: "done", accountCreated: true, profile: { firstName: "Sam" } }, version: 0 }));
new MutationObserver((_, observer) => {
  if (document.querySelector(".vo-workspace")) {
    window.__workspaceAt = performance.now();
    observer.disconnect();
  }
}).observe(document, { childList: true, subtree: true });`;

const fcp = [];
const ready = [];
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  await context.addInitScript(host);
  const page = await context.newPage();
  await page.goto(url + "/");
  await page.waitForSelector(".vo-workspace");
  const t = await page.evaluate(() => ({
    fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
    ready: window.__workspaceAt,
  }));
  fcp.push(t.fcp);
  ready.push(t.ready);
  await context.close();
}
await browser.close();
await close();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);
console.log(`runs: ${runs}`);
console.log(`first contentful paint: median ${median(fcp).toFixed(0)} ms, max ${max(fcp).toFixed(0)} ms`);
console.log(`workspace in the DOM:   median ${median(ready).toFixed(0)} ms, max ${max(ready).toFixed(0)} ms`);
for (const dir of ["assets", "fonts"]) {
  for (const name of readdirSync(new URL(`../dist/${dir}`, import.meta.url))) {
    const bytes = readFileSync(new URL(`../dist/${dir}/${name}`, import.meta.url));
    console.log(`${dir}/${name}: ${bytes.length} bytes, ${gzipSync(bytes).length} gzipped`);
  }
}
