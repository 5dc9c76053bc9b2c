// A stand-in for the desktop host with the same surface as window.__VOCARO_HOST__, for tests. It records
// every invocation, answers like the real host (plain-text errors), and can emit events.
//
// installFakeHost must stay self-contained (no imports, no outer helpers): the browser tests hand its
// source text to the page before any page script runs. Type imports are fine: they leave no code.
import type { HostBridge } from "./bridge";

export type FakeAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeHostOptions {
  /** Answers by command name; a function is called with the arguments. Wins over the built-in answers. */
  answers?: Record<string, FakeAnswer>;
  /** Error texts by command name: the command rejects with this plain string. */
  failures?: Record<string, string>;
  maximized?: boolean;
  /** The link that launched the app, answered by deep_link_current. */
  launchLink?: string | null;
  /** Answered by update_check. */
  update?: { version: string; notes?: string; date?: string } | null;
  /** Call records already saved, newest first. */
  calls?: unknown[];
  /** Commands whose answers wait until the test releases them. */
  held?: string[];
  /**
   * A system keyring for secret_read and secret_write, kept in the tab's session storage so it outlives a
   * reload as a real one outlives a restart. Without it both fail as on a desktop with no keyring running.
   */
  keyring?: boolean;
  /** The journal of a call a crash ended, answered by recovered_call until it is saved or discarded. */
  recovered?: { id: string; startedAt: number; owner: string | null; turns: unknown[]; cues: unknown[] } | null;
  /** Where export_file "saves" (no dialog); each export is kept in `state.exports`. */
  exportDir?: string;
}

export interface FakeInvocation {
  name: string;
  args: Record<string, unknown>;
}

export interface FakeHostControl {
  readonly invocations: FakeInvocation[];
  /** Names of the invoked commands, in order. */
  names(): string[];
  emit(event: string, payload?: unknown): void;
  answer(name: string, value: FakeAnswer): void;
  fail(name: string, text: string | null): void;
  listenerCount(event: string): number;
  /** Holds the answers of a command until `release`; invocations are recorded at once. */
  hold(name: string): void;
  release(name: string): void;
  state: {
    maximized: boolean;
    muted: boolean;
    calls: unknown[];
    launchLink: string | null;
    /** The compact panel's place while compact; null in the full window. */
    compact: { x: number; y: number; width: number; height: number } | null;
    keepAbove: boolean;
    /** The page asked that a close come to it first (a call is live). */
    closeGuarded: boolean;
    /** The window was closed (or the app exited). */
    closed: boolean;
    recovered: FakeHostOptions["recovered"];
    /** Files written by export_file, oldest first. */
    exports: { path: string; contents: string }[];
  };
}

declare global {
  interface Window {
    __VOCARO_FAKE__?: FakeHostControl;
  }
}

export function installFakeHost(options: FakeHostOptions = {}): FakeHostControl {
  const answers: Record<string, unknown> = { ...(options.answers ?? {}) };
  const failures: Record<string, string> = { ...(options.failures ?? {}) };
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const invocations: FakeInvocation[] = [];
  // Held command names, each with the releases of the invocations waiting on it.
  const held = new Map<string, (() => void)[]>((options.held ?? []).map((name) => [name, []]));
  const state = {
    maximized: options.maximized ?? false,
    muted: false,
    calls: [...(options.calls ?? [])],
    launchLink: options.launchLink ?? null,
    compact: null as { x: number; y: number; width: number; height: number } | null,
    keepAbove: false,
    closeGuarded: false,
    closed: false,
    recovered: options.recovered ?? null,
    exports: [] as { path: string; contents: string }[],
  };
  const KEYRING = "vo-fake-keyring";
  const NO_KEYRING = "The name org.freedesktop.secrets was not provided by any .service files";
  // Payloads cross the real bridge as JSON text, so the fake hands out copies too.
  const copy = (value: unknown) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const emit = (event: string, payload?: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(copy(payload));
  };

  // History as the host's index answers it, worked out from the records in memory.
  const isRecord = (v: unknown): v is Record<string, unknown> =>
    typeof v === "object" && v !== null && !Array.isArray(v) && typeof (v as { id?: unknown }).id === "string";
  const listed = () => state.calls.filter(isRecord);
  const summaryOf = (r: Record<string, unknown>) => {
    const summary: Record<string, unknown> = {};
    for (const key of ["id", "startedAt", "durationSec", "prospect", "business", "outcome", "note", "talkRatio"])
      summary[key] = r[key] ?? null;
    summary.sentiment = r.sentiment ?? null;
    if (r.coachLatencyMs !== undefined) summary.coachLatencyMs = r.coachLatencyMs;
    if (r.agreed !== undefined) summary.agreed = r.agreed;
    summary.turnCount = Array.isArray(r.turns) ? r.turns.length : 0;
    summary.cueCount = Array.isArray(r.cues) ? r.cues.length : 0;
    const concerns: string[] = [];
    for (const point of Array.isArray(r.sentimentTrail) ? r.sentimentTrail : []) {
      const concern = (point as { concern?: unknown } | null)?.concern;
      if (typeof concern === "string" && !concerns.includes(concern)) concerns.push(concern);
    }
    summary.concerns = concerns;
    return summary;
  };
  // Words compared case- and accent-insensitively, as the index's tokenizer does.
  const fold = (text: string) => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
  const tokens = (text: string) =>
    [...text.matchAll(/[\p{L}\p{N}]+/gu)].map((m) => ({
      word: fold(m[0]),
      start: m.index,
      end: m.index + m[0].length,
    }));
  const fieldsOf = (r: Record<string, unknown>) => {
    const fields: { where: string; text: string }[] = [];
    const add = (where: string, value: unknown) => {
      if (typeof value === "string" && value !== "") fields.push({ where, text: value });
    };
    add("contact", r.prospect);
    add("business", r.business);
    add("note", r.note);
    for (const cue of Array.isArray(r.cues) ? r.cues : []) {
      const c = (cue ?? {}) as { trigger?: unknown; line?: unknown };
      add("cue", [c.trigger, c.line].filter((t) => typeof t === "string").join(" — "));
    }
    for (const turn of Array.isArray(r.turns) ? r.turns : []) add("transcript", (turn as { text?: unknown })?.text);
    return fields;
  };
  const search = (args: Record<string, unknown>) => {
    const query = typeof args.query === "string" ? args.query.trim() : "";
    const limit = Math.min(typeof args.limit === "number" && args.limit > 0 ? Math.floor(args.limit) : 200, 1000);
    const phrase = query.length > 1 && query.startsWith('"') && query.endsWith('"');
    const words = tokens(query).map((t) => t.word);
    const results: { id: string; where: string; snippet: { text: string; hit: boolean }[] }[] = [];
    let truncated = false;
    if (words.length === 0) return { results, truncated };
    const matchAt = (ts: { word: string }[], i: number, w: number) =>
      !phrase && w === words.length - 1 ? ts[i].word.startsWith(words[w]) : ts[i].word === words[w];
    // The hit positions of one field: every word (anywhere), or the phrase's words in a row.
    const hitsIn = (ts: { word: string }[]) => {
      const hits = new Set<number>();
      if (phrase) {
        for (let i = 0; i + words.length <= ts.length; i++)
          if (words.every((_, w) => matchAt(ts, i + w, w))) words.forEach((_, w) => hits.add(i + w));
        return { hits, all: hits.size > 0 };
      }
      const found = new Set<number>();
      ts.forEach((_, i) =>
        words.forEach((__, w) => {
          if (matchAt(ts, i, w)) {
            hits.add(i);
            found.add(w);
          }
        }),
      );
      return { hits, all: found.size === words.length, found };
    };
    for (const r of listed()) {
      const fields = fieldsOf(r).map((f) => ({ ...f, ts: tokens(f.text) }));
      const scored = fields.map((f) => ({ ...f, ...hitsIn(f.ts) }));
      // Plain words may spread over a call's fields; a phrase stands in one.
      const matched = phrase ? scored.some((f) => f.all) : words.every((_, w) => scored.some((f) => f.found?.has(w)));
      if (!matched) continue;
      if (results.length === limit) {
        truncated = true;
        break;
      }
      const best = scored.reduce((a, b) => (b.hits.size > a.hits.size ? b : a));
      const first = Math.min(...best.hits);
      const from = Math.max(0, Math.min(first - 4, best.ts.length - 12));
      const to = Math.min(best.ts.length, from + 12);
      const snippet: { text: string; hit: boolean }[] = [];
      const push = (text: string, hit: boolean) => {
        const last = snippet[snippet.length - 1];
        if (last && !last.hit && !hit && last.text !== "…") last.text += text;
        else if (text !== "") snippet.push({ text, hit });
      };
      if (from > 0) snippet.push({ text: "…", hit: false });
      for (let i = from; i < to; i++) {
        if (i > from) push(best.text.slice(best.ts[i - 1].end, best.ts[i].start), false);
        push(best.text.slice(best.ts[i].start, best.ts[i].end), best.hits.has(i));
      }
      if (to < best.ts.length) snippet.push({ text: "…", hit: false });
      results.push({ id: r.id as string, where: best.where, snippet });
    }
    return { results, truncated };
  };

  const builtIn = (name: string, args: Record<string, unknown>): unknown => {
    switch (name) {
      case "app_info":
        return { name: "Vocaro", version: "0.1.0" };
      case "list_audio_devices":
        return {
          inputs: [{ name: "Built-in Microphone", is_default: true }],
          outputs: [{ name: "Built-in Speakers", is_default: true }],
        };
      case "set_muted":
        state.muted = args.muted === true;
        return null;
      case "save_call": {
        const record = args.record as { id?: unknown } | undefined;
        if (state.recovered && state.recovered.id === args.journal) state.recovered = null;
        state.calls = [record, ...state.calls.filter((c) => (c as { id?: unknown })?.id !== record?.id)];
        return null;
      }
      case "list_calls":
        return state.calls;
      case "list_call_summaries":
        return listed().map(summaryOf);
      case "get_call": {
        if (typeof args.id !== "string" || !/^[A-Za-z0-9_-]{1,128}$/.test(args.id)) throw "invalid call id";
        const found = listed().find((r) => r.id === args.id);
        if (!found) throw "call not found";
        return found;
      }
      case "search_calls":
        return search(args);
      case "export_file": {
        const path = `${options.exportDir ?? "/home/sam/Documents"}/${String(args.suggestedName)}`;
        state.exports.push({ path, contents: String(args.contents) });
        return { saved: true, path };
      }
      case "delete_call":
        state.calls = state.calls.filter((c) => (c as { id?: unknown })?.id !== args.id);
        return null;
      case "clear_calls":
        state.calls = [];
        return null;
      case "call_journal_open":
      case "call_journal_append":
        return null;
      case "recovered_call":
        return state.recovered;
      case "call_journal_discard":
        if (state.recovered && state.recovered.id === args.id) state.recovered = null;
        return null;
      case "window_is_maximized":
        return state.maximized;
      case "window_toggle_maximize":
        state.maximized = !state.maximized;
        setTimeout(() => emit("vo:window-resized", null), 0);
        return null;
      case "window_enter_compact": {
        const width = args.width as number;
        const height = args.height as number;
        const x = typeof args.x === "number" ? args.x : 1600 - width - 16;
        const y = typeof args.y === "number" ? args.y : 16;
        state.compact = { x, y, width, height };
        return null;
      }
      case "window_set_keep_above":
        if (args.above === true && !state.compact)
          throw "window action `window_set_keep_above` is only allowed in the compact view";
        state.keepAbove = args.above === true;
        return null;
      case "window_restore_geometry":
        state.compact = null;
        state.keepAbove = false;
        return null;
      case "window_outer_position":
        return state.compact ? { x: state.compact.x, y: state.compact.y } : { x: 250, y: 140 };
      case "window_is_compact":
        return state.compact !== null;
      case "window_is_always_on_top":
        return state.keepAbove;
      case "deep_link_current":
        return state.launchLink;
      case "update_check":
        return options.update ?? null;
      case "secret_read":
        if (!options.keyring) throw `couldn't read the secret: ${NO_KEYRING}`;
        return sessionStorage.getItem(KEYRING);
      case "secret_write":
        if (!options.keyring) throw `couldn't store the secret: ${NO_KEYRING}`;
        if (typeof args.value === "string") sessionStorage.setItem(KEYRING, args.value);
        else sessionStorage.removeItem(KEYRING);
        return null;
      case "local_services":
        return null; // a hosted backend: the build's address, no key
      case "window_guard_close":
        state.closeGuarded = args.guard === true;
        return null;
      case "window_close":
        // As the real shells: a guarded close asks the page, later than the command's answer.
        if (state.closeGuarded) setTimeout(() => emit("vo:close-requested", null), 0);
        else state.closed = true;
        return null;
      case "app_exit":
        state.closed = true;
        return null;
      case "start_call":
      case "restart_side":
      case "start_audio_check":
      case "stop_audio_check":
      case "stop_call":
      case "window_minimize":
      case "window_start_dragging":
      case "open_url":
      case "reveal_path":
      case "app_restart":
      case "update_download_and_install":
        return null;
      default:
        throw `unknown command: ${name}`;
    }
  };

  const control: FakeHostControl = {
    invocations,
    names: () => invocations.map((i) => i.name),
    emit,
    answer: (name, value) => {
      answers[name] = value;
    },
    fail: (name, text) => {
      if (text === null) delete failures[name];
      else failures[name] = text;
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    hold: (name) => {
      if (!held.has(name)) held.set(name, []);
    },
    release: (name) => {
      const waiting = held.get(name) ?? [];
      held.delete(name);
      for (const go of waiting) go();
    },
    state,
  };

  const bridge: HostBridge = {
    async invoke(name: string, args?: Record<string, unknown>) {
      const given = copy(args ?? {}) as Record<string, unknown>;
      invocations.push({ name, args: given });
      await Promise.resolve();
      const waiting = held.get(name);
      if (waiting) await new Promise<void>((go) => waiting.push(go));
      if (name in failures) throw failures[name];
      if (name in answers) {
        const answer = answers[name];
        return copy(typeof answer === "function" ? await answer(given) : answer);
      }
      return copy(builtIn(name, given));
    },
    listen(event: string, handler: (payload: unknown) => void) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => {
        set.delete(handler);
      };
    },
  };
  window.__VOCARO_HOST__ = bridge;
  window.__VOCARO_FAKE__ = control;
  return control;
}

/** Removes the fake from the window (Vitest teardown). */
export function removeFakeHost() {
  delete window.__VOCARO_HOST__;
  delete window.__VOCARO_FAKE__;
}
