// One cold launch of a desktop program to its page's first paint, then its idle memory: shared by the
// start-up benchmarks (startup.mjs against a bare web view, services_startup.mjs with and without the
// app's own services to start).

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

export function descendants(pid) {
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

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const summary = (xs) => ({ median: +median(xs).toFixed(0), min: +Math.min(...xs).toFixed(0), max: +Math.max(...xs).toFixed(0) });

// One launch to its first paint, then 5 s idle: answers the paint time and the tree's memory. `moreEnv`
// adds to the environment of the launch.
export async function launch(program, moreEnv = {}) {
  const root = mkdtempSync(path.join(tmpdir(), "vocaro-start-"));
  mkdirSync(path.join(root, "run"), { mode: 0o700 });
  const env = {
    ...process.env,
    VOCARO_TRACE_STARTUP: "1",
    XDG_RUNTIME_DIR: path.join(root, "run"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    ...moreEnv,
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
