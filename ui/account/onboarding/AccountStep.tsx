import { authConfigured, websitePage } from "../../shell/buildConfig";
import { openExternal } from "../../shell/opener";
import { PrimaryButton, TextButton } from "../../theme";
import { useOnboarding } from "../onboardingStore";
import { useSetupRestore } from "../setupRestore";
import { SignInForm } from "../SignInForm";
import { DeepLinkLines } from "./DeepLinkLines";
import { useOnceSignedIn } from "./useOnceSignedIn";

export function AccountStep() {
  const setStep = useOnboarding((s) => s.setStep);
  const completeAccount = useOnboarding((s) => s.completeAccount);
  useOnceSignedIn(completeAccount);
  const restore = useSetupRestore((s) => s.status);
  return (
    <div className="vo-onboarding">
      <div className="vo-eyebrow">Almost there</div>
      {/* Without sign-in there is no account and nothing is emailed: the copy says what really happens. */}
      <h1 className="vo-large-title vo-title">{authConfigured ? "Create your account" : "Your setup stays here"}</h1>
      <p className="vo-lead">
        {authConfigured
          ? "So we can save your setup and pick up wherever you are. No password — we'll email you a secure link and a code."
          : "No account or email needed: your setup is saved on this device only."}
      </p>
      {authConfigured ? (
        <>
          <SignInForm createUser sendLabel="Create my account →" />
          <DeepLinkLines hidden={restore !== "idle"} />
        </>
      ) : (
        <>
          <div className="vo-inset vo-note">
            We'll keep your setup saved on this device for now — you're all set to keep going.
          </div>
          <PrimaryButton className="vo-full" autoFocus onClick={() => void completeAccount()}>
            Continue →
          </PrimaryButton>
        </>
      )}
      <p className="vo-legal">
        By continuing you agree to our{" "}
        <button
          type="button"
          className="vo-inline-link vo-focus"
          onClick={() => void openExternal(websitePage("/terms"))}
        >
          Terms
        </button>{" "}
        and{" "}
        <button
          type="button"
          className="vo-inline-link vo-focus"
          onClick={() => void openExternal(websitePage("/privacy"))}
        >
          Privacy Policy
        </button>
        . {authConfigured ? "Your call setup is saved to your account." : "Your call setup is saved on this device."}
      </p>
      <TextButton onClick={() => setStep("recap")}>← Back</TextButton>
    </div>
  );
}
