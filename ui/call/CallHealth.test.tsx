import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { CompactHealthNotice, SidebarHealthNotice } from "./CallHealth";
import { useCallHealth, type HealthState } from "./callHealth";
import { initialLiveCall, useLiveCall } from "./liveCallStore";

type Health = { user: HealthState; prospect: HealthState };

describe("a side whose capture stopped", () => {
  beforeEach(() => {
    useCallHealth.getState().reset();
    useLiveCall.setState({ ...initialLiveCall, status: "listening", startedAt: Date.now() });
  });

  it.each<{ name: string; health: Health; text: string }>([
    {
      name: "the microphone",
      health: { user: "lost", prospect: "ok" },
      text: "Your microphone stopped — trying again",
    },
    { name: "the call audio", health: { user: "ok", prospect: "lost" }, text: "The call audio stopped — trying again" },
    { name: "before echo", health: { user: "echo", prospect: "lost" }, text: "The call audio stopped — trying again" },
    {
      name: "the microphone again",
      health: { user: "lost", prospect: "ok" },
      text: "Your microphone stopped — trying again",
    },
    {
      name: "before a silent side",
      health: { user: "lost", prospect: "silent" },
      text: "Your microphone stopped — trying again",
    },
    {
      name: "both: the call first",
      health: { user: "lost", prospect: "lost" },
      text: "The call audio stopped — trying again",
    },
  ])("$name: one notice, in the sidebar and the compact panel", ({ health, text }) => {
    useCallHealth.setState({ health });
    for (const Notice of [SidebarHealthNotice, CompactHealthNotice]) {
      const { unmount } = render(<Notice />);
      expect(screen.getByRole("status")).toHaveTextContent(text);
      unmount();
    }
  });

  it("goes once the host says the side is heard again, and with the call's end", () => {
    useCallHealth.getState().applyHealth({ speaker: "prospect", state: "lost" });
    const { rerender } = render(<SidebarHealthNotice />);
    expect(screen.getByRole("status")).toHaveTextContent("The call audio stopped — trying again");
    act(() => useCallHealth.getState().applyHealth({ speaker: "prospect", state: "ok" }));
    rerender(<SidebarHealthNotice />);
    expect(screen.queryByRole("status")).not.toBeInTheDocument();

    act(() => useCallHealth.getState().applyHealth({ speaker: "user", state: "lost" }));
    rerender(<SidebarHealthNotice />);
    expect(screen.getByRole("status")).toHaveTextContent("Your microphone stopped — trying again");
    act(() => useLiveCall.setState({ status: "idle" }));
    rerender(<SidebarHealthNotice />);
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });
});
