// Sign-in operations the shell calls. The hosted auth client is not wired in yet: without it there is
// never a session, which is exactly local-only mode.
import { authConfigured } from "../shell/settings";
import { useAuth } from "./authStore";

let started = false;

/** Once per process, from the shell's first display; later calls do nothing. */
export function startAuth(): void {
  if (started) return;
  started = true;
  useAuth.getState().setSession(null);
  if (!authConfigured) return;
  // Links arrive through a separately loaded module; failing to load it is silent.
  import("./deepLinks").then(
    (links) => links.watchDeepLinks(() => {}),
    () => {},
  );
}

/** Signs out; in local-only mode there is nothing to sign out of. */
export async function signOut(): Promise<void> {
  if (!authConfigured) return;
  useAuth.getState().setSession(null);
}
