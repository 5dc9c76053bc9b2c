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
