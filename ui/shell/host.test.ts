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
    const fake = installFakeHost({ failures: { delete_call: "couldn't delete the call: no such record" } });
    const record = { id: "c1", startedAt: 1, turns: [] } as unknown as Parameters<typeof host.saveCall>[0];
    await expect(host.appInfo()).resolves.toEqual({ name: "Vocaro", version: "0.1.0" });
    await host.openUrl("https://example.com/help");
    await host.startCall({
      config: { token: "t", websocketUrl: "wss://stt.invalid" },
      micDevice: "Headset",
      systemDevice: null,
    });
    await host.setMuted(true);
    await host.setMuted(false);
    await host.stopCall();
    await host.saveCall(record);
    await expect(host.listCalls()).resolves.toEqual([{ id: "c1", startedAt: 1, turns: [] }]);
    await expect(host.deleteCall("c9")).rejects.toBe("couldn't delete the call: no such record");
    await host.clearCalls();
    expect(fake.invocations).toEqual([
      { name: "app_info", args: {} },
      { name: "open_url", args: { url: "https://example.com/help" } },
      {
        name: "start_call",
        args: { config: { token: "t", websocketUrl: "wss://stt.invalid" }, micDevice: "Headset", systemDevice: null },
      },
      { name: "set_muted", args: { muted: true } },
      { name: "set_muted", args: { muted: false } },
      { name: "stop_call", args: {} },
      { name: "save_call", args: { record: { id: "c1", startedAt: 1, turns: [] } } },
      { name: "list_calls", args: {} },
      { name: "delete_call", args: { id: "c9" } },
      { name: "clear_calls", args: {} },
    ]);
  });

  it.each([
    ["a list", [{ id: "a" }, 3], [{ id: "a" }, 3]],
    ["not a list", { id: "a" }, []],
    ["nothing", null, []],
  ])("lists saved calls as a list when the host answers %s", async (_, answer, want) => {
    installFakeHost({ answers: { list_calls: answer } });
    await expect(host.listCalls()).resolves.toEqual(want);
  });

  it("checks search answers, leaving out malformed results and snippet pieces", async () => {
    const fake = installFakeHost({
      answers: {
        search_calls: {
          results: [
            {
              id: "a",
              where: "transcript",
              snippet: [{ text: "our ", hit: false }, { text: "roofer", hit: 1 }, { hit: true }],
            },
            { id: "b", where: "subject", snippet: [] },
            { id: 4, where: "note", snippet: [] },
            { id: "c", where: "note" },
            null,
          ],
          truncated: true,
        },
      },
    });
    await expect(host.searchCalls("roofer", 50)).resolves.toEqual({
      results: [
        {
          id: "a",
          where: "transcript",
          snippet: [
            { text: "our ", hit: false },
            { text: "roofer", hit: false },
          ],
        },
        { id: "c", where: "note", snippet: [] },
      ],
      truncated: true,
    });
    fake.answer("search_calls", "nonsense");
    await expect(host.searchCalls("roofer")).resolves.toEqual({ results: [], truncated: false });
    expect(fake.invocations.map((i) => i.args)).toEqual([{ query: "roofer", limit: 50 }, { query: "roofer" }]);
  });

  it.each([
    ["a saved file", { saved: true, path: "/home/sam/calls.csv" }, { saved: true, path: "/home/sam/calls.csv" }],
    ["a cancelled dialog", { saved: false }, { saved: false }],
    ["saved without a path", { saved: true }, { saved: false }],
    ["nothing", null, { saved: false }],
  ])("reads an export's answer of %s", async (_, answer, want) => {
    const fake = installFakeHost({ answers: { export_file: answer } });
    await expect(host.exportFile("calls.csv", "a,b\r\n")).resolves.toEqual(want);
    expect(fake.invocations).toEqual([
      { name: "export_file", args: { suggestedName: "calls.csv", contents: "a,b\r\n" } },
    ]);
  });

  it("reads device lists, keeping named entries only", async () => {
    installFakeHost({
      answers: {
        list_audio_devices: {
          inputs: [{ name: "Mic", is_default: 1 }, { name: "USB Mic", is_default: true }, { name: 3 }, null],
          outputs: "x",
        },
      },
    });
    await expect(host.listAudioDevices()).resolves.toEqual({
      inputs: [
        { name: "Mic", is_default: false },
        { name: "USB Mic", is_default: true },
      ],
      outputs: [],
    });
  });

  it("hands on call events in their shapes and drops malformed ones", () => {
    const fake = installFakeHost();
    const seen: unknown[] = [];
    const stops = [
      host.onTranscript((t) => seen.push(["transcript", t])),
      host.onSttReconnecting((side) => seen.push(["reconnecting", side])),
      host.onCallError((message) => seen.push(["error", message])),
    ];
    fake.emit("vo:transcript", {
      speaker: "prospect",
      text: "Who is this?",
      isFinal: true,
      speechFinal: "yes",
      extra: 1,
    });
    fake.emit("vo:transcript", { speaker: "robot", text: "x", isFinal: true, speechFinal: true });
    fake.emit("vo:transcript", { speaker: "user", text: 7 });
    fake.emit("vo:transcript", null);
    fake.emit("vo:stt-reconnecting", "user");
    fake.emit("vo:stt-reconnecting", "robot");
    fake.emit("vo:call-error", "Lost the prospect's audio. Please end the call.");
    fake.emit("vo:call-error", 42);
    for (const stop of stops) stop();
    fake.emit("vo:stt-reconnecting", "prospect");
    expect(seen).toEqual([
      ["transcript", { speaker: "prospect", text: "Who is this?", isFinal: true, speechFinal: false }],
      ["reconnecting", "user"],
      ["error", "Lost the prospect's audio. Please end the call."],
      ["error", "42"],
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
