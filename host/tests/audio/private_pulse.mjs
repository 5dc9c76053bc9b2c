// A private PulseAudio daemon for tests and benchmarks: a "Call Speaker" sink (what the softphone
// plays: the prospect) and a "Virtual Microphone" fed through a "Mic Feed" sink (the user).

import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export async function until(check, what, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch {
      // not yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export class PrivatePulse {
  constructor() {
    this.root = mkdtempSync(path.join(tmpdir(), "vocaro-audio-"));
    this.env = {
      ...process.env,
      HOME: path.join(this.root, "home"),
      XDG_RUNTIME_DIR: path.join(this.root, "run"),
      XDG_DATA_HOME: path.join(this.root, "data"),
      XDG_CONFIG_HOME: path.join(this.root, "config"),
    };
    delete this.env.PULSE_SERVER;
    this.children = [];
  }

  spawn(cmd, args, opts = {}) {
    const child = spawn(cmd, args, { env: this.env, stdio: ["ignore", "ignore", "pipe"], ...opts });
    child.stderr?.on("data", () => {});
    this.children.push(child);
    return child;
  }

  async start() {
    for (const d of ["home", "run", "data", "config"]) mkdirSync(path.join(this.root, d), { recursive: true, mode: 0o700 });
    const script = path.join(this.root, "test.pa");
    writeFileSync(
      script,
      [
        "load-module module-native-protocol-unix",
        "load-module module-cli-protocol-unix", // pacmd: what pactl cannot do, such as killing a stream
        'load-module module-null-sink sink_name=call_speaker sink_properties=device.description="Call\\ Speaker"',
        'load-module module-null-sink sink_name=mic_feed sink_properties=device.description="Mic\\ Feed"',
        'load-module module-remap-source source_name=virtual_mic master=mic_feed.monitor source_properties=device.description="Virtual\\ Microphone"',
        "set-default-sink call_speaker",
        "set-default-source virtual_mic",
        "",
      ].join("\n"),
    );
    // As root the daemon warns and runs all the same; -n skips the machine's own configuration.
    this.spawn("pulseaudio", ["-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr"]);
    await until(() => execFileSync("pactl", ["info"], { env: this.env, stdio: "pipe" }).toString().includes("Default Sink: call_speaker"), "pulseaudio");
  }

  // A sine tone file of `seconds` at `freq`, for paplay.
  tone(name, freq, seconds) {
    const file = path.join(this.root, `${name}.wav`);
    execFileSync("sox", ["-n", "-r", "48000", "-c", "2", file, "synth", String(seconds), "sine", String(freq), "vol", "0.5"]);
    return file;
  }

  async stop() {
    for (const c of this.children) c.kill("SIGKILL");
    await sleep(100);
    rmSync(this.root, { recursive: true, force: true });
  }
}

// `vocaro --headless` on the private daemon: commands in, answers and events out.
export class HeadlessHost {
  constructor(pulse, exe) {
    this.proc = spawn(exe, ["--headless"], { env: pulse.env, stdio: ["pipe", "pipe", "pipe"] });
    pulse.children.push(this.proc);
    this.lines = [];
    this.stderr = "";
    this.proc.stderr.on("data", (d) => (this.stderr += d));
    let buffered = "";
    this.proc.stdout.on("data", (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        if (line.trim() !== "") this.lines.push({ ...JSON.parse(line), receivedAt: Date.now() });
      }
    });
    this.next = 1;
  }
  async call(cmd, args) {
    const id = this.next++;
    this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    return until(() => this.lines.find((l) => l.id === id), cmd, 30000);
  }
  /** Payloads of an event, each with the time it was read. */
  events(name) {
    return this.lines.filter((l) => l.event === name).map((l) => ({ ...l.payload, receivedAt: l.receivedAt }));
  }
  async end() {
    this.proc.stdin.end();
    return new Promise((res) => this.proc.on("exit", (code) => res(code)));
  }
}

/** A wave file of Festival's natural voice saying `text` at 16 kHz mono; `pitch` in cents lowers it. */
export function speech(pulse, name, text, pitch = 0) {
  const txt = path.join(pulse.root, `${name}.txt`);
  const raw = path.join(pulse.root, `${name}-raw.wav`);
  const file = path.join(pulse.root, `${name}.wav`);
  writeFileSync(txt, text);
  execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", txt, "-o", raw]);
  execFileSync("sox", [raw, "-r", "16000", "-c", "1", "-b", "16", file, ...(pitch ? ["pitch", String(pitch)] : []), "norm", "-3"]);
  return file;
}

/** Seconds of a wave file. */
export const duration = (file) => Number(execFileSync("soxi", ["-D", file]).toString().trim());

/** Silence of `seconds` at 16 kHz mono. */
export function silence(pulse, name, seconds) {
  const file = path.join(pulse.root, `${name}.wav`);
  execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", file, "trim", "0", String(seconds)]);
  return file;
}

/** Loads a module into the private daemon; answers its index. */
export function loadModule(pulse, ...args) {
  return Number(execFileSync("pactl", ["load-module", ...args], { env: pulse.env }).toString().trim());
}

/**
 * What the speakers play leaks into a microphone's feed sink, `lossDb` quieter and about `delayMs` later,
 * through one server-side path. On a loaded machine the path lengthens its buffer after underruns: it
 * stops at 200 ms, so the delay stays one a real room's speakers and microphone could have.
 */
export async function speakersInto(pulse, speaker, feed, lossDb, delayMs = 60) {
  const module = loadModule(pulse, "module-loopback", `source=${speaker}.monitor`, `sink=${feed}`, `latency_msec=${delayMs}`,
    "max_latency_msec=200", "source_dont_move=true", "sink_dont_move=true");
  const input = await until(() => {
    const inputs = JSON.parse(execFileSync("pactl", ["-f", "json", "list", "sink-inputs"], { env: pulse.env }).toString());
    return inputs.find((i) => Number(i.owner_module) === module);
  }, "the loopback's stream");
  execFileSync("pactl", ["set-sink-input-volume", String(input.index), `${-lossDb}dB`], { env: pulse.env });
  return module;
}

/** A two-person cold call as two tracks of Festival's voice, each person's lines with the other's as silence. */
export const PROSPECT_LINES = [
  "Hello, this is Maria at Bella Napoli. How can I help you today?",
  "We already work with a supplier for our bread, and honestly the price sounds too high for us right now.",
  "I suppose you could send me an email with the details, and I will have a look next week.",
  "We are a small place, twelve tables, and most evenings are busy from six until ten.",
];
export const USER_LINES = [
  "Hi Maria, it's Sam from Pixel Bakery, thanks for picking up.",
  "That makes sense. What would make it worth switching for you?",
  "Great, I will send it this afternoon. Is this the best address?",
  "Perfect, I will keep it short. Talk soon.",
];
export function conversation(pulse) {
  const p = PROSPECT_LINES.map((text, i) => speech(pulse, `prospect-${i}`, text));
  const u = USER_LINES.map((text, i) => speech(pulse, `user-${i}`, text, -400));
  const prospectParts = [];
  const userParts = [];
  p.forEach((pFile, i) => {
    prospectParts.push(pFile);
    userParts.push(silence(pulse, `gap-p${i}`, duration(pFile) + 0.4));
    userParts.push(u[i]);
    prospectParts.push(silence(pulse, `gap-u${i}`, duration(u[i]) + 0.4));
  });
  return {
    prospect: concat(pulse, "prospect-track", prospectParts),
    user: concat(pulse, "user-track", userParts),
    prospectLines: p,
  };
}

/** The files played one after the other, as one file. */
export function concat(pulse, name, files) {
  const file = path.join(pulse.root, `${name}.wav`);
  execFileSync("sox", [...files, file]);
  return file;
}
