// Shared fixtures for the browser tests: the fake host injected before any page script, local storage
// seeded before the first load, backend requests answered per test, and page errors failing the test.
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
      .poll(async () => {
        found = (await this.invocations()).filter((i) => i.name === name);
        return found.length;
      }, { message: `host command ${name} invoked ${times} time(s)` })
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
    await this.page.evaluate(([n, t]) => window.__VOCARO_FAKE__!.fail(n as string, t as string | null), [name, text] as const);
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

/** Answers requests to the backend address. Requests nobody answers are aborted, never sent out. */
export class Backend {
  readonly requests: BackendRequest[] = [];
  constructor(private readonly page: Page) {}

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

export const test = base.extend<Fixtures>({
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
  backend: async ({ page }, use) => {
    const backend = new Backend(page);
    await backend.install();
    await use(backend);
  },
});

export { expect };

/** A completed setup in the onboarding store's stored form. */
export function completedOnboarding(profile: Record<string, unknown> = { firstName: "Sam", businessName: "Acme Roofing" }) {
  return {
    "vocaro.onboarding.v1": {
      state: { step: "done", messages: [], profile, accountCreated: true, callsScreenSeen: true },
      version: 0,
    },
  };
}
