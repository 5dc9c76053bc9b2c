// The one door to the native host. Every host command and event goes through here, typed, so a plain
// browser (no host) fails in one place with one clear message and no screen parses the bridge's answers.
import type { CallRecord } from "../call/record";
import type { Speaker, TranscriptPayload } from "../call/liveCallStore";
import type { HostBridge, Unlisten } from "./bridge";
import { Command, HostEvent } from "./facilities";

export type { HostBridge, Unlisten };

export const HOST_UNAVAILABLE = "The Vocaro desktop host is not available in this window.";

/** Whether this page runs inside the desktop host. */
export const hasHost = () => typeof window !== "undefined" && Boolean(window.__VOCARO_HOST__);

function bridge(): HostBridge {
  const host = typeof window === "undefined" ? undefined : window.__VOCARO_HOST__;
  if (!host) throw new Error(HOST_UNAVAILABLE);
  return host;
}

/** Invokes a host command; rejects with the host's error text (a string) or an Error outside the host. */
async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(name, args)) as T;
}

/** Subscribes to a host event; throws an Error outside the host. */
function listen(event: string, handler: (payload: unknown) => void): Unlisten {
  return bridge().listen(event, handler);
}

/** A host failure as text for a console line: host errors are plain strings, ours are Errors. */
export function describeError(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export interface AppInfo {
  name: string;
  version: string;
}

export interface UpdateInfo {
  version: string;
  notes?: string;
  date?: string;
}

export const appInfo = () => invoke<AppInfo>(Command.appInfo);

// The app's own local services (a build whose backend is local): where the coach serves in this run, the
// key every request to it carries, and how each service is doing.
export type ServiceState = "starting" | "ready" | "restarting" | "failed";
export interface ServiceHealth {
  state: ServiceState;
  /** Why it last ended, for the log; empty when it has not. */
  detail: string;
}
export interface LocalServicesStatus {
  backendUrl: string | null;
  key: string;
  coach: ServiceHealth;
  speech: ServiceHealth;
  /** Where the services' diagnostic lines go. */
  logFile: string;
}

const SERVICE_STATES: readonly ServiceState[] = ["starting", "ready", "restarting", "failed"];
const health = (value: unknown): ServiceHealth => {
  const v = (value ?? {}) as Partial<ServiceHealth>;
  const state = SERVICE_STATES.includes(v.state as ServiceState) ? (v.state as ServiceState) : "starting";
  return { state, detail: typeof v.detail === "string" ? v.detail : "" };
};
/** A status from the host, checked; null for null (a hosted backend) or anything that is not one. */
export function parseServicesStatus(value: unknown): LocalServicesStatus | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  return {
    backendUrl: typeof v.backendUrl === "string" && v.backendUrl !== "" ? v.backendUrl : null,
    key: typeof v.key === "string" ? v.key : "",
    coach: health(v.coach),
    speech: health(v.speech),
    logFile: typeof v.logFile === "string" ? v.logFile : "",
  };
}
export const localServices = async () => parseServicesStatus(await invoke<unknown>(Command.localServices));
/** Every change of the local services' status. */
export const onServices = (handler: (status: LocalServicesStatus) => void) =>
  listen(HostEvent.services, (payload) => {
    const status = parseServicesStatus(payload);
    if (status) handler(status);
  });

// Audio devices: capture endpoints are inputs, render endpoints (captured through their loopback) outputs.
export interface AudioDevice {
  name: string;
  is_default: boolean;
}

export interface AudioDeviceList {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
}

const deviceEntries = (value: unknown): AudioDevice[] =>
  Array.isArray(value)
    ? value.flatMap((d) =>
        typeof d === "object" && d !== null && typeof d.name === "string"
          ? [{ name: d.name, is_default: d.is_default === true }]
          : [],
      )
    : [];

/** The host's device lists; entries without a name are left out. */
export const listAudioDevices = async (): Promise<AudioDeviceList> => {
  const answer = await invoke<Partial<Record<"inputs" | "outputs", unknown>> | null>(Command.listAudioDevices);
  return { inputs: deviceEntries(answer?.inputs), outputs: deviceEntries(answer?.outputs) };
};

// The live call: the host captures both sides and streams them to the speech service; device names are
// null for the system default.
export interface StartCallArgs {
  config: Record<string, unknown>;
  micDevice: string | null;
  systemDevice: string | null;
}
export const startCall = (args: StartCallArgs) => invoke<null>(Command.startCall, { ...args });
export const stopCall = () => invoke<null>(Command.stopCall);
export const setMuted = (muted: boolean) => invoke<null>(Command.setMuted, { muted });
/** Captures both sides for their levels only (no call); "vo:audio-level" reports them until stopped. */
export const startAudioCheck = (args: { micDevice: string | null; systemDevice: string | null }) =>
  invoke<null>(Command.startAudioCheck, { ...args });
export const stopAudioCheck = () => invoke<null>(Command.stopAudioCheck);
/** Starts one side of the live call again on `device` (null: the default), the other side untouched. */
export const restartSide = (args: { side: Speaker; device: string | null; config: Record<string, unknown> }) =>
  invoke<null>(Command.restartSide, { ...args });

const isSpeaker = (v: unknown): v is Speaker => v === "user" || v === "prospect";

/** Transcript fragments of either side; malformed payloads are dropped. */
export const onTranscript = (handler: (fragment: TranscriptPayload) => void) =>
  listen(HostEvent.transcript, (payload) => {
    const p = payload as Partial<TranscriptPayload> | null;
    if (!p || typeof p !== "object" || !isSpeaker(p.speaker) || typeof p.text !== "string") return;
    handler({ speaker: p.speaker, text: p.text, isFinal: p.isFinal === true, speechFinal: p.speechFinal === true });
  });
/** A side's audio the speech service dropped unheard, decoding having fallen behind real time. */
export const onTranscriptGap = (handler: (gap: { speaker: Speaker; droppedMs: number }) => void) =>
  listen(HostEvent.transcriptGap, (payload) => {
    const p = payload as { speaker?: unknown; droppedMs?: unknown } | null;
    if (!p || typeof p !== "object" || !isSpeaker(p.speaker)) return;
    if (typeof p.droppedMs !== "number" || !Number.isFinite(p.droppedMs) || p.droppedMs <= 0) return;
    handler({ speaker: p.speaker, droppedMs: p.droppedMs });
  });
/** A side's speech stream dropped and is being reconnected. */
export const onSttReconnecting = (handler: (side: Speaker) => void) =>
  listen(HostEvent.sttReconnecting, (payload) => {
    if (isSpeaker(payload)) handler(payload);
  });
/** A side's speech stream is connected (at the start, and after every reconnection). */
export const onSttConnected = (handler: (side: Speaker) => void) =>
  listen(HostEvent.sttConnected, (payload) => {
    if (isSpeaker(payload)) handler(payload);
  });
/** The call can't go on as it is; the text is shown as it stands. */
export const onCallError = (handler: (message: string) => void) =>
  listen(HostEvent.callError, (payload) => handler(typeof payload === "string" ? payload : String(payload)));
// Levels and health changes are checked by the store that keeps them.
export const onAudioLevel = (handler: (payload: unknown) => void) => listen(HostEvent.audioLevel, handler);
export const onAudioHealth = (handler: (payload: unknown) => void) => listen(HostEvent.audioHealth, handler);

// Call history: one file per record on the host. Listed records come back as the files hold them (newest
// first) and must be checked before use: a file may be hand-edited or older.
// With `journal`, the host removes that call's journal once the record is saved (never when the save fails).
export const saveCall = (record: CallRecord, journal?: string) =>
  invoke<null>(Command.saveCall, journal === undefined ? { record } : { record, journal });
export const listCalls = async (): Promise<unknown[]> => {
  const values = await invoke<unknown>(Command.listCalls);
  return Array.isArray(values) ? values : [];
};
/** One summary per saved call, newest first; unchecked, as listed records are (see call/history/records.ts). */
export const listCallSummaries = async (): Promise<unknown[]> => {
  const values = await invoke<unknown>(Command.listCallSummaries);
  return Array.isArray(values) ? values : [];
};
/** One whole record, unchecked; rejects with "call not found" when its file is gone or no longer parses. */
export const getCall = (id: string) => invoke<unknown>(Command.getCall, { id });

export type SearchWhere = "transcript" | "cue" | "note" | "contact" | "business";
export interface SnippetPiece {
  text: string;
  hit: boolean;
}
export interface SearchHit {
  id: string;
  where: SearchWhere;
  snippet: SnippetPiece[];
}
export interface SearchAnswer {
  results: SearchHit[];
  truncated: boolean;
}
const WHERE: readonly SearchWhere[] = ["transcript", "cue", "note", "contact", "business"];
/** An answer of search_calls, checked: malformed results and snippet pieces are left out. */
export function parseSearchAnswer(value: unknown): SearchAnswer {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const results = Array.isArray(v.results) ? v.results : [];
  return {
    results: results.flatMap((r) => {
      const hit = (typeof r === "object" && r !== null ? r : {}) as Record<string, unknown>;
      if (typeof hit.id !== "string" || !WHERE.includes(hit.where as SearchWhere)) return [];
      const pieces = Array.isArray(hit.snippet) ? hit.snippet : [];
      const snippet = pieces.flatMap((p) =>
        typeof p === "object" && p !== null && typeof p.text === "string"
          ? [{ text: p.text, hit: p.hit === true }]
          : [],
      );
      return [{ id: hit.id, where: hit.where as SearchWhere, snippet }];
    }),
    truncated: v.truncated === true,
  };
}
/** The calls whose words match `query`, newest first, each with its best snippet. */
export const searchCalls = async (query: string, limit?: number) =>
  parseSearchAnswer(await invoke<unknown>(Command.searchCalls, limit === undefined ? { query } : { query, limit }));

export type ExportResult = { saved: true; path: string } | { saved: false };
/** Shows the save dialog and writes `contents` (UTF-8) there; `saved` is false when the user cancelled. */
export const exportFile = async (suggestedName: string, contents: string): Promise<ExportResult> => {
  const answer = (await invoke<unknown>(Command.exportFile, { suggestedName, contents })) as {
    saved?: unknown;
    path?: unknown;
  } | null;
  return answer?.saved === true && typeof answer.path === "string"
    ? { saved: true, path: answer.path }
    : { saved: false };
};
export const deleteCall = (id: string) => invoke<null>(Command.deleteCall, { id });
export const clearCalls = () => invoke<null>(Command.clearCalls);

// The live call's journal: every committed turn and cue reaches the disk as it is made, so a crash loses
// none of them. `n` is the entry's place in its list; a revised cue is written again at its place.
export const openCallJournal = (id: string, startedAt: number, owner: string | null) =>
  invoke<null>(Command.callJournalOpen, { id, startedAt, owner });
export const appendCallJournal = (id: string, kind: "turn" | "cue", n: number, entry: object) =>
  invoke<null>(Command.callJournalAppend, { id, kind, n, entry });
export const discardCallJournal = (id: string) => invoke<null>(Command.callJournalDiscard, { id });

/** A call a crash ended, as its journal kept it; its entries are unchecked (see call/recovery.ts). */
export interface RecoveredCallData {
  id: string;
  startedAt: number;
  owner: string | null;
  turns: unknown[];
  cues: unknown[];
}
export const recoveredCall = async (): Promise<RecoveredCallData | null> => {
  const value = await invoke<unknown>(Command.recoveredCall);
  if (typeof value !== "object" || value === null) return null;
  const v = value as Partial<RecoveredCallData>;
  if (typeof v.id !== "string" || typeof v.startedAt !== "number" || !Array.isArray(v.turns)) return null;
  return {
    id: v.id,
    startedAt: v.startedAt,
    owner: typeof v.owner === "string" ? v.owner : null,
    turns: v.turns,
    cues: Array.isArray(v.cues) ? v.cues : [],
  };
};

// Window frame: the page draws its own title bar, so these stand in for the system's.
export const windowMinimize = () => invoke<null>(Command.windowMinimize);
export const windowToggleMaximize = () => invoke<null>(Command.windowToggleMaximize);
export const windowClose = () => invoke<null>(Command.windowClose);
export const windowIsMaximized = async () => (await invoke<boolean>(Command.windowIsMaximized)) === true;
export const windowStartDragging = () => invoke<null>(Command.windowStartDragging);
export const onWindowResized = (handler: () => void) => listen(HostEvent.windowResized, () => handler());
/** While guarded, a close of the window (its button, Alt+F4, the window manager) comes as onCloseRequested. */
export const windowGuardClose = (guard: boolean) => invoke<null>(Command.windowGuardClose, { guard });
export const onCloseRequested = (handler: () => void) => listen(HostEvent.closeRequested, () => handler());
/** A logout, shutdown or SIGTERM while guarded: save what there is, then call appExit; the host waits a few seconds. */
export const onSessionEnding = (handler: () => void) => listen(HostEvent.sessionEnding, () => handler());

// The compact call view. The host keeps the full window's geometry from entering until restoring.
export interface WindowPoint {
  x: number;
  y: number;
}
export const windowEnterCompact = (width: number, height: number, at: WindowPoint | null) =>
  invoke<null>(Command.windowEnterCompact, at ? { width, height, x: at.x, y: at.y } : { width, height });
export const windowSetKeepAbove = (above: boolean) => invoke<null>(Command.windowSetKeepAbove, { above });
export const windowRestoreGeometry = () => invoke<null>(Command.windowRestoreGeometry);
export const windowOuterPosition = async (): Promise<WindowPoint | null> => {
  const at = await invoke<unknown>(Command.windowOuterPosition);
  const { x, y } = (at ?? {}) as Partial<WindowPoint>;
  return Number.isInteger(x) && Number.isInteger(y) ? { x: x!, y: y! } : null;
};

// Opener: the host accepts only web, mail and phone links.
export const openUrl = (url: string) => invoke<null>(Command.openUrl, { url });

// Process control and updates.
export const appExit = () => invoke<null>(Command.appExit);
export const appRestart = () => invoke<null>(Command.appRestart);
export const appMark = (name: string) => invoke<null>(Command.appMark, { name });
export const updateCheck = () => invoke<UpdateInfo | null>(Command.updateCheck);
export const updateDownloadAndInstall = () => invoke<null>(Command.updateDownloadAndInstall);

// Deep links: the link that launched the app, and links handed over while it runs.
export const deepLinkCurrent = () => invoke<string | null>(Command.deepLinkCurrent);
export const onDeepLink = (handler: (urls: string[]) => void) =>
  listen(HostEvent.deepLink, (payload) => {
    if (Array.isArray(payload)) handler(payload.filter((u): u is string => typeof u === "string"));
  });

// The system keyring: one secret text under the app's name; both reject with the host's text when no
// keyring can be reached.
export const secretRead = async () => {
  const value = await invoke<unknown>(Command.secretRead);
  return typeof value === "string" ? value : null;
};
export const secretWrite = async (value: string | null) => {
  await invoke<null>(Command.secretWrite, { value });
};
