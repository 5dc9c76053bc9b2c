import { test } from "node:test";
import assert from "node:assert/strict";
import { wordErrors } from "./wer.mjs";

test("word error rate counts substitutions, deletions and insertions over the reference words", () => {
  const cases = [
    // reference, hypothesis, substitutions, deletions, insertions, rate
    ["we already have a roofer", "we already have a roofer", 0, 0, 0, 0],
    ["We already have a roofer.", "we already have a roofer", 0, 0, 0, 0],
    ["I'm not the one who decides", "im not the one who decides", 0, 0, 0, 0],
    ["we already have a roofer", "we already have done for", 2, 0, 0, 2 / 5],
    ["the price sounds too high", "price sounds too high", 0, 1, 0, 1 / 5],
    ["call me next week", "call me back next week", 0, 0, 1, 1 / 4],
    ["yes speaking", "", 0, 2, 0, 1],
    ["call me back next week", "all me back next weekend please", 2, 0, 1, 3 / 5],
    ["", "", 0, 0, 0, 0],
    ["", "hello", 0, 0, 1, Infinity],
  ];
  for (const [ref, hyp, s, d, i, rate] of cases) {
    const e = wordErrors(ref, hyp);
    assert.deepEqual([e.substitutions, e.deletions, e.insertions], [s, d, i], `${ref} | ${hyp}`);
    assert.equal(e.wer, rate, `${ref} | ${hyp}`);
  }
});
