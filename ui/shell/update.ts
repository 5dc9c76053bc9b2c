import { appRestart, updateCheck, updateDownloadAndInstall } from "./host";

/**
 * Check → download and install → restart. Never shows anything and never throws: any failure, including
 * running outside the host, is one warning and the app runs on.
 */
export async function runUpdate(): Promise<void> {
  try {
    const update = await updateCheck();
    if (!update) return;
    await updateDownloadAndInstall();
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
