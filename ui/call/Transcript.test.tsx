import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialLiveCall, useLiveCall, type Turn } from "./liveCallStore";
import { LiveTranscript } from "./Transcript";

// Every bubble render goes through its entrance hook, so counting those calls counts bubble renders.
const bubbleRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../theme", async (importOriginal) => {
  const theme = await importOriginal<typeof import("../theme")>();
  return {
    ...theme,
    useEntrance: (kind: Parameters<typeof theme.useEntrance>[0]) => {
      if (kind === "bubbleRise") bubbleRenders.count++;
      return theme.useEntrance(kind);
    },
  };
});

const turns = (n: number, from = 0): Turn[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `x${from + i}`,
    speaker: i % 2 ? "user" : "prospect",
    text: `turn ${from + i}`,
    at: 0,
  }));

beforeEach(() => {
  useLiveCall.setState({ ...initialLiveCall, status: "listening" });
  bubbleRenders.count = 0;
});

describe("live transcript rendering", () => {
  it("redraws only the live bubble while interim words change, and only the new bubble on a commit", () => {
    useLiveCall.setState({ turns: turns(120) });
    render(<LiveTranscript />);
    expect(bubbleRenders.count).toBe(120);

    bubbleRenders.count = 0;
    for (const text of ["we", "we are", "we are not", "we are not sure"]) {
      act(() => useLiveCall.setState({ interim: { prospect: text } }));
    }
    expect(bubbleRenders.count).toBe(4);
    expect(screen.getAllByLabelText("Prospect").at(-1)).toHaveTextContent("we are not sure");

    bubbleRenders.count = 0;
    act(() => useLiveCall.setState((s) => ({ interim: {}, turns: [...s.turns, ...turns(1, 120)] })));
    expect(bubbleRenders.count).toBe(1);
    expect(screen.queryByText("we are not sure")).toBeNull();
  });
});

describe("following the newest words", () => {
  /** jsdom has no layout: give the scroller a fixed geometry. */
  function geometry(el: HTMLElement, content: number, visible = 300) {
    Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => content });
    Object.defineProperty(el, "clientHeight", { configurable: true, get: () => visible });
  }

  it("follows while near the bottom, stops 80 px away with a Jump to latest button, and resumes on it", () => {
    useLiveCall.setState({ turns: turns(3) });
    render(<LiveTranscript />);
    const scroller = screen.getByTestId("transcript");
    geometry(scroller, 1000);

    act(() => useLiveCall.setState({ interim: { user: "so" } }));
    expect(scroller.scrollTop).toBe(1000);
    expect(screen.queryByRole("button", { name: "Jump to latest" })).toBeNull();

    scroller.scrollTop = 621; // 79 px from the bottom: still following
    fireEvent.scroll(scroller);
    expect(screen.queryByRole("button", { name: "Jump to latest" })).toBeNull();

    scroller.scrollTop = 620; // 80 px away
    fireEvent.scroll(scroller);
    expect(screen.getByRole("button", { name: "Jump to latest" })).toBeInTheDocument();
    geometry(scroller, 1100);
    act(() => useLiveCall.setState((s) => ({ turns: [...s.turns, ...turns(1, 3)] })));
    expect(scroller.scrollTop).toBe(620);

    fireEvent.click(screen.getByRole("button", { name: "Jump to latest" }));
    expect(screen.queryByRole("button", { name: "Jump to latest" })).toBeNull();
    act(() => useLiveCall.setState({ interim: { prospect: "more" } }));
    expect(scroller.scrollTop).toBe(1100);
  });

  it.each([
    { name: "a wheel turn", input: (el: HTMLElement) => fireEvent.wheel(el, { deltaY: -120 }) },
    { name: "a scroll up alone (the scroll bar)", input: () => {} },
  ])("lets the user's own scroll during the jump's animation stop the following: $name", ({ input }) => {
    useLiveCall.setState({ turns: turns(3) });
    render(<LiveTranscript />);
    const scroller = screen.getByTestId("transcript");
    geometry(scroller, 1000);
    scroller.scrollTop = 300;
    fireEvent.scroll(scroller);
    // The animation is the browser's: here it only moves when the test scrolls.
    scroller.scrollTo = vi.fn();
    fireEvent.click(screen.getByRole("button", { name: "Jump to latest" }));
    scroller.scrollTop = 500; // on its way down: still the jump
    fireEvent.scroll(scroller);
    expect(screen.queryByRole("button", { name: "Jump to latest" })).toBeNull();

    input(scroller);
    scroller.scrollTop = 200;
    fireEvent.scroll(scroller);
    expect(screen.getByRole("button", { name: "Jump to latest" })).toBeInTheDocument();
    geometry(scroller, 1100);
    act(() => useLiveCall.setState((s) => ({ turns: [...s.turns, ...turns(1, 3)] })));
    expect(scroller.scrollTop).toBe(200);
  });
});

describe("an empty transcript", () => {
  it.each([
    {
      status: "idle",
      text: "Transcript will appear here once a live call starts.Click Start Call to begin listening.",
    },
    {
      status: "ended",
      text: "Transcript will appear here once a live call starts.Click Start Call to begin listening.",
    },
    { status: "connecting", text: "Connecting to transcription…One moment." },
    { status: "listening", text: "Listening…" },
  ] as const)("says what is happening while $status", ({ status, text }) => {
    useLiveCall.setState({ ...initialLiveCall, status });
    render(<LiveTranscript />);
    expect(screen.getByTestId("transcript")).toHaveTextContent(text);
  });
});
