import { TextButton } from "../../theme";
import "../account.css";
import { useAuth } from "../authStore";

/** A sign-in link that was ignored, said briefly over whatever screen is showing. */
export function IgnoredLinkNotice() {
  const status = useAuth((s) => s.deepLinkStatus);
  const message = useAuth((s) => s.deepLinkError);
  const setDeepLink = useAuth((s) => s.setDeepLink);
  if (status !== "ignored" || !message) return null;
  return (
    <div className="vo-link-notice" role="status">
      <span>{message}</span>
      <TextButton onClick={() => setDeepLink("idle")}>Dismiss</TextButton>
    </div>
  );
}
