// The fixtures every browser suite relies on.
import { BACKEND_URL, expect, gate, REAL_HOST, test } from "./fixtures";

test("backend requests are answered per test, recorded, and refused when nobody answers", async ({ page, backend }) => {
  await backend.on("/v1/stt/token", (request) => ({
    json: { token: "t", websocketUrl: "ws://127.0.0.1:9/listen", echo: request.body },
  }));
  await page.goto("/");
  const outcome = await page.evaluate(async (base) => {
    const answered = await fetch(`${base}/v1/stt/token`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer abc" },
      body: JSON.stringify({ a: 1 }),
    }).then((r) => r.json());
    const refused = await fetch(`${base}/v1/coach`, { method: "POST", body: "{}" }).then(
      () => "answered",
      () => "refused",
    );
    return { answered, refused };
  }, BACKEND_URL);
  expect(outcome).toEqual({
    answered: { token: "t", websocketUrl: "ws://127.0.0.1:9/listen", echo: '{"a":1}' },
    refused: "refused",
  });
  expect(backend.requests).toHaveLength(1);
  expect(backend.requests[0]).toMatchObject({ method: "POST", path: "/v1/stt/token", body: '{"a":1}' });
  expect(backend.requests[0].headers.authorization).toBe("Bearer abc");
});

test.describe("fake host", () => {
  test.skip(REAL_HOST, "scripts the fake host");
  test.use({ hostOptions: { failures: { save_call: "couldn't write call record: disk full" } } });

  test("records invocations, answers as scripted, fails with plain text and emits events", async ({ page, host }) => {
    await page.goto("/");
    await host.answer("list_calls", [{ id: "c1" }]);
    const seen = await page.evaluate(async () => {
      const bridge = window.__VOCARO_HOST__!;
      const events: unknown[] = [];
      (window as { seenEvents?: unknown[] }).seenEvents = events;
      bridge.listen("vo:transcript", (p) => events.push(p));
      const list = await bridge.invoke("list_calls");
      const error = await bridge.invoke("save_call", { record: { id: "c2" } }).catch((e: unknown) => e);
      return { list, error };
    });
    expect(seen).toEqual({ list: [{ id: "c1" }], error: "couldn't write call record: disk full" });
    const event = { speaker: "prospect", text: "hello", isFinal: true, speechFinal: false };
    await host.emit("vo:transcript", event);
    expect(await page.evaluate(() => (window as { seenEvents?: unknown[] }).seenEvents)).toEqual([event]);
    const calls = await host.invocations();
    expect(calls.filter((c) => c.name === "save_call")).toEqual([
      { name: "save_call", args: { record: { id: "c2" } } },
    ]);
  });
});

test("a streamed reply reaches the page piece by piece, held where the test says", async ({ page, backend }) => {
  const hold = gate();
  await backend.stream("/v1/coach", { steps: ["Ask about ", hold.promise, "their budget."] });
  await page.goto("/");
  await page.evaluate(async (base) => {
    const seen: string[] = [];
    (window as { seen?: string[] }).seen = seen;
    const response = await fetch(`${base}/v1/coach`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer abc" },
      body: "{}",
    });
    const reader = response.body!.getReader();
    const decoder = new TextDecoder();
    void (async () => {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        seen.push(decoder.decode(value, { stream: true }));
      }
      seen.push("<end>");
    })();
  }, BACKEND_URL);
  const seen = () => page.evaluate(() => ((window as { seen?: string[] }).seen ?? []).join(""));
  await expect.poll(seen).toBe("Ask about ");
  hold.open();
  await expect.poll(seen).toBe("Ask about their budget.<end>");
  expect(backend.requests).toMatchObject([{ method: "POST", path: "/v1/coach", body: "{}" }]);
  expect(backend.requests[0].headers.authorization).toBe("Bearer abc");
});
