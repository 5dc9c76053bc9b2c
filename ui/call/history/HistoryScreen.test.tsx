import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../shell/fakeHost";
import { useNavigation } from "../../shell/navigation";
import { HistoryScreen } from "./HistoryScreen";

const HOUR = 3_600_000;
// A Wednesday afternoon, local time: calls up to three hours earlier are still today and this week,
// whatever the hour the suite runs at.
const base = new Date(2026, 11, 16, 15, 30).getTime();

// Newest first, as the host lists them.
const CALLS = [
  {
    id: "call-3",
    startedAt: base - HOUR,
    durationSec: 245,
    business: "Bella Napoli",
    prospect: "Maria",
    outcome: "booked",
    note: "Wants a demo on Friday",
    talkRatio: { prospect: 58, user: 42 },
    sentiment: "low",
    turns: [
      { id: "t1", speaker: "prospect", text: "Thanks for calling Bella Napoli", at: 1000 },
      { id: "t2", speaker: "user", text: "Hi Maria!", at: 2000 },
    ],
    cues: [{ trigger: "Call opening", line: "Hi, quick question about your site" }],
    sentimentTrail: [],
    version: 1,
  },
  {
    id: "call-2",
    startedAt: base - 2 * HOUR,
    durationSec: 61,
    business: null,
    prospect: "Tom",
    outcome: "lost",
    note: null,
    talkRatio: null,
    sentiment: "high",
    turns: [{ id: "t1", speaker: "prospect", text: "Not now", at: 10 }],
    cues: [],
    version: 1,
  },
  {
    id: "call-1",
    startedAt: base - 3 * HOUR,
    durationSec: 0,
    business: null,
    prospect: null,
    outcome: "no_answer",
    note: null,
    talkRatio: null,
    sentiment: null,
    turns: [],
    cues: [],
    version: 1,
  },
];

const recap = () => screen.getByRole("region", { name: "Call recap" });
const recapTitle = () => within(recap()).getByRole("heading", { level: 3 }).textContent;
const listed = () =>
  within(screen.getByRole("list", { name: "Calls" }))
    .getAllByRole("button")
    .map((b) => b.textContent);

async function open(calls: unknown[] = CALLS) {
  const host = installFakeHost({ calls });
  render(<HistoryScreen />);
  await screen.findByRole("heading", { name: "Call history" });
  return host;
}

beforeEach(() => {
  // Only the date is pinned; timers run as usual for the screen's waits.
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(base);
  useNavigation.setState({ view: "history" });
});
afterEach(() => vi.useRealTimers());

describe("HistoryScreen", () => {
  it("shows loading until the list answers, then figures, sentiment, the list and the first recap", async () => {
    installFakeHost({ answers: { list_call_summaries: () => new Promise(() => {}) } });
    const { unmount } = render(<HistoryScreen />);
    expect(screen.getByRole("status")).toHaveTextContent("Loading your calls…");
    unmount();

    await open();
    const tile = (name: string) => screen.getByRole("group", { name }).textContent;
    expect(tile("Calls this week")).toBe("Calls this week3");
    expect(tile("Coached time")).toBe("Coached time5m");
    expect(tile("Booked rate")).toBe("Booked rate33%");
    expect(tile("Cues used")).toBe("Cues used1");

    const sentiment = screen.getByRole("region", { name: "Sentiment across calls" });
    expect(sentiment).toHaveTextContent("last 2");
    expect(sentiment).toHaveTextContent("Prospects receptive50%");
    expect(sentiment).toHaveTextContent("Avg your talk share42%");
    expect(within(sentiment).getByRole("img").getAttribute("title")).toBe("Sentiment per call, oldest to newest");

    expect(listed()).toHaveLength(3);
    expect(listed()[0]).toMatch(/^Bella NapoliBookedMaria · Today, .+4:05Talk ratio 58 \/ 42Receptive$/);
    expect(listed()[2]).toMatch(/^Untitled callNo answerToday, .+0:00$/);

    expect(recapTitle()).toBe("Bella Napoli");
    expect(recap()).toHaveTextContent("Talk ratio 58% / 42%");
    expect(recap()).toHaveTextContent("1 cue");
    expect(recap()).toHaveTextContent("Wants a demo on Friday");
    expect(recap()).toHaveTextContent("Call opening“Hi, quick question about your site”");
  });

  it.each([
    [
      "a host error text",
      (h: ReturnType<typeof installFakeHost>) => h.fail("list_call_summaries", "couldn't create history dir: denied"),
      "Couldn't load your history.",
    ],
    ["no host at all", () => {}, "The Vocaro desktop host is not available in this window."],
  ])("shows the empty layout with the error on %s", async (_, arrange, text) => {
    const host = installFakeHost({ calls: CALLS });
    arrange(host);
    if (text.startsWith("The Vocaro")) delete window.__VOCARO_HOST__;
    render(<HistoryScreen />);
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(screen.getByRole("heading", { name: "No calls yet" })).toBeInTheDocument();
  });

  it("leads from the empty history to the call view", async () => {
    await open([]);
    await userEvent.click(screen.getByRole("button", { name: "Start your first call" }));
    expect(useNavigation.getState().view).toBe("call");
  });

  it("keeps the selected recap while a search hides it, and says when nothing matches", async () => {
    await open();
    await userEvent.click(screen.getByRole("button", { name: /^Tom/ }));
    expect(recapTitle()).toBe("Tom");

    await userEvent.type(screen.getByRole("searchbox", { name: "Search calls" }), "  NAPOLI");
    expect(listed()).toHaveLength(1);
    expect(recapTitle()).toBe("Tom");

    await userEvent.type(screen.getByRole("searchbox"), "zz");
    // The host's transcript search answers after a pause in typing; until then nothing is said to be missing.
    expect(screen.getByText("Searching your calls…")).toHaveAttribute("role", "status");
    expect(await screen.findByText("No calls match “  NAPOLIzz”.", { normalizer: (s) => s })).toBeInTheDocument();
    expect(recapTitle()).toBe("Tom");
  });

  it("adds the host's matches in cues and transcripts, with the matched words marked", async () => {
    await open();
    await userEvent.type(screen.getByRole("searchbox", { name: "Search calls" }), "quick quest");
    // Not in a name, note or outcome: listed once the host's search answers.
    await waitFor(() => expect(listed()).toHaveLength(1));
    const row = screen.getByRole("button", { name: /^Bella Napoli/ });
    expect(row).toHaveTextContent("Cue: Call opening — Hi, quick question about your site");
    expect([...row.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["quick", "question"]);

    await userEvent.clear(screen.getByRole("searchbox"));
    expect(listed()).toHaveLength(3);
    expect(screen.getByRole("list", { name: "Calls" }).querySelector("mark")).toBeNull();
  });

  it("shows the recap's facts at once and its cues when the whole record arrives", async () => {
    const host = installFakeHost({ calls: CALLS, held: ["get_call"] });
    render(<HistoryScreen />);
    await screen.findByRole("heading", { name: "Call history" });
    expect(recapTitle()).toBe("Bella Napoli");
    expect(recap()).toHaveTextContent("1 cue");
    expect(within(recap()).getByRole("status")).toHaveTextContent("Loading this call…");
    expect(within(recap()).queryByText("Cues you used")).toBeNull();
    act(() => host.release("get_call"));
    expect(await within(recap()).findByText("Cues you used")).toBeInTheDocument();
    expect(within(recap()).queryByRole("status")).toBeNull();
    expect(host.invocations.filter((i) => i.name === "get_call").map((i) => i.args)).toEqual([{ id: "call-3" }]);
  });

  it("keeps the transcript open or closed across selections", async () => {
    await open();
    await userEvent.click(within(recap()).getByRole("button", { name: "Show full transcript (2)" }));
    const log = within(recap()).getByRole("log", { name: "Full transcript" });
    expect(within(log).getByLabelText("You")).toHaveTextContent("Hi Maria!");
    await userEvent.click(screen.getByRole("button", { name: /^Tom/ }));
    expect(within(recap()).getByRole("button", { name: "Hide full transcript (1)" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /^Untitled call/ }));
    expect(within(recap()).queryByRole("button", { name: /full transcript/ })).toBeNull();
  });

  it("deletes after confirming: the selected one, then the rest down to the empty layout", async () => {
    const host = await open();
    await userEvent.click(screen.getByRole("button", { name: /^Tom/ }));
    await userEvent.click(within(recap()).getByRole("button", { name: "Delete" }));
    expect(recap()).toHaveTextContent("Delete this call?");
    expect(within(recap()).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await userEvent.keyboard("{Enter}");
    expect(recap()).not.toHaveTextContent("Delete this call?");
    expect(within(recap()).getByRole("button", { name: "Delete" })).toHaveFocus();

    await userEvent.click(within(recap()).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(recap()).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(listed()).toHaveLength(2));
    expect(host.invocations.filter((i) => i.name === "delete_call").map((i) => i.args)).toEqual([{ id: "call-2" }]);
    expect(recapTitle()).toBe("Bella Napoli");

    for (const left of [1, 0]) {
      await userEvent.click(within(recap()).getByRole("button", { name: "Delete" }));
      await userEvent.click(within(recap()).getByRole("button", { name: "Delete" }));
      if (left) await waitFor(() => expect(listed()).toHaveLength(left));
    }
    expect(await screen.findByRole("heading", { name: "No calls yet" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports a failed delete and keeps the record", async () => {
    const host = await open();
    host.fail("delete_call", "couldn't delete call record: busy");
    await userEvent.click(within(recap()).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(recap()).getByRole("button", { name: "Delete" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn't delete that call.");
    expect(listed()).toHaveLength(3);
    expect(recap()).not.toHaveTextContent("Delete this call?");
  });

  it("puts only a screenful of a long history in the page", async () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ ...CALLS[1], id: `call-${i}`, prospect: `Caller ${i}` }));
    await open(many);
    const rows = within(screen.getByRole("list", { name: "Calls" })).getAllByRole("listitem");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(30);
    expect(rows[0]).toHaveAttribute("aria-setsize", "5000");

    // The arrow keys walk past the rendered rows.
    const list = screen.getByRole("list", { name: "Calls" });
    act(() => within(list).getAllByRole("button")[0].focus());
    await userEvent.keyboard("{End}");
    expect(document.activeElement).toHaveTextContent("Caller 4999");
    await userEvent.keyboard("{ArrowUp}");
    expect(document.activeElement).toHaveTextContent("Caller 4998");
  });
});
