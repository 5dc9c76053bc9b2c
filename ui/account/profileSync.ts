// The seller profile's copy in the hosted table, one row per user, through the sign-in client so every
// request carries the user's own token (the table's row rules admit only the owner).
import { authClient } from "./auth";
import type { SellerProfile } from "./onboardingStore";

export const PROFILE_TABLE = "onboarding_profiles";

/** Upserts the user's row. Failures are logged only; nobody waits on the answer's content. */
export async function saveProfile(userId: string, profile: SellerProfile): Promise<boolean> {
  const client = authClient();
  if (!client) return true;
  try {
    const { error } = await client.from(PROFILE_TABLE).upsert(
      {
        user_id: userId,
        schema_version: profile.schemaVersion ?? 1,
        profile,
        completed_at: profile.completedAt ?? null,
      },
      { onConflict: "user_id" },
    );
    if (error) {
      console.error("[profileSync] upsert failed:", error.message);
      return false;
    }
    return true;
  } catch (err) {
    console.error("[profileSync] upsert threw:", err);
    return false;
  }
}

/** The answer of a profile fetch: the stored profile (null when the user has none), or a failure. */
export type FetchedProfile = { ok: true; profile: SellerProfile | null } | { ok: false };

/**
 * The user's stored profile, null when there is none. A table that can't be read is a failure, never
 * "no profile": a caller that took it for one would build a new profile and overwrite the saved one.
 */
export async function fetchProfile(userId: string): Promise<FetchedProfile> {
  const client = authClient();
  if (!client) return { ok: true, profile: null };
  try {
    const { data, error } = await client.from(PROFILE_TABLE).select("profile").eq("user_id", userId).maybeSingle();
    if (error) {
      console.error("[profileSync] fetch failed:", error.message);
      return { ok: false };
    }
    const profile = (data as { profile?: unknown } | null)?.profile;
    return {
      ok: true,
      profile: profile && typeof profile === "object" && !Array.isArray(profile) ? (profile as SellerProfile) : null,
    };
  } catch (err) {
    console.error("[profileSync] fetch threw:", err);
    return { ok: false };
  }
}
