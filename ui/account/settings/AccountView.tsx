// The Account view: the seller profile as the coaching uses it, with ways to revise it or start over.
import { useState } from "react";
import { authConfigured as authConfiguredSetting } from "../../shell/buildConfig";
import { Badge, PageHeader, SecondaryButton, SectionCard, SettingRow, TextButton, ValueChip } from "../../theme";
import { signOut } from "../auth";
import { useAuth } from "../authStore";
import { useOnboarding, type SellerProfile } from "../onboardingStore";
import { ProfileUpdateDialog } from "./ProfileUpdateDialog";
import "./settings.css";

const EXPERIENCE_LABELS: Record<string, string> = {
  first_time: "First-time caller",
  beginner: "Beginner",
  intermediate: "Intermediate",
  experienced: "Experienced",
};

/** The experience level's label; null for a level the profile lacks or that isn't one of the four. */
export const experienceLabel = (level: unknown): string | null =>
  typeof level === "string" && Object.hasOwn(EXPERIENCE_LABELS, level) ? EXPERIENCE_LABELS[level] : null;

// The backend shapes the profile; a member of another type reads as missing rather than breaking the view.
const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");

export interface ProfileFacts {
  displayName: string;
  businessName: string;
  // Null when the profile doesn't say: shown as not set, never as a made-up answer of the user's.
  offer: string | null;
  buyers: string | null;
  price: string | null;
  experience: string | null;
  goal: string | null;
  // When the seller can meet prospects; profiles built before the guide asked have none.
  availability: string | null;
  challenges: string[];
}

export function profileFacts(profile: SellerProfile | null): ProfileFacts {
  const price = profile?.offer?.pricePoint as unknown;
  return {
    displayName: text(profile?.firstName) || "You",
    businessName: text(profile?.businessName) || "Personal workspace",
    offer: text(profile?.offer?.productType) || null,
    buyers: text(profile?.target?.industry) || null,
    price: typeof price === "number" ? String(price) : text(price) || null,
    experience: experienceLabel(profile?.experienceLevel),
    goal: text(profile?.goals) || null,
    availability: text(profile?.availability) || null,
    challenges: Array.isArray(profile?.challenges) ? profile.challenges.map(text).filter(Boolean) : [],
  };
}

/** Starts the setup over; only the onboarding store is cleared, not the choices or the history. */
export function resetOnboarding(authConfigured: boolean) {
  if (authConfigured) void signOut();
  useOnboarding.getState().reset();
}

function Fact({ value }: { value: string | null }) {
  return value === null ? (
    <span className="vo-account-value vo-account-unset">Not set yet</span>
  ) : (
    <span className="vo-account-value">{value}</span>
  );
}

export function AccountView({ authConfigured = authConfiguredSetting }: { authConfigured?: boolean }) {
  const profile = useOnboarding((s) => s.profile);
  const email = useAuth((s) => (s.status === "authenticated" ? s.user?.email : undefined));
  const [updating, setUpdating] = useState(false);
  const facts = profileFacts(profile);
  const open = () => setUpdating(true);

  return (
    <div className="vo-settings">
      <PageHeader eyebrow="Workspace" title="Account" />
      <section className="vo-card vo-account-card" aria-label="Profile">
        <span className="vo-account-avatar" aria-hidden="true">
          {facts.displayName[0].toUpperCase()}
        </span>
        <div className="vo-account-who">
          <h2 className="vo-h2 vo-account-name">{facts.displayName}</h2>
          <p className="vo-account-business">
            {facts.businessName}
            {email ? ` · ${email}` : ""}
          </p>
        </div>
        <SecondaryButton onClick={open}>Edit profile</SecondaryButton>
      </section>
      <SectionCard title="Your business" headerAction={<TextButton onClick={open}>Update with Ruvi</TextButton>}>
        <SettingRow label="Business name" control={<ValueChip>{facts.businessName}</ValueChip>} />
        <SettingRow label="What you sell" control={<Fact value={facts.offer} />} />
        <SettingRow label="Who you sell to" control={<Fact value={facts.buyers} />} />
        {facts.price !== null && (
          <SettingRow label="Typical price" control={<span className="vo-account-value">{facts.price}</span>} />
        )}
      </SectionCard>
      <SectionCard title="Coaching profile">
        <SettingRow label="Experience level" control={<Fact value={facts.experience} />} />
        <SettingRow label="Goal" hint="What a great call looks like for you." control={<Fact value={facts.goal} />} />
        {facts.availability !== null && (
          <SettingRow
            label="When you can meet"
            hint="The times your booking lines offer."
            control={<span className="vo-account-value">{facts.availability}</span>}
          />
        )}
        {facts.challenges.length > 0 && (
          <div className="vo-account-challenges">
            <div className="vo-row-label">What you find hard</div>
            <div className="vo-account-badges">
              {facts.challenges.map((c, i) => (
                <Badge key={i}>{c}</Badge>
              ))}
            </div>
          </div>
        )}
      </SectionCard>
      <SectionCard title="Account actions">
        <SettingRow
          label="Redo setup"
          hint="Rebuild your coaching profile from scratch."
          control={<TextButton onClick={() => resetOnboarding(authConfigured)}>Reset onboarding</TextButton>}
        />
        {authConfigured && (
          <SettingRow
            label="Sign out"
            hint="End this session on this device."
            control={
              <TextButton className="vo-danger" onClick={() => void signOut()}>
                Sign out
              </TextButton>
            }
          />
        )}
      </SectionCard>
      {updating && <ProfileUpdateDialog onClose={() => setUpdating(false)} />}
    </div>
  );
}
