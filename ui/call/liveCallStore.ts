import { create } from "zustand";

export type CallStatus = "idle" | "connecting" | "listening" | "ended";

interface LiveCallState {
  status: CallStatus;
}

/** The live call's state; the shell reads only its status. */
export const useLiveCall = create<LiveCallState>()(() => ({ status: "idle" }));
