import { create } from "zustand";

export const VIEWS = ["call", "history", "settings", "account", "calls-info"] as const;
export type View = (typeof VIEWS)[number];

interface NavigationState {
  view: View;
  go: (view: View) => void;
}

/** The workspace view in the main area. Not persisted: every start opens the Call view. */
export const useNavigation = create<NavigationState>()((set) => ({
  view: "call",
  go: (view) => set({ view }),
}));

export const go = (view: View) => useNavigation.getState().go(view);
