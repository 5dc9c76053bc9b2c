// When the line on show stops being current, and when to ask the coach again. A pure step function: the
// controller feeds it what happened and performs what it answers, so the policy is tested as tables.

/** After this long without a new line, a request still running reads "Still thinking…". */
export const THINKING_AFTER_MS = 1500;
/** A request that has not brought a line in this long is given up and asked again. */
export const COACH_TIMEOUT_MS = 10_000;
/** Retries of an unreachable coach wait 1 s, then twice as long each time, up to 15 s. */
export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 15_000;

/** How the line on show stands, as the screens show it. */
export type LineNotice = "thinking" | "offline" | "failed";

export interface LinePolicyState {
  /** A line is owed: the prospect finished a turn (or the call opened) and no line has come since. */
  owed: { since: number } | null;
  /** When the request that should bring it went out; null when none is running. */
  sentAt: number | null;
  /** Failed attempts in a row; sets the wait before the next one. */
  failures: number;
  /** When the next attempt goes out by itself. */
  retryAt: number | null;
  /** The last attempt could not reach the coach (refused, cut, timed out or a server fault). */
  unreachable: boolean;
  /** Another source says the coach is down (the service supervisor); cleared when it says it is back. */
  serviceDown: boolean;
  /** The coach answered with a refusal that asking again would not change. */
  refused: boolean;
}

export type LineEvent =
  | { type: "owed" }
  | { type: "sent" }
  | { type: "words" }
  | { type: "done" }
  | { type: "failed"; retryable: boolean }
  | { type: "tick" }
  | { type: "retry" }
  | { type: "serviceDown" }
  | { type: "serviceUp" }
  | { type: "reset" };

export type LineAction =
  /** Ask the coach now about the transcript as it stands. */
  | { type: "send" }
  /** Cancel the running request. */
  | { type: "abort" }
  /** Step again with a tick at this time (the one pending wake is replaced). */
  | { type: "wake"; at: number };

export const initialLinePolicy: LinePolicyState = {
  owed: null,
  sentAt: null,
  failures: 0,
  retryAt: null,
  unreachable: false,
  serviceDown: false,
  refused: false,
};

export const retryDelay = (failures: number) => Math.min(RETRY_MAX_MS, RETRY_FIRST_MS * 2 ** Math.max(0, failures - 1));

/** What the screens say of the line on show; null while it is current. */
export function lineNotice(s: LinePolicyState, now: number): LineNotice | null {
  if (s.owed === null) return null;
  if (s.refused) return "failed";
  if (s.unreachable || s.serviceDown) return "offline";
  if (s.sentAt !== null && now - s.owed.since >= THINKING_AFTER_MS) return "thinking";
  return null;
}

/** The next moment something changes by itself: a notice to show, a timeout, a retry. */
function nextWake(s: LinePolicyState, now: number): number | null {
  if (s.owed === null) return null;
  const times: number[] = [];
  if (s.sentAt !== null) {
    const thinkingAt = s.owed.since + THINKING_AFTER_MS;
    if (thinkingAt > now && !s.unreachable && !s.serviceDown) times.push(thinkingAt);
    times.push(s.sentAt + COACH_TIMEOUT_MS);
  } else if (s.retryAt !== null) {
    times.push(s.retryAt);
  }
  return times.length ? Math.min(...times) : null;
}

function failed(s: LinePolicyState, now: number): LinePolicyState {
  const failures = s.failures + 1;
  return { ...s, sentAt: null, failures, unreachable: true, retryAt: now + retryDelay(failures) };
}

function withWake(state: LinePolicyState, actions: LineAction[], now: number) {
  const at = nextWake(state, now);
  if (at !== null) actions.push({ type: "wake", at });
  return { state, actions };
}

export function stepLine(
  s: LinePolicyState,
  event: LineEvent,
  now: number,
): { state: LinePolicyState; actions: LineAction[] } {
  const actions: LineAction[] = [];
  switch (event.type) {
    case "reset":
      return { state: { ...initialLinePolicy, serviceDown: s.serviceDown }, actions };
    case "owed":
      // A newer turn is owed its own line; an outage already known still stands.
      return withWake({ ...s, owed: { since: now }, refused: false }, actions, now);
    case "sent":
      return withWake({ ...s, sentAt: now, retryAt: null, refused: false }, actions, now);
    case "words":
      return { state: { ...initialLinePolicy, sentAt: s.sentAt, serviceDown: s.serviceDown }, actions };
    case "done":
      // A reply with no words is still an answer: nothing more is owed.
      return { state: { ...initialLinePolicy, serviceDown: s.serviceDown }, actions };
    case "failed": {
      if (s.owed === null) return { state: { ...s, sentAt: null }, actions };
      if (!event.retryable) return { state: { ...s, sentAt: null, retryAt: null, refused: true }, actions };
      return withWake(failed(s, now), actions, now);
    }
    case "tick": {
      if (s.owed === null) return { state: s, actions };
      if (s.sentAt !== null && now - s.sentAt >= COACH_TIMEOUT_MS) {
        actions.push({ type: "abort" });
        return withWake(failed(s, now), actions, now);
      }
      if (s.sentAt === null && s.retryAt !== null && now >= s.retryAt && !s.refused) {
        actions.push({ type: "send" });
        return { state: { ...s, retryAt: null }, actions };
      }
      return withWake(s, actions, now);
    }
    case "retry": {
      if (s.owed === null) return { state: s, actions };
      if (s.sentAt !== null) actions.push({ type: "abort" });
      actions.push({ type: "send" });
      return { state: { ...s, sentAt: null, retryAt: null, refused: false }, actions };
    }
    case "serviceDown":
      return withWake({ ...s, serviceDown: true }, actions, now);
    case "serviceUp": {
      const state = { ...s, serviceDown: false };
      // Back: what is owed is asked for at once rather than at the end of a long wait.
      if (state.owed !== null && state.sentAt === null && !state.refused) {
        actions.push({ type: "send" });
        return { state: { ...state, retryAt: null }, actions };
      }
      return withWake(state, actions, now);
    }
  }
}
