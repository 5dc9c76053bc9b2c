import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const token = vi.hoisted(() => ({ value: null as string | null }));
vi.mock("../account/auth", () => ({ currentAccessToken: async () => token.value }));

import {
  BackendError,
  coachDisplayText,
  createTrace,
  extractProfile,
  fetchSttConfig,
  guideChat,
  isCancellation,
  parseCoachReply,
  requestCoaching,
  splitReady,
  timingLine,
} from "./backend";

const enc = new TextEncoder();

/** A response whose body arrives in exactly these byte chunks. */
function streamed(chunks: (string | Uint8Array)[], status = 200): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === "string" ? enc.encode(c) : c);
      controller.close();
    },
  });
  return new Response(body, { status });
}

let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  token.value = null;
  fetchMock = vi.fn();
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

const sent = (i = 0) => {
  const [url, init] = fetchMock.mock.calls[i] as [string, RequestInit];
  return { url, headers: init.headers as Record<string, string>, body: init.body as string };
};

describe("splitReady", () => {
  it.each([
    ["Great, that's all I need. <<READY>>", "Great, that's all I need.", true],
    ["Got it<<READY>> thanks <<READY>>", "Got it thanks", true],
    ["<<READY>>", "", true],
    ["  What do you sell?  ", "What do you sell?", false],
    ["<<READY", "<<READY", false],
  ])("%j → %j, ready %s", (text, clean, ready) => {
    expect(splitReady(text)).toEqual({ clean, ready });
  });
});

describe("coaching reply text", () => {
  it.each([
    ["  Ask about budget.", "Ask about budget."],
    ['Ask about budget. <<<CUE>>>{"stage":"pitch"}', "Ask about budget. "],
    ["<<<CUE>>>{}", ""],
    // An end that could begin the marker waits for the next chunk; anything else shows.
    ["Ask about <", "Ask about "],
    ["Ask about <<", "Ask about "],
    ["Ask about <<<CU", "Ask about "],
    ["Ask about <<<CUE>>", "Ask about "],
    ["Ask about <<<CUE>", "Ask about "],
    ["Ask about <<<CX", "Ask about <<<CX"],
    ["Ask about <<<CUE>>>", "Ask about "],
    ["<<", ""],
    ["Ask about 3 < 5", "Ask about 3 < 5"],
    ["a <<<CUE> b", "a <<<CUE> b"],
  ])("display of %j is %j", (text, display) => {
    expect(coachDisplayText(text)).toBe(display);
  });

  it.each([
    { text: "  Just say hi.  ", say: "Just say hi.", meta: null },
    {
      text: 'Ask why. <<<CUE>>> {"stage":"discovery","concernLevel":"low"}',
      say: "Ask why.",
      meta: { stage: "discovery", concernLevel: "low" },
    },
    { text: '<<<CUE>>>{"concern":"none"}', say: "", meta: { concern: "none" } },
    { text: "Hi <<<CUE>>> no braces here", say: "Hi", meta: null },
    { text: "Hi <<<CUE>>> {not json}", say: "Hi", meta: null },
    { text: "Hi <<<CUE>>> } backwards {", say: "Hi", meta: null },
    { text: "Hi <<<CUE>>> [1] {null}", say: "Hi", meta: null },
    { text: 'Hi <<<CUE>>> note: {"a":{"b":{"c":1}}} trailing', say: "Hi", meta: { a: { b: { c: 1 } } } },
    { text: 'Hi <<<CUE>>> {"x":1} <<<CUE>>> {"y":2}', say: "Hi", meta: null },
  ])("parses $text", ({ text, say, meta }) => {
    expect(parseCoachReply(text)).toEqual({ say, meta });
  });
});

describe("requestCoaching", () => {
  const profile = {
    notes: "n",
    firstName: "Sam",
    businessName: "Acme",
    offer: { productType: "roofs" },
    schemaVersion: 1,
    transcript: [{ role: "user" as const, content: "hi" }],
    completedAt: "2026-01-01T00:00:00.000Z",
    recap: { learnings: [] },
  };
  const turns = [
    { id: "t1", speaker: "user" as const, text: "Hello", at: 1 },
    { id: "t2", speaker: "prospect" as const, text: "Who's this?", at: 2 },
  ];

  it("never shows the marker, even split across chunks, nor a character split across chunks", async () => {
    const euro = enc.encode("€"); // three bytes
    fetchMock.mockResolvedValue(
      streamed(["  Costs 5", euro.slice(0, 1), euro.slice(1), " a month. <<", "<CU", 'E>>> {"stage":', '"pitch"}']),
    );
    const shown: string[] = [];
    const result = await requestCoaching(profile, turns, (t) => shown.push(t));
    expect(shown).toEqual([
      "Costs 5",
      "Costs 5€",
      "Costs 5€ a month. ",
      "Costs 5€ a month. ",
      "Costs 5€ a month. ",
      "Costs 5€ a month. ",
    ]);
    for (const text of shown) expect(text).not.toContain("<");
    expect(result).toEqual({ say: "Costs 5€ a month.", meta: { stage: "pitch" } });
  });

  it("sends when the seller can meet after the nine members, and nothing for a profile without it", async () => {
    fetchMock.mockResolvedValue(streamed([]));
    await requestCoaching({ availability: "weekday afternoons", ...profile, tone: "friendly" }, turns, () => {});
    expect(JSON.parse(sent().body).profile).toEqual({
      firstName: "Sam",
      businessName: "Acme",
      offer: { productType: "roofs" },
      tone: "friendly",
      notes: "n",
      availability: "weekday afternoons",
    });
    expect(Object.keys(JSON.parse(sent().body).profile)).toEqual([
      "firstName",
      "businessName",
      "offer",
      "tone",
      "notes",
      "availability",
    ]);
  });

  it("sends the coaching profile in order without the added members, turns without ids, and no token when signed out", async () => {
    fetchMock.mockResolvedValue(streamed([]));
    const shown: string[] = [];
    expect(await requestCoaching(profile, turns, (t) => shown.push(t))).toEqual({ say: "", meta: null });
    expect(shown).toEqual([]);
    const { url, headers, body } = sent();
    expect(url).toBe("http://127.0.0.1:8080/v1/coach");
    expect(headers).toEqual({ "Content-Type": "application/json" });
    expect(body).toBe(
      JSON.stringify({
        profile: { firstName: "Sam", businessName: "Acme", offer: { productType: "roofs" }, notes: "n" },
        transcript: [
          { speaker: "user", text: "Hello" },
          { speaker: "prospect", text: "Who's this?" },
        ],
      }),
    );
  });

  it("carries the token looked up for each request and the trace id", async () => {
    fetchMock.mockImplementation(async () => streamed(["ok"]));
    token.value = "tok-1";
    const trace = createTrace(100, true)!;
    await requestCoaching(null, [], () => {}, null, trace);
    token.value = "tok-2";
    await fetchSttConfig().catch(() => {});
    expect(sent(0).headers).toEqual({
      "Content-Type": "application/json",
      Authorization: "Bearer tok-1",
      "x-vo-trace": trace.id,
    });
    expect(trace.id).toMatch(/^[0-9a-z]{1,6}$/);
    expect(sent(1).headers.Authorization).toBe("Bearer tok-2");
    expect(sent(1).body).toBe("{}");
  });

  it.each([
    [401, "Please sign in to get live coaching."],
    [503, "Live coaching is temporarily unavailable — please try again shortly."],
    [500, "Couldn't get a suggestion. Please try again."],
    [429, "Couldn't get a suggestion. Please try again."],
  ])("status %i fails with %j without reading the body", async (status, message) => {
    fetchMock.mockResolvedValue(streamed(["secret"], status));
    const onText = vi.fn();
    const err = await requestCoaching(null, [], onText).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BackendError);
    expect((err as Error).message).toBe(message);
    expect(onText).not.toHaveBeenCalled();
  });

  it("stops calling back once cancelled and fails as a cancellation", async () => {
    const controller = new AbortController();
    let push!: (s: string) => void;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        push = (s) => c.enqueue(enc.encode(s));
      },
    });
    fetchMock.mockResolvedValue(new Response(body));
    const shown: string[] = [];
    const pending = requestCoaching(null, [], (t) => shown.push(t), controller.signal);
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalled());
    push("First ");
    await vi.waitFor(() => expect(shown).toEqual(["First "]));
    controller.abort();
    push("second");
    const err = await pending.catch((e: unknown) => e);
    expect(isCancellation(err, controller.signal)).toBe(true);
    expect(shown).toEqual(["First "]);
  });

  it("marks the first byte but not the first word for a blank first chunk, and prints missing marks as dashes", async () => {
    fetchMock.mockResolvedValue(streamed(["   "]));
    const trace = createTrace(0, true)!;
    await requestCoaching(null, [], () => {}, null, trace);
    expect(Object.keys(trace.marks).sort()).toEqual(["done", "enter", "firstByte", "headers", "sent"]);
    trace.marks = { enter: 1, sent: 2.4, headers: 10.6, firstByte: 12 };
    expect(timingLine(trace)).toBe(
      `[coach-timing ${trace.id}] commit→sent 2ms · →headers 11ms · →firstByte 12ms · →firstWord — · →done —`,
    );
    expect(createTrace(0, false)).toBeNull();
  });
});

describe("speech token, guide chat and profile", () => {
  it.each([
    [401, "Please sign in to start a call."],
    [503, "Live transcription is temporarily unavailable — please try again shortly."],
    [404, "Couldn't start transcription. Please try again."],
  ])("speech token status %i fails with %j", async (status, message) => {
    fetchMock.mockResolvedValue(new Response("no", { status }));
    await expect(fetchSttConfig()).rejects.toThrow(message);
  });

  it("hands the speech configuration back unchanged", async () => {
    const config = { token: "t", websocketUrl: "wss://x", params: { model: "nova" }, extra: 1 };
    fetchMock.mockResolvedValue(Response.json(config));
    expect(await fetchSttConfig()).toEqual(config);
  });

  it("guide chat passes each piece on as it arrives, markers included, with the session's token", async () => {
    token.value = "tok";
    fetchMock.mockResolvedValue(streamed(["Nice to meet", " you! <<REA", "DY>>"]));
    const pieces: string[] = [];
    const messages = [
      { role: "assistant" as const, content: "Hi" },
      { role: "user" as const, content: "Sam" },
    ];
    expect(await guideChat(messages, (p) => pieces.push(p))).toBe("Nice to meet you! <<READY>>");
    expect(pieces).toEqual(["Nice to meet", " you! <<REA", "DY>>"]);
    expect(sent().url).toBe("http://127.0.0.1:8080/v1/onboard/chat");
    expect(sent().headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok" });
    expect(JSON.parse(sent().body)).toEqual({ messages });
  });

  it("sends the guide's requests without a token when there is no session", async () => {
    fetchMock.mockResolvedValueOnce(streamed(["Hi"]));
    await guideChat([], () => {});
    expect(sent(0).headers).toEqual({ "Content-Type": "application/json" });
    token.value = "tok-9";
    fetchMock.mockResolvedValueOnce(Response.json({ firstName: "Sam" }));
    expect(await extractProfile([])).toEqual({ firstName: "Sam" });
    expect(sent(1).url).toBe("http://127.0.0.1:8080/v1/onboard/profile");
    expect(sent(1).headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok-9" });
  });

  it("reads a reply without a body stream as one piece", async () => {
    const response = new Response("whole reply");
    Object.defineProperty(response, "body", { value: null });
    fetchMock.mockResolvedValue(response);
    const pieces: string[] = [];
    expect(await guideChat([], (p) => pieces.push(p))).toBe("whole reply");
    expect(pieces).toEqual(["whole reply"]);
  });

  it("names the status of a failed guide chat or extraction; transport failures pass through", async () => {
    fetchMock.mockResolvedValueOnce(new Response("", { status: 502 }));
    await expect(guideChat([], () => {})).rejects.toThrow("Ruvi chat failed (502)");
    fetchMock.mockResolvedValueOnce(new Response("", { status: 422 }));
    await expect(extractProfile([])).rejects.toThrow("Profile extraction failed (422)");
    fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(extractProfile([])).rejects.toThrow("Failed to fetch");
  });
});
