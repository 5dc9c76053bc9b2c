import { describe, expect, it } from "vitest";
import { chooseScreen } from "./screen";

describe("chooseScreen", () => {
  it.each([
    // Loading wins over everything.
    { status: "loading", complete: true, configured: true, want: "loading" },
    { status: "loading", complete: false, configured: false, want: "loading" },
    // Local-only: a completed setup opens the workspace without a session.
    { status: "anonymous", complete: true, configured: false, want: "workspace" },
    { status: "anonymous", complete: false, configured: false, want: "onboarding" },
    // Configured: the workspace needs a session; without one a completed setup meets Welcome back.
    { status: "authenticated", complete: true, configured: true, want: "workspace" },
    { status: "anonymous", complete: true, configured: true, want: "welcome-back" },
    { status: "anonymous", complete: false, configured: true, want: "onboarding" },
    { status: "authenticated", complete: false, configured: true, want: "onboarding" },
  ] as const)(
    "$status, complete=$complete, configured=$configured → $want",
    ({ status, complete, configured, want }) => {
      const screen = chooseScreen({ status, onboardingComplete: complete, authConfigured: configured, step: "recap" });
      expect(screen.kind).toBe(want);
      if (want === "onboarding") expect(screen).toEqual({ kind: "onboarding", step: "recap" });
    },
  );
});
