import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./fakeHost";

const READY = { state: "ready", detail: "" };
const STATUS = {
  backendUrl: "http://127.0.0.1:43817",
  key: "k".repeat(64),
  coach: READY,
  speech: READY,
  logFile: "/home/sam/.local/share/ai.nimbrel.vocaro/logs/services.log",
};

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  // Each case starts from a page that has not asked the host yet.
  vi.resetModules();
  fetchMock = vi.fn(async () => new Response("{}", { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  removeFakeHost();
  vi.unstubAllGlobals();
});

describe("where the backend requests go", () => {
  const cases = [
    {
      name: "the app's own coach, with this launch's key",
      answer: STATUS,
      url: "http://127.0.0.1:43817/v1/stt/token",
      key: "k".repeat(64),
    },
    {
      name: "a hosted backend: the build's address, no key",
      answer: null,
      url: "http://127.0.0.1:8080/v1/stt/token",
      key: undefined,
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      installFakeHost({ answers: { local_services: c.answer } });
      const { fetchSttConfig } = await import("./backend");
      await fetchSttConfig();
      const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
      expect(url).toBe(c.url);
      expect((init.headers as Record<string, string>)["x-vocaro-key"]).toBe(c.key);
    });
  }

  it("follows the coach to a new address the host announces", async () => {
    const host = installFakeHost({ answers: { local_services: STATUS } });
    const { fetchSttConfig } = await import("./backend");
    await fetchSttConfig();
    host.emit("vo:services", { ...STATUS, backendUrl: "http://127.0.0.1:40001" });
    await fetchSttConfig();
    expect((fetchMock.mock.calls[1] as [string])[0]).toBe("http://127.0.0.1:40001/v1/stt/token");
  });
});

describe("while the app's own coach is not serving", () => {
  const down = (state: string) => ({ ...STATUS, backendUrl: null, coach: { state, detail: "exit code 1" } });
  const BACK = { ...STATUS, backendUrl: "http://127.0.0.1:40001" };
  const urls = () => fetchMock.mock.calls.map((call) => (call as [string])[0]);
  // Lets every pending promise and event handler run.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  const waits = [
    { name: "still starting at load", answer: down("starting") },
    { name: "being brought back", answer: down("restarting") },
  ];
  for (const c of waits) {
    it(`${c.name}: the request waits for the host's address, never the build's fixed port`, async () => {
      const host = installFakeHost({ answers: { local_services: c.answer } });
      const { fetchSttConfig } = await import("./backend");
      const config = fetchSttConfig();
      await settle();
      host.emit("vo:services", { ...c.answer, coach: { state: "restarting", detail: "killed by signal 9" } });
      await settle();
      expect(urls()).toEqual([]);
      host.emit("vo:services", BACK);
      await config;
      expect(urls()).toEqual(["http://127.0.0.1:40001/v1/stt/token"]);
    });
  }

  const failures = [
    { name: "it couldn't start", answer: down("failed"), then: null },
    { name: "it fails to come back while the request waits", answer: down("restarting"), then: down("failed") },
  ];
  for (const c of failures) {
    it(`${c.name}: the request fails as the coach being unreachable, sending nothing`, async () => {
      const host = installFakeHost({ answers: { local_services: c.answer } });
      const { fetchSttConfig } = await import("./backend");
      const config = fetchSttConfig();
      if (c.then) {
        await settle();
        host.emit("vo:services", c.then);
      }
      const err = await config.catch((e: unknown) => e);
      expect(err).toBeInstanceOf(TypeError);
      expect((err as Error).message).toBe("Coach unreachable: the app's own coach couldn't start");
      expect(urls()).toEqual([]);
    });
  }

  it("a request given up while it waits is cancelled, sending nothing", async () => {
    installFakeHost({ answers: { local_services: down("restarting") } });
    const { requestCoaching } = await import("./backend");
    const request = new AbortController();
    const line = requestCoaching(null, [], () => {}, request.signal);
    await settle();
    request.abort();
    const err = await line.catch((e: unknown) => e);
    expect((err as DOMException).name).toBe("AbortError");
    expect(urls()).toEqual([]);
  });

  it("a host that says nothing more fails the request after 30 s", async () => {
    vi.useFakeTimers();
    try {
      installFakeHost({ answers: { local_services: down("restarting") } });
      const { fetchSttConfig } = await import("./backend");
      const config = fetchSttConfig().catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(29_000);
      expect(urls()).toEqual([]);
      await vi.advanceTimersByTimeAsync(1_000);
      expect(((await config) as Error).message).toBe(
        "Coach unreachable: the app's own coach did not serve within 30 s",
      );
      expect(urls()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
