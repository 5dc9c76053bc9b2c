// Account-side screens the shell routes to. Placeholders until their features land.
import { PageHeader, StepFrame } from "../theme";
import type { OnboardingStep } from "./onboardingStore";

export function SettingsView() {
  return <PageHeader eyebrow="Settings" title="Settings" />;
}

export function AccountView() {
  return <PageHeader eyebrow="Account" title="Account" />;
}

export function CallsInfoView() {
  return <PageHeader eyebrow="Calls" title="Calls info" />;
}

const STEP_INDEX: Record<Exclude<OnboardingStep, "done">, number> = {
  welcome: 0,
  chat: 1,
  recap: 2,
  account: 3,
  calls: 4,
};

export function OnboardingScreen({ step }: { step: OnboardingStep }) {
  // A step of "done" while onboarding is incomplete shows no onboarding screen.
  if (step === "done") return null;
  return (
    <StepFrame stepIndex={STEP_INDEX[step]}>
      <h1 className="vo-h2">Onboarding: {step}</h1>
    </StepFrame>
  );
}

export function WelcomeBackScreen() {
  return (
    <StepFrame showProgress={false}>
      <h1 className="vo-h2">Welcome back</h1>
    </StepFrame>
  );
}
