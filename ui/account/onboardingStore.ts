import { create } from "zustand";
import { persist } from "zustand/middleware";
import { persistOptions } from "../shell/persist";
import { correctionPrompt, GREETING } from "./guideTexts";
import { saveProfile } from "./profileSync";

export type OnboardingStep = "welcome" | "chat" | "recap" | "account" | "calls" | "done";

export interface GuideMessage {
  role: "user" | "assistant";
  content: string;
}

/** The seller profile as the backend returns it, plus the members the interface adds. */
export interface SellerProfile {
  firstName?: string;
  businessName?: string;
  offer?: { productType?: string; pricePoint?: string; [member: string]: unknown } | null;
  target?: { industry?: string; [member: string]: unknown } | null;
  experienceLevel?: string;
  challenges?: string[];
  goals?: string;
  /** When the seller can meet prospects, as the guide kept it ("weekday afternoons"); older profiles lack it. */
  availability?: string;
  recap?: { learnings?: string[]; approach?: string[]; [member: string]: unknown } | null;
  schemaVersion?: number;
  transcript?: GuideMessage[];
  completedAt?: string;
  [member: string]: unknown;
}

export interface OnboardingData {
  step: OnboardingStep;
  messages: GuideMessage[];
  profile: SellerProfile | null;
  accountCreated: boolean;
  callsScreenSeen: boolean;
  /** The signed-in user this setup belongs to; null until someone signs in, and in local-only mode. */
  ownerId: string | null;
}

interface OnboardingState extends OnboardingData {
  setStep: (step: OnboardingStep) => void;
  addMessage: (message: GuideMessage) => void;
  setMessages: (messages: GuideMessage[]) => void;
  setProfile: (profile: SellerProfile | null) => void;
  reset: () => void;

  // The flow from one step to the next.
  /** Opens the guide chat with Ruvi's greeting unless the conversation has already begun. */
  openChat: () => void;
  /** The guide built a profile from the conversation: show it back to the user. */
  profileBuilt: (profile: SellerProfile) => void;
  /** "Something look wrong?": Ruvi asks what to change and the chat takes over again. */
  askForCorrection: () => void;
  /**
   * The account exists: a signed-in user's profile is saved to their row first (a failure is logged by the
   * sync and does not hold the user back), then the calls step follows. Without a user (local-only mode)
   * the setup stays on this device.
   */
  completeAccount: (userId?: string) => Promise<void>;
  /** A signed-in user's saved setup came back: with a profile the setup is done, without one the chat starts. */
  restoreSetup: (saved: SellerProfile | null) => void;
  /** The calls screen was seen (set up or skipped): onboarding is over. */
  finish: () => void;
}

export const ONBOARDING_KEY = "vocaro.onboarding.v1";

export const initialOnboarding: OnboardingData = {
  step: "welcome",
  messages: [],
  profile: null,
  accountCreated: false,
  callsScreenSeen: false,
  ownerId: null,
};

export const useOnboarding = create<OnboardingState>()(
  persist(
    (set, get) => ({
      ...initialOnboarding,
      setStep: (step) => set({ step }),
      addMessage: (message) => set((s) => ({ messages: [...s.messages, message] })),
      setMessages: (messages) => set({ messages }),
      setProfile: (profile) => set({ profile }),
      reset: () => set({ ...initialOnboarding }),

      openChat: () => {
        if (get().messages.length === 0) set({ messages: [{ role: "assistant", content: GREETING }] });
      },
      profileBuilt: (profile) => set({ profile, step: "recap" }),
      askForCorrection: () =>
        set((s) => ({
          messages: [...s.messages, { role: "assistant", content: correctionPrompt(s.profile) }],
          step: "chat",
        })),
      completeAccount: async (userId) => {
        const profile = get().profile;
        // Wait for the row to exist before onboarding ends.
        if (userId && profile) await saveProfile(userId, profile);
        set({ accountCreated: true, step: "calls" });
      },
      restoreSetup: (saved) =>
        set((s) => {
          const profile = saved ?? s.profile;
          return { profile, accountCreated: true, step: profile ? "done" : "chat" };
        }),
      finish: () => set({ callsScreenSeen: true, step: "done" }),
    }),
    persistOptions<OnboardingState>(ONBOARDING_KEY),
  ),
);

/**
 * The screen an incomplete setup resumes at. A stored step of "done" with a part missing goes back to
 * where that part is made: the guide chat for the profile, the account step for the account.
 */
export function resumeStep(
  s: Pick<OnboardingData, "step" | "accountCreated" | "profile" | "messages">,
): Exclude<OnboardingStep, "done"> {
  if (s.step !== "done") return s.step;
  if (s.profile === null) return s.messages.length > 0 ? "chat" : "welcome";
  return s.accountCreated ? "calls" : "account";
}

/** Onboarding is complete only with all three: the last step, an account, and a profile. */
export const isOnboardingComplete = (s: Pick<OnboardingData, "step" | "accountCreated" | "profile">) =>
  s.step === "done" && s.accountCreated && s.profile !== null;
