// Starts the built vocaro-stt and vocaro-coach on free loopback ports for the client tests, and speaks test
// phrases with Festival's HTS voice.
import { spawn, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../../..");
export const buildDir = process.env.VOCARO_BUILD_DIR ?? join(root, "build/ci");

/** Runs `program` with `args` until its log shows `ready` (a regex with the port as group 1). */
function start(program, args, env, ready) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  const port = new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program} did not start:\n${log}`)), 60_000);
    child.stderr.on("data", (bytes) => {
      log += bytes.toString();
      const m = ready.exec(log);
      if (m) {
        clearTimeout(timer);
        resolvePort(Number(m[1]));
      }
    });
    child.on("exit", (code) => reject(new Error(`${program} exited with ${code}:\n${log}`)));
  });
  return {
    port,
    log: () => log,
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done();
        child.once("exit", () => done());
        child.kill("SIGTERM");
      }),
  };
}

/** vocaro-stt and a vocaro-coach that hands out its tokens, sharing a fresh speech secret. */
export async function startServices({ coachEnv = {}, coachArgs = [] } = {}) {
  const secret = randomBytes(32).toString("hex");
  // Decoding on a loaded machine may fall behind real time; these tests check the protocol, not the drop.
  const stt = start(join(buildDir, "services/stt/vocaro-stt"), ["--listen", "127.0.0.1:0", "--max-pending-ms", "600000"],
    { VOCARO_STT_SECRET: secret }, /listening on ws:\/\/127\.0\.0\.1:(\d+)\//);
  const sttPort = await stt.port;
  const coach = start(
    join(buildDir, "services/coach/vocaro-coach"),
    ["--listen", "127.0.0.1:0", "--stt-url", `ws://127.0.0.1:${sttPort}/v1/listen`, ...coachArgs],
    { VOCARO_STT_SECRET: secret, ...coachEnv },
    /listening on \S+:(\d+) \(/,
  );
  const listen = coachArgs.includes("--listen") ? coachArgs[coachArgs.lastIndexOf("--listen") + 1] : "127.0.0.1:0";
  const coachHost = listen.slice(0, listen.lastIndexOf(":"));
  const coachPort = await coach.port.catch(async (err) => {
    await stt.stop();
    throw err;
  });
  return {
    sttPort,
    coachUrl: `http://${coachHost}:${coachPort}`,
    logs: () => stt.log() + coach.log(),
    /** Resolves once the logs match `pattern`; fails after a minute. */
    waitForLog: async (pattern) => {
      for (let i = 0; i < 600; i++) {
        if (pattern.test(stt.log() + coach.log())) return;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`no log line matching ${pattern}:\n${stt.log() + coach.log()}`);
    },
    stop: () => Promise.all([stt.stop(), coach.stop()]),
  };
}

/** `text` spoken by Festival's HTS voice as 16 kHz mono signed 16-bit little-endian samples. */
export function spoken(text) {
  const dir = mkdtempSync(join(tmpdir(), "vocaro-voice-"));
  try {
    writeFileSync(join(dir, "line.txt"), text);
    execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", "-F", "16000", "-otype", "raw",
      join(dir, "line.txt"), "-o", join(dir, "line.raw")], { stdio: ["ignore", "ignore", "pipe"] });
    return readFileSync(join(dir, "line.raw"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const silence = (seconds) => Buffer.alloc(Math.round(seconds * 16000) * 2);
