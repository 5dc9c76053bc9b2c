import { useLiveCall } from "../call/liveCallStore";
import { useRecap } from "../call/record";
import { appRestart, updateCheck, updateDownloadAndInstall } from "./host";

/** No call is starting or live and no recap is waiting to be saved: a restart loses nothing. */
export function callSettled(): boolean {
  const { status } = useLiveCall.getState();
  return status !== "connecting" && status !== "listening" && !useRecap.getState().open;
}

/** Resolves once `callSettled` holds: at once, or when the call has ended and its recap is closed. */
export function whenCallSettled(): Promise<void> {
  if (callSettled()) return Promise.resolve();
  console.info("[updater] update installed; restarting once the call has ended");
  return new Promise((resolve) => {
    let pending: ReturnType<typeof setTimeout> | null = null;
    // Ending a call and opening its recap are separate steps of the same stop: the call counts as
    // settled only when it still is once those steps have run.
    const confirm = () => {
      pending = null;
      if (!callSettled()) return;
      stopCall();
      stopRecap();
      resolve();
    };
    const check = () => {
      if (pending === null && callSettled()) pending = setTimeout(confirm, 0);
    };
    const stopCall = useLiveCall.subscribe(check);
    const stopRecap = useRecap.subscribe(check);
  });
}

/**
 * Check → download and install → restart, the restart held back while a call is live or its recap is
 * open, so no call is cut or left unsaved. Never shows anything and never throws: any failure, including
 * running outside the host, is one warning and the app runs on.
 */
export async function runUpdate(): Promise<void> {
  try {
    const update = await updateCheck();
    if (!update) return;
    await updateDownloadAndInstall();
    await whenCallSettled();
    await appRestart();
  } catch (err) {
    console.warn("[updater] update check skipped:", err);
  }
}

let started: Promise<void> | null = null;

/** The update at start: runs once per process; nothing waits for it. */
export function updateAtStart(): Promise<void> {
  started ??= runUpdate();
  return started;
}
