import { useEffect, useLayoutEffect, useRef } from "react";
import { ChatComposer, ChatMessages, Modal, Spinner, TextButton } from "../../theme";
import "../account.css";
import { useProfileUpdate } from "./profileUpdate";

/** How long "Updated." stays before the dialog closes itself. */
export const CLOSE_AFTER_SAVE_MS = 1100;

export function ProfileUpdateDialog({ onClose }: { onClose: () => void }) {
  const { conversation, streaming, saving, saved, partial, error, send } = useProfileUpdate();
  const panel = useRef<HTMLDivElement>(null);
  const locked = streaming || saving || saved;

  useLayoutEffect(() => {
    const el = panel.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [conversation, partial, streaming, saving, saved]);

  // The timer goes with the dialog: closing it by hand first must not close a later one.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => close.current(), CLOSE_AFTER_SAVE_MS);
    return () => clearTimeout(timer);
  }, [saved]);

  return (
    <Modal label="Update your profile with Ruvi" onEscape={onClose} className="vo-card vo-profile-dialog">
      <div className="vo-profile-dialog-header">
        <div>
          <div className="vo-eyebrow">Ruvi · update your setup</div>
          <h2 className="vo-h2 vo-profile-dialog-title">Just tell Ruvi what to change</h2>
        </div>
        <TextButton onClick={onClose}>Close</TextButton>
      </div>
      <div
        ref={panel}
        className="vo-inset vo-chat-panel vo-profile-dialog-panel vo-focus"
        role="log"
        aria-label="Conversation with Ruvi"
        tabIndex={0}
      >
        <ChatMessages messages={conversation} streaming={streaming} partial={partial} typingLabel="Ruvi is typing" />
        {saving && (
          <div className="vo-chat-building" role="status">
            <Spinner /> Saving your changes…
          </div>
        )}
        {saved && (
          <div className="vo-profile-dialog-saved" role="status">
            Updated. Your coaching will use this from your next call.
          </div>
        )}
      </div>
      {error && (
        <p className="vo-chat-error" role="alert">
          {error}
        </p>
      )}
      <ChatComposer
        label="What to change"
        placeholder="e.g. Change my price to $800, or I sell to dentists now"
        locked={locked}
        onSend={(text) => void send(text)}
        autoFocus
      />
    </Modal>
  );
}
