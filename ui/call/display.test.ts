import { describe, expect, it } from "vitest";
import { capitalizeWords, concernOf, stageOf, techniqueLabel } from "./display";

describe("display helpers", () => {
  it.each([
    ["feel-felt-found", "Feel Felt Found"],
    ["social_proof", "Social Proof"],
    ["SPIN question", "SPIN Question"],
    ["already Capitalised", "Already Capitalised"],
  ])("technique %j reads %j", (technique, label) => {
    expect(techniqueLabel(technique)).toBe(label);
  });

  it("capitalises words without touching dashes", () => {
    expect(capitalizeWords("price too high-ish  now")).toBe("Price Too High-ish  Now");
  });

  it.each([
    ["low", "Receptive", "success"],
    ["medium", "Guarded", "warning"],
    ["high", "Resistant", "error"],
  ])("concern %s is %s in %s", (level, label, tone) => {
    expect(concernOf(level)).toEqual({ level, label, tone });
  });

  it.each([
    "severe",
    "",
    undefined,
    null,
    3,
    "toString",
    "constructor",
    "__proto__",
    "hasOwnProperty",
    "Objection",
    " pitch",
  ])("%j is no concern level and no stage", (value) => {
    expect(concernOf(value)).toBeNull();
    expect(stageOf(value)).toBeNull();
  });

  it.each([
    ["opening", "Opening", "Earn a quick yes"],
    ["discovery", "Discovery", "Surface the real need"],
    ["pitch", "Pitch", "Make the value land"],
    ["objection", "Objection", "Reframe the concern"],
    ["closing", "Closing", "Lock the next step"],
  ])("the %s stage reads %j with the goal %j", (stage, label, goal) => {
    expect(stageOf(stage)).toEqual({ label, goal });
  });
});
