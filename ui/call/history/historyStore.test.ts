import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../shell/fakeHost";
import {
  exportCalls,
  openHistory,
  removeCall,
  selectCall,
  selectedCall,
  setSearch,
  showDetail,
  shownCalls,
  useHistory,
} from "./historyStore";

const call = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  startedAt: 1_000 - Number(id.slice(-1)),
  durationSec: 60,
  prospect: null,
  business: null,
  outcome: "follow_up",
  note: null,
  talkRatio: null,
  sentiment: null,
  turns: [{ id: "t1", speaker: "prospect", text: `Hello from ${id}`, at: 1 }],
  cues: [],
  version: 1,
  ...fields,
});

const CALLS = [
  call("call-1", { business: "Roof Masters", prospect: "Dale" }),
  call("call-2", { prospect: "Maria", note: "Has a roofer already" }),
  call("call-3", { prospect: "Tom", outcome: "booked" }),
];

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const state = () => useHistory.getState();
const settle = () => vi.advanceTimersByTimeAsync(0);
let close: () => void = () => {};

async function opened(options: Parameters<typeof installFakeHost>[0] = {}) {
  const host = installFakeHost({ calls: CALLS, ...options });
  close = openHistory();
  await settle();
  return host;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  close();
  vi.useRealTimers();
});

describe("loading", () => {
  it("loads summaries, not whole records, and selects the newest", async () => {
    const host = await opened();
    expect(host.names()).toEqual(["list_call_summaries"]);
    expect(state().summaries?.map((s) => s.id)).toEqual(["call-1", "call-2", "call-3"]);
    expect(state().summaries?.[0]).toMatchObject({ turnCount: 1, cueCount: 0, concerns: [] });
    expect(state().selectedId).toBe("call-1");
  });

  it("drops an answer that arrives after the screen closed", async () => {
    const list = deferred<unknown>();
    installFakeHost({ answers: { list_call_summaries: () => list.promise } });
    openHistory()();
    list.resolve([call("late")]);
    await settle();
    expect(state().summaries).toBeNull();
    expect(state().error).toBeNull();
  });
});

describe("the selected call's record", () => {
  it("keeps only the answer for the call still selected", async () => {
    const asked = new Map<string, ReturnType<typeof deferred>>();
    const host = await opened({
      answers: {
        get_call: (args: Record<string, unknown>) => {
          const d = deferred();
          asked.set(args.id as string, d);
          return d.promise;
        },
      },
    });
    showDetail("call-1");
    showDetail("call-2");
    await settle();
    expect(state().detail).toEqual({ id: "call-2", status: "loading" });

    asked.get("call-2")!.resolve(CALLS[1]);
    asked.get("call-1")!.resolve(CALLS[0]);
    await settle();
    const detail = state().detail;
    expect(detail?.status === "ready" && detail.record.turns).toEqual([
      { speaker: "prospect", text: "Hello from call-2" },
    ]);
    expect(detail?.id).toBe("call-2");

    // A call opened before comes back without asking the host again.
    showDetail("call-1");
    expect(state().detail?.status).toBe("ready");
    expect(host.names().filter((n) => n === "get_call")).toHaveLength(2);
  });

  it.each([
    ["call not found", "This call is no longer in your history."],
    ["couldn't read call record: permission denied", "Couldn't open this call."],
  ])("says %j as %j, and is asked again on the next showing", async (text, message) => {
    const host = await opened({ failures: { get_call: text } });
    showDetail("call-3");
    await settle();
    expect(state().detail).toEqual({ id: "call-3", status: "failed", message });
    host.fail("get_call", null);
    showDetail("call-3");
    await settle();
    expect(state().detail?.status).toBe("ready");
  });
});

describe("search", () => {
  it("asks the host once typing pauses, and drops the answer to an older search", async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    const host = await opened({
      answers: {
        search_calls: () => {
          const d = deferred();
          answers.push(d);
          return d.promise;
        },
      },
    });
    for (const text of ["h", "he", "hel"]) {
      setSearch(text);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(250);
    expect(host.invocations.filter((i) => i.name === "search_calls").map((i) => i.args)).toEqual([
      { query: "hel", limit: 1000 },
    ]);

    setSearch("hello");
    await vi.advanceTimersByTimeAsync(250);
    answers[0].resolve({ results: [{ id: "call-3", where: "transcript", snippet: [] }], truncated: false });
    await settle();
    expect(state().matches).toBeNull();
    answers[1].resolve({ results: [{ id: "call-2", where: "transcript", snippet: [] }], truncated: false });
    await settle();
    expect(state().matches?.query).toBe("hello");
    expect([...state().matches!.byId.keys()]).toEqual(["call-2"]);
  });

  it("merges the host's matches with the page's own, newest first, for the search they answer only", async () => {
    await opened();
    setSearch("roof");
    const local = shownCalls(state().summaries!, state().search, state().matches);
    // Before the host answers: the business and the note, by the page's own matching.
    expect(local.map((s) => s.id)).toEqual(["call-1", "call-2"]);

    setSearch("from call");
    await vi.advanceTimersByTimeAsync(250);
    const { summaries, search, matches } = state();
    expect(shownCalls(summaries!, search, matches).map((s) => s.id)).toEqual(["call-1", "call-2", "call-3"]);
    expect(matches?.byId.get("call-3")).toEqual({
      id: "call-3",
      where: "transcript",
      snippet: [
        { text: "Hello ", hit: false },
        { text: "from", hit: true },
        { text: " ", hit: false },
        { text: "call", hit: true },
        { text: "-3", hit: false },
      ],
    });
    // The same matches do not count for another search.
    expect(shownCalls(summaries!, "booked", matches).map((s) => s.id)).toEqual(["call-3"]);
    expect(shownCalls(summaries!, "zzz", matches)).toEqual([]);
  });

  it("keeps the page's matches and says so when the host's search fails", async () => {
    await opened({ failures: { search_calls: "search index unavailable" } });
    setSearch("maria");
    await vi.advanceTimersByTimeAsync(250);
    expect(state().searchFailed).toBe(true);
    expect(shownCalls(state().summaries!, state().search, state().matches).map((s) => s.id)).toEqual(["call-2"]);
    setSearch("mari");
    expect(state().searchFailed).toBe(false);
  });

  it("keeps the selected call while the search hides it", async () => {
    await opened();
    selectCall("call-3");
    const { summaries } = state();
    expect(selectedCall(summaries!, "call-3", shownCalls(summaries!, "dale", null))?.id).toBe("call-3");
    expect(selectedCall(summaries!, "gone", shownCalls(summaries!, "maria", null))?.id).toBe("call-2");
    expect(selectedCall(summaries!, null, [])).toBeNull();
  });
});

describe("delete", () => {
  it("removes the summary and its record, selecting the first call left", async () => {
    const host = await opened();
    showDetail("call-1");
    await settle();
    await removeCall("call-1");
    expect(host.invocations.filter((i) => i.name === "delete_call").map((i) => i.args)).toEqual([{ id: "call-1" }]);
    expect(state().summaries?.map((s) => s.id)).toEqual(["call-2", "call-3"]);
    expect(state().selectedId).toBe("call-2");
    expect(state().detail).toBeNull();

    selectCall("call-3");
    await removeCall("call-2");
    expect(state().selectedId).toBe("call-3");
  });

  it("keeps everything and says so when the host refuses", async () => {
    await opened({ failures: { delete_call: "couldn't delete call record: busy" } });
    await removeCall("call-1");
    expect(state().summaries).toHaveLength(3);
    expect(state().error).toBe("Couldn't delete that call.");
    expect(state().deleting).toBe(false);
  });
});

describe("export", () => {
  it("hands the host the calls given, and says where they went", async () => {
    const host = await opened({ exportDir: "/tmp/out" });
    await exportCalls(state().summaries!.slice(1), new Date(2027, 0, 4));
    const [args] = host.invocations.filter((i) => i.name === "export_file").map((i) => i.args);
    expect(args.suggestedName).toBe("vocaro-calls-2027-01-04.csv");
    expect((args.contents as string).split("\r\n")).toHaveLength(1 + 2 + 1);
    expect(state().exportNotice).toEqual({
      kind: "done",
      text: "Exported 2 calls to /tmp/out/vocaro-calls-2027-01-04.csv",
    });
  });
});
