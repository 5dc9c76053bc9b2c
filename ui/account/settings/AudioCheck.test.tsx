import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { initialLiveCall, useLiveCall } from "../../call/liveCallStore";
import { installFakeHost, type FakeHostControl } from "../../shell/fakeHost";
import { initialDevices, useDevices } from "../preferences";
import { AudioCheck } from "./AudioCheck";

let host: FakeHostControl;
const names = () => host.invocations.map((i) => i.name);

beforeEach(() => {
  host = installFakeHost();
  useDevices.setState({ ...initialDevices, micDevice: "Headset Mic" });
  useLiveCall.setState(initialLiveCall);
});

describe("the audio check", () => {
  it("captures the chosen devices, says per side whether it is heard, and lets go when stopped", async () => {
    const user = userEvent.setup();
    render(<AudioCheck />);
    await user.click(screen.getByRole("button", { name: "Test both sides" }));
    expect(host.invocations.filter((i) => i.name === "start_audio_check").map((i) => i.args)).toEqual([
      { micDevice: "Headset Mic", systemDevice: null },
    ]);
    const verdicts = () => screen.getAllByRole("status").map((s) => s.textContent);
    expect(verdicts()).toEqual(["Waiting for sound…", "Waiting for sound…"]);
    act(() => host.emit("vo:audio-level", { user: -18, prospect: -100 }));
    expect(verdicts()).toEqual(["Heard", "Nothing heard — play the test sound"]);
    expect(screen.getByRole("meter", { name: "Call audio level" })).toHaveAttribute("aria-valuetext", "Silent");
    act(() => host.emit("vo:audio-level", { user: -0.2, prospect: -22 }));
    expect(verdicts()).toEqual(["Too loud", "Heard"]);

    await user.click(screen.getByRole("button", { name: "Stop the test" }));
    expect(names().filter((n) => n.endsWith("audio_check"))).toEqual(["start_audio_check", "stop_audio_check"]);
    expect(host.listenerCount("vo:audio-level")).toBe(0);
  });

  it("restarts on a newly chosen device and stops when the view goes away", async () => {
    const user = userEvent.setup();
    const { unmount } = render(<AudioCheck />);
    await user.click(screen.getByRole("button", { name: "Test both sides" }));
    act(() => useDevices.getState().setSystemDevice("USB Speakers"));
    unmount();
    expect(host.invocations.filter((i) => i.name.endsWith("audio_check")).map((i) => [i.name, i.args])).toEqual([
      ["start_audio_check", { micDevice: "Headset Mic", systemDevice: null }],
      ["stop_audio_check", {}],
      ["start_audio_check", { micDevice: "Headset Mic", systemDevice: "USB Speakers" }],
      ["stop_audio_check", {}],
    ]);
  });

  it("says so when the host can't start it, and leaves a live call's devices alone", async () => {
    const user = userEvent.setup();
    host.fail("start_audio_check", "a call is live");
    const { unmount } = render(<AudioCheck />);
    await user.click(screen.getByRole("button", { name: "Test both sides" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Couldn't start the audio check. Check your devices and try again.",
    );
    unmount();
    useLiveCall.setState({ status: "listening" });
    render(<AudioCheck />);
    expect(screen.getByText("A call is live: its screen shows both sides' levels.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Test both sides" })).toBeNull();
  });

  describe("says where the test sound plays", () => {
    afterEach(() => {
      delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
      delete (navigator as { mediaDevices?: unknown }).mediaDevices;
    });

    it.each([
      {
        name: "the default output, when no output is chosen",
        chosen: null,
        canPick: true,
        note: "The test sound plays on your default output, the one the check listens to.",
      },
      {
        name: "the chosen output, where the window can send it there",
        chosen: "USB Speakers",
        canPick: true,
        note: "The test sound plays on USB Speakers, the output the check listens to.",
      },
      {
        name: "the default output, and what to do, where the window can't",
        chosen: "USB Speakers",
        canPick: false,
        note: "This window can only play on the system's default output, so the test sound reaches USB Speakers only if it is the default. If the Call audio meter stays still, play something in your call app instead.",
      },
    ])("$name", async ({ chosen, canPick, note }) => {
      if (canPick)
        Object.defineProperty(HTMLMediaElement.prototype, "setSinkId", { configurable: true, value: () => {} });
      Object.defineProperty(navigator, "mediaDevices", {
        configurable: true,
        value: { enumerateDevices: async () => [{ kind: "audiooutput", deviceId: "usb", label: "USB Speakers" }] },
      });
      useDevices.setState({ systemDevice: chosen });
      render(<AudioCheck />);
      expect(screen.queryByText(/test sound plays|only play on/)).toBeNull();
      await userEvent.click(screen.getByRole("button", { name: "Test both sides" }));
      expect(await screen.findByText(note)).toBeInTheDocument();
    });
  });
});
