// The Windows recogniser (pocketsphinx cross-built from Debian's source packages, the model laid out beside
// the executable) against the Linux one on the same audio in the same run: sentences of the recogniser
// benchmark's held-out half, spoken by Festival's HTS voice, decoded by each build's decoding tool with the
// model each build ships. The library and model are the same, so a Windows word error rate more than 1.5
// times the Linux one is a build fault (a patch not applied, a miscompiled front end, a model file missing).
// Run by scripts/tests.d/windows.sh, under Wine, with the two build trees:
//   VOCARO_LINUX_BUILD (build/ci) and VOCARO_WINDOWS_BUILD (build/mingw); WINE (default /usr/lib/wine/wine64).

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import { synthesize } from "../../../scripts/demo/speech.mjs";
import { wordErrors } from "../../../scripts/demo/wer.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const linuxBuild = path.resolve(process.env.VOCARO_LINUX_BUILD ?? path.join(root, "build/ci"));
const windowsBuild = path.resolve(process.env.VOCARO_WINDOWS_BUILD ?? path.join(root, "build/mingw"));
const wine = process.env.WINE ?? "/usr/lib/wine/wine64";
const run = promisify(execFile);
// Wine shows the build machine's root folder as drive Z:.
const windowsPath = (file) => `Z:${file}`;

// A handful of the held-out half: enough words to tell a build fault from chance, decoded in seconds.
const sentences = readFileSync(path.join(root, "services/bench/speech/sentences-b.txt"), "utf8")
  .split("\n")
  .filter(Boolean)
  .slice(0, 8);

// Each sentence's final words, in the order of `raws`, from one run of a decoding tool. Wine now and then
// fails to start a program at all (it ends at once with no output): such a run is tried once more.
async function transcripts(command, args, raws, tries = 1) {
  let stdout = "";
  for (let attempt = 1; ; attempt++) {
    try {
      ({ stdout } = await run(command, [...args, ...raws], { maxBuffer: 1 << 24 }));
      break;
    } catch (error) {
      if (attempt >= tries || error.stdout) throw error;
    }
  }
  const lines = stdout
    .split("\n")
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
  assert.equal(lines.length, raws.length, `${command} decoded ${lines.length} of ${raws.length} files:\n${stdout}`);
  return lines.map((l) => l.transcript);
}

function errorRate(heard) {
  let errors = 0;
  let words = 0;
  for (const [i, sentence] of sentences.entries()) {
    const e = wordErrors(sentence, heard[i]);
    errors += e.substitutions + e.deletions + e.insertions;
    words += e.referenceWords;
  }
  return errors / words;
}

test("the Windows recogniser hears the HTS voice's sentences within 1.5 times the Linux one's word error rate", async () => {
  const linuxTool = path.join(linuxBuild, "services/bench/vocaro-stt-transcribe");
  const windowsTool = path.join(windowsBuild, "services/bench/vocaro-stt-transcribe.exe");
  const windowsModel = path.join(windowsBuild, "services/stt/model/en-us");
  for (const file of [linuxTool, windowsTool, path.join(windowsModel, "en-us/mdef"), path.join(windowsBuild, "services/stt/cold-call.arpa")])
    assert.ok(existsSync(file), `${file} is missing: build vocaro-stt-transcribe in both trees and vocaro-stt-model in the Windows one`);

  const wavs = synthesize(sentences, "prospect", path.join(windowsBuild, "speech-cache"));
  const raws = wavs.map((wav) => {
    const raw = wav.replace(/\.wav$/, ".raw");
    if (!existsSync(raw)) execFileSync("sox", [wav, "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", raw]);
    return raw;
  });

  // Each build with the model it ships: Linux the package's folder, Windows the one laid out beside it.
  const [linux, windows] = await Promise.all([
    transcripts(linuxTool, ["--domain-lm", path.join(linuxBuild, "services/stt/cold-call.arpa")], raws),
    transcripts(
      wine,
      [
        windowsTool,
        "--model-dir",
        windowsPath(windowsModel),
        "--domain-lm",
        windowsPath(path.join(windowsBuild, "services/stt/cold-call.arpa")),
      ],
      raws.map(windowsPath),
      2,
    ),
  ]);
  const linuxRate = errorRate(linux);
  const windowsRate = errorRate(windows);
  console.log(
    `word error rate: Linux ${(linuxRate * 100).toFixed(1)} %, Windows ${(windowsRate * 100).toFixed(1)} % ` +
      `(ratio ${linuxRate ? (windowsRate / linuxRate).toFixed(2) : windowsRate ? "∞" : "1.00"}) over ${sentences.length} sentences`,
  );
  const differing = sentences.flatMap((s, i) => (linux[i] === windows[i] ? [] : [`${s}\n  Linux:   ${linux[i]}\n  Windows: ${windows[i]}`]));
  if (differing.length) console.log(`heard differently:\n${differing.join("\n")}`);
  // The Windows build must hear speech at all, whatever the Linux one does.
  assert.ok(windows.some((t) => t.trim()), "the Windows recogniser heard no word at all");
  assert.ok(
    windowsRate <= 1.5 * linuxRate,
    `the Windows build's word error rate ${(windowsRate * 100).toFixed(1)} % is over 1.5 times the Linux build's ${(linuxRate * 100).toFixed(1)} %\n${differing.join("\n")}`,
  );
});
