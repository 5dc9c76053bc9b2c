// Plays calls through the private PulseAudio rig while `call_health_probe` listens to each call's two
// sides as the host does, and prints what the health rules measured: the figures the thresholds in
// docs/call-health.md are checked against. Six cases run at once, each on its own devices.
//   VOCARO_BUILD_DIR=build/ci node host/bench/call_health_rig.mjs [seconds]

import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { PrivatePulse, conversation, loadModule, speakersInto, concat, silence } from "../tests/audio/private_pulse.mjs";

const build = process.env.VOCARO_BUILD_DIR ?? "build/ci";
const seconds = Number(process.argv[2] ?? 40);

// Where each person's track plays, and how much of the call speaker the microphone hears.
// Every microphone but the first hears a quiet room's hiss (about -65 dBFS) besides what the case plays.
const CASES = [
  { name: "silent: the call plays into another output", prospect: "other", user: "feed" },
  { name: "silent: a dead microphone (digital silence)", prospect: "speaker", user: null, hiss: false },
  { name: "ok: headphones, the user listens", prospect: "speaker", user: null },
  { name: "ok: headset, both talk in turns", prospect: "speaker", user: "feed" },
  { name: "ok: both talk at once", prospect: "speaker", user: "feed", overlap: true },
  { name: "ok?: headset bleed 45 dB down, in turns", prospect: "speaker", user: "feed", echoDb: 45 },
  { name: "ok?: headset bleed 45 dB down, no hiss", prospect: "speaker", user: "feed", echoDb: 45, hiss: false },
  { name: "echo: speakers 10 dB down, user in turns", prospect: "speaker", user: "feed", echoDb: 10 },
  { name: "echo: speakers 20 dB down, user in turns", prospect: "speaker", user: "feed", echoDb: 20 },
  { name: "echo: speakers 30 dB down, user in turns", prospect: "speaker", user: "feed", echoDb: 30 },
  { name: "echo: speakers 40 dB down, user in turns", prospect: "speaker", user: "feed", echoDb: 40 },
  { name: "echo: speakers 20 dB down, the user listens", prospect: "speaker", user: null, echoDb: 20 },
];

const only = process.env.RIG_CASES ? new RegExp(process.env.RIG_CASES) : null;
const cases = CASES.filter((c) => !only || only.test(c.name));
const pulse = new PrivatePulse();
try {
  await pulse.start();
  const tracks = conversation(pulse);
  // A second take of the user's lines without the turn gaps, to talk over the prospect.
  const overlapUser = concat(pulse, "user-overlap", [silence(pulse, "lead", 1.5), tracks.user]);
  const hiss = path.join(pulse.root, "hiss.wav");
  execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", hiss, "synth", String(seconds + 5), "pinknoise", "gain", "-52"]);
  // A few cases at a time: the server takes a limited number of client connections.
  const probe = path.join(build, "host/audio/tests/call_health_probe");
  for (let first = 0; first < cases.length; first += 6) {
    const rigs = [];
    for (const [i, c] of cases.entries()) {
      if (i < first || i >= first + 6) continue;
      const dev = { speaker: `spk${i}`, other: `oth${i}`, feed: `feed${i}`, mic: `mic${i}` };
      for (const sink of [dev.speaker, dev.other, dev.feed]) {
        loadModule(pulse, "module-null-sink", `sink_name=${sink}`, `sink_properties=device.description=${sink}`);
      }
      loadModule(pulse, "module-remap-source", `source_name=${dev.mic}`, `master=${dev.feed}.monitor`,
        `source_properties=device.description=${dev.mic}`);
      if (c.echoDb) await speakersInto(pulse, dev.speaker, dev.feed, c.echoDb);
      rigs.push({ c, dev });
    }
    const low = ["--latency-msec=20"];  // steady, small buffers: the echo path keeps its delay
    const started = [];
    for (const r of rigs) {
      const p = spawn(probe, [r.dev.mic, r.dev.speaker, String(seconds)], { env: pulse.env, stdio: ["ignore", "pipe", "inherit"] });
      r.output = new Promise((resolve) => {
        let out = "";
        p.stdout.on("data", (d) => (out += d));
        p.on("exit", (code, signal) => resolve(out || JSON.stringify({ failed: code ?? signal })));
      });
    }
    await sleep(1000);
    for (const { c, dev } of rigs) {
      started.push(pulse.spawn("paplay", [...low, "-d", dev[c.prospect], tracks.prospect]));
      if (c.user) started.push(pulse.spawn("paplay", [...low, "-d", dev[c.user], c.overlap ? overlapUser : tracks.user]));
      if (c.hiss !== false) started.push(pulse.spawn("paplay", [...low, "-d", dev.feed, hiss]));
    }
    for (const r of rigs) console.log(JSON.stringify({ case: r.c.name, ...JSON.parse(await r.output) }));
    for (const p of started) p.kill("SIGINT");
  }
} finally {
  await pulse.stop();
}
