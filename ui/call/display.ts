// How the coach's annotations read on screen.
import type { Tone } from "../theme";
import { CONCERN_LEVELS, isConcernLevel, type ConcernLevel } from "./record";

export const STAGES: Record<string, { label: string; goal: string }> = {
  opening: { label: "Opening", goal: "Earn a quick yes" },
  discovery: { label: "Discovery", goal: "Surface the real need" },
  pitch: { label: "Pitch", goal: "Make the value land" },
  objection: { label: "Objection", goal: "Reframe the concern" },
  closing: { label: "Closing", goal: "Lock the next step" },
};

export const stageOf = (stage: unknown) =>
  typeof stage === "string" && Object.hasOwn(STAGES, stage) ? STAGES[stage] : null;

export function concernOf(level: unknown): ({ level: ConcernLevel } & { label: string; tone: Tone }) | null {
  return isConcernLevel(level) ? { level, ...CONCERN_LEVELS[level] } : null;
}

/** Upper-cases the first letter of every blank-separated word and leaves the rest as it is. */
export const capitalizeWords = (text: string) =>
  text.replace(/(^|\s)(\S)/g, (_, gap: string, c: string) => gap + c.toUpperCase());

/** "objection_reframe" or "feel-felt-found" as a label. */
export const techniqueLabel = (technique: string) => capitalizeWords(technique.replace(/[-_]/g, " "));
