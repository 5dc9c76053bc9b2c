// Closing the window or ending the session during a call: the close asks first, the session end saves
// the call at once. The host holds a close while the page guards it and tells the page instead.
import { create } from "zustand";
import * as host from "../shell/host";
import { useLiveCall } from "./liveCallStore";
import { closeRecap, quickSave, retrySave, useRecap, useUnsaved } from "./record";

interface CloseQuestionState {
  /** "End the call and save it?" is showing. */
  open: boolean;
  /** The user chose End call from it: the window closes once the call is saved. */
  closing: boolean;
}

export const useCloseQuestion = create<CloseQuestionState>()(() => ({ open: false, closing: false }));

/** What the close flow needs of the call controller. */
export interface ClosingCall {
  /** "End Call": the normal stop flow, recap included. */
  stop(): Promise<void>;
  /** Ends a live call and saves it as the quick save does, without a recap. */
  endAndSave(): Promise<void>;
}

const live = () => useLiveCall.getState().status === "listening";

/** Resolves once `done` holds, checked on every change of the recap and the unsaved call. */
function until(done: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (!done()) return;
      offRecap();
      offUnsaved();
      resolve();
    };
    const offRecap = useRecap.subscribe(check);
    const offUnsaved = useUnsaved.subscribe(check);
    check();
  });
}

const settled = () => !useRecap.getState().open && !useUnsaved.getState().saving;

export const keepCalling = () => useCloseQuestion.setState({ open: false });

/** End call: the stop flow runs; once the call is in the history (or was discarded) the window closes. */
export async function endCallAndClose(call: ClosingCall): Promise<void> {
  useCloseQuestion.setState({ open: false, closing: true });
  await call.stop();
  await until(settled);
  const saved = useUnsaved.getState().record === null && useRecap.getState().saveError === null;
  useCloseQuestion.setState({ closing: false });
  // A failed save keeps the window, so the user sees the error and Try again.
  if (saved) await host.windowClose().catch(() => {});
}

/** The session is ending: whatever is not in the history yet is saved now, then the app exits. */
export async function saveForSessionEnd(call: ClosingCall): Promise<void> {
  useCloseQuestion.setState({ open: false });
  if (live()) await call.endAndSave();
  else if (useRecap.getState().open) {
    closeRecap();
    await quickSave();
  }
  await until(() => !useUnsaved.getState().saving);
  if (useUnsaved.getState().record !== null) await retrySave();
  await host.appExit().catch(() => {});
}

/** Guards the window's close while a call is live, and answers the host's close and session-end events. */
export function watchWindowClose(call: ClosingCall): () => void {
  if (!host.hasHost()) return () => {};
  let guarded = false;
  const guard = (on: boolean) => {
    if (on === guarded) return;
    guarded = on;
    void host.windowGuardClose(on).catch((err: unknown) => console.error("[call] close guard", err));
  };
  guard(live());
  const offStore = useLiveCall.subscribe(() => guard(live()));
  const offClose = host.onCloseRequested(() => {
    if (live()) useCloseQuestion.setState({ open: true });
    else void host.windowClose().catch(() => {});
  });
  const offEnding = host.onSessionEnding(() => void saveForSessionEnd(call));
  return () => {
    offStore();
    offClose();
    offEnding();
    guard(false);
  };
}
