import { describe, expect, it } from "vitest";
import { installFakeHost } from "../../shell/fakeHost";
import { deviceOptions, loadAudioDevices, SYSTEM_DEFAULT, storedName } from "./devices";

const labels = (...args: Parameters<typeof deviceOptions>) => deviceOptions(...args).map((o) => o.label);

describe("deviceOptions", () => {
  const devices = [
    { name: "Headset Mic", is_default: false },
    { name: "Built-in Microphone", is_default: true },
  ];

  it.each([
    ["not loaded yet", null, null, ["System default (no devices found)"]],
    ["no devices", [], null, ["System default (no devices found)"]],
    [
      "devices, system default chosen",
      devices,
      null,
      ["System default", "Headset Mic", "Built-in Microphone — default"],
    ],
    [
      "a listed device chosen",
      devices,
      "Headset Mic",
      ["System default", "Headset Mic", "Built-in Microphone — default"],
    ],
    [
      "an unplugged device chosen",
      devices,
      "USB Mic",
      ["System default", "Headset Mic", "Built-in Microphone — default", "USB Mic (not connected)"],
    ],
    [
      "an unplugged device and no devices",
      [],
      "USB Mic",
      ["System default (no devices found)", "USB Mic (not connected)"],
    ],
  ])("%s", (_, list, stored, expected) => {
    expect(labels(list, stored)).toEqual(expected);
  });

  it("keeps the stored name as the value of the unplugged option, and the default apart from any name", () => {
    const options = deviceOptions(devices, "USB Mic");
    expect(options.at(-1)!.value).toBe("USB Mic");
    expect(options[0].value).toBe(SYSTEM_DEFAULT);
    expect(storedName(options[0].value)).toBeNull();
    expect(storedName("Headset Mic")).toBe("Headset Mic");
  });

  it("gives two devices of one name the same value", () => {
    const twins = [
      { name: "USB Audio", is_default: false },
      { name: "USB Audio", is_default: true },
    ];
    expect(deviceOptions(twins, "USB Audio").map((o) => [o.value, o.label])).toEqual([
      [SYSTEM_DEFAULT, "System default"],
      ["USB Audio", "USB Audio"],
      ["USB Audio", "USB Audio — default"],
    ]);
  });
});

describe("loadAudioDevices", () => {
  it("keeps well-formed entries only", async () => {
    installFakeHost({
      answers: { list_audio_devices: { inputs: [{ name: "Mic", is_default: 1 }, { name: 3 }, null], outputs: "x" } },
    });
    expect(await loadAudioDevices()).toEqual({ inputs: [{ name: "Mic", is_default: false }], outputs: [] });
  });

  it.each([
    [
      "a host error text",
      () => installFakeHost({ failures: { list_audio_devices: "audio backend error: no server" } }),
      "Couldn't list audio devices.",
    ],
    ["no host", () => {}, "The Vocaro desktop host is not available in this window."],
  ])("fails with the shown message on %s", async (_, arrange, message) => {
    arrange();
    await expect(loadAudioDevices()).rejects.toThrow(message);
  });
});
