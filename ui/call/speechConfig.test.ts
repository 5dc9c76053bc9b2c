import { describe, expect, it } from "vitest";
import { stillUsable, tokenExpiresAt } from "./speechConfig";

const NOW = 1_700_000_000_000;
const b64url = (v: unknown) => btoa(JSON.stringify(v)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
const jwt = (payload: unknown) => `${b64url({ alg: "HS256" })}.${b64url(payload)}.sig`;

describe("a kept speech config", () => {
  it.each([
    { name: "valid for an hour", token: jwt({ exp: NOW / 1000 + 3600 }), usable: true },
    { name: "a minute and a half left", token: jwt({ exp: NOW / 1000 + 90 }), usable: true },
    { name: "under a minute left", token: jwt({ exp: NOW / 1000 + 59 }), usable: false },
    { name: "expired", token: jwt({ exp: NOW / 1000 - 10 }), usable: false },
    { name: "no expiry", token: jwt({ sub: "x" }), usable: false },
    { name: "not a JWT", token: "opaque-token", usable: false },
    { name: "a payload that is not JSON", token: "a.@@@.c", usable: false },
    { name: "no token", token: undefined, usable: false },
  ])("$name → usable: $usable", ({ token, usable }) => {
    expect(stillUsable({ token, websocketUrl: "ws://127.0.0.1:1/listen" }, NOW)).toBe(usable);
  });

  it("reads the expiry of a base64url payload that needs padding", () => {
    expect(tokenExpiresAt({ token: jwt({ exp: 1_700_003_600, n: "??>>" }) })).toBe(1_700_003_600_000);
  });
});
