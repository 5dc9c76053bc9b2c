// The user's standing choices. Both stores are read by the live call when it needs them, so a change
// applies to the next call and never to one already running.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { persistOptions } from "../shell/persist";

export const DEVICES_KEY = "vocaro.devices.v1";
// Stored under its first name: a new key would lose every user's choices.
export const PREFERENCES_KEY = "vocaro.settings.v1";

export interface DevicesData {
  /** Capture device for the user's side; null = the system default. */
  micDevice: string | null;
  /** Playback device whose output is the prospect's side; null = the system default. */
  systemDevice: string | null;
}

export interface DevicesState extends DevicesData {
  setMicDevice: (name: string | null) => void;
  setSystemDevice: (name: string | null) => void;
}

export const initialDevices: DevicesData = { micDevice: null, systemDevice: null };

export const useDevices = create<DevicesState>()(
  persist(
    (set) => ({
      ...initialDevices,
      setMicDevice: (micDevice) => set({ micDevice }),
      setSystemDevice: (systemDevice) => set({ systemDevice }),
    }),
    persistOptions<DevicesState>(DEVICES_KEY),
  ),
);

/** Where the user last left the compact call panel on the desktop, in logical pixels. */
export interface PanelPosition {
  x: number;
  y: number;
}

export interface PreferencesData {
  showRationale: boolean;
  soundOnCue: boolean;
  postCallRecap: boolean;
  /** A call switches the window to the compact panel once it is live. */
  startCompact: boolean;
  /** Null until the panel has been shown: it then opens at the top right of the screen. */
  compactPosition: PanelPosition | null;
}

export interface PreferencesState extends PreferencesData {
  setShowRationale: (on: boolean) => void;
  setSoundOnCue: (on: boolean) => void;
  setPostCallRecap: (on: boolean) => void;
  setStartCompact: (on: boolean) => void;
  setCompactPosition: (at: PanelPosition) => void;
}

export const initialPreferences: PreferencesData = {
  showRationale: true,
  soundOnCue: false,
  postCallRecap: true,
  startCompact: false,
  compactPosition: null,
};

export const usePreferences = create<PreferencesState>()(
  persist(
    (set) => ({
      ...initialPreferences,
      setShowRationale: (showRationale) => set({ showRationale }),
      setSoundOnCue: (soundOnCue) => set({ soundOnCue }),
      setPostCallRecap: (postCallRecap) => set({ postCallRecap }),
      setStartCompact: (startCompact) => set({ startCompact }),
      setCompactPosition: (at) => set({ compactPosition: { x: at.x, y: at.y } }),
    }),
    persistOptions<PreferencesState>(PREFERENCES_KEY),
  ),
);
