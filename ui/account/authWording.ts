// Sign-in failures in the user's words. The service's message (or a thrown error's text) is matched by
// keyword, first rule first, so a message naming both "expired" and "invalid" reads as expired.

export const FALLBACKS = {
  requestCode: "We couldn't send that email. Try again in a moment.",
  verifyCode: "That didn't work. Tap “Resend” for a new code.",
  link: "That link didn't work. Try the 6-digit code instead.",
} as const;

const RULES: { words: string[]; message: string }[] = [
  { words: ["expired"], message: "That code expired. Tap “Resend” for a fresh one." },
  { words: ["invalid", "incorrect", "token"], message: "That code didn't match. Double-check it or tap “Resend”." },
  { words: ["rate", "limit", "too many"], message: "Too many tries. Give it a minute, then resend." },
  {
    words: ["network", "fetch", "failed to"],
    message: "We couldn't reach the server. Check your connection and try again.",
  },
  { words: ["signups not allowed", "not allowed"], message: "We couldn't find an account for that email." },
];

/** The text of a service error or of anything thrown. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && "message" in err && typeof err.message === "string") return err.message;
  return String(err ?? "");
}

export function wordError(err: unknown, fallback: string): string {
  const text = errorText(err).toLowerCase();
  for (const rule of RULES) if (rule.words.some((w) => text.includes(w))) return rule.message;
  return fallback;
}

export type AuthLink =
  { kind: "token_hash"; tokenHash: string } | { kind: "session"; accessToken: string; refreshToken: string };

/**
 * Reads a `vocaro:` link. Parameters come from the query and the fragment, the query winning; a token
 * hash wins over a pair of tokens, and an access token without its refresh token is no link at all.
 */
export function parseAuthLink(text: string): AuthLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol.replace(/:$/, "").toLowerCase() !== "vocaro") return null;
  const query = new URLSearchParams(url.search);
  const fragment = new URLSearchParams(url.hash.replace(/^#/, ""));
  const param = (name: string) => (query.has(name) ? query.get(name) : fragment.get(name));
  const tokenHash = param("token_hash");
  if (tokenHash) return { kind: "token_hash", tokenHash };
  const accessToken = param("access_token");
  const refreshToken = param("refresh_token");
  if (accessToken !== null && refreshToken !== null) return { kind: "session", accessToken, refreshToken };
  return null;
}

/** One or more non-blank, non-"@" characters, "@", and a domain of the same with a dot inside it. */
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Tested on the text as typed, not trimmed. */
export const isValidEmail = (text: string) => EMAIL.test(text);

/** A code edit: digits only, the first six. */
export const cleanCode = (text: string) => text.replace(/\D/g, "").slice(0, 6);
