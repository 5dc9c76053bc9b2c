import type { AuthStatus } from "../account/authStore";
import type { OnboardingStep } from "../account/onboardingStore";

export type Screen =
  { kind: "loading" } | { kind: "workspace" } | { kind: "welcome-back" } | { kind: "onboarding"; step: OnboardingStep };

export interface ScreenInputs {
  status: AuthStatus;
  onboardingComplete: boolean;
  authConfigured: boolean;
  step: OnboardingStep;
}

/** Which screen fills the window; the first rule that applies wins. */
export function chooseScreen({ status, onboardingComplete, authConfigured, step }: ScreenInputs): Screen {
  if (status === "loading") return { kind: "loading" };
  if (onboardingComplete && (!authConfigured || status === "authenticated")) return { kind: "workspace" };
  if (onboardingComplete && authConfigured) return { kind: "welcome-back" };
  return { kind: "onboarding", step };
}
