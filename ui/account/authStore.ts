import { create } from "zustand";

export interface AuthUser {
  id: string;
  email?: string;
}

export interface AuthSession {
  access_token: string;
  refresh_token: string;
  user: AuthUser;
}

export type AuthStatus = "loading" | "authenticated" | "anonymous";
/** "ignored": a link arrived that no sign-in of this app asked for, or while signed in. */
export type DeepLinkStatus = "idle" | "verifying" | "error" | "ignored";

interface AuthState {
  status: AuthStatus;
  session: AuthSession | null;
  user: AuthUser | null;
  deepLinkStatus: DeepLinkStatus;
  deepLinkError: string | null;
  setSession: (session: AuthSession | null) => void;
  setDeepLink: (status: DeepLinkStatus, error?: string | null) => void;
}

/** The sign-in state. Not persisted: the auth client keeps the session. */
export const useAuth = create<AuthState>()((set) => ({
  status: "loading",
  session: null,
  user: null,
  deepLinkStatus: "idle",
  deepLinkError: null,
  setSession: (session) =>
    set({ session, user: session?.user ?? null, status: session ? "authenticated" : "anonymous" }),
  setDeepLink: (deepLinkStatus, deepLinkError = null) => set({ deepLinkStatus, deepLinkError }),
}));
