// The history screen's state: the summaries of every call, the search with the host's transcript matches,
// the selected call's whole record, deletion and export. Every answer of the host is checked against what
// the screen asks for now when it arrives: a late answer for an old search, another call or a closed
// screen is dropped.
import { create } from "zustand";
import { deleteCall, exportFile, getCall, searchCalls, type SearchHit } from "../../shell/host";
import { callsCsv, exportFileName } from "./csv";
import { filterRecords, loadSummaries, readRecord, type CallSummary, type HistoryRecord } from "./records";

export const LOAD_FAILED = "Couldn't load your history.";
export const DELETE_FAILED = "Couldn't delete that call.";
export const OPEN_FAILED = "Couldn't open this call.";
export const OPEN_MISSING = "This call is no longer in your history.";
export const SEARCH_FAILED = "Couldn't search the transcripts; showing matches by name, note and outcome only.";
export const SEARCH_TRUNCATED = "Showing the newest 1,000 calls whose words match.";
/** How long typing pauses before the host is asked, so a word typed fast is one search. */
export const SEARCH_DELAY_MS = 250;
/** The most calls one transcript search brings back. */
const SEARCH_LIMIT = 1000;

export type Detail =
  | { id: string; status: "loading" }
  | { id: string; status: "ready"; record: HistoryRecord }
  | { id: string; status: "failed"; message: string };

export type ExportNotice = { kind: "done" | "failed"; text: string };

export interface HostMatches {
  /** The trimmed search these matches answer. */
  query: string;
  byId: Map<string, SearchHit>;
  truncated: boolean;
}

interface HistoryState {
  summaries: CallSummary[] | null;
  error: string | null;
  selectedId: string | null;
  search: string;
  matches: HostMatches | null;
  searchFailed: boolean;
  confirmingId: string | null;
  deleting: boolean;
  transcriptOpen: boolean;
  detail: Detail | null;
  exporting: boolean;
  exportNotice: ExportNotice | null;
  /** When the summaries arrived: "this week" and the date labels count from it. */
  now: number;
  /** Whether the Insights charts are shown; kept while the app runs, across openings of the screen. */
  insightsOpen: boolean;
}

const initial = (): Omit<HistoryState, "insightsOpen"> => ({
  summaries: null,
  error: null,
  selectedId: null,
  search: "",
  matches: null,
  searchFailed: false,
  confirmingId: null,
  deleting: false,
  transcriptOpen: false,
  detail: null,
  exporting: false,
  exportNotice: null,
  now: Date.now(),
});

export const useHistory = create<HistoryState>(() => ({ ...initial(), insightsOpen: false }));

// Host commands fail with plain text; only our own Error objects carry a message worth showing.
const messageOf = (err: unknown, fallback: string) => (err instanceof Error ? err.message : fallback);

// Bumped when the screen opens or closes, so answers to an earlier opening find nobody to tell.
let session = 0;
let searchTimer: ReturnType<typeof setTimeout> | null = null;
const set = useHistory.setState;
const get = useHistory.getState;

function clearSearchTimer() {
  if (searchTimer !== null) clearTimeout(searchTimer);
  searchTimer = null;
}

/** Opens the screen: a fresh state and the summaries' load. Returns what closes it. */
export function openHistory(): () => void {
  clearSearchTimer();
  session++;
  openedRecords.clear();
  set(initial());
  reloadHistory();
  const opened = session;
  return () => {
    if (session !== opened) return;
    session++;
    clearSearchTimer();
    // The next opening starts from "Loading", never from this one's calls.
    set(initial());
  };
}

/** Loads the summaries again (a call was saved from the screen); the selection stays. */
export function reloadHistory() {
  const asked = session;
  loadSummaries().then(
    (summaries) => {
      if (asked !== session) return;
      set((s) => ({ summaries, now: Date.now(), selectedId: s.selectedId ?? summaries[0]?.id ?? null }));
    },
    (err: unknown) => {
      if (asked === session) set({ error: messageOf(err, LOAD_FAILED) });
    },
  );
}

export const selectCall = (id: string) => set({ selectedId: id });
export const toggleInsights = () => set((s) => ({ insightsOpen: !s.insightsOpen }));
export const toggleTranscript = () => set((s) => ({ transcriptOpen: !s.transcriptOpen }));
export const askDelete = (id: string) => set({ confirmingId: id });
export const cancelDelete = () => set({ confirmingId: null });

/** Types into the search: the page's own matching at once, the host's after a pause in typing. */
export function setSearch(text: string) {
  clearSearchTimer();
  const query = text.trim();
  set((s) => ({
    search: text,
    searchFailed: false,
    matches: s.matches?.query === query ? s.matches : null,
  }));
  if (query === "" || get().matches?.query === query) return;
  const asked = session;
  searchTimer = setTimeout(() => {
    searchTimer = null;
    searchCalls(query, SEARCH_LIMIT).then(
      (answer) => {
        if (asked !== session || get().search.trim() !== query) return;
        const byId = new Map(answer.results.map((hit) => [hit.id, hit]));
        set({ matches: { query, byId, truncated: answer.truncated } });
      },
      () => {
        if (asked === session && get().search.trim() === query) set({ searchFailed: true });
      },
    );
  }, SEARCH_DELAY_MS);
}

/**
 * The calls the search shows, newest first: those the page matches by business, contact, note and outcome,
 * and those the host found in their words. Host matches count only for the search they answer.
 */
export function shownCalls(summaries: CallSummary[], search: string, matches: HostMatches | null): CallSummary[] {
  const query = search.trim();
  if (query === "") return summaries;
  const local = new Set(filterRecords(summaries, search).map((s) => s.id));
  const found = matches?.query === query ? matches.byId : null;
  if (!found || found.size === 0) return summaries.filter((s) => local.has(s.id));
  return summaries.filter((s) => local.has(s.id) || found.has(s.id));
}

/** The selected call, also when the search hides it; else the first shown; else none. */
export function selectedCall(summaries: CallSummary[], selectedId: string | null, shown: CallSummary[]) {
  return summaries.find((s) => s.id === selectedId) ?? shown[0] ?? null;
}

// A few opened records, so going back to a call just seen shows it at once.
const openedRecords = new Map<string, HistoryRecord>();
const OPENED_KEPT = 8;

/** Fetches the whole record of the call the recap shows, unless it is here or on its way. */
export function showDetail(id: string | null) {
  const current = get().detail;
  if (id === null) {
    if (current !== null) set({ detail: null });
    return;
  }
  if (current?.id === id && current.status !== "failed") return;
  const kept = openedRecords.get(id);
  if (kept) {
    set({ detail: { id, status: "ready", record: kept } });
    return;
  }
  set({ detail: { id, status: "loading" } });
  const asked = session;
  getCall(id).then(
    (value) => {
      const record = readRecord(value);
      if (record) {
        openedRecords.set(id, record);
        if (openedRecords.size > OPENED_KEPT) openedRecords.delete(openedRecords.keys().next().value as string);
      }
      if (asked !== session || get().detail?.id !== id) return;
      set({
        detail: record ? { id, status: "ready", record } : { id, status: "failed", message: OPEN_FAILED },
      });
    },
    (err: unknown) => {
      if (asked !== session || get().detail?.id !== id) return;
      const message = err === "call not found" ? OPEN_MISSING : messageOf(err, OPEN_FAILED);
      set({ detail: { id, status: "failed", message } });
    },
  );
}

/** Tries the selected call's record again after a failure. */
export function retryDetail() {
  const current = get().detail;
  if (current?.status === "failed") showDetail(current.id);
}

/** Deletes a call after its confirmation; the first call left is selected when it was the selected one. */
export async function removeCall(id: string) {
  if (get().deleting) return;
  const asked = session;
  set({ deleting: true });
  try {
    await deleteCall(id);
    openedRecords.delete(id);
    if (asked !== session) return;
    set((s) => {
      const rest = (s.summaries ?? []).filter((r) => r.id !== id);
      const selectedId = s.selectedId === id || s.selectedId === null ? (rest[0]?.id ?? null) : s.selectedId;
      return { summaries: rest, selectedId, detail: s.detail?.id === id ? null : s.detail };
    });
  } catch (err) {
    if (asked === session) set({ error: messageOf(err, DELETE_FAILED) });
  } finally {
    if (asked === session) set({ deleting: false, confirmingId: null });
  }
}

const exportedText = (n: number, path: string) => `Exported ${n} ${n === 1 ? "call" : "calls"} to ${path}`;

/** Writes `calls` as a CSV file where the user chooses; a cancelled dialog says nothing. */
export async function exportCalls(calls: CallSummary[], now = new Date()) {
  if (get().exporting) return;
  const asked = session;
  set({ exporting: true, exportNotice: null });
  try {
    const result = await exportFile(exportFileName(now), callsCsv(calls));
    if (asked !== session) return;
    if (result.saved) set({ exportNotice: { kind: "done", text: exportedText(calls.length, result.path) } });
  } catch (err) {
    if (asked !== session) return;
    const reason = typeof err === "string" ? err : messageOf(err, "");
    set({
      exportNotice: {
        kind: "failed",
        text: reason ? `Couldn't export your calls: ${reason}` : "Couldn't export your calls.",
      },
    });
  } finally {
    if (asked === session) set({ exporting: false });
  }
}
