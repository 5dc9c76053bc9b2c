// A speech configuration kept from an earlier request, so a call can still start (and be transcribed)
// while the coaching backend that hands them out cannot be reached.

/** A kept configuration is used only with at least this much of its token's life left. */
export const KEPT_CONFIG_MARGIN_MS = 60_000;

/** When the config's token expires (its JWT `exp`), in ms since 1970; null when that cannot be read. */
export function tokenExpiresAt(config: Record<string, unknown>): number | null {
  const token = config.token;
  if (typeof token !== "string") return null;
  const payload = token.split(".")[1];
  if (!payload) return null;
  try {
    const json = atob(
      payload
        .replace(/-/g, "+")
        .replace(/_/g, "/")
        .padEnd(Math.ceil(payload.length / 4) * 4, "="),
    );
    const exp = (JSON.parse(json) as { exp?: unknown }).exp;
    return typeof exp === "number" && Number.isFinite(exp) ? exp * 1000 : null;
  } catch {
    return null;
  }
}

/** Whether a kept config may still start a call at `now`: only a token known to be valid for a while. */
export function stillUsable(config: Record<string, unknown> | null, now: number): config is Record<string, unknown> {
  if (!config) return false;
  const expires = tokenExpiresAt(config);
  return expires !== null && expires - now >= KEPT_CONFIG_MARGIN_MS;
}

/** A request that never got an answer: the backend is down or cut off, not refusing. */
export const unreachable = (err: unknown) =>
  err instanceof TypeError || (err instanceof Error && err.name === "TimeoutError");
