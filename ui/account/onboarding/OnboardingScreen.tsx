// The first-run setup: one step at a time in a frame that shows how far along the user is.
import { lazy, Suspense, useEffect, useState } from "react";
import { authConfigured } from "../../shell/buildConfig";
import { StepFrame } from "../../theme";
import "../account.css";
import { resumeStep, useOnboarding, type OnboardingStep } from "../onboardingStore";
import { useSetupRestore } from "../setupRestore";
import { LoadingStatus } from "../../shell/LoadingStatus";
import { RestoringWelcomeBack, WelcomeBackScreen } from "./WelcomeBackScreen";
import { WelcomeStep } from "./WelcomeStep";

// The welcome step opens the setup; each later one loads when reached.
const ChatStep = lazy(() => import("./ChatStep").then((m) => ({ default: m.ChatStep })));
const RecapStep = lazy(() => import("./RecapStep").then((m) => ({ default: m.RecapStep })));
const AccountStep = lazy(() => import("./AccountStep").then((m) => ({ default: m.AccountStep })));
const CallsStep = lazy(() => import("./CallsStep").then((m) => ({ default: m.CallsStep })));

type ShownStep = Exclude<OnboardingStep, "done">;

const FRAMES: Record<ShownStep, { index: number; width: number }> = {
  welcome: { index: 0, width: 560 },
  chat: { index: 1, width: 580 },
  recap: { index: 2, width: 560 },
  account: { index: 3, width: 460 },
  calls: { index: 4, width: 560 },
};

export function OnboardingScreen({ step: stored }: { step: OnboardingStep }) {
  // Signing in from the welcome screen is the welcome screen's own choice, not a stored step.
  const [signingIn, setSigningIn] = useState(false);
  // A stored "done" with a part of the setup missing resumes where that part is made.
  const step = useOnboarding((s) => resumeStep({ ...s, step: stored }));
  const restore = useSetupRestore((s) => s.status);
  useEffect(() => {
    if (step !== "welcome") setSigningIn(false);
  }, [step]);
  // A signed-in user's saved setup is on its way, or couldn't be read.
  if (restore !== "idle" && authConfigured) return <WelcomeBackScreen />;
  if (step === "welcome" && signingIn && authConfigured)
    return <RestoringWelcomeBack onBack={() => setSigningIn(false)} />;
  const frame = FRAMES[step];
  return (
    <StepFrame key={step} stepIndex={frame.index} maxWidth={frame.width}>
      {step === "welcome" && <WelcomeStep onSignIn={() => setSigningIn(true)} />}
      <Suspense fallback={<LoadingStatus />}>
        {step === "chat" && <ChatStep />}
        {step === "recap" && <RecapStep />}
        {step === "account" && <AccountStep />}
        {step === "calls" && <CallsStep />}
      </Suspense>
    </StepFrame>
  );
}
