import { PrimaryButton, TextButton, useListEntrance } from "../../theme";
import { useOnboarding } from "../onboardingStore";

const textList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];

/** One line of what the guide understood, or of how the assistant will help. */
function RecapLine({ icon, tone, text }: { icon: string; tone: "brand" | "success"; text: string }) {
  return (
    <div className="vo-recap-card">
      <span className={`vo-recap-icon vo-recap-icon-${tone}`} aria-hidden="true">
        {icon}
      </span>
      <span className="vo-recap-text">{text}</span>
    </div>
  );
}

export function RecapStep() {
  const profile = useOnboarding((s) => s.profile);
  const setStep = useOnboarding((s) => s.setStep);
  const askForCorrection = useOnboarding((s) => s.askForCorrection);
  const learningsRef = useListEntrance<HTMLDivElement>("slide");
  const approachRef = useListEntrance<HTMLDivElement>("slide");
  if (!profile) {
    return (
      <div className="vo-onboarding">
        <p className="vo-lead">Let's finish your quick setup first.</p>
        <PrimaryButton onClick={() => setStep("chat")}>Back to setup</PrimaryButton>
      </div>
    );
  }
  const name = typeof profile.firstName === "string" && profile.firstName.trim() ? profile.firstName : "there";
  const learnings = textList(profile.recap?.learnings).slice(0, 3);
  const approach = textList(profile.recap?.approach).slice(0, 2);
  return (
    <div className="vo-onboarding">
      <div className="vo-eyebrow">Here's what I've got</div>
      <h1 className="vo-large-title vo-title">Does this sound like you, {name}?</h1>
      <h2 className="vo-label vo-section-label">About your business</h2>
      <div ref={learningsRef} className="vo-recap-list">
        {learnings.map((t, i) => (
          <RecapLine key={i} icon="✦" tone="brand" text={t} />
        ))}
      </div>
      <h2 className="vo-label vo-section-label">How we'll help you sell</h2>
      <div ref={approachRef} className="vo-recap-list">
        {approach.map((t, i) => (
          <RecapLine key={i} icon="➤" tone="success" text={t} />
        ))}
      </div>
      <div className="vo-actions-row">
        <PrimaryButton autoFocus onClick={() => setStep("account")}>
          Looks right — continue →
        </PrimaryButton>
        <TextButton onClick={askForCorrection}>Something look wrong?</TextButton>
      </div>
    </div>
  );
}
