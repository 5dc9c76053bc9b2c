import { useAuth } from "../authStore";

/** How the last sign-in link went: being checked, or why it failed. */
export function DeepLinkLines({ hidden = false }: { hidden?: boolean }) {
  const deepLinkStatus = useAuth((s) => s.deepLinkStatus);
  const deepLinkError = useAuth((s) => s.deepLinkError);
  if (hidden) return null;
  if (deepLinkStatus === "verifying") {
    return (
      <p className="vo-signin-info" role="status">
        Checking your sign-in link…
      </p>
    );
  }
  if (deepLinkStatus === "error" && deepLinkError) {
    return (
      <p className="vo-signin-error" role="alert">
        {deepLinkError}
      </p>
    );
  }
  return null;
}
