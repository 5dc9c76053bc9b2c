// Cold start of the desktop app to the page's first paint, and resident memory of the host plus its
// web processes once idle, over repeated launches under the current display.
//   scripts/with-display.sh node host/bench/startup.mjs <vocaro-exe> [runs=10]

import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 10);

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

// Resident set sizes count the shared WebKit libraries once per process; proportional sizes share them out.
function memoryMiB(pids, field) {
  let kb = 0;
  for (const p of pids) {
    try {
      const m = new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) kb += Number(m[1]);
    } catch {
      // gone
    }
  }
  return kb / 1024;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const paints = [];
const memory = [];
const proportional = [];
for (let i = 0; i < runs; i++) {
  const root = mkdtempSync(path.join(tmpdir(), "vocaro-start-"));
  mkdirSync(path.join(root, "run"), { mode: 0o700 });
  const env = { ...process.env, VOCARO_TRACE_STARTUP: "1", XDG_RUNTIME_DIR: path.join(root, "run"), XDG_DATA_HOME: path.join(root, "data") };
  const t0 = process.hrtime.bigint();
  const app = spawn(exe, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const painted = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no first paint within 30 s")), 30000);
    readline.createInterface({ input: app.stderr }).on("line", (line) => {
      if (line.includes("startup mark first-paint")) {
        clearTimeout(timer);
        resolve(Number(process.hrtime.bigint() - t0) / 1e6);
      }
    });
  });
  await sleep(5000);
  const tree = descendants(app.pid);
  memory.push(memoryMiB(tree, "Rss"));
  proportional.push(memoryMiB(tree, "Pss"));
  paints.push(painted);
  app.kill("SIGTERM");
  await new Promise((r) => app.on("exit", r));
  rmSync(root, { recursive: true, force: true });
}
console.log(
  JSON.stringify({
    runs,
    firstPaintMs: { median: +median(paints).toFixed(0), min: +Math.min(...paints).toFixed(0), max: +Math.max(...paints).toFixed(0) },
    idleRssMiB: { median: +median(memory).toFixed(0), min: +Math.min(...memory).toFixed(0), max: +Math.max(...memory).toFixed(0) },
    idlePssMiB: { median: +median(proportional).toFixed(0), min: +Math.min(...proportional).toFixed(0), max: +Math.max(...proportional).toFixed(0) },
    processes: "host + WebKit web and network processes",
  }),
);
