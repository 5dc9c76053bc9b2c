import { SecondaryButton } from "../theme";
import { retrySave, useUnsaved } from "./record";

/** A call whose save failed: why, that it is kept, and Try again. `onSaved` follows a save that worked. */
export function UnsavedCallNotice({ onSaved }: { onSaved?: () => void }) {
  const error = useUnsaved((s) => s.error);
  const pending = useUnsaved((s) => s.record !== null);
  const saving = useUnsaved((s) => s.saving);
  if (!pending) return null;
  const again = async () => {
    if ((await retrySave()) && onSaved) onSaved();
  };
  return (
    <div className="vo-call-banner vo-unsaved-call">
      <p className="vo-call-banner-text" role="alert">
        {error}
      </p>
      <p className="vo-unsaved-call-kept">Nothing is lost: Vocaro keeps this call until it is saved.</p>
      <SecondaryButton disabled={saving} onClick={() => void again()}>
        Try again
      </SecondaryButton>
    </div>
  );
}
