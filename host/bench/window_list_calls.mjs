// list_calls and list_call_summaries of a large history through the real window: from the page's invoke
// to its resolved promise, under a display, with the host's own answer (the headless host, same folder,
// same run) as the reference. Reported, not asserted.
//   scripts/with-display.sh node host/bench/window_list_calls.mjs <vocaro-exe> [records=10000] [runs=5] [commands]
// `commands`: "both" (the default) or "summaries" (leaves out list_calls, whose whole answer at 100,000
// records is close to a gigabyte).

import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { Driver } from "../tests/shell/webdriver.mjs";

const exe = process.argv[2];
const count = Number(process.argv[3] ?? 10000);
const runs = Number(process.argv[4] ?? 5);
const withListCalls = (process.argv[5] ?? "both") !== "summaries";
if (!exe) throw new Error("usage: window_list_calls.mjs <vocaro-exe> [records] [runs]");

// The same realistic record as history_bench (30 turns, 8 cues), written as the store writes it.
function record(n) {
  const turns = Array.from({ length: 30 }, (_, t) => ({
    id: `t${t}`,
    speaker: t % 2 ? "prospect" : "user",
    text:
      "Honestly we already work with another vendor and the budget for this quarter is spoken for, so I am not " +
      "sure this is the right time for us to look at it.",
    at: 1700000000000 + t * 9000,
  }));
  const cues = Array.from({ length: 8 }, (_, c) => ({
    text:
      "That makes sense — most teams we help felt the same before they saw the numbers. Would it hurt to " +
      "compare on a quick call next week?",
    technique: "Feel-felt-found",
    concernLevel: "medium",
    stage: "objection",
    at: 1700000000000 + c * 30000,
  }));
  return {
    id: `call-${n}`,
    startedAt: 1700000000000 + n * 60000,
    endedAt: 1700000000000 + n * 60000 + 600000,
    durationSec: 600,
    outcome: "follow_up",
    business: "Acme Dental",
    contact: "Dr. Maya Chen",
    note: "Call back Thursday after the board meeting.",
    talkRatio: 47,
    sentiment: "neutral",
    turns,
    cues,
  };
}

const sorted = (v) =>
  Array.isArray(v)
    ? v.map(sorted)
    : v && typeof v === "object"
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])]))
      : v;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const root = mkdtempSync(path.join(tmpdir(), "vocaro-window-bench-"));
const env = { ...process.env, XDG_RUNTIME_DIR: path.join(root, "run"), XDG_DATA_HOME: path.join(root, "data") };
mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
const history = path.join(env.XDG_DATA_HOME, "ai.nimbrel.vocaro", "history");
mkdirSync(history, { recursive: true });
let bytes = 0;
for (let i = 0; i < count; i++) {
  const text = JSON.stringify(sorted(record(i)), null, 2);
  bytes += text.length;
  writeFileSync(path.join(history, `call-${i}.json`), text);
}

// Reference: the same answer from the headless host, request line to reply line. The host's first start
// on the folder builds its index: the first summaries wait for it, and are left out like a cold cache.
async function headlessTimes(cmd) {
  const host = spawn(exe, ["--headless"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: host.stdout });
  const replies = lines[Symbol.asyncIterator]();
  const times = [];
  for (let i = 0; i <= runs; i++) {
    const t0 = process.hrtime.bigint();
    host.stdin.write(JSON.stringify({ id: i, cmd }) + "\n");
    const { value } = await replies.next();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (!value.startsWith(`{"id":${i},"ok":true`)) throw new Error(`headless ${cmd} failed: ${value.slice(0, 200)}`);
    if (i > 0) times.push(ms); // the first run warms the page cache
    else times.first = ms;
  }
  host.stdin.end();
  await new Promise((resolve) => host.on("exit", resolve));
  return times;
}

async function windowSummaries() {
  const driver = await Driver.start(env);
  try {
    await driver.open(exe);
    await driver.request("POST", `/session/${driver.session}/timeouts`, { script: 600000 });
    await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete", 30000);
    const times = [];
    for (let i = 0; i <= runs; i++) {
      const r = await driver.run(async (host) => {
        const t0 = performance.now();
        const calls = await host.invoke("list_call_summaries");
        return { ms: performance.now() - t0, n: calls.length, first: calls[0].id };
      });
      if (!r.ok) throw new Error(`list_call_summaries through the window failed: ${r.reason}`);
      if (r.value.n !== count || r.value.first !== `call-${count - 1}`) throw new Error(`unexpected answer ${JSON.stringify(r.value)}`);
      if (i > 0) times.push(r.value.ms);
    }
    return times;
  } finally {
    await driver.close();
  }
}

async function windowListings() {
  const driver = await Driver.start(env);
  try {
    await driver.open(exe);
    // A whole history can take longer than the driver's default 30 s script limit on a loaded machine.
    await driver.request("POST", `/session/${driver.session}/timeouts`, { script: 600000 });
    await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete", 30000);
    const times = [];
    for (let i = 0; i <= runs; i++) {
      const r = await driver.run(async (host) => {
        const t0 = performance.now();
        const calls = await host.invoke("list_calls");
        return { ms: performance.now() - t0, n: calls.length, first: calls[0].id };
      });
      if (!r.ok) throw new Error(`list_calls through the window failed: ${r.reason}`);
      if (r.value.n !== count || r.value.first !== `call-${count - 1}`) throw new Error(`unexpected answer ${JSON.stringify(r.value)}`);
      if (i > 0) times.push(r.value.ms);
    }
    // The page's own share: parsing the answer's text once more, in ASCII as the host sends it.
    const parse = await driver.run(async (host) => {
      const text = JSON.stringify(await host.invoke("list_calls")).replace(
        /[\u0080-\uffff]/g,
        (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"),
      );
      const t0 = performance.now();
      const n = JSON.parse(text).length;
      return { ms: performance.now() - t0, n };
    });
    if (!parse.ok) throw new Error(`parsing in the page failed: ${parse.reason}`);
    times.parse = parse.value.ms;
    return times;
  } finally {
    await driver.close();
  }
}

const range = (xs) => `min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}`;
try {
  console.log(`records: ${count} (${(bytes / 1e6).toFixed(1)} MB on disk), ${runs} runs each, medians`);
  const summariesHeadless = await headlessTimes("list_call_summaries");
  console.log(`headless summaries (ms): ${summariesHeadless.map((t) => t.toFixed(0)).join(", ")}; the first, with the index built: ${summariesHeadless.first.toFixed(0)}`);
  const summariesWindow = await windowSummaries();
  console.log(`window summaries (ms): ${summariesWindow.map((t) => t.toFixed(0)).join(", ")}`);
  const sw = median(summariesWindow);
  const sh = median(summariesHeadless);
  console.log(`summaries through the window: ${sw.toFixed(0)} ms (${range(summariesWindow)}); headless ${sh.toFixed(0)} ms; ratio ${(sw / sh).toFixed(2)}`);
  if (withListCalls) {
    const reference = await headlessTimes("list_calls");
    console.log(`headless listings (ms): ${reference.map((t) => t.toFixed(0)).join(", ")}`);
    const through = await windowListings();
    console.log(`window listings (ms): ${through.map((t) => t.toFixed(0)).join(", ")}`);
    const w = median(through);
    const h = median(reference);
    console.log(`window, invoke to resolved promise: ${w.toFixed(0)} ms (${range(through)}; goal under 500 ms)`);
    console.log(`headless host, request to reply line: ${h.toFixed(0)} ms (reference)`);
    console.log(`ratio window / headless: ${(w / h).toFixed(2)}`);
    console.log(`of which the page's JSON.parse of the answer: ${through.parse.toFixed(0)} ms (${(through.parse / h).toFixed(2)} x headless)`);
    // What no transport can go under: the host reading and compacting the files, and the page parsing them.
    const floor = h + through.parse;
    console.log(`floor, headless listing + the page's parse: ${floor.toFixed(0)} ms; ratio window / floor: ${(w / floor).toFixed(2)}`);
    console.log(`summaries against list_calls through the window: ${(sw / w).toFixed(3)}`);
  }
} finally {
  rmSync(root, { recursive: true, force: true });
}
