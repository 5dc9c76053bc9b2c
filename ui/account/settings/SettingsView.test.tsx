import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../shell/fakeHost";
import { useNavigation } from "../../shell/navigation";
import { initialDevices, initialPreferences, useDevices, usePreferences } from "../preferences";
import { SettingsView } from "./SettingsView";

const DEVICES = {
  inputs: [
    { name: "Headset Mic", is_default: false },
    { name: "Built-in Microphone", is_default: true },
  ],
  outputs: [{ name: "Speakers", is_default: true }],
};

const optionTexts = (name: string) =>
  within(screen.getByRole("combobox", { name }))
    .getAllByRole("option")
    .map((o) => o.textContent);
const card = (name: string) => screen.getByRole("region", { name });

beforeEach(() => {
  useDevices.setState(initialDevices);
  usePreferences.setState(initialPreferences);
  useNavigation.setState({ view: "settings" });
});

describe("SettingsView audio", () => {
  it("offers the listed devices and keeps an unplugged choice until another is made", async () => {
    installFakeHost({ answers: { list_audio_devices: DEVICES } });
    useDevices.getState().setMicDevice("USB Mic");
    render(<SettingsView />);
    await waitFor(() =>
      expect(optionTexts("Microphone (you)")).toEqual([
        "System default",
        "Headset Mic",
        "Built-in Microphone — default",
        "USB Mic (not connected)",
      ]),
    );
    const mic = screen.getByRole("combobox", { name: "Microphone (you)" });
    expect(mic).toHaveDisplayValue("USB Mic (not connected)");
    expect(optionTexts("System audio (prospect)")).toEqual(["System default", "Speakers — default"]);

    await userEvent.selectOptions(mic, "System default");
    expect(useDevices.getState().micDevice).toBeNull();
    expect(optionTexts("Microphone (you)")).toEqual(["System default", "Headset Mic", "Built-in Microphone — default"]);

    await userEvent.selectOptions(
      screen.getByRole("combobox", { name: "System audio (prospect)" }),
      "Speakers — default",
    );
    expect(useDevices.getState()).toMatchObject({ micDevice: null, systemDevice: "Speakers" });
  });

  it.each([
    [
      "the host refuses",
      () => installFakeHost({ failures: { list_audio_devices: "audio backend error: no daemon" } }),
      "Couldn't list audio devices.",
    ],
    ["there is no host", () => {}, "The Vocaro desktop host is not available in this window."],
  ])("shows the failure when %s, and Refresh lists again", async (_, arrange, message) => {
    arrange();
    useDevices.getState().setSystemDevice("Speakers");
    render(<SettingsView />);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      `${message} (Run the app via the desktop launcher, not a browser.)`,
    );
    expect(optionTexts("Microphone (you)")).toEqual(["System default (no devices found)"]);
    expect(optionTexts("System audio (prospect)")).toEqual([
      "System default (no devices found)",
      "Speakers (not connected)",
    ]);

    installFakeHost({ answers: { list_audio_devices: DEVICES } });
    await userEvent.click(within(card("Audio")).getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(optionTexts("System audio (prospect)")).toEqual(["System default", "Speakers — default"]);
  });
});

describe("SettingsView preferences and data", () => {
  it("switches each preference by its name", async () => {
    installFakeHost();
    render(<SettingsView />);
    for (const [name, key] of [
      ["Show rationale", "showRationale"],
      ["Post-call recap", "postCallRecap"],
      ["Cue sound", "soundOnCue"],
    ] as const) {
      const before = usePreferences.getState()[key];
      const control = screen.getByRole("switch", { name });
      expect(control).toHaveAttribute("aria-checked", String(before));
      await userEvent.click(control);
      expect(usePreferences.getState()[key]).toBe(!before);
      expect(control).toHaveAttribute("aria-checked", String(!before));
    }
  });

  it("clears the history only after confirming", async () => {
    const host = installFakeHost({ calls: [{ id: "a" }] });
    render(<SettingsView />);
    const data = card("Data");
    await userEvent.click(within(data).getByRole("button", { name: "Clear history" }));
    expect(within(data).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await userEvent.keyboard("{Enter}");
    expect(within(data).getByRole("button", { name: "Clear history" })).toHaveFocus();
    expect(host.names()).not.toContain("clear_calls");

    await userEvent.click(within(data).getByRole("button", { name: "Clear history" }));
    await userEvent.click(within(data).getByRole("button", { name: "Clear all" }));
    expect(await within(data).findByText("History cleared")).toBeInTheDocument();
    expect(host.state.calls).toEqual([]);
  });

  it("returns to idle without a word when clearing fails", async () => {
    installFakeHost({ failures: { clear_calls: "couldn't create history dir: denied" } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<SettingsView />);
    const data = card("Data");
    await userEvent.click(within(data).getByRole("button", { name: "Clear history" }));
    await userEvent.click(within(data).getByRole("button", { name: "Clear all" }));
    expect(await within(data).findByRole("button", { name: "Clear history" })).toBeInTheDocument();
    expect(data).not.toHaveTextContent("History cleared");
    expect(data).not.toHaveTextContent("denied");
    warn.mockRestore();
  });

  it("leads to the calls-info view and opens the help page", async () => {
    const host = installFakeHost();
    render(<SettingsView />);
    await userEvent.click(screen.getByRole("button", { name: /Help & support/ }));
    const [open] = host.invocations.filter((i) => i.name === "open_url");
    expect(open.args.url).toMatch(/\/help$/);
    await userEvent.click(screen.getByRole("button", { name: /How calls work/ }));
    expect(useNavigation.getState().view).toBe("calls-info");
  });
});

describe("SettingsView footer", () => {
  const FOOT = " · Your audio is processed live and never stored without your say-so.";
  it.each([
    [
      "the host's version",
      () => installFakeHost({ answers: { app_info: { name: "Vocaro", version: "1.4.2" } } }),
      `Vocaro v1.4.2${FOOT}`,
    ],
    ["desktop when app_info fails", () => installFakeHost({ failures: { app_info: "nope" } }), `Vocaro desktop${FOOT}`],
    ["desktop without a host", () => {}, `Vocaro desktop${FOOT}`],
  ])("shows %s", async (_, arrange, text) => {
    arrange();
    render(<SettingsView />);
    await waitFor(() => expect(screen.getByText(/^Vocaro /)).toHaveTextContent(text));
  });
});
