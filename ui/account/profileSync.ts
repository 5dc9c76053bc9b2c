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

/** The user's stored profile, or null when there is none or the table can't be reached. */
export async function fetchProfile(userId: string): Promise<SellerProfile | null> {
  const client = authClient();
  if (!client) return null;
  try {
    const { data, error } = await client.from(PROFILE_TABLE).select("profile").eq("user_id", userId).maybeSingle();
    if (error) {
      console.error("[profileSync] fetch failed:", error.message);
      return null;
    }
    const profile = (data as { profile?: unknown } | null)?.profile;
    return profile && typeof profile === "object" && !Array.isArray(profile) ? (profile as SellerProfile) : null;
  } catch (err) {
    console.error("[profileSync] fetch threw:", err);
    return null;
  }
}
