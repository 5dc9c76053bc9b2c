import { authConfigured } from "../../shell/buildConfig";
import { PrimaryButton, TextButton } from "../../theme";
import { useOnboarding } from "../onboardingStore";

export function WelcomeStep({ onSignIn }: { onSignIn: () => void }) {
  const setStep = useOnboarding((s) => s.setStep);
  return (
    <div className="vo-onboarding">
      <h1 className="vo-h1 vo-title">Your calm voice on every cold call</h1>
      <p className="vo-lead">
        Vocaro listens to your live calls and quietly tells you exactly what to say next — like a sales pro in your ear.
        First, a quick setup so your assistant feels tailor-made.
      </p>
      <ol className="vo-welcome-list">
        {[
          "Tell us a bit about what you sell — takes a minute.",
          "We tune your assistant to your offer and your buyers.",
          "On a call, it hears the objection and shows you what to say.",
        ].map((text, i) => (
          <li key={i}>
            <span className="vo-welcome-number" aria-hidden="true">
              {i + 1}
            </span>
            {text}
          </li>
        ))}
      </ol>
      <div className="vo-actions-row">
        <PrimaryButton autoFocus onClick={() => setStep("chat")}>
          Get started →
        </PrimaryButton>
        <span className="vo-muted">Takes about a minute</span>
      </div>
      {authConfigured && (
        <p className="vo-welcome-signin">
          Already have an account? <TextButton onClick={onSignIn}>Sign in</TextButton>
        </p>
      )}
      <p className="vo-footnote">Nothing is recorded. Audio is processed live and discarded.</p>
    </div>
  );
}
