import { PrimaryButton, TextButton } from "../../theme";
import { CallingAppPanel } from "../CallingAppPanel";
import { useOnboarding } from "../onboardingStore";

export function CallsStep() {
  const finish = useOnboarding((s) => s.finish);
  return (
    <CallingAppPanel
      footer={
        <div className="vo-actions-row vo-calls-footer">
          <PrimaryButton onClick={finish}>I've set this up — finish →</PrimaryButton>
          <TextButton onClick={finish}>Skip for now</TextButton>
        </div>
      }
    />
  );
}
