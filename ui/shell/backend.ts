// The coaching backend's four requests. Nothing is kept between requests; callers decide how many run.
import { currentAccessToken } from "../account/auth";
import type { GuideMessage, SellerProfile } from "../account/onboardingStore";
import { backendTarget } from "./services";

export type { GuideMessage };

export type Speaker = "user" | "prospect";

/** A turn of the live call; only `speaker` and `text` travel to the backend. */
export interface TranscriptTurn {
  id?: string;
  speaker: Speaker;
  text: string;
  at?: number;
}

export interface CueMeta {
  technique?: string;
  concernLevel?: "low" | "medium" | "high";
  stage?: "opening" | "discovery" | "pitch" | "objection" | "closing";
  concern?: string;
  [member: string]: unknown;
}

export interface CoachingResult {
  say: string;
  meta: CueMeta | null;
}

export const CUE_MARKER = "<<<CUE>>>";
export const READY_MARKER = "<<READY>>";

/** A failed request with a message callers show as it stands. */
export class BackendError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "BackendError";
  }
}

/** True for the failure of a request that the caller cancelled itself. */
export function isCancellation(err: unknown, signal?: AbortSignal | null): boolean {
  if (signal?.aborted) return true;
  return err instanceof DOMException && err.name === "AbortError";
}

const STT_MESSAGES = {
  401: "Please sign in to start a call.",
  503: "Live transcription is temporarily unavailable — please try again shortly.",
  other: "Couldn't start transcription. Please try again.",
};

const COACH_MESSAGES = {
  401: "Please sign in to get live coaching.",
  503: "Live coaching is temporarily unavailable — please try again shortly.",
  other: "Couldn't get a suggestion. Please try again.",
};

function statusMessage(table: typeof STT_MESSAGES, status: number): string {
  if (status === 401) return table[401];
  if (status === 503) return table[503];
  return table.other;
}

// ---- timing trace ----

export type TimingMark = "enter" | "sent" | "headers" | "firstByte" | "firstWord" | "done";

export interface TimingTrace {
  id: string;
  t0: number;
  marks: Partial<Record<TimingMark, number>>;
}

function readTimingFlag(): boolean {
  try {
    return window.localStorage.getItem("voTiming") === "1";
  } catch {
    return false;
  }
}

// Read once at load: flipping the flag takes effect on the next start.
const timingOn = typeof window !== "undefined" && readTimingFlag();

const now = () => performance.now();

/** A trace for one coaching request committed at `t0`, or null when timing is off. */
export function createTrace(t0: number, enabled = timingOn): TimingTrace | null {
  if (!enabled) return null;
  const id = Math.random().toString(36).slice(2, 8) || "0";
  return { id, t0, marks: {} };
}

/** Records a mark the first time only. */
export function mark(trace: TimingTrace | null | undefined, name: TimingMark, at = now()): void {
  if (trace && trace.marks[name] === undefined) trace.marks[name] = at;
}

/** The console line of a finished trace; `enter` is recorded but not printed. */
export function timingLine(trace: TimingTrace): string {
  const part = (name: TimingMark) => {
    const at = trace.marks[name];
    return at === undefined ? "—" : `${Math.round(at - trace.t0)}ms`;
  };
  return (
    `[coach-timing ${trace.id}] commit→sent ${part("sent")} · →headers ${part("headers")} · ` +
    `→firstByte ${part("firstByte")} · →firstWord ${part("firstWord")} · →done ${part("done")}`
  );
}

// ---- reply text ----

/** The guide's text without its ready marker, and whether the marker was there. */
export function splitReady(text: string): { clean: string; ready: boolean } {
  return { clean: text.split(READY_MARKER).join("").trim(), ready: text.includes(READY_MARKER) };
}

/** Length of the longest end of `text` that could be the start of the marker still on its way. */
function markerStartAtEnd(text: string): number {
  for (let n = Math.min(CUE_MARKER.length - 1, text.length); n > 0; n--) {
    if (text.endsWith(CUE_MARKER.slice(0, n))) return n;
  }
  return 0;
}

/**
 * What the screen shows of a coaching reply so far: the text before the marker, without leading blanks.
 * A streamed reply may end in the first characters of a marker whose rest is still on its way ("<<",
 * "<<<CU"); they are held back until the next chunk shows whether they begin one.
 */
export function coachDisplayText(text: string): string {
  const at = text.indexOf(CUE_MARKER);
  const before = at < 0 ? text.slice(0, text.length - markerStartAtEnd(text)) : text.slice(0, at);
  return before.trimStart();
}

/** Splits a whole coaching reply into the line to say and its annotation (null when missing or malformed). */
export function parseCoachReply(text: string): CoachingResult {
  const trimmed = text.trim();
  const at = trimmed.indexOf(CUE_MARKER);
  if (at < 0) return { say: trimmed, meta: null };
  const say = trimmed.slice(0, at).trim();
  const after = trimmed.slice(at + CUE_MARKER.length);
  const open = after.indexOf("{");
  const close = after.lastIndexOf("}");
  if (open < 0 || close < open) return { say, meta: null };
  try {
    const value: unknown = JSON.parse(after.slice(open, close + 1));
    const meta = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as CueMeta) : null;
    return { say, meta };
  } catch {
    return { say, meta: null };
  }
}

/**
 * The profile members a coaching request carries, in this order; the rest stays on the device. `availability`
 * (when the seller can meet) comes after the nine every profile has, so the coach's booking lines offer those
 * times; profiles built before it simply have none.
 */
export const COACHING_PROFILE_FIELDS = [
  "firstName",
  "businessName",
  "offer",
  "target",
  "experienceLevel",
  "challenges",
  "goals",
  "tone",
  "notes",
  "availability",
] as const;

export function coachingProfile(profile: SellerProfile | null | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!profile) return out;
  for (const field of COACHING_PROFILE_FIELDS) {
    if (Object.prototype.hasOwnProperty.call(profile, field) && profile[field] !== undefined)
      out[field] = profile[field];
  }
  return out;
}

// ---- transport ----

async function post(
  path: string,
  body: string,
  init: { token?: string | null; headers?: Record<string, string>; signal?: AbortSignal | null },
) {
  const target = await backendTarget(init.signal);
  init.signal?.throwIfAborted();
  const headers: Record<string, string> = { "Content-Type": "application/json", ...target.headers, ...init.headers };
  if (init.token) headers.Authorization = `Bearer ${init.token}`;
  return fetch(`${target.baseUrl}${path}`, { method: "POST", headers, body, signal: init.signal ?? undefined });
}

/**
 * Reads a streamed body as UTF-8, a character split between two chunks completed by the next one, and
 * hands on every non-empty piece. Resolves to the whole text.
 */
export async function readStream(response: Response, onPiece: (piece: string) => void): Promise<string> {
  let whole = "";
  const take = (piece: string) => {
    if (piece === "") return;
    whole += piece;
    onPiece(piece);
  };
  const body = response.body;
  if (!body) {
    take(await response.text());
    return whole;
  }
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    take(decoder.decode(value, { stream: true }));
  }
  take(decoder.decode());
  return whole;
}

/** A speech-service configuration for the next call, passed on unchanged. */
export async function fetchSttConfig(): Promise<Record<string, unknown>> {
  const token = await currentAccessToken();
  const response = await post("/v1/stt/token", "{}", { token });
  if (!response.ok) throw new BackendError(statusMessage(STT_MESSAGES, response.status), response.status);
  return (await response.json()) as Record<string, unknown>;
}

/**
 * Asks for the next line. `onText` gets the display text after every non-empty chunk; after the signal
 * fires it is not called again and the promise rejects with the cancellation.
 */
export async function requestCoaching(
  profile: SellerProfile | null | undefined,
  transcript: readonly TranscriptTurn[],
  onText: (display: string) => void,
  signal?: AbortSignal | null,
  trace?: TimingTrace | null,
): Promise<CoachingResult> {
  mark(trace, "enter");
  const token = await currentAccessToken();
  const body = JSON.stringify({
    profile: coachingProfile(profile),
    transcript: transcript.map((t) => ({ speaker: t.speaker, text: t.text })),
  });
  signal?.throwIfAborted();
  mark(trace, "sent");
  const response = await post("/v1/coach", body, {
    token,
    signal,
    headers: trace ? { "x-vo-trace": trace.id } : undefined,
  });
  mark(trace, "headers");
  if (!response.ok) {
    void response.body?.cancel().catch(() => {});
    throw new BackendError(statusMessage(COACH_MESSAGES, response.status), response.status);
  }
  let reply = "";
  const whole = await readStream(response, (piece) => {
    signal?.throwIfAborted();
    mark(trace, "firstByte");
    reply += piece;
    const display = coachDisplayText(reply);
    if (display !== "") mark(trace, "firstWord");
    onText(display);
  });
  signal?.throwIfAborted();
  mark(trace, "done");
  return parseCoachReply(whole);
}

/** One reply of the guide; `onChunk` gets each decoded piece as it arrives, markers included. */
export async function guideChat(
  messages: readonly GuideMessage[],
  onChunk: (piece: string) => void,
  signal?: AbortSignal | null,
): Promise<string> {
  // The session's token when there is one, so a signed-in user's guide requests count against their own
  // allowance; a new user has none yet, and the guide answers without it.
  const token = await currentAccessToken();
  const body = JSON.stringify({ messages: messages.map((m) => ({ role: m.role, content: m.content })) });
  const response = await post("/v1/onboard/chat", body, { token, signal });
  if (!response.ok) {
    void response.body?.cancel().catch(() => {});
    throw new BackendError(`Ruvi chat failed (${response.status})`, response.status);
  }
  return readStream(response, (piece) => {
    signal?.throwIfAborted();
    onChunk(piece);
  });
}

/** The profile fields the backend draws from a finished conversation. */
export async function extractProfile(messages: readonly GuideMessage[]): Promise<Record<string, unknown>> {
  const token = await currentAccessToken();
  const body = JSON.stringify({ messages: messages.map((m) => ({ role: m.role, content: m.content })) });
  const response = await post("/v1/onboard/profile", body, { token });
  if (!response.ok) throw new BackendError(`Profile extraction failed (${response.status})`, response.status);
  return (await response.json()) as Record<string, unknown>;
}
