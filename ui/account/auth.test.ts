import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../shell/fakeHost";

const supabase = vi.hoisted(() => ({
  createClient: vi.fn(),
  auth: {
    getSession: vi.fn(),
    onAuthStateChange: vi.fn(),
    signInWithOtp: vi.fn(),
    verifyOtp: vi.fn(),
    setSession: vi.fn(),
    signOut: vi.fn(),
  },
}));
vi.mock("@supabase/supabase-js", () => ({
  createClient: (...args: unknown[]) => {
    supabase.createClient(...args);
    return { auth: supabase.auth };
  },
}));

const session = { access_token: "at", refresh_token: "rt", user: { id: "u1", email: "sam@acme.com" } };
/** What sending a code `ago` ms earlier leaves behind. */
const codeSent = (ago: number, email = "sam@acme.com") => {
  localStorage.setItem("vocaro.auth.pendingSince", String(Date.now() - ago));
  localStorage.setItem("vocaro.auth.pendingEmail", email);
};
let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

async function load(configured: boolean) {
  vi.resetModules();
  vi.stubEnv("VITE_AUTH_URL", configured ? "https://proj.supabase.co" : "");
  vi.stubEnv("VITE_AUTH_ANON_KEY", configured ? "eyJ.key.sig" : "");
  const auth = await import("./auth");
  const { useAuth } = await import("./authStore");
  return { auth, useAuth };
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  error = vi.spyOn(console, "error").mockImplementation(() => {});
  supabase.auth.getSession.mockResolvedValue({ data: { session: null }, error: null });
  supabase.auth.onAuthStateChange.mockReturnValue({ data: { subscription: { unsubscribe() {} } } });
});
afterEach(() => {
  vi.unstubAllEnvs();
  warn.mockRestore();
  error.mockRestore();
});

describe("local-only mode", () => {
  it("warns once at load, is anonymous at once, and every operation is unavailable", async () => {
    const { auth, useAuth } = await load(false);
    auth.startAuth();
    auth.startAuth();
    expect(useAuth.getState().status).toBe("anonymous");
    const results = await Promise.all([
      auth.requestCode("sam@acme.com", true),
      auth.verifyCode("sam@acme.com", "123456"),
      auth.verifyLinkHash("h"),
      auth.adoptLinkSession("a", "r"),
    ]);
    for (const r of results) expect(r).toEqual({ ok: false, error: auth.NOT_AVAILABLE });
    expect(auth.NOT_AVAILABLE).toMatch(
      /^Sign-in isn't available yet — the app is missing its Supabase keys\. .*project URL.*anonymous key/,
    );
    await auth.signOut();
    expect(await auth.currentAccessToken()).toBeNull();
    expect(supabase.createClient).not.toHaveBeenCalled();
    expect(warn.mock.calls.filter((c: unknown[]) => String(c[0]).startsWith("[auth]"))).toHaveLength(1);
  });
});

describe("configured", () => {
  it("creates the client at start, with the session settings and the app's own storage", async () => {
    const { auth } = await load(true);
    expect(supabase.createClient).not.toHaveBeenCalled();
    auth.startAuth();
    await vi.waitFor(() => expect(supabase.createClient).toHaveBeenCalledTimes(1));
    expect(supabase.createClient).toHaveBeenCalledWith("https://proj.supabase.co", "eyJ.key.sig", {
      auth: expect.objectContaining({
        persistSession: true,
        autoRefreshToken: true,
        detectSessionInUrl: false,
        flowType: "implicit",
        storage: expect.objectContaining({ getItem: expect.any(Function) }),
      }),
    });
  });

  it("start copies the stored session and every auth event into the store, and a failed lookup counts as none", async () => {
    const { auth, useAuth } = await load(true);
    supabase.auth.getSession.mockRejectedValueOnce(new Error("storage broken"));
    auth.startAuth();
    await vi.waitFor(() => expect(useAuth.getState().status).toBe("anonymous"));
    const onChange = supabase.auth.onAuthStateChange.mock.calls[0][0] as (e: string, s: unknown) => void;
    onChange("SIGNED_IN", session);
    expect(useAuth.getState()).toMatchObject({ status: "authenticated", user: session.user });
    onChange("SIGNED_OUT", null);
    expect(useAuth.getState()).toMatchObject({ status: "anonymous", user: null, session: null });
  });

  it("start handles the launch link through the deep-link module, once the stored session is known", async () => {
    installFakeHost({ launchLink: "vocaro://auth-callback?token_hash=launch" });
    const { auth, useAuth } = await load(true);
    codeSent(60_000);
    supabase.auth.verifyOtp.mockResolvedValue({ data: { session }, error: null });
    supabase.auth.setSession.mockResolvedValue({ data: { session }, error: null });
    auth.startAuth();
    await vi.waitFor(() =>
      expect(supabase.auth.verifyOtp).toHaveBeenCalledWith({ token_hash: "launch", type: "email" }),
    );
    await vi.waitFor(() => expect(useAuth.getState().deepLinkStatus).toBe("idle"));
  });

  it("handles only the first auth link of a delivery and records a failure", async () => {
    const { auth, useAuth } = await load(true);
    useAuth.getState().setSession(null);
    codeSent(0);
    supabase.auth.setSession.mockResolvedValue({
      data: { session: null },
      error: { message: "Invalid Refresh Token" },
    });
    const pending = auth.handleAuthUrls([
      "vocaro://auth-callback#access_token=only",
      "https://site/?token_hash=x",
      "vocaro://auth-callback#access_token=a&refresh_token=r",
      "vocaro://auth-callback?token_hash=second",
    ]);
    const seen: string[] = [];
    const stop = useAuth.subscribe((st) => seen.push(st.deepLinkStatus));
    await pending;
    stop();
    expect(seen[0]).toBe("verifying");
    expect(supabase.auth.setSession).toHaveBeenCalledWith({ access_token: "a", refresh_token: "r" });
    expect(supabase.auth.verifyOtp).not.toHaveBeenCalled();
    expect(useAuth.getState()).toMatchObject({
      deepLinkStatus: "error",
      deepLinkError: "That code didn't match. Double-check it or tap “Resend”.",
    });
    // A delivery without an auth link leaves the status as it was.
    await auth.handleAuthUrls(["vocaro://auth-callback#access_token=a"]);
    expect(useAuth.getState().deepLinkStatus).toBe("error");
  });

  it("sends the trimmed email with the redirect, and words refusals and thrown errors", async () => {
    const { auth } = await load(true);
    supabase.auth.signInWithOtp.mockResolvedValueOnce({ data: {}, error: null });
    expect(await auth.requestCode("  sam@acme.com ", false)).toEqual({ ok: true });
    expect(supabase.auth.signInWithOtp).toHaveBeenCalledWith({
      email: "sam@acme.com",
      options: { shouldCreateUser: false, emailRedirectTo: "vocaro://auth-callback" },
    });
    supabase.auth.signInWithOtp.mockResolvedValueOnce({ data: {}, error: { message: "Signups not allowed for otp" } });
    expect(await auth.requestCode("x@acme.com", false)).toEqual({
      ok: false,
      error: "We couldn't find an account for that email.",
    });
    supabase.auth.signInWithOtp.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    expect((await auth.requestCode("x@acme.com", true)).error).toBe(
      "We couldn't reach the server. Check your connection and try again.",
    );
    supabase.auth.signInWithOtp.mockResolvedValueOnce({ data: {}, error: { message: "Database error" } });
    expect((await auth.requestCode("x@acme.com", true)).error).toBe(
      "We couldn't send that email. Try again in a moment.",
    );
  });

  it("checks the code's length before asking the service, digits only", async () => {
    const { auth } = await load(true);
    expect(await auth.verifyCode("sam@acme.com", "12 345")).toEqual({
      ok: false,
      error: "Enter the 6-digit code from your email.",
    });
    expect(supabase.auth.verifyOtp).not.toHaveBeenCalled();
    supabase.auth.verifyOtp.mockResolvedValueOnce({ data: { session }, error: null });
    expect(await auth.verifyCode(" sam@acme.com", "123-456")).toEqual({ ok: true, session });
    expect(supabase.auth.verifyOtp).toHaveBeenCalledWith({ email: "sam@acme.com", token: "123456", type: "email" });
    supabase.auth.verifyOtp.mockResolvedValueOnce({ data: {}, error: { message: "Something odd" } });
    expect((await auth.verifyCode("sam@acme.com", "123456")).error).toBe(
      "That didn't work. Tap “Resend” for a new code.",
    );
  });

  it.each([
    {
      name: "a link while signed in",
      signedIn: true,
      sentAgo: 60_000,
      adopted: false,
      shown: "That sign-in link was ignored: you're already signed in.",
    },
    {
      name: "a link nobody asked for",
      signedIn: false,
      sentAgo: null,
      adopted: false,
      shown:
        "That sign-in link was ignored because this app didn't ask for one. To sign in, send yourself a new code here.",
    },
    {
      name: "a link an hour after the email",
      signedIn: false,
      sentAgo: 3_600_000,
      adopted: false,
      shown:
        "That sign-in link was ignored because this app didn't ask for one. To sign in, send yourself a new code here.",
    },
    { name: "a link 59 minutes after the email", signedIn: false, sentAgo: 3_540_000, adopted: true, shown: null },
  ])("$name: adopted $adopted", async ({ signedIn, sentAgo, adopted, shown }) => {
    const { auth, useAuth } = await load(true);
    useAuth.getState().setSession(signedIn ? session : null);
    if (sentAgo !== null) codeSent(sentAgo);
    supabase.auth.setSession.mockResolvedValue({ data: { session }, error: null });
    await auth.handleAuthUrls(["vocaro://auth-callback#access_token=a&refresh_token=r"]);
    expect(supabase.auth.setSession).toHaveBeenCalledTimes(adopted ? 1 : 0);
    expect(useAuth.getState()).toMatchObject(
      adopted ? { deepLinkStatus: "idle", deepLinkError: null } : { deepLinkStatus: "ignored", deepLinkError: shown },
    );
  });

  // An access token as the service signs it, naming `email`; the signature is not checked here.
  const tokenFor = (email: string) =>
    `${btoa(JSON.stringify({ alg: "HS256" }))}.${btoa(JSON.stringify({ sub: "u", email })).replace(/=+$/, "")}.sig`;
  const asFor = (email: string) => ({ ...session, access_token: tokenFor(email), user: { id: "u", email } });

  it.each([
    { name: "a token hash for the address the code went to", link: "hash", email: "sam@acme.com", adopted: true },
    { name: "a token hash for it in other capitals", link: "hash", email: "Sam@ACME.com", adopted: true },
    { name: "a token hash for another address", link: "hash", email: "eve@example.com", adopted: false },
    { name: "tokens for the address the code went to", link: "tokens", email: "SAM@acme.com", adopted: true },
    { name: "tokens for another address", link: "tokens", email: "eve@example.com", adopted: false },
  ])("within the hour, $name: adopted $adopted", async ({ link, email, adopted }) => {
    const { auth, useAuth } = await load(true);
    useAuth.getState().setSession(null);
    codeSent(60_000, " sam@acme.com");
    const theirs = asFor(email);
    supabase.auth.verifyOtp.mockResolvedValue({ data: { session: theirs }, error: null });
    supabase.auth.setSession.mockResolvedValue({ data: { session: theirs }, error: null });
    supabase.auth.signOut.mockResolvedValue({ error: null });
    await auth.handleAuthUrls([
      link === "hash"
        ? "vocaro://auth-callback?token_hash=h1"
        : `vocaro://auth-callback#access_token=${theirs.access_token}&refresh_token=rt`,
    ]);
    if (link === "hash") {
      expect(supabase.auth.verifyOtp).toHaveBeenCalledWith({ token_hash: "h1", type: "email" });
      // Checked by a client that keeps nothing, so another account's session is never stored.
      expect(supabase.createClient).toHaveBeenCalledWith(
        "https://proj.supabase.co",
        "eyJ.key.sig",
        expect.objectContaining({ auth: expect.objectContaining({ persistSession: false }) }),
      );
    }
    expect(supabase.auth.setSession).toHaveBeenCalledTimes(adopted ? 1 : 0);
    if (adopted)
      expect(supabase.auth.setSession).toHaveBeenCalledWith({ access_token: theirs.access_token, refresh_token: "rt" });
    // The session a hash for someone else opened is ended again.
    expect(supabase.auth.signOut).toHaveBeenCalledTimes(!adopted && link === "hash" ? 1 : 0);
    expect(useAuth.getState()).toMatchObject(
      adopted
        ? { deepLinkStatus: "idle", deepLinkError: null }
        : {
            deepLinkStatus: "ignored",
            deepLinkError:
              "That sign-in link was ignored because this app didn't ask for one. To sign in, send yourself a new code here.",
          },
    );
    // The user's own link may still come.
    expect(localStorage.getItem("vocaro.auth.pendingEmail")).toBe(" sam@acme.com");
  });

  it("waits for a code it sent, and stops waiting once signed in", async () => {
    const { auth } = await load(true);
    auth.startAuth();
    supabase.auth.signInWithOtp.mockResolvedValueOnce({ data: {}, error: { message: "rate limit" } });
    await auth.requestCode("sam@acme.com", true);
    expect(localStorage.getItem("vocaro.auth.pendingSince")).toBeNull();
    supabase.auth.signInWithOtp.mockResolvedValueOnce({ data: {}, error: null });
    await auth.requestCode("sam@acme.com", true);
    expect(Number(localStorage.getItem("vocaro.auth.pendingSince"))).toBeGreaterThan(Date.now() - 60_000);
    expect(localStorage.getItem("vocaro.auth.pendingEmail")).toBe("sam@acme.com");
    const onChange = supabase.auth.onAuthStateChange.mock.calls[0][0] as (e: string, s: unknown) => void;
    onChange("SIGNED_IN", session);
    expect(localStorage.getItem("vocaro.auth.pendingSince")).toBeNull();
    expect(localStorage.getItem("vocaro.auth.pendingEmail")).toBeNull();
  });

  it("signs out this device only", async () => {
    const { auth } = await load(true);
    supabase.auth.signOut.mockResolvedValueOnce({ error: null });
    await auth.signOut();
    expect(supabase.auth.signOut).toHaveBeenCalledWith({ scope: "local" });
  });

  it("logs a failed sign-out and leaves the store to the client's events", async () => {
    const { auth, useAuth } = await load(true);
    useAuth.getState().setSession(session);
    supabase.auth.signOut.mockRejectedValueOnce(new Error("offline"));
    await auth.signOut();
    expect(error.mock.calls[0][0]).toBe("[auth] signOut failed:");
    expect(useAuth.getState().status).toBe("authenticated");
  });

  it("looks the access token up afresh each time", async () => {
    const { auth } = await load(true);
    supabase.auth.getSession
      .mockResolvedValueOnce({ data: { session }, error: null })
      .mockResolvedValueOnce({ data: { session: null }, error: null });
    expect(await auth.currentAccessToken()).toBe("at");
    expect(await auth.currentAccessToken()).toBeNull();
  });
});
