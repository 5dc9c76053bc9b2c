// Word error rate: (substitutions + deletions + insertions) / reference words, after lower-casing and
// removing punctuation, from a minimum edit distance alignment of the two word lists.

export function words(text) {
  return text
    .toLowerCase()
    .replace(/['’]/g, "")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim()
    .split(" ")
    .filter(Boolean);
}

export function wordErrors(reference, hypothesis) {
  const ref = words(reference);
  const hyp = words(hypothesis);
  // cost[i][j]: the alignment of ref[0..i) with hyp[0..j); each cell keeps its error counts.
  let prev = Array.from({ length: hyp.length + 1 }, (_, j) => ({ cost: j, s: 0, d: 0, i: j }));
  for (let i = 1; i <= ref.length; i++) {
    const row = [{ cost: i, s: 0, d: i, i: 0 }];
    for (let j = 1; j <= hyp.length; j++) {
      const same = ref[i - 1] === hyp[j - 1];
      const diag = prev[j - 1];
      const candidates = [
        { ...diag, cost: diag.cost + (same ? 0 : 1), s: diag.s + (same ? 0 : 1) },
        { ...prev[j], cost: prev[j].cost + 1, d: prev[j].d + 1 },
        { ...row[j - 1], cost: row[j - 1].cost + 1, i: row[j - 1].i + 1 },
      ];
      row.push(candidates.reduce((a, b) => (b.cost < a.cost ? b : a)));
    }
    prev = row;
  }
  const { s, d, i } = prev[hyp.length];
  const wer = ref.length ? (s + d + i) / ref.length : hyp.length ? Infinity : 0;
  return { wer, substitutions: s, deletions: d, insertions: i, referenceWords: ref.length };
}
