import { lazy, Suspense, useEffect } from "react";
import { startAuth } from "../account/auth";
import { useAuth } from "../account/authStore";
import { isOnboardingComplete, useOnboarding } from "../account/onboardingStore";
import { watchSetupOwner } from "../account/setupRestore";
import { IgnoredLinkNotice } from "../account/onboarding/IgnoredLinkNotice";
import { WelcomeBackScreen } from "../account/onboarding/WelcomeBackScreen";
import { OnboardingScreen } from "../account/onboarding/OnboardingScreen";
import { useCompactView } from "../call/compactView";
import { ErrorBoundary } from "./ErrorBoundary";
import { chooseScreen } from "./screen";
import { authConfigured as configuredAtBuild } from "./buildConfig";
import { classNames } from "../theme";
import { LoadingStatus } from "./LoadingStatus";
import { TitleBar } from "./TitleBar";
import { Workspace } from "./Workspace";

// Shown only during a call: loaded when first needed.
const CompactCallPanel = lazy(() =>
  import("../call/CompactCallPanel").then((m) => ({ default: () => <m.CompactCallPanel /> })),
);

function LoadingScreen() {
  return (
    <main className="vo-loading">
      <LoadingStatus />
    </main>
  );
}

/** The root: the title bar over the screen chosen from the sign-in and onboarding state. */
export function App({ authConfigured = configuredAtBuild }: { authConfigured?: boolean }) {
  const status = useAuth((s) => s.status);
  const onboardingComplete = useOnboarding(isOnboardingComplete);
  const step = useOnboarding((s) => s.step);

  useEffect(() => {
    startAuth();
    if (authConfigured) watchSetupOwner();
  }, [authConfigured]);

  const screen = chooseScreen({ status, onboardingComplete, authConfigured, step });
  // The full window stays drawn underneath, only hidden: the call and its screens live on in it.
  const compact = useCompactView((s) => s.compact) && screen.kind === "workspace";
  return (
    <div className={classNames("vo-root", compact && "vo-root-compact")}>
      {compact && (
        <Suspense fallback={<LoadingStatus />}>
          <CompactCallPanel />
        </Suspense>
      )}
      <TitleBar hidden={compact} />
      <div className="vo-content" hidden={compact}>
        <ErrorBoundary>
          <Suspense fallback={<LoadingScreen />}>
            {screen.kind === "loading" && <LoadingScreen />}
            {screen.kind === "workspace" && <Workspace authConfigured={authConfigured} />}
            {screen.kind === "welcome-back" && <WelcomeBackScreen />}
            {screen.kind === "onboarding" && <OnboardingScreen step={screen.step} />}
          </Suspense>
        </ErrorBoundary>
      </div>
      <IgnoredLinkNotice />
    </div>
  );
}
