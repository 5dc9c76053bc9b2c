import { Icon, Modal, PrimaryButton, TextButton } from "../theme";
import type { CallController } from "./controller";

/** Shown before the first call; accepting it remembers the choice and starts the call. */
export function RecordingNotice({ controller }: { controller: CallController }) {
  return (
    <Modal
      label="Recording notice"
      onEscape={() => controller.dismissNotice()}
      className="vo-card vo-call-dialog vo-notice"
    >
      <div className="vo-notice-icon" aria-hidden="true">
        <Icon name="shieldCheck" size={22} />
      </div>
      <h2 className="vo-h2">Before your first call</h2>
      <p>
        Vocaro listens to your call and transcribes it live so it can coach you. The audio is processed in real time and{" "}
        <strong>not stored</strong>.
      </p>
      <p>
        Recording and transcribing calls is governed by law where you and the other person are — in some places you must
        tell them. You're responsible for getting consent when it's required. A simple line works: “I've got a tool
        helping me take notes on this call — all good?”
      </p>
      <div className="vo-dialog-actions">
        <TextButton onClick={() => controller.dismissNotice()}>Not now</TextButton>
        <PrimaryButton onClick={() => void controller.acceptNotice()}>I understand — continue</PrimaryButton>
      </div>
    </Modal>
  );
}
