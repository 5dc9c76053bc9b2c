// Adapts the general acoustic model to the telephone channel with an MLLR transform of its means, from
// speech the build makes: the cold-call corpus and the benchmark's half "a" (never half "b", which
// measures it) spoken by Festival voices the benchmark does not use as they are, through the same
// telephone channel (scripts/demo/speech.mjs). Debian's sphinxtrain estimates it: features with sphinx_fe,
// counts with bw, the transform with mllr_solve.
// Usage: node adapt-phone.mjs <model dir, e.g. …/en-us/en-us> <dictionary> <work dir> <out transform> TEXT...
//   (figures: docs/benchmarks/speech-recognition.md)

import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { phoneChannel, synthesize } from "../../../scripts/demo/speech.mjs";
import { sendumpToMixw } from "./sendump.mjs";

const voices = ["adapt-high", "adapt-low", "adapt-ked"];

// One voice's lines, spoken by a process of its own so the voices speak side by side.
if (process.argv[2] === "--speak") {
  const [, , , voice, dir, linesFile] = process.argv;
  phoneChannel(synthesize(JSON.parse(readFileSync(linesFile, "utf8")), voice, dir));
  process.exit(0);
}

const [model, dictFile, work, out, ...texts] = process.argv.slice(2);
if (!out || !texts.length) {
  console.error("usage: adapt-phone.mjs MODEL-DIR DICT WORK-DIR OUT-TRANSFORM TEXT...");
  process.exit(2);
}
const tools = "/usr/lib/sphinxtrain";
mkdirSync(work, { recursive: true });

// The dictionary's first pronunciation of each word; lines with a word it lacks are left out.
const dict = new Map();
for (const line of readFileSync(dictFile, "utf8").split("\n")) {
  const [word, ...phones] = line.trim().split(/\s+/);
  if (word && !word.includes("(") && !dict.has(word)) dict.set(word, phones.join(" "));
}
const spoken = (line) =>
  line
    .toLowerCase()
    .replace(/’/g, "'")
    .replace(/[^a-z' ]+/g, " ")
    .trim()
    .split(/\s+/)
    .filter(Boolean);
const lines = [...new Set(texts.flatMap((f) => readFileSync(f, "utf8").split("\n")).filter((l) => l.trim()))].filter(
  (l) => spoken(l).every((w) => dict.has(w)),
);

// Features as the decoder computes them: the model's own front-end settings.
const featParams = Object.fromEntries(
  readFileSync(path.join(model, "feat.params"), "utf8")
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .filter((p) => p.length === 2),
);
const fe = ["-lowerf", "-upperf", "-nfilt", "-transform", "-lifter"].flatMap((k) => [k, featParams[k]]);
const audio = path.join(work, "audio");
mkdirSync(audio, { recursive: true });
const linesFile = path.join(work, "lines.json");
writeFileSync(linesFile, JSON.stringify(lines));
const self = fileURLToPath(import.meta.url);
await Promise.all(
  voices.map((voice) => promisify(execFile)(process.execPath, [self, "--speak", voice, audio, linesFile], { maxBuffer: 1 << 24 })),
);
const ids = [];
const transcripts = [];
for (const voice of voices) {
  const wavs = phoneChannel(synthesize(lines, voice, audio));
  wavs.forEach((wav, i) => {
    ids.push(path.basename(wav, ".wav"));
    transcripts.push(`<s> ${spoken(lines[i]).join(" ")} </s> (${path.basename(wav, ".wav")})`);
  });
}
const ctl = path.join(work, "adapt.fileids");
writeFileSync(ctl, ids.join("\n") + "\n");
writeFileSync(path.join(work, "adapt.transcription"), transcripts.join("\n") + "\n");
const words = new Set(lines.flatMap(spoken));
writeFileSync(path.join(work, "adapt.dict"), [...words].sort().map((w) => `${w} ${dict.get(w)}`).join("\n") + "\n");
// Without noise removal, as the service's telephone decoders run (telephone_decoder_args in
// services/stt/recognizer.hpp).
execFileSync("sphinx_fe", [...fe, "-remove_noise", "no", "-samprate", "16000", "-c", ctl, "-di", audio, "-do", audio, "-ei", "wav", "-eo", "mfc", "-mswav", "yes"], { stdio: ["ignore", "ignore", "pipe"] });

// The cepstral mean of the telephone speech, as the telephone decoders' starting estimate: a decoder's
// running mean otherwise starts at the microphone's, and its first line on the phone is heard badly. The
// model's feat.params sets -cmninit over any given, so the decoders read a copy of it (beside the
// transform: telephone.feat.params).
const sum = new Float64Array(13);
let frames = 0;
for (const id of ids) {
  const mfc = readFileSync(path.join(audio, `${id}.mfc`));
  const little = mfc.readInt32LE(0) * 4 === mfc.length - 4;
  for (let at = 4; at + 52 <= mfc.length; at += 52, frames++)
    for (let c = 0; c < 13; c++) sum[c] += little ? mfc.readFloatLE(at + 4 * c) : mfc.readFloatBE(at + 4 * c);
}
const cmninit = [...sum].map((v) => (v / frames).toFixed(2)).join(",");
const params = readFileSync(path.join(model, "feat.params"), "utf8")
  .split("\n")
  .map((l) => (l.startsWith("-cmninit ") ? `-cmninit ${cmninit}` : l))
  .join("\n");
const featOut = out.replace(/\.mllr$/, ".feat.params");
writeFileSync(`${featOut}.${process.pid}`, params);

// bw reads the model's definition as text and its mixture weights unquantised.
execFileSync("pocketsphinx_mdef_convert", ["-text", path.join(model, "mdef"), path.join(work, "mdef.txt")], { stdio: ["ignore", "ignore", "pipe"] });
writeFileSync(path.join(work, "mixture_weights"), sendumpToMixw(readFileSync(path.join(model, "sendump"))));
const accum = path.join(work, "accum");
rmSync(accum, { recursive: true, force: true });
mkdirSync(accum);
execFileSync(
  path.join(tools, "bw"),
  [
    ["-moddeffn", path.join(work, "mdef.txt")],
    ["-ts2cbfn", ".ptm."],
    ["-feat", featParams["-feat"]],
    ["-svspec", featParams["-svspec"]],
    ["-cmn", "batch"],
    ["-agc", "none"],
    ["-meanfn", path.join(model, "means")],
    ["-varfn", path.join(model, "variances")],
    ["-mixwfn", path.join(work, "mixture_weights")],
    ["-tmatfn", path.join(model, "transition_matrices")],
    ["-dictfn", path.join(work, "adapt.dict")],
    ["-fdictfn", path.join(model, "noisedict")],
    ["-ctlfn", ctl],
    ["-lsnfn", path.join(work, "adapt.transcription")],
    ["-cepdir", audio],
    ["-cepext", "mfc"],
    ["-accumdir", accum],
  ].flat(),
  { stdio: ["ignore", "ignore", "pipe"] },
);
const transform = `${out}.${process.pid}`;
execFileSync(
  path.join(tools, "mllr_solve"),
  ["-meanfn", path.join(model, "means"), "-varfn", path.join(model, "variances"), "-outmllrfn", transform, "-accumdir", accum],
  { stdio: ["ignore", "ignore", "pipe"] },
);
renameSync(`${featOut}.${process.pid}`, featOut);
renameSync(transform, out);
// The speech is made again only when its inputs change, and is large.
rmSync(work, { recursive: true, force: true });
