import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { playTestSound, routeFor } from "./testSound";

const outputs = (...labels: string[]) =>
  labels.map((label, i) => ({ kind: "audiooutput", deviceId: label ? `id-${i}` : "", label, groupId: "" }));

/** The web view's media devices and whether its media elements can pick an output. */
function webView({ sinkId, devices }: { sinkId: boolean; devices: () => Promise<unknown[]> }) {
  if (sinkId) {
    Object.defineProperty(HTMLMediaElement.prototype, "setSinkId", {
      configurable: true,
      value: vi.fn(async () => {}),
    });
  }
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: { enumerateDevices: vi.fn(devices) },
  });
}

afterEach(() => {
  delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
  delete (navigator as { mediaDevices?: unknown }).mediaDevices;
  vi.restoreAllMocks();
});

describe("where the test sound can go", () => {
  it.each([
    { name: "the system default", device: null, sinkId: true, list: outputs("USB Speakers"), route: "default" },
    {
      name: "a web view that can't pick outputs",
      device: "USB Speakers",
      sinkId: false,
      list: outputs("USB Speakers"),
      route: "default",
    },
    {
      name: "the chosen output by its name",
      device: "USB Speakers",
      sinkId: true,
      list: outputs("Built-in", "USB Speakers"),
      route: "chosen",
    },
    {
      name: "outputs without names (no permission)",
      device: "USB Speakers",
      sinkId: true,
      list: outputs("", ""),
      route: "default",
    },
    {
      name: "an output the web view doesn't know",
      device: "HDMI",
      sinkId: true,
      list: outputs("USB Speakers"),
      route: "default",
    },
  ])("$name: $route", async ({ device, sinkId, list, route }) => {
    webView({ sinkId, devices: async () => list });
    const found = await routeFor(device);
    expect(found.output).toBe(route);
    if (found.output === "chosen") expect(found.sinkId).toBe("id-1");
  });

  it("takes the default when the devices can't be listed", async () => {
    webView({ sinkId: true, devices: async () => Promise.reject(new DOMException("denied", "NotAllowedError")) });
    expect(await routeFor("USB Speakers")).toEqual({ output: "default" });
  });
});

describe("the test sound", () => {
  /** A stand-in for Web Audio that records which node each tone ends at. */
  let ends: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    ends = [];
    type Node = { name: string };
    class FakeContext {
      state = "running";
      currentTime = 0;
      destination = { name: "default output" };
      createOscillator = () => ({ frequency: {}, start() {}, stop() {}, connect: (next: Node) => next });
      createGain = () => ({
        gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} },
        connect: (next: Node) => (ends.push(next.name), next),
      });
      createMediaStreamDestination = () => ({ name: "chosen output", stream: {} });
      resume = async () => {};
      close = async () => {};
    }
    vi.stubGlobal("AudioContext", FakeContext);
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("plays three tones on the chosen output through a media element sent there", async () => {
    webView({ sinkId: true, devices: async () => [] });
    const took = await playTestSound({ output: "chosen", sinkId: "id-1" });
    expect(took).toEqual({ output: "chosen", sinkId: "id-1" });
    expect(HTMLMediaElement.prototype.setSinkId).toHaveBeenCalledWith("id-1");
    expect(ends).toEqual(["chosen output", "chosen output", "chosen output"]);
  });

  it("falls back to the default output, and says so, when the chosen one refuses", async () => {
    webView({ sinkId: true, devices: async () => [] });
    vi.mocked(HTMLMediaElement.prototype.setSinkId).mockRejectedValue(new DOMException("gone", "NotFoundError"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const took = await playTestSound({ output: "chosen", sinkId: "id-1" });
    expect(took).toEqual({ output: "default" });
    expect(ends).toEqual(["default output", "default output", "default output"]);
  });
});
