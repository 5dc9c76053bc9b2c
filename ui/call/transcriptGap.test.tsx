// Audio the speech service dropped unheard: the call-health notice and the gap in the transcript, from the
// host's events through the controller to what the page shows.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialDevices, initialPreferences, useDevices, usePreferences } from "../account/preferences";
import { installFakeHost, type FakeHostControl } from "../shell/fakeHost";
import { CallHealthNotice } from "./CallHealth";
import { useConsent } from "./consent";
import { CallController, useCallUi } from "./controller";
import { initialLiveCall, useLiveCall } from "./liveCallStore";
import { LiveTranscript } from "./Transcript";

const NOTICE = "Transcription is falling behind — close other programs or switch to the hosted speech service";

let host: FakeHostControl;
let controller: CallController;

const said = (speaker: "user" | "prospect", text: string) =>
  act(() => host.emit("vo:transcript", { speaker, text, isFinal: true, speechFinal: true }));
const gap = (speaker: unknown, droppedMs: unknown = 1200) =>
  act(() => host.emit("vo:transcript-gap", { speaker, droppedMs }));
const bubbles = () => screen.queryAllByRole("generic", { name: /^(You|Prospect)$/ }).map((b) => b.textContent);

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = installFakeHost();
  useLiveCall.setState(initialLiveCall);
  useCallUi.setState({ noticeOpen: false, muted: false, coachWait: false, reconnectFailure: null });
  useConsent.setState({ accepted: true, acceptedAt: "2026-01-01T00:00:00.000Z" });
  useDevices.setState(initialDevices);
  usePreferences.setState(initialPreferences);
  controller = new CallController({
    fetchSttConfig: async () => ({ token: "tok", websocketUrl: "wss://stt.invalid", params: {} }),
    requestCoaching: () => new Promise(() => {}),
    profile: () => ({ firstName: "Sam" }),
    chime: () => {},
    log: () => {},
  }).attach();
  await controller.start();
  expect(useLiveCall.getState().status).toBe("listening");
  render(
    <>
      <CallHealthNotice controller={controller} />
      <LiveTranscript />
    </>,
  );
});

afterEach(() => {
  controller.detach();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("audio dropped unheard", () => {
  it("marks the gap before the side's next words, once for gaps in a row, and not on the other side", () => {
    said("prospect", "we already have a roofer");
    gap("prospect");
    gap("prospect", 800);
    said("user", "I understand");
    said("prospect", "next month");
    said("prospect", "call me back");
    expect(bubbles()).toEqual([
      "we already have a roofer",
      "I understand",
      "… (Some words were missed here) next month",
      "call me back",
    ]);
    expect(screen.getByTitle("Some words were missed here")).toHaveTextContent("…");
  });

  it("shows the notice while audio keeps being dropped, and takes it down 20 s after the last gap", async () => {
    expect(screen.queryByText(NOTICE)).toBeNull();
    gap("user");
    expect(screen.getByRole("status")).toHaveTextContent(NOTICE);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    gap("prospect");
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(screen.getByText(NOTICE)).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(screen.queryByText(NOTICE)).toBeNull();
  });

  it.each([
    ["an unknown side", "robot", 1200],
    ["no audio lost", "user", 0],
    ["a length that is not a number", "user", "1200"],
  ])("ignores a gap from %s", (_name, speaker, droppedMs) => {
    gap(speaker, droppedMs);
    said("user", "hello");
    expect(screen.queryByText(NOTICE)).toBeNull();
    expect(bubbles()).toEqual(["hello"]);
  });
});
