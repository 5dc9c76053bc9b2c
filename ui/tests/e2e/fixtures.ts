// Shared fixtures for the browser tests: the fake host injected before any page script, local storage
// seeded before the first load, backend requests answered per test, and page errors failing the test.
import { createServer, type Server } from "node:http";
import { test as base, expect, type Page, type Request, type Route } from "@playwright/test";
import { installFakeHost, type FakeHostOptions, type FakeInvocation } from "../../shell/fakeHost";

/** Set when the suite drives a page of the real host: no fake is injected and host scripting is off. */
export const REAL_HOST = !!process.env.VOCARO_E2E_REAL_HOST;
/** The backend address the build was made with. */
export const BACKEND_URL = (process.env.VOCARO_E2E_BACKEND ?? "http://127.0.0.1:8080").replace(/\/+$/, "");

/** Drives the fake host inside the page. */
export class HostHandle {
  constructor(private readonly page: Page) {}

  private need() {
    if (REAL_HOST) throw new Error("this step needs the fake host; skip the test with REAL_HOST");
  }

  async invocations(): Promise<FakeInvocation[]> {
    this.need();
    return this.page.evaluate(() => window.__VOCARO_FAKE__!.invocations);
  }

  async names(): Promise<string[]> {
    return (await this.invocations()).map((i) => i.name);
  }

  /** Waits until the command has been invoked at least `times` times; gives its invocations. */
  async waitFor(name: string, times = 1): Promise<FakeInvocation[]> {
    let found: FakeInvocation[] = [];
    await expect
      .poll(
        async () => {
          found = (await this.invocations()).filter((i) => i.name === name);
          return found.length;
        },
        { message: `host command ${name} invoked ${times} time(s)` },
      )
      .toBeGreaterThanOrEqual(times);
    return found;
  }

  async emit(event: string, payload: unknown = null) {
    this.need();
    await this.page.evaluate(([e, p]) => window.__VOCARO_FAKE__!.emit(e as string, p), [event, payload] as const);
  }

  /** Sets a command's JSON answer. */
  async answer(name: string, value: unknown) {
    this.need();
    await this.page.evaluate(([n, v]) => window.__VOCARO_FAKE__!.answer(n as string, v), [name, value] as const);
  }

  /** Makes a command fail with a plain-text error, or succeed again with null. */
  async fail(name: string, text: string | null) {
    this.need();
    await this.page.evaluate(([n, t]) => window.__VOCARO_FAKE__!.fail(n as string, t as string | null), [
      name,
      text,
    ] as const);
  }

  /** Lets the held answers of a command (hostOptions.held) go. */
  async release(name: string) {
    this.need();
    await this.page.evaluate((n) => window.__VOCARO_FAKE__!.release(n), name);
  }

  async listenerCount(event: string): Promise<number> {
    this.need();
    return this.page.evaluate((e) => window.__VOCARO_FAKE__!.listenerCount(e), event);
  }

  /** The files export_file wrote, oldest first. */
  async exports(): Promise<{ path: string; contents: string }[]> {
    this.need();
    return this.page.evaluate(() => window.__VOCARO_FAKE__!.state.exports);
  }

  async setState(patch: { maximized?: boolean; launchLink?: string | null }) {
    this.need();
    await this.page.evaluate((p) => Object.assign(window.__VOCARO_FAKE__!.state, p), patch);
  }
}

export interface BackendReply {
  status?: number;
  json?: unknown;
  body?: string;
  contentType?: string;
}

export interface BackendRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string | null;
}

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "*",
  "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
};

/** A piece of a streamed reply: text to send, or a promise to wait for before going on. */
export type StreamStep = string | Promise<unknown>;

export interface StreamReply {
  status?: number;
  contentType?: string;
  /** Sent one after another, each flushed at once; a promise holds the reply until it settles. */
  steps: StreamStep[];
}

type StreamHandler = (request: BackendRequest) => StreamReply | Promise<StreamReply>;

/**
 * A loopback server per worker for replies that must arrive piece by piece (fulfilled routes deliver a
 * whole body at once). The page's backend requests are re-aimed at it by the `backend` fixture.
 */
class StreamServer {
  private readonly handlers = new Map<string, StreamHandler>();
  private server: Server | null = null;
  private origin = "";
  private next = 0;

  async start() {
    this.server = createServer(async (req, res) => {
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.setHeader("Access-Control-Allow-Headers", "authorization, content-type, apikey, x-client-info");
      res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      if (req.method === "OPTIONS") {
        res.writeHead(204).end();
        return;
      }
      const handler = this.handlers.get((req.url ?? "").split("?")[0]);
      if (!handler) {
        res.writeHead(404).end();
        return;
      }
      const chunks: Buffer[] = [];
      for await (const chunk of req) chunks.push(chunk as Buffer);
      const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, String(v)]));
      try {
        const reply = await handler({
          method: req.method ?? "GET",
          path: (req.url ?? "").replace(/^\/s\d+/, "").split("?")[0],
          headers,
          body: chunks.length ? Buffer.concat(chunks).toString("utf8") : null,
        });
        res.writeHead(reply.status ?? 200, { "Content-Type": reply.contentType ?? "text/plain; charset=utf-8" });
        res.flushHeaders();
        for (const step of reply.steps) {
          if (typeof step === "string") res.write(step);
          else await step;
        }
      } finally {
        res.end();
      }
    });
    await new Promise<void>((done) => this.server!.listen(0, "127.0.0.1", done));
    const address = this.server.address();
    this.origin = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  }

  /** Registers a handler; gives the URL the page's request is re-aimed at. */
  add(path: string, handler: StreamHandler): string {
    const local = `/s${this.next++}${path}`;
    this.handlers.set(local, handler);
    return `${this.origin}${local}`;
  }

  async stop() {
    // A reply still held by a test that failed must not keep the worker from ending.
    this.server?.closeAllConnections();
    await new Promise<void>((done) => (this.server ? this.server.close(() => done()) : done()));
  }
}

/** Answers requests to the backend address. Requests nobody answers are aborted, never sent out. */
export class Backend {
  readonly requests: BackendRequest[] = [];
  constructor(
    private readonly page: Page,
    private readonly streams: StreamServer,
  ) {}

  async install() {
    await this.page.route(`${BACKEND_URL}/**`, (route) => route.abort("connectionrefused"));
  }

  /** Answers `path` (e.g. "/v1/coach") with a fixed reply or one computed from the request. */
  async on(path: string, reply: BackendReply | ((request: BackendRequest) => BackendReply | Promise<BackendReply>)) {
    await this.page.route(`${BACKEND_URL}${path}`, async (route: Route, request: Request) => {
      if (request.method() === "OPTIONS") {
        await route.fulfill({ status: 204, headers: CORS });
        return;
      }
      const seen: BackendRequest = {
        method: request.method(),
        path: new URL(request.url()).pathname,
        headers: await request.allHeaders(),
        body: request.postData(),
      };
      this.requests.push(seen);
      const r = typeof reply === "function" ? await reply(seen) : reply;
      await route.fulfill({
        status: r.status ?? 200,
        headers: CORS,
        contentType: r.contentType ?? (r.json !== undefined ? "application/json" : "text/plain; charset=utf-8"),
        body: r.json !== undefined ? JSON.stringify(r.json) : (r.body ?? ""),
      });
    });
  }

  /**
   * Answers `path` with a reply streamed piece by piece, e.g.
   * `backend.stream("/v1/coach", { steps: ["Say ", gate.promise, "this"] })`.
   */
  async stream(path: string, reply: StreamReply | StreamHandler) {
    const target = this.streams.add(path, async (request) => {
      this.requests.push(request);
      return typeof reply === "function" ? reply(request) : reply;
    });
    await this.page.route(`${BACKEND_URL}${path}`, async (route: Route, request: Request) => {
      if (request.method() === "OPTIONS") {
        await route.fulfill({ status: 204, headers: CORS });
        return;
      }
      await route.continue({ url: target });
    });
  }
}

/** A promise the test settles by hand, to hold a streamed reply at a chosen point. */
export function gate() {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}

interface WorkerFixtures {
  streamServer: StreamServer;
}

interface Fixtures {
  /** Options of the fake host for this test (test.use). */
  hostOptions: FakeHostOptions;
  /** Local-storage entries present before the first load; objects are stored as JSON text. */
  storage: Record<string, unknown>;
  host: HostHandle;
  backend: Backend;
  /** Every console line of the page, as "type: text". */
  consoleLines: string[];
}

export const test = base.extend<Fixtures, WorkerFixtures>({
  streamServer: [
    async ({}, use) => {
      const server = new StreamServer();
      await server.start();
      await use(server);
      await server.stop();
    },
    { scope: "worker" },
  ],
  hostOptions: [{}, { option: true }],
  storage: [{}, { option: true }],
  baseURL: async ({}, use) => {
    await use(process.env.VOCARO_E2E_URL);
  },
  consoleLines: async ({}, use) => {
    await use([]);
  },
  page: async ({ page, hostOptions, storage, consoleLines }, use) => {
    const problems: string[] = [];
    page.on("pageerror", (err) => problems.push(`uncaught: ${err.message}`));
    page.on("console", (msg) => {
      consoleLines.push(`${msg.type()}: ${msg.text()}`);
      if (/Content Security Policy/i.test(msg.text())) problems.push(`csp: ${msg.text()}`);
    });
    if (!REAL_HOST) await page.addInitScript(installFakeHost, hostOptions);
    // Seed once per test: a reload must find what the app itself stored, not the seed again.
    await page.addInitScript((entries: Record<string, unknown>) => {
      if (sessionStorage.getItem("vo-e2e-seeded")) return;
      sessionStorage.setItem("vo-e2e-seeded", "1");
      for (const [key, value] of Object.entries(entries)) {
        localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
      }
    }, storage);
    await use(page);
    expect(problems, "page errors and security-policy violations").toEqual([]);
  },
  host: async ({ page }, use) => {
    await use(new HostHandle(page));
  },
  backend: async ({ page, streamServer }, use) => {
    const backend = new Backend(page, streamServer);
    await backend.install();
    await use(backend);
  },
});

export { expect };

/** A completed setup in the onboarding store's stored form. */
export function completedOnboarding(
  profile: Record<string, unknown> = { firstName: "Sam", businessName: "Acme Roofing" },
) {
  return {
    "vocaro.onboarding.v1": {
      state: { step: "done", messages: [], profile, accountCreated: true, callsScreenSeen: true },
      version: 0,
    },
  };
}
