import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "./fakeHost";
import { openExternal } from "./opener";

let open: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  open = vi.spyOn(window, "open").mockImplementation(() => null);
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  open.mockRestore();
  warn.mockRestore();
});

describe("openExternal", () => {
  it("opens through the host and nowhere else when the host accepts", async () => {
    const host = installFakeHost();
    await openExternal("https://nimbrel.ai/help", { fallback: true });
    expect(host.invocations).toEqual([{ name: "open_url", args: { url: "https://nimbrel.ai/help" } }]);
    expect(open).not.toHaveBeenCalled();
  });

  it.each([
    { name: "the host refuses", setup: () => installFakeHost({ failures: { open_url: "url not allowed" } }) },
    { name: "there is no host", setup: () => {} },
  ])("when $name, falls back to a new context without opener only when asked to", async ({ setup }) => {
    setup();
    await openExternal("https://voice.google.com/");
    expect(open).not.toHaveBeenCalled();
    await openExternal("https://voice.google.com/", { fallback: true });
    expect(open).toHaveBeenCalledWith("https://voice.google.com/", "_blank", "noopener,noreferrer");
  });
});
