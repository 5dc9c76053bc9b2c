import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each case loads the stores afresh, as a new start of the app would.
async function fresh() {
  vi.resetModules();
  return await import("./preferences");
}

const data = (s: object) => Object.fromEntries(Object.entries(s).filter(([, v]) => typeof v !== "function"));
const stored = (key: string) => JSON.parse(localStorage.getItem(key)!);

let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => error.mockRestore());

describe("devices store", () => {
  it("starts with the system default for both sides", async () => {
    const { useDevices } = await fresh();
    expect(data(useDevices.getState())).toEqual({ micDevice: null, systemDevice: null });
  });

  it("writes the whole state under its key after each change, and none restores the default", async () => {
    const { useDevices, DEVICES_KEY } = await fresh();
    useDevices.getState().setMicDevice("USB Headset");
    expect(stored(DEVICES_KEY)).toEqual({ state: { micDevice: "USB Headset", systemDevice: null }, version: 0 });
    useDevices.getState().setSystemDevice("Speakers");
    useDevices.getState().setMicDevice(null);
    expect(stored(DEVICES_KEY)).toEqual({ state: { micDevice: null, systemDevice: "Speakers" }, version: 0 });
  });

  it("lays stored fields over the initial values at load", async () => {
    localStorage.setItem(
      "vocaro.devices.v1",
      JSON.stringify({ state: { systemDevice: "Monitor of HDMI" }, version: 0 }),
    );
    const { useDevices } = await fresh();
    expect(data(useDevices.getState())).toEqual({ micDevice: null, systemDevice: "Monitor of HDMI" });
  });
});

describe("preferences store", () => {
  it("starts with rationale and recap on, the cue sound off and calls in the full window", async () => {
    const { usePreferences } = await fresh();
    expect(data(usePreferences.getState())).toEqual({
      showRationale: true,
      soundOnCue: false,
      postCallRecap: true,
      startCompact: false,
      compactPosition: null,
    });
  });

  it.each([
    ["setShowRationale", "showRationale", false],
    ["setSoundOnCue", "soundOnCue", true],
    ["setPostCallRecap", "postCallRecap", false],
    ["setStartCompact", "startCompact", true],
  ] as const)("%s writes %s and persists the whole state", async (action, field, value) => {
    const { usePreferences, PREFERENCES_KEY, initialPreferences } = await fresh();
    usePreferences.getState()[action](value);
    expect(usePreferences.getState()[field]).toBe(value);
    expect(stored(PREFERENCES_KEY)).toEqual({ state: { ...initialPreferences, [field]: value }, version: 0 });
  });

  it("keeps the initial values when the stored version is not 0", async () => {
    localStorage.setItem("vocaro.settings.v1", JSON.stringify({ state: { soundOnCue: true }, version: 2 }));
    const { usePreferences } = await fresh();
    expect(usePreferences.getState().soundOnCue).toBe(false);
  });

  it("keeps a stored off over a default that is on", async () => {
    localStorage.setItem("vocaro.settings.v1", JSON.stringify({ state: { postCallRecap: false }, version: 0 }));
    const { usePreferences } = await fresh();
    expect(data(usePreferences.getState())).toEqual({
      showRationale: true,
      soundOnCue: false,
      postCallRecap: false,
      startCompact: false,
      compactPosition: null,
    });
  });

  it("remembers where the compact panel was left", async () => {
    const { usePreferences, PREFERENCES_KEY } = await fresh();
    usePreferences.getState().setCompactPosition({ x: 1144, y: 16 });
    expect((stored(PREFERENCES_KEY) as { state: unknown }).state).toMatchObject({
      compactPosition: { x: 1144, y: 16 },
    });
    const again = await fresh();
    expect(again.usePreferences.getState().compactPosition).toEqual({ x: 1144, y: 16 });
  });
});
