import { useNavigation } from "../shell/navigation";
import { Modal, PrimaryButton, SecondaryButton } from "../theme";
import { endCallAndClose, keepCalling, type ClosingCall } from "./closeGuard";

/** Asked when the window is closed during a call. Escape, like Keep calling, goes back to the call. */
export function CloseQuestion({ call }: { call: ClosingCall }) {
  const end = () => {
    // The recap the stop flow opens lives on the Call view.
    useNavigation.getState().go("call");
    void endCallAndClose(call);
  };
  return (
    <Modal label="End the call and save it?" onEscape={keepCalling} className="vo-card vo-call-dialog">
      <h2 className="vo-h2">End the call and save it?</h2>
      <p>Vocaro is still listening to this call. End it to save it to your history before the window closes.</p>
      <div className="vo-dialog-actions">
        <SecondaryButton onClick={keepCalling}>Keep calling</SecondaryButton>
        <PrimaryButton onClick={end}>End call</PrimaryButton>
      </div>
    </Modal>
  );
}
