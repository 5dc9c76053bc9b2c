import { create } from "zustand";
import { persist } from "zustand/middleware";
import { persistOptions } from "../shell/persist";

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
  markAccountCreated: () => void;
  markCallsScreenSeen: () => void;
  reset: () => void;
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
    (set) => ({
      ...initialOnboarding,
      setStep: (step) => set({ step }),
      addMessage: (message) => set((s) => ({ messages: [...s.messages, message] })),
      setMessages: (messages) => set({ messages }),
      setProfile: (profile) => set({ profile }),
      markAccountCreated: () => set({ accountCreated: true }),
      markCallsScreenSeen: () => set({ callsScreenSeen: true }),
      reset: () => set({ ...initialOnboarding }),
    }),
    persistOptions<OnboardingState>(ONBOARDING_KEY),
  ),
);

/**
 * The screen an incomplete setup resumes at. A stored step of "done" with a part missing goes back to
 * where that part is made: the guide chat for the profile, the account step for the account.
 */
export function resumeStep(s: Pick<OnboardingData, "step" | "accountCreated" | "profile" | "messages">): Exclude<OnboardingStep, "done"> {
  if (s.step !== "done") return s.step;
  if (s.profile === null) return s.messages.length > 0 ? "chat" : "welcome";
  return s.accountCreated ? "calls" : "account";
}

/** Onboarding is complete only with all three: the last step, an account, and a profile. */
export const isOnboardingComplete = (s: Pick<OnboardingData, "step" | "accountCreated" | "profile">) =>
  s.step === "done" && s.accountCreated && s.profile !== null;
