// A sign-in link is adopted only when this app asked for one: from sending a code (whose email also
// carries the magic link) until the link is used or an hour has passed, and only for the address the
// code went to. Both are kept in local storage because the link usually arrives by launching the app anew.
export const PENDING_KEY = "vocaro.auth.pendingSince";
export const PENDING_EMAIL_KEY = "vocaro.auth.pendingEmail";
/** How long after sending the email its link is still welcome. */
export const PENDING_LIMIT_MS = 60 * 60 * 1000;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Addresses compare as the service does: without surrounding space, regardless of case. */
export const sameAddress = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function markSignInPending(email: string, now = Date.now()): void {
  try {
    storage()?.setItem(PENDING_EMAIL_KEY, email.trim());
    storage()?.setItem(PENDING_KEY, String(now));
  } catch {
    // Without storage the link can't be tied to a request; the code still signs in.
  }
}

export function clearSignInPending(): void {
  try {
    storage()?.removeItem(PENDING_KEY);
    storage()?.removeItem(PENDING_EMAIL_KEY);
  } catch {
    // Nothing to clear.
  }
}

/** The address of a sign-in this app started within the last hour, whose link is welcome; else null. */
export function signInPending(now = Date.now()): string | null {
  try {
    const since = Number(storage()?.getItem(PENDING_KEY) ?? NaN);
    const email = storage()?.getItem(PENDING_EMAIL_KEY) ?? "";
    const recent = Number.isFinite(since) && since <= now && now - since < PENDING_LIMIT_MS;
    return recent && email.trim() ? email : null;
  } catch {
    return null;
  }
}
