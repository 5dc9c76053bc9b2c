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

  it.each(["severe", "", undefined, "toString"])("%j is no concern level and no stage", (value) => {
    expect(concernOf(value)).toBeNull();
    expect(stageOf(value)).toBeNull();
  });

  it("knows the five stages", () => {
    expect(stageOf("objection")).toEqual({ label: "Objection", goal: "Reframe the concern" });
  });
});
