// Cold start to the page's first paint when the app starts its own coach and speech service, against the
// same build pointed at services already running (VOCARO_SERVICES_URL), launched alternately so both meet
// the same machine load. The ratio is the figure to watch (goal: at most 1.05).
//   scripts/with-display.sh node host/bench/services_startup.mjs <build-dir> [runs=6]

import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { launch, summary } from "./launch.mjs";

const build = process.argv[2] ?? "build/release";
const runs = Number(process.argv[3] ?? 6);
const exe = path.join(build, "host/vocaro");

// Starts a service on a port the system picks and answers the process and that port, from its log line.
function serve(program, args, env, pattern) {
  const proc = spawn(program, ["--listen", "127.0.0.1:0", ...args], { env, stdio: ["ignore", "ignore", "pipe"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program} did not start`)), 30000);
    readline.createInterface({ input: proc.stderr }).on("line", (line) => {
      const port = pattern.exec(line)?.[1];
      if (port) {
        clearTimeout(timer);
        resolve({ proc, port: Number(port) });
      }
    });
  });
}

const root = mkdtempSync(path.join(tmpdir(), "vocaro-services-bench-"));
mkdirSync(path.join(root, "run"), { mode: 0o700 });
const env = { ...process.env, XDG_RUNTIME_DIR: path.join(root, "run") };
const stt = await serve(path.join(build, "services/stt/vocaro-stt"), [], env, /listening on ws:\/\/127\.0\.0\.1:(\d+)/);
const coach = await serve(
  path.join(build, "services/coach/vocaro-coach"),
  ["--stt-url", `ws://127.0.0.1:${stt.port}/v1/listen`],
  env,
  /listening on 127\.0\.0\.1:(\d+)/,
);
const running = { VOCARO_SERVICES_URL: `http://127.0.0.1:${coach.port}` };

const of = { own: [], running: [] };
try {
  for (let i = 0; i < runs; i++) {
    const order = i % 2 === 0 ? ["own", "running"] : ["running", "own"];
    for (const who of order) of[who].push(await launch(exe, who === "own" ? {} : running));
  }
} finally {
  stt.proc.kill();
  coach.proc.kill();
  rmSync(root, { recursive: true, force: true });
}
const own = summary(of.own.map((r) => r.paint));
const already = summary(of.running.map((r) => r.paint));
console.log(
  JSON.stringify({
    runs,
    firstPaintMs: { servicesStartedByTheApp: own, servicesAlreadyRunning: already },
    firstPaintRatio: +(own.median / already.median).toFixed(2),
    idlePssMiB: {
      servicesStartedByTheApp: summary(of.own.map((r) => r.pss)),
      servicesAlreadyRunning: summary(of.running.map((r) => r.pss)),
    },
  }),
);
