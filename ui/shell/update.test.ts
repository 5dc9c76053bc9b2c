import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialLiveCall, useLiveCall } from "../call/liveCallStore";
import { useRecap } from "../call/record";
import { installFakeHost } from "./fakeHost";
import { runUpdate } from "./update";

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  useLiveCall.setState(initialLiveCall);
  useRecap.setState({ open: false, saveError: null });
});
afterEach(() => vi.restoreAllMocks());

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
    expect((warn.mock.calls[0][1] as Error).message).toBe("The Vocaro desktop host is not available in this window.");
  });

  it.each([
    { status: "listening", recap: false },
    { status: "connecting", recap: false },
    { status: "ended", recap: true },
  ] as const)("waits with the restart while the call is $status (recap open: $recap)", async ({ status, recap }) => {
    const host = installFakeHost({ update: { version: "0.2.0" } });
    useLiveCall.setState({ status });
    useRecap.setState({ open: recap });
    const done = runUpdate();
    await vi.waitFor(() => expect(host.names()).toContain("update_download_and_install"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.names()).not.toContain("app_restart");
    // The call ends; its recap opens and is then saved or discarded.
    useLiveCall.setState({ status: "ended" });
    useRecap.setState({ open: true });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.names()).not.toContain("app_restart");
    useRecap.setState({ open: false });
    await done;
    expect(host.names().at(-1)).toBe("app_restart");
  });
});
