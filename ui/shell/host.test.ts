import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "./fakeHost";
import * as host from "./host";

describe("host module", () => {
  it.each([
    ["appInfo", () => host.appInfo()],
    ["windowIsMaximized", () => host.windowIsMaximized()],
    ["openUrl", () => host.openUrl("https://example.com")],
    ["updateCheck", () => host.updateCheck()],
    ["deepLinkCurrent", () => host.deepLinkCurrent()],
  ])("outside the host, %s fails with an Error saying the host is not available", async (_, call) => {
    await expect(call()).rejects.toThrow(new Error(host.HOST_UNAVAILABLE));
  });

  it("outside the host, subscribing fails the same way", () => {
    expect(() => host.onWindowResized(() => {})).toThrow(host.HOST_UNAVAILABLE);
  });

  it("passes command names and arguments through, and the host's plain-text errors unchanged", async () => {
    const fake = installFakeHost({ failures: { reveal_path: "no such file" } });
    await expect(host.appInfo()).resolves.toEqual({ name: "Vocaro", version: "0.1.0" });
    await host.openUrl("https://example.com/help");
    await host.appExit(3);
    await host.appExit();
    await expect(host.revealPath("/nope")).rejects.toBe("no such file");
    expect(fake.invocations).toEqual([
      { name: "app_info", args: {} },
      { name: "open_url", args: { url: "https://example.com/help" } },
      { name: "app_exit", args: { code: 3 } },
      { name: "app_exit", args: {} },
      { name: "reveal_path", args: { path: "/nope" } },
    ]);
  });

  it("hands deep links on as lists of URL texts and stops after unsubscribing", () => {
    const fake = installFakeHost();
    const handler = vi.fn();
    const unlisten = host.onDeepLink(handler);
    fake.emit("vo:deep-link", ["vocaro://auth-callback#access_token=a", 7]);
    fake.emit("vo:deep-link", "not a list");
    unlisten();
    fake.emit("vo:deep-link", ["vocaro://later"]);
    expect(handler.mock.calls).toEqual([[["vocaro://auth-callback#access_token=a"]]]);
  });
});
