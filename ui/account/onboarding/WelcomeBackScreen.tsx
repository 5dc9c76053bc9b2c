import { PrimaryButton, StepFrame, TextButton } from "../../theme";
import "../account.css";
import { signOut } from "../auth";
import { RESTORE_FAILED, restoreSetup, useSetupRestore } from "../setupRestore";
import { SignInForm } from "../SignInForm";
import { DeepLinkLines } from "./DeepLinkLines";
import { useOnceSignedIn } from "./useOnceSignedIn";

export interface WelcomeBackScreenProps {
  onBack?: () => void;
  /** Shows "Restoring your setup…" in the form's place; it also shows while a signed-in user's setup is fetched. */
  restoring?: boolean;
}

export function WelcomeBackScreen({ onBack, restoring: restoringProp = false }: WelcomeBackScreenProps) {
  const restore = useSetupRestore((s) => s.status);
  const restoring = restoringProp || restore === "restoring";
  const retry = () => {
    const { userId } = useSetupRestore.getState();
    if (userId) void restoreSetup(userId);
  };
  return (
    <StepFrame showProgress={false} maxWidth={460}>
      <div className="vo-onboarding">
        <div className="vo-eyebrow">Welcome back</div>
        <h1 className="vo-large-title vo-title">Sign in</h1>
        <p className="vo-lead">Enter your email and we'll send you a secure link and a 6-digit code.</p>
        {restoring ? (
          <p className="vo-restoring" role="status">
            Restoring your setup…
          </p>
        ) : restore === "failed" ? (
          <div className="vo-restore-failed">
            <p className="vo-signin-error" role="alert">
              {RESTORE_FAILED}
            </p>
            <PrimaryButton className="vo-full" autoFocus onClick={retry}>
              Try again
            </PrimaryButton>
            <TextButton onClick={() => void signOut()}>Sign out</TextButton>
          </div>
        ) : (
          <SignInForm createUser={false} sendLabel="Email me a link →" />
        )}
        <DeepLinkLines hidden={restoring || restore === "failed"} />
        {onBack && restore === "idle" && <TextButton onClick={onBack}>← Back</TextButton>}
      </div>
    </StepFrame>
  );
}

/** Sign-in from the welcome screen: once signed in, the saved setup is fetched and decides where to go. */
export function RestoringWelcomeBack({ onBack }: { onBack: () => void }) {
  useOnceSignedIn(restoreSetup);
  return <WelcomeBackScreen onBack={onBack} />;
}
