// A sign-in link is adopted only when this app asked for one: from sending a code (whose email also
// carries the magic link) until the link is used or an hour has passed. The moment is kept in local
// storage because the link usually arrives by launching the app anew.
export const PENDING_KEY = "vocaro.auth.pendingSince";
/** How long after sending the email its link is still welcome. */
export const PENDING_LIMIT_MS = 60 * 60 * 1000;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function markSignInPending(now = Date.now()): void {
  try {
    storage()?.setItem(PENDING_KEY, String(now));
  } catch {
    // Without storage the link can't be tied to a request; the code still signs in.
  }
}

export function clearSignInPending(): void {
  try {
    storage()?.removeItem(PENDING_KEY);
  } catch {
    // Nothing to clear.
  }
}

/** A sign-in this app started within the last hour is waiting for its link. */
export function signInPending(now = Date.now()): boolean {
  const since = Number(storage()?.getItem(PENDING_KEY) ?? NaN);
  return Number.isFinite(since) && since <= now && now - since < PENDING_LIMIT_MS;
}
