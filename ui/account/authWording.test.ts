import { describe, expect, it } from "vitest";
import { cleanCode, FALLBACKS, isValidEmail, parseAuthLink, wordError } from "./authWording";

describe("sign-in error wording", () => {
  const EXPIRED = "That code expired. Tap “Resend” for a fresh one.";
  const MISMATCH = "That code didn't match. Double-check it or tap “Resend”.";
  const TOO_MANY = "Too many tries. Give it a minute, then resend.";
  const OFFLINE = "We couldn't reach the server. Check your connection and try again.";
  const NO_ACCOUNT = "We couldn't find an account for that email.";

  it.each([
    ["Token has expired or is invalid", EXPIRED],
    ["Invalid login credentials", MISMATCH],
    ["Incorrect code", MISMATCH],
    ["For security purposes, you can only request this after 40 seconds (rate limited)", TOO_MANY],
    ["Email rate limit exceeded", TOO_MANY],
    ["Too Many requests", TOO_MANY],
    [new TypeError("Failed to fetch"), OFFLINE],
    ["NetworkError when attempting to fetch resource.", OFFLINE],
    ["Signups not allowed for otp", NO_ACCOUNT],
    ["Email logins are not allowed", NO_ACCOUNT],
    [{ message: "Database error saving new user" }, FALLBACKS.requestCode],
    [undefined, FALLBACKS.requestCode],
  ])("%j reads %j", (err, message) => {
    expect(wordError(err, FALLBACKS.requestCode)).toBe(message);
  });
});

describe("parseAuthLink", () => {
  it.each([
    ["vocaro://auth-callback?token_hash=abc&type=email", { kind: "token_hash", tokenHash: "abc" }],
    ["VOCARO://anything/else?token_hash=abc", { kind: "token_hash", tokenHash: "abc" }],
    ["vocaro://auth-callback?token_hash=q#token_hash=f", { kind: "token_hash", tokenHash: "q" }],
    ["vocaro://auth-callback#token_hash=f", { kind: "token_hash", tokenHash: "f" }],
    ["vocaro://auth-callback?token_hash=h#access_token=a&refresh_token=r", { kind: "token_hash", tokenHash: "h" }],
    [
      "vocaro://auth-callback#access_token=a&refresh_token=r&type=magiclink",
      { kind: "session", accessToken: "a", refreshToken: "r" },
    ],
    [
      "vocaro://auth-callback?access_token=q#access_token=f&refresh_token=r",
      { kind: "session", accessToken: "q", refreshToken: "r" },
    ],
    ["vocaro://auth-callback#access_token=a", null],
    ["vocaro://auth-callback?token_hash=", null],
    ["vocaro://open", null],
    ["https://example.com/?token_hash=abc", null],
    ["not a url", null],
  ])("%s", (text, link) => {
    expect(parseAuthLink(text)).toEqual(link);
  });
});

describe("email and code entry", () => {
  it.each([
    ["sam@acme.com", true],
    ["s.m+x@mail.acme.co.uk", true],
    ["sam@acme", false],
    ["sam@acme.", false],
    ["sam@.com", false],
    ["@acme.com", false],
    ["sam@@acme.com", false],
    [" sam@acme.com", false],
    ["sam @acme.com", false],
  ])("%j valid: %s", (text, valid) => {
    expect(isValidEmail(text)).toBe(valid);
  });

  it.each([
    ["123 456", "123456"],
    ["12345678", "123456"],
    ["ab1-2c3", "123"],
    ["", ""],
  ])("code %j becomes %j", (text, code) => {
    expect(cleanCode(text)).toBe(code);
  });
});
