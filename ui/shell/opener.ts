import { describeError, openUrl } from "./host";

/**
 * Opens a page in the default browser through the host. With `fallback`, a refusal or a missing host
 * opens it as a new browsing context without opener or referrer instead; otherwise a failure is silent.
 */
export async function openExternal(url: string, { fallback = false } = {}): Promise<void> {
  try {
    await openUrl(url);
  } catch (err) {
    if (fallback) window.open(url, "_blank", "noopener,noreferrer");
    else console.warn("[opener] couldn't open", url, describeError(err));
  }
}
