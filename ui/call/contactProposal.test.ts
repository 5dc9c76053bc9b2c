// The contact proposal over whole scripted calls written by other people than this rule's author: the
// coach's first tuning calls (asserted), and, reported only, the calls two later authors wrote (the rule
// was not tuned on them) and the held-out calls.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import type { Turn } from "./liveCallStore";
import { proposals } from "./record";

const CORPUS = path.resolve(__dirname, "../../services/coach/corpus");

interface ScriptedCall {
  contact?: string;
  turns: { speaker: Turn["speaker"]; text: string }[];
}

function score(dir: string, only: (file: string) => boolean = () => true) {
  const misses: string[] = [];
  const files = readdirSync(dir).filter((f) => f.endsWith(".json") && only(f));
  for (const file of files) {
    const call = JSON.parse(readFileSync(path.join(dir, file), "utf8")) as ScriptedCall;
    const turns = call.turns.map((t, i): Turn => ({ id: `t${i}`, speaker: t.speaker, text: t.text, at: 0 }));
    const proposed = (proposals(turns).contact ?? "").toLowerCase();
    const wanted = (call.contact ?? "").toLowerCase();
    // A first name is a fair proposal for "Angela Okafor".
    const fits = proposed === wanted || (proposed !== "" && wanted.split(" ")[0] === proposed);
    if (!fits) misses.push(`${file}: proposed "${proposed}", the script says "${wanted}"`);
  }
  return { total: files.length, right: files.length - misses.length, misses };
}

describe("contact proposals over scripted calls", () => {
  it("gets the first tuning calls' contacts but one", () => {
    const { total, right, misses } = score(path.join(CORPUS, "calls"), (f) => f.startsWith("dev-"));
    console.log(`contact proposals, first tuning calls: ${right} of ${total}`, misses);
    expect(total).toBeGreaterThanOrEqual(12);
    expect(right).toBeGreaterThanOrEqual(total - 1);
  });

  it("reports the later authors' calls' figure", () => {
    const { total, right, misses } = score(path.join(CORPUS, "calls"), (f) => !f.startsWith("dev-"));
    console.log(`contact proposals, later authors' calls: ${right} of ${total}`, misses);
    expect(total).toBeGreaterThan(0);
  });

  it("reports the held-out calls' figure", () => {
    const { total, right, misses } = score(path.join(CORPUS, "heldout/calls"));
    console.log(`contact proposals, held-out calls: ${right} of ${total}`, misses);
    expect(total).toBeGreaterThan(0);
  });
});
