// Builds a trigram language model in ARPA form from sentences of text, one per line: interpolated
// absolute discounting written as a back-off model, words lower-cased as the pronouncing dictionary spells
// them. Used to adapt the speech service's recogniser to cold-call language.
// Usage: node build-arpa.mjs CORPUS.txt... > model.arpa

import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const D = 0.7; // the discount taken from every seen n-gram, given to the lower order

export function tokens(line) {
  return line
    .toLowerCase()
    .replace(/’/g, "'")
    .replace(/[^a-z0-9' ]+/g, " ")
    .split(" ")
    .map((w) => w.replace(/^'+|'+$/g, ""))
    .filter(Boolean);
}

export function buildArpa(lines) {
  const counts = [new Map(), new Map(), new Map()]; // n-gram text → count, by order
  for (const line of lines) {
    const ws = tokens(line);
    if (!ws.length) continue;
    const seq = ["<s>", ...ws, "</s>"];
    for (let n = 1; n <= 3; n++) {
      for (let i = 0; i + n <= seq.length; i++) {
        if (n === 1 && seq[i] === "<s>") continue;
        const key = seq.slice(i, i + n).join(" ");
        counts[n - 1].set(key, (counts[n - 1].get(key) ?? 0) + 1);
      }
    }
  }
  // Per history: the total count and the number of distinct followers.
  const histories = [null, new Map(), new Map()];
  for (let n = 2; n <= 3; n++) {
    for (const [key, c] of counts[n - 1]) {
      const h = key.slice(0, key.lastIndexOf(" "));
      const s = histories[n - 1].get(h) ?? { total: 0, kinds: 0 };
      s.total += c;
      s.kinds += 1;
      histories[n - 1].set(h, s);
    }
  }
  const total1 = [...counts[0].values()].reduce((a, b) => a + b, 0);
  const prob = [new Map(), new Map(), new Map()];
  for (const [w, c] of counts[0]) prob[0].set(w, c / total1);
  prob[0].set("<s>", 0); // never predicted; listed for its back-off weight
  const lower = (n, key) => {
    // P of the last n-1 words of `key` under the order below (interpolated), for n ≥ 2.
    const words = key.split(" ").slice(1);
    return pInterp(words.length, words.join(" "));
  };
  const pInterp = (n, key) => {
    if (n === 1) return prob[0].get(key) ?? 0;
    const h = key.slice(0, key.lastIndexOf(" "));
    const hs = histories[n - 1].get(h);
    const below = lower(n, key);
    if (!hs) return below;
    const c = counts[n - 1].get(key) ?? 0;
    return Math.max(c - D, 0) / hs.total + ((D * hs.kinds) / hs.total) * below;
  };
  for (let n = 2; n <= 3; n++) for (const key of counts[n - 1].keys()) prob[n - 1].set(key, pInterp(n, key));
  // Back-off weights: what the seen followers of a history leave, over what the lower order gives the rest.
  const backoff = [new Map(), new Map()];
  for (let n = 2; n <= 3; n++) {
    const seenP = new Map();
    const seenLower = new Map();
    for (const key of counts[n - 1].keys()) {
      const h = key.slice(0, key.lastIndexOf(" "));
      seenP.set(h, (seenP.get(h) ?? 0) + prob[n - 1].get(key));
      seenLower.set(h, (seenLower.get(h) ?? 0) + lower(n, key));
    }
    for (const [h, p] of seenP) backoff[n - 2].set(h, Math.max(1e-9, 1 - p) / Math.max(1e-9, 1 - seenLower.get(h)));
  }
  const log10 = (p) => (p > 0 ? Math.log10(p) : -99).toFixed(6);
  const out = ["\\data\\", ...[0, 1, 2].map((i) => `ngram ${i + 1}=${prob[i].size}`), ""];
  for (let n = 1; n <= 3; n++) {
    out.push(`\\${n}-grams:`);
    for (const [key, p] of [...prob[n - 1]].sort()) {
      const bo = n < 3 && backoff[n - 1].has(key) ? `\t${log10(backoff[n - 1].get(key))}` : "";
      out.push(`${log10(p)}\t${key}${bo}`);
    }
    out.push("");
  }
  out.push("\\end\\", "");
  return out.join("\n");
}

// A clone under a folder with spaces or other escaped characters still runs as a program.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const lines = process.argv.slice(2).flatMap((f) => readFileSync(f, "utf8").split("\n"));
  process.stdout.write(buildArpa(lines));
}
