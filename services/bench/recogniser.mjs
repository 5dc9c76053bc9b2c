// The local recogniser on cold-call speech: 48 sentences (speech/sentences-a.txt and -b.txt) spoken by
// Festival's voices, decoded by the speech service's transcriber, scored by word error rate, with the
// real-time factor of decoding (wall clock, and processor time of the decoding thread, with its ratio to the
// first model's on the same voice, channel and half: the reference measured in the same run). Measured with
// the general model alone, then with the general model interpolated with a cold-call model built from
// services/stt/lm/cold-call.txt and the sentences of half "a" only: half "b" is never seen by the
// adaptation, so it tells whether the adaptation generalises.
// Each voice is heard twice: clean, and through a telephone channel (scripts/demo/speech.mjs phoneChannel:
// 300–3,400 Hz, 8 kHz, μ-law, GSM, back to 16 kHz), as the prospect's side of a real call arrives.
// The decoders of one model run side by side, one process per voice and channel.
// The phone channel is decoded as the prospect's side is, through the build's telephone adaptation.
// Usage: node services/bench/recogniser.mjs <build-dir> [domain weights, default 0.3] [--load]
//        node services/bench/recogniser.mjs <build-dir> --try LABEL "DECODER SETTINGS" [--try …] [--load]
//   The first form measures the service's settings before the telephone tuning (the reference), the
//   general model and the mixed ones; --try decodes with the service's settings and those given
//   (pocketsphinx's names: "-beam 1e-40 -ds 2"), after the service's own as the reference; --load
//   decodes a call's two sides again alone, then beside a busy loop on one core, and prints the ratio.
//   (figures: docs/benchmarks/speech-recognition.md)

import { execFile, execFileSync, spawn } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { phoneChannel, synthesize } from "../../scripts/demo/speech.mjs";
import { wordErrors } from "../../scripts/demo/wer.mjs";
import { buildArpa } from "../stt/lm/build-arpa.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const [build = "build/release", ...rest] = process.argv.slice(2);
const weightArgs = [];
const tries = [];
let load = false;
for (let i = 0; i < rest.length; i++) {
  if (rest[i] === "--try") {
    tries.push([rest[i + 1], rest[i + 2].split(/\s+/).filter(Boolean)]);
    i += 2;
  } else if (rest[i] === "--load") {
    load = true;
  } else {
    weightArgs.push(rest[i]);
  }
}
const tool = path.resolve(build, "services/bench/vocaro-stt-transcribe");
const cache = path.resolve(build, "speech-cache");
const halves = Object.fromEntries(
  ["a", "b"].map((h) => [h, readFileSync(path.join(here, "speech", `sentences-${h}.txt`), "utf8").split("\n").filter(Boolean)]),
);
mkdirSync(cache, { recursive: true });
const corpus = readFileSync(path.join(here, "../stt/lm/cold-call.txt"), "utf8").split("\n");
const domainLm = path.join(cache, "cold-call-adapted.arpa");
writeFileSync(domainLm, buildArpa([...corpus, ...halves.a]));
const weights = weightArgs.length ? weightArgs : ["0.3"];
const mixed = (w) => ["--domain-lm", domainLm, "--domain-weight", w];
const decoder = (settings) => settings.flatMap((v, i) => (i % 2 ? [] : ["--decoder", v, settings[i + 1]]));
// The speech service hears the prospect's side through the acoustic model's telephone adaptation, which
// the build makes beside it; phone-channel audio is decoded as that side's.
const telephone = ["--telephone-mllr", path.resolve(build, "services/stt/telephone.mllr")];
const service = [...mixed("0.3"), ...telephone];
// The service's settings before the telephone channel was tuned for (2027-01-04): the reference.
const before = [...mixed("0.3"), ...decoder(["-maxhmmpf", "30000", "-maxwpf", "-1"])];
const models = tries.length
  ? [["service", service], ...tries.map(([label, settings]) => [label, [...service, ...decoder(settings)]])]
  : [
      ["before", before],
      ["general", telephone],
      ...weights.map((w) => [w === "0.3" ? "service" : `mixed ${w}`, [...mixed(w), ...telephone]]),
    ];
const voices = ["prospect", "user", "diphone"];
const channels = ["clean", "phone"];

// Raw 16 kHz samples of each sentence in each voice and channel.
const raw = {};
for (const [voice, channel] of voices.flatMap((v) => channels.map((c) => [v, c]))) {
  const sentences = [...halves.a, ...halves.b];
  const clean = synthesize(sentences, voice, cache);
  const wavs = channel === "phone" ? phoneChannel(clean) : clean;
  raw[`${voice} ${channel}`] = new Map(
    sentences.map((s, i) => {
      const file = wavs[i].replace(/\.wav$/, ".raw");
      if (!existsSync(file)) execFileSync("sox", [wavs[i], "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", file]);
      return [s, file];
    }),
  );
}

const run = promisify(execFile);
// Decodes the given voices' sentences side by side, one process per voice and channel; answers each
// one's results by file.
async function decode(args, keys) {
  const source = (key) => (key.endsWith(" phone") && args.includes("--telephone-mllr") ? ["--source", "telephone"] : []);
  const outs = await Promise.all(
    keys.map((key) => run(tool, [...args, ...source(key), ...raw[key].values()], { maxBuffer: 1 << 26 })),
  );
  return Object.fromEntries(
    keys.map((key, k) => [
      key,
      new Map(
        outs[k].stdout
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
          .map((r) => [r.file, r]),
      ),
    ]),
  );
}

// Word errors and times of one voice, channel and half.
function score(heard, key, half) {
  const t = { errors: 0, words: 0, audio: 0, decode: 0, cpu: 0 };
  for (const sentence of halves[half]) {
    const r = heard[key].get(raw[key].get(sentence));
    const e = wordErrors(sentence, r.transcript);
    t.errors += e.substitutions + e.deletions + e.insertions;
    t.words += e.referenceWords;
    t.audio += r.audioSeconds;
    t.decode += r.decodeSeconds;
    t.cpu += r.cpuSeconds;
    if (process.env.VERBOSE) console.log(`  ${sentence}\n  → ${r.transcript}`);
  }
  return t;
}

const pct = (t) => (t.errors / t.words) * 100;
// A call's two sides: the prospect through the phone, the user at the microphone.
const callSides = ["prospect phone", "user clean"];
console.log(`model       voice     channel half  WER      words  real-time factor  processor RTF  × ${models[0][0]}`);
const referenceCpu = new Map(); // voice, channel and half → processor seconds with the first model
const summaries = [];
for (const [name, args] of models) {
  const heard = await decode(args, Object.keys(raw));
  const held = {};
  for (const key of Object.keys(raw)) {
    const [voice, channel] = key.split(" ");
    for (const half of ["a", "b"]) {
      const t = score(heard, key, half);
      if (half === "b") held[key] = t;
      if (name === models[0][0]) referenceCpu.set(`${key} ${half}`, t.cpu);
      const ratio = t.cpu / referenceCpu.get(`${key} ${half}`);
      console.log(
        `${name.padEnd(11)} ${voice.padEnd(9)} ${channel.padEnd(7)} ${half.padEnd(5)} ${pct(t).toFixed(1).padStart(5)} %  ${String(t.words).padStart(5)}  ${(t.decode / t.audio).toFixed(3).padStart(16)}  ${(t.cpu / t.audio).toFixed(3).padStart(13)}  ${ratio.toFixed(2).padStart(9)}`,
      );
    }
  }
  const summary = { name, held, call: callSides.map((key) => held[key].cpu / held[key].audio) };
  if (load) {
    // The call's two sides alone, then beside a busy loop on one core: the wall-clock real-time factor.
    const wall = async () => {
      const h = await decode(args, callSides);
      return callSides.map((key) => score(h, key, "b")).map((t) => t.decode / t.audio);
    };
    summary.idle = await wall();
    const busy = spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" });
    try {
      summary.loaded = await wall();
    } finally {
      busy.kill();
    }
  }
  summaries.push(summary);
}

// Held-out half: the phone channel's error over the clean one per voice, and the cost of a call.
console.log("\nheld-out half b: WER clean / phone (× clean) per voice; a call's processor RTF prospect (phone) + user (clean)");
for (const { name, held, call, idle, loaded } of summaries) {
  const perVoice = voices.map((v) => {
    const [c, p] = [pct(held[`${v} clean`]), pct(held[`${v} phone`])];
    return `${v} ${c.toFixed(1)} / ${p.toFixed(1)} (${(p / c).toFixed(2)})`;
  });
  const cost = `${call[0].toFixed(3)} + ${call[1].toFixed(3)} = ${(call[0] + call[1]).toFixed(3)}`;
  const underLoad = idle
    ? `; wall RTF idle ${idle.map((x) => x.toFixed(3)).join(" / ")}, beside a busy core ${loaded.map((x) => x.toFixed(3)).join(" / ")} (× ${loaded.map((x, i) => (x / idle[i]).toFixed(2)).join(" / ")})`
    : "";
  console.log(`${name}: ${perVoice.join(", ")}; call ${cost}${underLoad}`);
}
