// Whether the user has read the recording notice; shown once, before the first call.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { persistOptions } from "../shell/persist";

export const CONSENT_KEY = "vocaro.consent.v1";

export interface ConsentState {
  accepted: boolean;
  /** ISO 8601 time of acceptance. */
  acceptedAt: string | null;
  accept: () => void;
}

export const useConsent = create<ConsentState>()(
  persist(
    (set) => ({
      accepted: false,
      acceptedAt: null,
      accept: () => set({ accepted: true, acceptedAt: new Date().toISOString() }),
    }),
    persistOptions<ConsentState>(CONSENT_KEY),
  ),
);
