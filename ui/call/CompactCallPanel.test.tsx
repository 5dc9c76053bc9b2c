import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useOnboarding } from "../account/onboardingStore";
import { initialPreferences, usePreferences } from "../account/preferences";
import { installFakeHost, removeFakeHost, type FakeHostControl } from "../shell/fakeHost";
import { CompactCallPanel } from "./CompactCallPanel";
import { CallController, useCallUi } from "./controller";
import { useCallHealth } from "./callHealth";
import { useCompactView } from "./compactView";
import { initialLiveCall, useLiveCall } from "./liveCallStore";

let host: FakeHostControl;
let controller: CallController;

beforeEach(() => {
  host = installFakeHost();
  useLiveCall.setState({
    ...initialLiveCall,
    status: "listening",
    suggestionSay: "Fair enough. Who handles the site today?",
  });
  useCallUi.setState({ noticeOpen: false, muted: false, reconnectFailure: null });
  usePreferences.setState(initialPreferences);
  useOnboarding.setState({ profile: { firstName: "Sam" } });
  useCompactView.setState({ compact: true, switching: false, announcement: "" });
  useCallHealth.getState().reset();
  controller = new CallController({
    fetchSttConfig: async () => ({}),
    requestCoaching: () => new Promise(() => {}),
    chime: () => {},
  });
});
afterEach(() => {
  controller.detach();
  removeFakeHost();
});

const panel = () => screen.getByRole("main", { name: "Compact call view" });

describe("the compact panel", () => {
  it("shows the call state, the line and the three controls, and takes the focus", () => {
    render(<CompactCallPanel controller={controller} />);
    expect(panel()).toHaveFocus();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Live Call");
    expect(screen.getByText("Fair enough. Who handles the site today?")).toBeInTheDocument();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Mute", "End Call", "Expand"]);
  });

  it.each([
    ["its background", () => panel(), 1],
    ["the line", () => screen.getByText("Fair enough. Who handles the site today?"), 1],
    ["a button", () => screen.getByRole("button", { name: "Mute" }), 0],
    ["an icon inside a button", () => screen.getByRole("button", { name: "Expand" }).querySelector("svg")!, 0],
  ])("a press on %s moves the window %i time(s)", (_what, target, drags) => {
    render(<CompactCallPanel controller={controller} />);
    fireEvent.mouseDown(target(), { button: 0, detail: 1 });
    fireEvent.mouseDown(target(), { button: 2, detail: 1 }); // the other button never drags
    expect(host.names().filter((n) => n === "window_start_dragging")).toHaveLength(drags);
  });

  it("leaves the call alone on Escape", async () => {
    render(<CompactCallPanel controller={controller} />);
    await userEvent.keyboard("{Escape}");
    screen.getByRole("button", { name: "End Call" }).focus();
    await userEvent.keyboard("{Escape}");
    expect(host.names()).not.toContain("stop_call");
    expect(useLiveCall.getState().status).toBe("listening");
  });

  it("shows the call error before a health notice", () => {
    useCallHealth.setState({ health: { user: "ok", prospect: "silent" } });
    render(<CompactCallPanel controller={controller} />);
    expect(screen.getByText(/We can't hear the prospect\. Is your call app playing through/)).toBeInTheDocument();
    act(() => useLiveCall.setState({ error: "Transcription stopped: we couldn't reach the speech service." }));
    expect(screen.getByRole("alert")).toHaveTextContent("Transcription stopped: we couldn't reach the speech service.");
    expect(screen.queryByText(/We can't hear the prospect/)).not.toBeInTheDocument();
  });

  it("shows why a Reconnect failed in place of the give-up, beside Reconnect", () => {
    const giveUp = "We lost the user audio and couldn't reconnect. Please end the call and start again.";
    const failure =
      "Couldn't reconnect. Vocaro can't reach the coach for a new speech connection: check that its services are running. It tries again every 15 seconds.";
    useLiveCall.setState({ error: giveUp, speechDown: ["user"] });
    render(<CompactCallPanel controller={controller} />);
    expect(screen.getByRole("alert")).toHaveTextContent(giveUp);
    act(() => useCallUi.setState({ reconnectFailure: failure }));
    expect(screen.getByRole("alert")).toHaveTextContent(failure);
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeInTheDocument();
  });
});
