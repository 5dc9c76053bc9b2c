import { PrimaryButton, TextButton } from "../../theme";
import { CallingAppPanel } from "../CallingAppPanel";
import { useOnboarding } from "../onboardingStore";
import { AudioCard } from "../settings/SettingsView";

export function CallsStep() {
  const finish = useOnboarding((s) => s.finish);
  return (
    <CallingAppPanel
      footer={
        <>
          {/* Optional: a wrong device shows here, not 20 s into the first real call. */}
          <div className="vo-onboarding-audio">
            <h2 className="vo-onboarding-audio-title">Check your audio (optional)</h2>
            <AudioCard />
          </div>
          <div className="vo-actions-row vo-calls-footer">
            <PrimaryButton onClick={finish}>I've set this up — finish →</PrimaryButton>
            <TextButton onClick={finish}>Skip for now</TextButton>
          </div>
        </>
      }
    />
  );
}
