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
