// Cold start of the desktop app to the page's first paint, and resident memory of the host plus its
// web processes once idle, over repeated launches under the current display; launched alternately with
// the floor, a bare GTK window with one web view in the same painting mode (host/bench/bare_webview),
// so both meet the same machine load. The ratios to the floor are the figures to watch (goal: 1.05).
//   scripts/with-display.sh node host/bench/startup.mjs <vocaro-exe> [runs=10] [bare_webview-exe]

import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 10);
const bare = process.argv[4] ?? path.join(path.dirname(exe), "bench/bare_webview");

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
const summary = (xs) => ({ median: +median(xs).toFixed(0), min: +Math.min(...xs).toFixed(0), max: +Math.max(...xs).toFixed(0) });

// One launch to its first paint, then 5 s idle: answers the paint time and the tree's memory.
async function launch(program) {
  const root = mkdtempSync(path.join(tmpdir(), "vocaro-start-"));
  mkdirSync(path.join(root, "run"), { mode: 0o700 });
  const env = {
    ...process.env,
    VOCARO_TRACE_STARTUP: "1",
    XDG_RUNTIME_DIR: path.join(root, "run"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
  };
  const t0 = process.hrtime.bigint();
  const app = spawn(program, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const painted = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program}: no first paint within 30 s`)), 30000);
    readline.createInterface({ input: app.stderr }).on("line", (line) => {
      if (line.includes("startup mark first-paint")) {
        clearTimeout(timer);
        resolve(Number(process.hrtime.bigint() - t0) / 1e6);
      }
    });
  });
  await sleep(5000);
  const tree = descendants(app.pid);
  const result = { paint: painted, rss: memoryMiB(tree, "Rss"), pss: memoryMiB(tree, "Pss") };
  app.kill("SIGTERM");
  await new Promise((r) => app.on("exit", r));
  // The web processes notice their parent has gone and end a moment later, still writing their caches.
  for (let i = 0; i < 100 && tree.slice(1).some((p) => existsSync(`/proc/${p}`)); i++) await sleep(50);
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
  return result;
}

const of = { app: [], bare: [] };
for (let i = 0; i < runs; i++) {
  // Alternating which goes first keeps a warm-up or a load swing from favouring one of them.
  const order = i % 2 === 0 ? ["app", "bare"] : ["bare", "app"];
  for (const who of order) of[who].push(await launch(who === "app" ? exe : bare));
}
const figures = (rs) => ({
  firstPaintMs: summary(rs.map((r) => r.paint)),
  idleRssMiB: summary(rs.map((r) => r.rss)),
  idlePssMiB: summary(rs.map((r) => r.pss)),
});
const app = figures(of.app);
const floor = figures(of.bare);
console.log(
  JSON.stringify({
    runs,
    painting: "software (both)",
    app,
    bareWebView: floor,
    firstPaintRatio: +(app.firstPaintMs.median / floor.firstPaintMs.median).toFixed(2),
    idlePssRatio: +(app.idlePssMiB.median / floor.idlePssMiB.median).toFixed(2),
    processes: "each program + its WebKit web and network processes",
  }),
);
