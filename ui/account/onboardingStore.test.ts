import { describe, expect, it } from "vitest";
import { resumeStep } from "./onboardingStore";

describe("resumeStep", () => {
  const profile = { firstName: "Sam" };
  const said = [{ role: "assistant" as const, content: "Hey, I'm Ruvi." }];
  it.each([
    { name: "a step other than done stays", step: "recap", profile, accountCreated: false, messages: said, want: "recap" },
    { name: "done without a profile or talk starts over", step: "done", profile: null, accountCreated: true, messages: [], want: "welcome" },
    { name: "done without a profile goes back to the chat", step: "done", profile: null, accountCreated: true, messages: said, want: "chat" },
    { name: "done without an account goes to the account step", step: "done", profile, accountCreated: false, messages: said, want: "account" },
  ] as const)("$name", ({ step, profile, accountCreated, messages, want }) => {
    expect(resumeStep({ step, profile, accountCreated, messages: [...messages] })).toBe(want);
  });
});
