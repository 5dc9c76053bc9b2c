import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "./fakeHost";
import { HOST_UNAVAILABLE } from "./host";
import { runUpdate } from "./update";

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

describe("update at start", () => {
  it.each([
    { name: "no update: only the check", update: null, want: ["update_check"] },
    {
      name: "an update: download and install, then restart",
      update: { version: "0.2.0" },
      want: ["update_check", "update_download_and_install", "app_restart"],
    },
  ])("$name", async ({ update, want }) => {
    const host = installFakeHost({ update });
    await runUpdate();
    expect(host.names()).toEqual(want);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    { step: "update_check", want: ["update_check"] },
    { step: "update_download_and_install", want: ["update_check", "update_download_and_install"] },
    { step: "app_restart", want: ["update_check", "update_download_and_install", "app_restart"] },
  ])("a failing $step logs one warning with the error and goes no further", async ({ step, want }) => {
    const host = installFakeHost({ update: { version: "0.2.0" }, failures: { [step]: "network unreachable" } });
    await expect(runUpdate()).resolves.toBeUndefined();
    expect(host.names()).toEqual(want);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith("[updater] update check skipped:", "network unreachable");
  });

  it("outside the host logs the same single warning", async () => {
    await runUpdate();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe("[updater] update check skipped:");
    expect((warn.mock.calls[0][1] as Error).message).toBe(HOST_UNAVAILABLE);
  });
});
