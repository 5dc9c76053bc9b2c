// The conversation of the profile update dialog: its own copy of the talk with Ruvi, which ends in a
// rebuilt profile. It lives only while the dialog is open, apart from the onboarding conversation.
import { useCallback, useRef, useState } from "react";
import { extractProfile } from "../../shell/backend";
import { useAuth } from "../authStore";
import { completeProfile, useGuideReply } from "../guide";
import { CHAT_FAILED } from "../guideTexts";
import { useOnboarding, type GuideMessage, type SellerProfile } from "../onboardingStore";
import { saveProfile } from "../profileSync";

export const UPDATE_GREETING =
  "Hey, it's Ruvi. Want to tweak anything about your setup? Tell me what to change, like your price, what you sell, who you sell to, or your goal.";
export const SAVE_FAILED = "I couldn't save that change. Mind trying once more?";

const isMessage = (m: unknown): m is GuideMessage =>
  typeof m === "object" &&
  m !== null &&
  ((m as GuideMessage).role === "user" || (m as GuideMessage).role === "assistant") &&
  typeof (m as GuideMessage).content === "string";

/** The profile's own conversation, then Ruvi's offer to change something. */
export function openingConversation(profile: SellerProfile | null): GuideMessage[] {
  const transcript = Array.isArray(profile?.transcript) ? profile.transcript.filter(isMessage) : [];
  return [...transcript, { role: "assistant", content: UPDATE_GREETING }];
}

/** The rebuilt profile keeps the time onboarding first built one. */
export function updatedProfile(
  fields: Record<string, unknown>,
  conversation: GuideMessage[],
  current: SellerProfile | null,
  now = new Date(),
): SellerProfile {
  const built = completeProfile(fields, conversation, now);
  const kept =
    typeof current?.completedAt === "string" && current.completedAt ? current.completedAt : built.completedAt;
  return { ...built, completedAt: kept };
}

export interface ProfileUpdate {
  conversation: GuideMessage[];
  streaming: boolean;
  saving: boolean;
  saved: boolean;
  partial: string;
  error: string | null;
  send: (text: string) => Promise<void>;
}

export function useProfileUpdate(): ProfileUpdate {
  const [conversation, setConversation] = useState(() => openingConversation(useOnboarding.getState().profile));
  const { streaming, partial, error, setError, busy, claim, stream } = useGuideReply(CHAT_FAILED, "profileUpdate");
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const current = useRef(conversation);

  const save = useCallback(
    async (messages: GuideMessage[]) => {
      setSaving(true);
      try {
        const fields = await extractProfile(messages);
        const store = useOnboarding.getState();
        const profile = updatedProfile(fields, messages, store.profile);
        store.setProfile(profile);
        const userId = useAuth.getState().user?.id;
        // The sync logs its own failures; the new profile stays on this device either way.
        if (userId) void saveProfile(userId, profile);
        setSaving(false);
        setSaved(true);
      } catch (err) {
        console.error("[profileUpdate] profile extraction failed:", err);
        busy.current = false;
        setSaving(false);
        setError(SAVE_FAILED);
      }
    },
    [busy, setError],
  );

  const send = useCallback(
    async (text: string) => {
      const content = claim(text);
      if (content === null) return;
      const request: GuideMessage[] = [...current.current, { role: "user", content }];
      current.current = request;
      setConversation(request);
      const reply = await stream(request, (clean) => {
        const next: GuideMessage[] = clean ? [...request, { role: "assistant", content: clean }] : request;
        current.current = next;
        setConversation(next);
      });
      if (!reply) return;
      if (reply.ready) await save(current.current);
      else busy.current = false;
    },
    [busy, claim, save, stream],
  );

  return { conversation, streaming, saving, saved, partial, error, send };
}
