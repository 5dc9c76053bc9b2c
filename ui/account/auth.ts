// Password-less sign-in through the hosted auth service: an emailed 6-digit code, or the magic link in the
// same email arriving as a `vocaro:` deep link. Without an anonymous key the app runs local-only.
import type { Session, SupabaseClient } from "@supabase/supabase-js";
import { authConfigured, buildConfig } from "../shell/buildConfig";
import { useAuth, type AuthSession } from "./authStore";
import { FALLBACKS, parseAuthLink, wordError, type AuthLink } from "./authWording";
import { clearSignInPending, markSignInPending, sameAddress, signInPending } from "./pendingSignIn";
import { isRemembered, sessionAdapter, setRemembered } from "./remember";

export const AUTH_REDIRECT = "vocaro://auth-callback";
export const NOT_AVAILABLE =
  "Sign-in isn't available yet — the app is missing its Supabase keys. " +
  "Set the project URL (VITE_AUTH_URL) and the anonymous key (VITE_AUTH_ANON_KEY) when building the app.";
export const CODE_LENGTH_ERROR = "Enter the 6-digit code from your email.";
export const LINK_FAILED = "That link didn't work.";
export const LINK_IGNORED_SIGNED_IN = "That sign-in link was ignored: you're already signed in.";
export const LINK_IGNORED_UNASKED =
  "That sign-in link was ignored because this app didn't ask for one. To sign in, send yourself a new code here.";

export interface SignInResult {
  ok: boolean;
  error?: string;
  session?: AuthSession | null;
}

export { isRemembered, setRemembered };

// The hosted client's library is a large part of the page: it is loaded only when sign-in is built in,
// so a local-only build never parses it.
async function makeClient(): Promise<SupabaseClient | null> {
  if (!authConfigured) {
    console.warn(
      "[auth] Auth is disabled until VITE_AUTH_URL and VITE_AUTH_ANON_KEY are provided; onboarding still works.",
    );
    return null;
  }
  try {
    const { createClient } = await import("@supabase/supabase-js");
    return createClient(buildConfig.authUrl, buildConfig.authAnonKey, {
      auth: {
        persistSession: true,
        autoRefreshToken: true,
        detectSessionInUrl: false,
        flowType: "implicit",
        storage: sessionAdapter,
      },
    });
  } catch (err) {
    console.error("[auth] couldn't create the auth client:", err);
    return null;
  }
}

let clientLoad: Promise<SupabaseClient | null> | null = null;
let loadedClient: SupabaseClient | null = null;

/** The one auth client, created on first use; null in local-only mode or when it couldn't be created. */
function getClient(): Promise<SupabaseClient | null> {
  clientLoad ??= makeClient().then((c) => (loadedClient = c));
  return clientLoad;
}

/**
 * The one auth client, shared with the profile sync so its requests carry the user's token; null until
 * it has loaded, which happens before the auth state is first known.
 */
export const authClient = () => loadedClient;

const toStore = (session: Session | null | undefined): AuthSession | null =>
  session ? (session as AuthSession) : null;

const unavailable = (): SignInResult => ({ ok: false, error: NOT_AVAILABLE });

let started = false;

/** Once per process, from the shell's first display; later calls do nothing. */
export function startAuth(): void {
  if (started) return;
  started = true;
  const { setSession } = useAuth.getState();
  if (!authConfigured) {
    void getClient();
    setSession(null);
    return;
  }
  void getClient().then((client) => {
    if (!client) {
      setSession(null);
      return;
    }
    client.auth.getSession().then(
      ({ data }) => setSession(toStore(data.session)),
      () => setSession(null),
    );
    client.auth.onAuthStateChange((_event, session) => {
      // Once signed in, the link of an earlier email is no longer waited for.
      if (session) clearSignInPending();
      setSession(toStore(session));
    });
    // Links arrive through a separately loaded module; failing to load it is silent.
    import("./deepLinks").then(
      (links) => links.watchDeepLinks((urls) => void handleAuthUrls(urls)),
      () => {},
    );
  });
}

/** Resolves once the first answer about the stored session is in. */
function authKnown(): Promise<void> {
  if (useAuth.getState().status !== "loading") return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useAuth.subscribe((s) => {
      if (s.status === "loading") return;
      stop();
      resolve();
    });
  });
}

/** The address an access token names, read without checking it; null when it names none. */
function claimedEmail(accessToken: string): string | null {
  try {
    const payload = accessToken.split(".")[1] ?? "";
    const json = atob(payload.replace(/-/g, "+").replace(/_/g, "/"));
    const email: unknown = (JSON.parse(json) as Record<string, unknown>).email;
    return typeof email === "string" ? email : null;
  } catch {
    return null;
  }
}

const OTHER_ADDRESS = "other address";

/**
 * A token hash signs in as soon as the service accepts it, so it is verified by a client of its own that
 * keeps nothing: a session for another address never reaches the app's storage or the auth store.
 */
async function sessionOfLinkHash(tokenHash: string): Promise<SignInResult & { check?: SupabaseClient }> {
  try {
    const { createClient } = await import("@supabase/supabase-js");
    const check = createClient(buildConfig.authUrl, buildConfig.authAnonKey, {
      auth: {
        persistSession: false,
        autoRefreshToken: false,
        detectSessionInUrl: false,
        flowType: "implicit",
        storageKey: "vocaro-link-check",
      },
    });
    const { data, error } = await check.auth.verifyOtp({ token_hash: tokenHash, type: "email" });
    if (error) return { ok: false, error: wordError(error, FALLBACKS.link) };
    return { ok: true, session: toStore(data.session), check };
  } catch (err) {
    return { ok: false, error: wordError(err, FALLBACKS.link) };
  }
}

/** Adopts a link only for `email`, the address this app sent a code to. */
async function adoptLinkFor(link: AuthLink, email: string): Promise<SignInResult | typeof OTHER_ADDRESS> {
  if (link.kind === "token_hash") {
    const checked = await sessionOfLinkHash(link.tokenHash);
    if (!checked.ok || !checked.session) return checked.ok ? { ok: false, error: LINK_FAILED } : checked;
    if (!sameAddress(checked.session.user.email ?? "", email)) {
      // Ends the session the link just opened, on the service's side too.
      await checked.check?.auth.signOut({ scope: "local" }).catch(() => {});
      return OTHER_ADDRESS;
    }
    return adoptLinkSession(checked.session.access_token, checked.session.refresh_token);
  }
  const claimed = claimedEmail(link.accessToken);
  if (claimed !== null && !sameAddress(claimed, email)) return OTHER_ADDRESS;
  const result = await adoptLinkSession(link.accessToken, link.refreshToken);
  // The service's word on whose session it is, for a token that named no address.
  if (result.ok && result.session && !sameAddress(result.session.user.email ?? "", email)) {
    await signOut();
    return OTHER_ADDRESS;
  }
  return result;
}

/**
 * Verifies the first auth link of a delivery; the rest of that delivery is ignored. A link is adopted
 * only while nobody is signed in and a sign-in sent from this app is waiting for it, and only for the
 * address the code went to: any other link, which a web page could hand over to sign the app into
 * someone else's account, is ignored and said so.
 */
export async function handleAuthUrls(urls: readonly string[] | null): Promise<void> {
  if (!urls) return;
  for (const text of urls) {
    const link = parseAuthLink(text);
    if (!link) continue;
    const { setDeepLink } = useAuth.getState();
    await authKnown();
    if (useAuth.getState().status === "authenticated") {
      console.warn("[auth] ignored a sign-in link: already signed in");
      setDeepLink("ignored", LINK_IGNORED_SIGNED_IN);
      return;
    }
    const pending = signInPending();
    if (!pending) {
      console.warn("[auth] ignored a sign-in link that no sign-in of this app asked for");
      setDeepLink("ignored", LINK_IGNORED_UNASKED);
      return;
    }
    setDeepLink("verifying");
    const result = await adoptLinkFor(link, pending);
    if (result === OTHER_ADDRESS) {
      console.warn("[auth] ignored a sign-in link for another address than the one this app sent a code to");
      setDeepLink("ignored", LINK_IGNORED_UNASKED);
      return;
    }
    if (result.ok) setDeepLink("idle");
    else setDeepLink("error", result.error || LINK_FAILED);
    return;
  }
}

export async function requestCode(email: string, createUser: boolean): Promise<SignInResult> {
  const client = await getClient();
  if (!client) return unavailable();
  try {
    const { error } = await client.auth.signInWithOtp({
      email: email.trim(),
      options: { shouldCreateUser: createUser, emailRedirectTo: AUTH_REDIRECT },
    });
    if (error) return { ok: false, error: wordError(error, FALLBACKS.requestCode) };
    markSignInPending(email);
    return { ok: true };
  } catch (err) {
    return { ok: false, error: wordError(err, FALLBACKS.requestCode) };
  }
}

export async function verifyCode(email: string, code: string): Promise<SignInResult> {
  const client = await getClient();
  if (!client) return unavailable();
  const token = code.replace(/\D/g, "");
  if (token.length !== 6) return { ok: false, error: CODE_LENGTH_ERROR };
  try {
    const { data, error } = await client.auth.verifyOtp({ email: email.trim(), token, type: "email" });
    if (error) return { ok: false, error: wordError(error, FALLBACKS.verifyCode) };
    return { ok: true, session: toStore(data.session) };
  } catch (err) {
    return { ok: false, error: wordError(err, FALLBACKS.verifyCode) };
  }
}

export async function verifyLinkHash(tokenHash: string): Promise<SignInResult> {
  const client = await getClient();
  if (!client) return unavailable();
  try {
    const { data, error } = await client.auth.verifyOtp({ token_hash: tokenHash, type: "email" });
    if (error) return { ok: false, error: wordError(error, FALLBACKS.link) };
    return { ok: true, session: toStore(data.session) };
  } catch (err) {
    return { ok: false, error: wordError(err, FALLBACKS.link) };
  }
}

export async function adoptLinkSession(accessToken: string, refreshToken: string): Promise<SignInResult> {
  const client = await getClient();
  if (!client) return unavailable();
  try {
    const { data, error } = await client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
    if (error) return { ok: false, error: wordError(error, FALLBACKS.link) };
    return { ok: true, session: toStore(data.session) };
  } catch (err) {
    return { ok: false, error: wordError(err, FALLBACKS.link) };
  }
}

/** Ends this device's session only; the auth store learns of it from the client's sign-out event. */
export async function signOut(): Promise<void> {
  const client = await getClient();
  if (!client) return;
  try {
    // "End this session on this device": other devices of the same account stay signed in.
    const { error } = await client.auth.signOut({ scope: "local" });
    if (error) console.error("[auth] signOut failed:", error);
  } catch (err) {
    console.error("[auth] signOut failed:", err);
  }
}

/** The current session's access token, asked for at the moment of each backend request. */
export async function currentAccessToken(): Promise<string | null> {
  const client = await getClient();
  if (!client) return null;
  try {
    const { data } = await client.auth.getSession();
    return data.session?.access_token ?? null;
  } catch {
    return null;
  }
}
