// Loaded on demand: the host's deep-link facility, as lists of URL texts.
import { deepLinkCurrent, describeError, onDeepLink, type Unlisten } from "../shell/host";

/** The link that launched the application, as a list, or null. */
export async function launchUrls(): Promise<string[] | null> {
  const current = await deepLinkCurrent();
  return current ? [current] : null;
}

/** Hands the launch link, then every link handed over while running, to `handle`. */
export async function watchDeepLinks(handle: (urls: string[]) => void): Promise<Unlisten | null> {
  try {
    const urls = await launchUrls();
    if (urls) handle(urls);
  } catch (err) {
    console.warn("[auth] deep-link getCurrent unavailable:", describeError(err));
  }
  try {
    return onDeepLink(handle);
  } catch (err) {
    console.warn("[auth] deep-link onOpenUrl unavailable:", describeError(err));
    return null;
  }
}
