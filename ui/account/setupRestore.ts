// Whose setup is on this device, and bringing back a signed-in user's saved setup. The seller profile
// on the device belongs to one account: another account signing in starts from its own saved profile
// (or the guide chat), never from the previous one, so the sync can't write it into the wrong row.
import { create } from "zustand";
import { useAuth } from "./authStore";
import { initialOnboarding, useOnboarding } from "./onboardingStore";
import { fetchProfile } from "./profileSync";

export type RestoreStatus = "idle" | "restoring" | "failed";

interface RestoreState {
  status: RestoreStatus;
  /** The user whose setup is being brought back (for a retry). */
  userId: string | null;
}

export const useSetupRestore = create<RestoreState>()(() => ({ status: "idle", userId: null }));

export const RESTORE_FAILED = "We couldn't load your saved setup. Check your connection and try again.";

/**
 * Fetches the user's saved profile and continues from it: the workspace with a profile, the guide chat
 * without one. When the table can't be read nothing changes and the failure waits for a retry: taking it
 * for "no profile" would lead to a new profile overwriting the saved one.
 */
export async function restoreSetup(userId: string): Promise<void> {
  useSetupRestore.setState({ status: "restoring", userId });
  const fetched = await fetchProfile(userId);
  // Someone else signed in meanwhile: their own restore decides.
  if (useAuth.getState().user?.id !== userId || useOnboarding.getState().ownerId !== userId) {
    if (useSetupRestore.getState().userId === userId) useSetupRestore.setState({ status: "idle", userId: null });
    return;
  }
  if (!fetched.ok) {
    useSetupRestore.setState({ status: "failed", userId });
    return;
  }
  useOnboarding.getState().restoreSetup(fetched.profile);
  useSetupRestore.setState({ status: "idle", userId: null });
}

/** Ties the setup on this device to the signed-in user; another account gets its own. */
export function claimSetup(userId: string): void {
  const { ownerId } = useOnboarding.getState();
  if (ownerId === userId) return;
  if (ownerId === null) {
    // Built on this device before signing in (or before setups had owners): it is this user's.
    useOnboarding.setState({ ownerId: userId });
    return;
  }
  useOnboarding.setState({ ...initialOnboarding, ownerId: userId });
  void restoreSetup(userId);
}

let watching = false;

/** Once per process, with sign-in configured: every sign-in claims the setup for its user. */
export function watchSetupOwner(): void {
  if (watching) return;
  watching = true;
  const check = () => {
    const { status, user } = useAuth.getState();
    if (status === "authenticated" && user?.id) claimSetup(user.id);
    // Signed out: no one's setup is waiting to be restored any more.
    else if (status === "anonymous" && useSetupRestore.getState().status !== "idle")
      useSetupRestore.setState({ status: "idle", userId: null });
  };
  useAuth.subscribe(check);
  check();
}
