import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../shell/fakeHost";
import { watchDeepLinks } from "./deepLinks";

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

describe("watchDeepLinks", () => {
  it("hands on the launch link first, then each delivery of new links", async () => {
    const host = installFakeHost({ launchLink: "vocaro://auth-callback?token_hash=abc" });
    const handle = vi.fn();
    await watchDeepLinks(handle);
    host.emit("vo:deep-link", ["vocaro://auth-callback#access_token=a&refresh_token=r", "vocaro://x"]);
    expect(handle.mock.calls).toEqual([
      [["vocaro://auth-callback?token_hash=abc"]],
      [["vocaro://auth-callback#access_token=a&refresh_token=r", "vocaro://x"]],
    ]);
  });

  it("without a launch link hands on nothing until a link arrives", async () => {
    const host = installFakeHost();
    const handle = vi.fn();
    await watchDeepLinks(handle);
    expect(handle).not.toHaveBeenCalled();
    expect(host.listenerCount("vo:deep-link")).toBe(1);
  });

  it("logs each unavailable facility once and carries on", async () => {
    installFakeHost({ failures: { deep_link_current: "deep links unavailable" } });
    expect(await watchDeepLinks(() => {})).not.toBeNull();
    delete window.__VOCARO_HOST__;
    expect(await watchDeepLinks(() => {})).toBeNull();
    expect(warn.mock.calls.map((c: unknown[]) => c.join(" "))).toEqual([
      "[auth] deep-link getCurrent unavailable: deep links unavailable",
      "[auth] deep-link getCurrent unavailable: The Vocaro desktop host is not available in this window.",
      "[auth] deep-link onOpenUrl unavailable: The Vocaro desktop host is not available in this window.",
    ]);
  });
});
