// A small fake of the hosted auth service and its profile table, answering the requests supabase-js makes
// from the page. It lives in the test process and answers through routes, so nothing leaves the machine;
// the table answers only the row of the user whose token comes with the request, like the real row rules.
import { createHmac } from "node:crypto";
import type { Page, Request, Route } from "@playwright/test";
import { test } from "./fixtures";

export const AUTH_URL = (process.env.VOCARO_E2E_AUTH_URL ?? "https://vocaro-e2e.supabase.co").replace(/\/+$/, "");

export interface FakeUser {
  id: string;
  email: string;
}

export interface SeenRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
}

const b64url = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64url");

/**
 * A token supabase-js can read (it decodes, never verifies). Signed with the project's secret when one is
 * given, so a real coach accepts it; otherwise the signature is a stand-in.
 */
function jwt(user: FakeUser, expiresIn: number, secret: string | null) {
  const exp = Math.floor(Date.now() / 1000) + expiresIn;
  const signed = `${b64url({ alg: "HS256", typ: "JWT" })}.${b64url({ sub: user.id, email: user.email, role: "authenticated", aud: "authenticated", exp })}`;
  const signature = secret ? createHmac("sha256", secret).update(signed).digest("base64url") : "c2lnbmF0dXJl";
  return `${signed}.${signature}`;
}

export class FakeSupabase {
  readonly requests: SeenRequest[] = [];
  /** Accounts by email. */
  readonly users = new Map<string, FakeUser>();
  /** Rows of onboarding_profiles by user id. */
  readonly profiles = new Map<string, Record<string, unknown>>();
  /** The code every email carries, and the token hash its magic link carries. */
  code = "123456";
  tokenHash = "hash-ok";
  /** Lifetime of issued access tokens, in seconds. */
  expiresIn = 3600;
  /** The project's token secret (SUPABASE_JWT_SECRET) to sign access tokens with, or null for a stand-in. */
  jwtSecret: string | null = null;
  /** While set, reading the profile table fails as an unreachable database would. */
  profileReadFails = false;
  private readonly tokens = new Map<string, FakeUser>();
  private readonly refreshTokens = new Map<string, FakeUser>();
  private pendingEmail: string | null = null;
  private readonly linkHashes = new Map<string, FakeUser>();
  private serial = 0;

  addUser(email: string, profile?: Record<string, unknown>): FakeUser {
    const user = { id: `00000000-0000-4000-8000-${String(++this.serial).padStart(12, "0")}`, email };
    this.users.set(email, user);
    if (profile) this.profiles.set(user.id, { user_id: user.id, schema_version: 1, profile, completed_at: null });
    return user;
  }

  /** A session for `user`, as the service hands it out. */
  issue(user: FakeUser) {
    const access_token = jwt(user, this.expiresIn, this.jwtSecret);
    const refresh_token = `refresh-${++this.serial}`;
    this.tokens.set(access_token, user);
    this.refreshTokens.set(refresh_token, user);
    return {
      access_token,
      token_type: "bearer",
      expires_in: this.expiresIn,
      expires_at: Math.floor(Date.now() / 1000) + this.expiresIn,
      refresh_token,
      user: {
        id: user.id,
        aud: "authenticated",
        role: "authenticated",
        email: user.email,
        app_metadata: {},
        user_metadata: {},
        created_at: "2026-01-01T00:00:00Z",
      },
    };
  }

  /** The token hash of the magic link the service mails to `user`'s own address. */
  linkFor(user: FakeUser): string {
    const hash = `hash-for-${++this.serial}`;
    this.linkHashes.set(hash, user);
    return hash;
  }

  /** Ends every session on the service's side: no refresh token renews any more. */
  revokeSessions() {
    this.refreshTokens.clear();
    this.tokens.clear();
  }

  paths(): string[] {
    return this.requests.map((r) => `${r.method} ${r.path}`);
  }

  async install(page: Page) {
    await page.route(`${AUTH_URL}/**`, (route, request) => this.handle(route, request));
  }

  private async handle(route: Route, request: Request) {
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Methods": "GET, POST, PATCH, PUT, DELETE, OPTIONS",
      "Access-Control-Allow-Headers": (await request.headerValue("access-control-request-headers")) ?? "*",
      "Access-Control-Expose-Headers": "content-range, x-supabase-api-version",
    };
    if (request.method() === "OPTIONS") {
      await route.fulfill({ status: 204, headers: cors });
      return;
    }
    const url = new URL(request.url());
    const text = request.postData();
    const seen: SeenRequest = {
      method: request.method(),
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: await request.allHeaders(),
      body: text ? JSON.parse(text) : null,
    };
    this.requests.push(seen);
    const reply = this.answer(seen);
    await route.fulfill({
      status: reply.status,
      headers: { ...cors, "Content-Type": "application/json" },
      body: reply.json === undefined ? "" : JSON.stringify(reply.json),
    });
  }

  private bearer(r: SeenRequest): FakeUser | null {
    const token = (r.headers.authorization ?? "").replace(/^Bearer /, "");
    return this.tokens.get(token) ?? null;
  }

  private answer(r: SeenRequest): { status: number; json?: unknown } {
    const body = (r.body ?? {}) as Record<string, unknown>;
    const fail = (status: number, code: string, msg: string) => ({
      status,
      json: { code: status, error_code: code, msg },
    });
    switch (`${r.method} ${r.path}`) {
      case "POST /auth/v1/otp": {
        const email = String(body.email);
        if (!this.users.has(email)) {
          if (!body.create_user) return fail(422, "otp_disabled", "Signups not allowed for otp");
          this.addUser(email);
        }
        this.pendingEmail = email;
        return { status: 200, json: {} };
      }
      case "POST /auth/v1/verify": {
        if (body.token_hash !== undefined) {
          const linked = this.linkHashes.get(String(body.token_hash));
          if (linked) return { status: 200, json: this.issue(linked) };
          if (body.token_hash !== this.tokenHash || !this.pendingEmail)
            return fail(403, "otp_expired", "Email link is invalid or has expired");
          return { status: 200, json: this.issue(this.users.get(this.pendingEmail)!) };
        }
        const user = this.users.get(String(body.email));
        if (!user || body.token !== this.code) return fail(403, "otp_expired", "Token has expired or is invalid");
        return { status: 200, json: this.issue(user) };
      }
      case "GET /auth/v1/user": {
        const user = this.bearer(r);
        return user ? { status: 200, json: this.issue(user).user } : fail(401, "bad_jwt", "invalid JWT");
      }
      case "POST /auth/v1/token": {
        const user = this.refreshTokens.get(String(body.refresh_token));
        if (!user) return fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        this.refreshTokens.delete(String(body.refresh_token));
        return { status: 200, json: this.issue(user) };
      }
      case "POST /auth/v1/logout":
        return { status: 204 };
      case "GET /rest/v1/onboarding_profiles": {
        if (this.profileReadFails)
          return { status: 503, json: { code: "PGRST000", message: "Could not connect to the database" } };
        const user = this.bearer(r);
        const row = user && r.query.user_id === `eq.${user.id}` ? this.profiles.get(user.id) : undefined;
        return { status: 200, json: row ? [{ profile: row.profile }] : [] };
      }
      case "POST /rest/v1/onboarding_profiles": {
        const user = this.bearer(r);
        if (!user || body.user_id !== user.id) {
          return {
            status: 403,
            json: {
              code: "42501",
              message: 'new row violates row-level security policy for table "onboarding_profiles"',
            },
          };
        }
        this.profiles.set(user.id, body);
        return { status: 201 };
      }
      default:
        return { status: 404, json: { msg: `no fake for ${r.method} ${r.path}` } };
    }
  }
}

/** The browser-test fixtures with a fresh fake of the auth service installed in each page. */
export const supabaseTest = test.extend<{ supabase: FakeSupabase }>({
  supabase: async ({ page }, use) => {
    const fake = new FakeSupabase();
    await fake.install(page);
    await use(fake);
  },
});
