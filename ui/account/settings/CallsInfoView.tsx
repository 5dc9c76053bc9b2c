import { go } from "../../shell/navigation";
import { TextButton } from "../../theme";
import { CallingAppPanel } from "../CallingAppPanel";
import "../account.css";
import "./settings.css";

/** The advice on calling apps from onboarding, again, for users who skipped it. */
export function CallsInfoView() {
  return (
    <div className="vo-calls-info">
      <TextButton className="vo-calls-info-back" onClick={() => go("settings")}>
        ← Settings
      </TextButton>
      <div className="vo-card vo-calls-info-card">
        <CallingAppPanel />
      </div>
    </div>
  );
}
