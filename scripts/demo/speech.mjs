// Natural test speech: Festival's HTS voice for the prospect and a lower copy of it for the user (the
// recogniser hears a pitch-shifted HTS voice far better than Festival's diphone voices; see
// docs/benchmarks/speech-recognition.md). One Festival process speaks a whole list of lines, since loading
// the voice costs more than speaking a line.

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import path from "node:path";

export const VOICES = {
  prospect: { festival: "voice_cmu_us_slt_arctic_hts", pitchCents: 0 },
  user: { festival: "voice_cmu_us_slt_arctic_hts", pitchCents: -400 },
  diphone: { festival: "voice_kal_diphone", pitchCents: 0 },
  // Only the telephone channel's acoustic adaptation speaks with these (services/stt/am/): the HTS voice
  // at pitches the benchmark does not use, and a diphone voice it never hears.
  "adapt-high": { festival: "voice_cmu_us_slt_arctic_hts", pitchCents: 200 },
  "adapt-low": { festival: "voice_cmu_us_slt_arctic_hts", pitchCents: -200 },
  "adapt-ked": { festival: "voice_ked_diphone", pitchCents: 0 },
};

const schemeString = (text) => `"${text.replaceAll("\\", "\\\\").replaceAll('"', '\\"')}"`;

// Speaks each line with `voice` into `dir` as 16 kHz mono 16-bit WAV files and answers their paths in the
// order of `lines`. Files already there (same voice, same text) are reused.
export function synthesize(lines, voiceName, dir, env = process.env) {
  const voice = VOICES[voiceName];
  if (!voice) throw new Error(`unknown voice ${voiceName}`);
  mkdirSync(dir, { recursive: true });
  const fileFor = (text) =>
    path.join(dir, `${voiceName}-${createHash("sha1").update(`${voice.festival} ${voice.pitchCents} ${text}`).digest("hex").slice(0, 16)}.wav`);
  const missing = [...new Set(lines)].filter((text) => !existsSync(fileFor(text)));
  if (missing.length) {
    const raw = (text) => `${fileFor(text)}.raw.wav`;
    const script = [
      `(${voice.festival})`,
      ...missing.map((text) => `(utt.save.wave (utt.synth (Utterance Text ${schemeString(text)})) ${schemeString(raw(text))} 'riff)`),
      "",
    ].join("\n");
    const scm = path.join(dir, `batch-${process.pid}.scm`);
    writeFileSync(scm, script);
    execFileSync("festival", ["--batch", scm], { env, stdio: ["ignore", "ignore", "pipe"] });
    for (const text of missing) {
      const effects = voice.pitchCents ? ["pitch", String(voice.pitchCents)] : [];
      // Repeatable dither (-R): the same line makes the same file.
      execFileSync("sox", ["-R", raw(text), "-r", "16000", "-c", "1", "-b", "16", fileFor(text), ...effects], { env });
    }
  }
  return lines.map(fileFor);
}

// Passes each WAV file through a telephone channel, as a cold call's far side reaches the computer: band-
// limited to 300–3,400 Hz at 8 kHz, μ-law (G.711), then the GSM full-rate codec of a mobile leg, and
// upsampled back to 16 kHz as the softphone plays it. Answers the new files' paths, made once and reused.
// sox's dither is repeatable (-R): the same line makes the same audio, and the build's telephone
// adaptation, made from it, the same transform.
export function phoneChannel(wavs, env = process.env) {
  return wavs.map((wav) => {
    const out = wav.replace(/\.wav$/, ".phone-r.wav");
    if (existsSync(out)) return out;
    const ulaw = `${out}.${process.pid}.ul`;
    const gsm = `${out}.${process.pid}.gsm`;
    try {
      execFileSync("sox", ["-R", wav, "-t", "ul", "-r", "8000", "-c", "1", ulaw, "sinc", "300-3400"], { env });
      execFileSync("sox", ["-R", "-t", "ul", "-r", "8000", "-c", "1", ulaw, "-t", "gsm", gsm], { env });
      execFileSync("sox", ["-R", "-t", "gsm", "-r", "8000", "-c", "1", gsm, "-r", "16000", "-b", "16", "-e", "signed", out], { env });
    } finally {
      rmSync(ulaw, { force: true });
      rmSync(gsm, { force: true });
    }
    return out;
  });
}
