// The local recogniser on cold-call speech: 48 sentences (speech/sentences-a.txt and -b.txt) spoken by
// Festival's voices, decoded by the speech service's transcriber, scored by word error rate, with the
// real-time factor of decoding (wall clock, and processor time of the decoding thread, with its ratio to the
// general model's on the same voice and half: the cost of mixing in the domain model). Measured with the general model alone, then with the general model
// interpolated with a cold-call model built from services/stt/lm/cold-call.txt and the sentences of half
// "a" only: half "b" is never seen by the adaptation, so it tells whether the adaptation generalises.
// Each voice is heard twice: clean, and through a telephone channel (scripts/demo/speech.mjs phoneChannel:
// 300–3,400 Hz, 8 kHz, μ-law, GSM, back to 16 kHz), as the prospect's side of a real call arrives.
// The decoders of one model run side by side, one process per voice and channel.
// Usage: node services/bench/recogniser.mjs <build-dir> [domain weights, default 0.3 0.5]
//   (figures: docs/benchmarks/speech-recognition.md)

import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { phoneChannel, synthesize } from "../../scripts/demo/speech.mjs";
import { wordErrors } from "../../scripts/demo/wer.mjs";
import { buildArpa } from "../stt/lm/build-arpa.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const [build = "build/release", ...weightArgs] = process.argv.slice(2);
const tool = path.resolve(build, "services/bench/vocaro-stt-transcribe");
const cache = path.resolve(build, "speech-cache");
const halves = Object.fromEntries(
  ["a", "b"].map((h) => [h, readFileSync(path.join(here, "speech", `sentences-${h}.txt`), "utf8").split("\n").filter(Boolean)]),
);
mkdirSync(cache, { recursive: true });
const corpus = readFileSync(path.join(here, "../stt/lm/cold-call.txt"), "utf8").split("\n");
const domainLm = path.join(cache, "cold-call-adapted.arpa");
writeFileSync(domainLm, buildArpa([...corpus, ...halves.a]));
const weights = weightArgs.length ? weightArgs : ["0.3", "0.5"];
const models = [["general", []], ...weights.map((w) => [`mixed ${w}`, ["--domain-lm", domainLm, "--domain-weight", w]])];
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

console.log("model       voice     channel half  WER      words  real-time factor  processor RTF  × general");
const generalCpu = new Map(); // voice, channel and half → processor seconds with the general model
const run = promisify(execFile);
for (const [name, args] of models) {
  const keys = Object.keys(raw);
  const outs = await Promise.all(keys.map((key) => run(tool, [...args, ...raw[key].values()], { maxBuffer: 1 << 26 })));
  for (const [k, key] of keys.entries()) {
    const [voice, channel] = key.split(" ");
    const out = outs[k].stdout;
    const heard = new Map(
      out
        .toString()
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
        .map((r) => [r.file, r]),
    );
    for (const half of ["a", "b"]) {
      let errors = 0;
      let words = 0;
      let audio = 0;
      let decode = 0;
      let cpu = 0;
      for (const sentence of halves[half]) {
        const r = heard.get(raw[key].get(sentence));
        const e = wordErrors(sentence, r.transcript);
        errors += e.substitutions + e.deletions + e.insertions;
        words += e.referenceWords;
        audio += r.audioSeconds;
        decode += r.decodeSeconds;
        cpu += r.cpuSeconds;
        if (process.env.VERBOSE) console.log(`  ${sentence}\n  → ${r.transcript}`);
      }
      if (name === "general") generalCpu.set(`${key} ${half}`, cpu);
      const ratio = cpu / generalCpu.get(`${key} ${half}`);
      console.log(
        `${name.padEnd(11)} ${voice.padEnd(9)} ${channel.padEnd(7)} ${half.padEnd(5)} ${((errors / words) * 100).toFixed(1).padStart(5)} %  ${String(words).padStart(5)}  ${(decode / audio).toFixed(3).padStart(16)}  ${(cpu / audio).toFixed(3).padStart(13)}  ${ratio.toFixed(2).padStart(9)}`,
      );
    }
  }
}
