import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useAuth, type AuthSession } from "../account/authStore";
import { useOnboarding } from "../account/onboardingStore";
import { useCallHealth } from "../call/callHealth";
import { useCallUi } from "../call/controller";
import { initialLiveCall, useLiveCall, type LiveCallData } from "../call/liveCallStore";
import { App } from "./App";
import { installFakeHost, type FakeHostControl } from "./fakeHost";
import { useNavigation, type View } from "./navigation";

// Sign-in is driven by each test through the auth store.
vi.mock("../account/auth", async () => {
  const { useAuth: auth } = await import("../account/authStore");
  return { startAuth: vi.fn(), signOut: vi.fn(async () => auth.getState().setSession(null)) };
});

const session: AuthSession = { access_token: "a", refresh_token: "r", user: { id: "u1", email: "sam@example.com" } };

function completeSetup(profile: Record<string, unknown> = { firstName: "Sam", businessName: "Acme Roofing" }) {
  useOnboarding.setState({ step: "done", accountCreated: true, profile });
}

let host: FakeHostControl;
beforeEach(() => {
  host = installFakeHost();
  useAuth.setState({ status: "loading", session: null, user: null });
  useOnboarding.getState().reset();
  useNavigation.setState({ view: "call" });
  useLiveCall.setState(initialLiveCall);
});

const currentNav = () =>
  within(screen.getByRole("navigation", { name: "Workspace" }))
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.textContent);

describe("screens", () => {
  it.each([
    {
      name: "the profile missing resumes at the guide chat",
      profile: null,
      accountCreated: true,
      shown: "Meet Ruvi · your setup guide",
    },
    {
      name: "the account missing resumes at the account step",
      profile: { firstName: "Sam" },
      accountCreated: false,
      shown: "Your setup stays here",
    },
  ])("a stored done step with $name, not a blank screen", async ({ profile, accountCreated, shown }) => {
    useOnboarding.setState({
      step: "done",
      accountCreated,
      profile,
      messages: [{ role: "assistant", content: "Hey, I'm Ruvi." }],
    });
    render(<App authConfigured={false} />);
    act(() => useAuth.getState().setSession(null));
    expect(await screen.findByText(shown)).toBeInTheDocument();
  });

  it("local-only with a completed setup: Loading…, then the workspace on Call, without sign-out", () => {
    completeSetup();
    render(<App authConfigured={false} />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    act(() => useAuth.getState().setSession(null));
    expect(screen.queryByText("Loading…")).toBeNull();
    expect(screen.getByRole("main")).toHaveAttribute("data-view", "call");
    expect(currentNav()).toEqual(["Call"]);
    expect(screen.queryByRole("button", { name: "Sign out" })).toBeNull();
  });

  it("configured: signing out from History shows Welcome back; signing in again returns to History", async () => {
    completeSetup();
    render(<App authConfigured />);
    act(() => useAuth.getState().setSession(session));
    await userEvent.click(screen.getByRole("button", { name: "History" }));
    const signOut = screen.getByRole("button", { name: "Sign out" });
    expect(signOut).toHaveAttribute("title", "Sign out");
    await userEvent.click(signOut);
    expect(await screen.findByRole("heading", { name: "Sign in" })).toBeInTheDocument();
    expect(screen.queryByRole("navigation", { name: "Workspace" })).toBeNull();
    act(() => useAuth.getState().setSession(session));
    expect(currentNav()).toEqual(["History"]);
  });

  it("resetting onboarding from the workspace shows the welcome step", () => {
    completeSetup();
    render(<App authConfigured={false} />);
    act(() => useAuth.getState().setSession(null));
    act(() => useOnboarding.getState().reset());
    expect(screen.getByRole("heading", { name: "Your calm voice on every cold call" })).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: "Step 1 of 5" })).toBeInTheDocument();
  });

  it.each([
    { screen: "loading", setup: () => {}, navigations: 0 },
    { screen: "onboarding", setup: () => act(() => useAuth.getState().setSession(null)), navigations: 0 },
    {
      screen: "Welcome back",
      setup: () => {
        completeSetup();
        act(() => useAuth.getState().setSession(null));
      },
      navigations: 0,
    },
    {
      screen: "workspace",
      setup: () => {
        completeSetup();
        act(() => useAuth.getState().setSession(session));
      },
      navigations: 1,
    },
  ])("the $screen screen has the title bar as banner and exactly one main", ({ setup, navigations }) => {
    const { container } = render(<App authConfigured />);
    setup();
    // jsdom counts a page header inside main as a banner too; browsers (and axe) do not.
    const banners = screen.getAllByRole("banner").filter((el) => !el.closest("main"));
    expect(banners).toHaveLength(1);
    expect(within(banners[0]).getByRole("button", { name: "Close" })).toBeInTheDocument();
    expect(screen.getAllByRole("main")).toHaveLength(1);
    expect(screen.queryAllByRole("navigation")).toHaveLength(navigations);
    // Nothing of the window sits outside the landmarks.
    const root = container.querySelector(".vo-root")!;
    for (const child of Array.from(root.children)) {
      expect(child.matches("header, main") || child.querySelector(":scope > main, :scope nav")).toBeTruthy();
    }
  });
});

describe("start-up", () => {
  it("chooses the first screen from the stored setup, restored before anything is drawn", async () => {
    localStorage.setItem(
      "vocaro.onboarding.v1",
      JSON.stringify({ state: { step: "done", accountCreated: true, profile: { firstName: "Ana" } }, version: 0 }),
    );
    vi.resetModules();
    const { App: FreshApp } = await import("./App");
    const { useAuth: freshAuth } = await import("../account/authStore");
    freshAuth.setState({ status: "anonymous" });
    const { container } = render(<FreshApp authConfigured={false} />);
    // The very first render already has the workspace: no onboarding screen in between.
    expect(container.querySelector(".vo-workspace")).not.toBeNull();
    expect(screen.getByRole("button", { name: /Open account$/ })).toHaveTextContent("Ana");
  });

  it("leaves the main area empty beside the sidebar for an unknown view", () => {
    completeSetup();
    useAuth.setState({ status: "anonymous" });
    useNavigation.setState({ view: "reports" as View });
    render(<App authConfigured={false} />);
    expect(screen.getByRole("main")).toBeEmptyDOMElement();
    expect(currentNav()).toEqual([]);
  });
});

describe("sidebar", () => {
  it.each<[View, string]>([
    ["call", "Call"],
    ["history", "History"],
    ["settings", "Settings"],
    ["account", "Settings"],
    ["calls-info", "Settings"],
  ])("on the %s view marks %s as the current item", (view, item) => {
    completeSetup();
    useAuth.setState({ status: "anonymous" });
    useNavigation.setState({ view });
    render(<App authConfigured={false} />);
    expect(currentNav()).toEqual([item]);
  });

  it.each([
    { status: "listening", label: "Live", tone: "cyan" },
    { status: "connecting", label: "Connecting…", tone: "warning" },
    { status: "idle", label: "Disconnected", tone: "neutral" },
    { status: "ended", label: "Disconnected", tone: "neutral" },
  ] as const)("shows the call status $status as $label", ({ status, label, tone }) => {
    completeSetup();
    useAuth.setState({ status: "anonymous" });
    useLiveCall.setState({ status });
    render(<App authConfigured={false} />);
    const line = within(screen.getByRole("navigation", { name: "Workspace" })).getByRole("status");
    expect(line).toHaveTextContent(label);
    expect(line.querySelector("[data-tone]")).toHaveAttribute("data-tone", tone);
    expect(line.querySelector(".vo-anim-ping") !== null).toBe(status === "listening");
  });

  it.each<{ name: string; state: Partial<LiveCallData>; tone: string }>([
    { name: "a side being reconnected", state: { reconnecting: ["user"] }, tone: "warning" },
    {
      name: "a side given up",
      state: {
        speechDown: ["user"],
        error: "We lost the user audio and couldn't reconnect. Please end the call and start again.",
      },
      tone: "error",
    },
  ])("says transcription is paused, not Live, with $name", ({ state, tone }) => {
    completeSetup();
    useAuth.setState({ status: "anonymous" });
    useLiveCall.setState({ status: "listening", ...state });
    render(<App authConfigured={false} />);
    const line = within(screen.getByRole("navigation", { name: "Workspace" })).getAllByRole("status")[0];
    expect(line.querySelector(".vo-sidebar-status-line")).toHaveTextContent(
      /^Transcription paused — the speech service is not answering$/,
    );
    expect(line.querySelector("[data-tone]")).toHaveAttribute("data-tone", tone);
    expect(line.querySelector(".vo-anim-ping")).toBeNull();
  });

  it("leads a silent side's notice from another view to the call's own device list for that side", async () => {
    completeSetup();
    useAuth.setState({ status: "anonymous" });
    useNavigation.setState({ view: "history" });
    useCallUi.setState({ deviceFocus: null });
    useLiveCall.setState({ status: "listening" });
    useCallHealth.getState().applyHealth({ speaker: "prospect", state: "silent" });
    render(<App authConfigured={false} />);
    const sidebar = screen.getByRole("navigation", { name: "Workspace" });
    await userEvent.click(within(sidebar).getByRole("button", { name: "Check audio devices" }));
    expect(useNavigation.getState().view).toBe("call");
    const list = await screen.findByRole("combobox", { name: "Hear the prospect from" });
    await waitFor(() => expect(list).toHaveFocus());
    expect(host.names()).not.toContain("restart_side");
    act(() => useCallHealth.getState().clear());
  });

  it.each([
    { profile: { firstName: "  sam ", businessName: " Acme " }, name: "sam", letter: "S", business: "Acme" },
    { profile: { firstName: "   ", businessName: "" }, name: "You", letter: "Y", business: "Personal workspace" },
    { profile: {}, name: "You", letter: "Y", business: "Personal workspace" },
  ])("user card for $profile shows $name, $letter and $business, and opens the account", async (c) => {
    completeSetup(c.profile);
    useAuth.setState({ status: "anonymous" });
    render(<App authConfigured={false} />);
    // Named by what it shows, then by what it does.
    const card = screen.getByRole("button", { name: `${c.name}, ${c.business} — Open account` });
    expect(card.querySelector(".vo-avatar")).toHaveAttribute("data-initial", c.letter);
    expect(card.querySelector(".vo-user-card-name")).toHaveTextContent(new RegExp(`^${c.name}$`));
    expect(card.querySelector(".vo-user-card-business")).toHaveTextContent(new RegExp(`^${c.business}$`));
    await userEvent.click(card);
    expect(useNavigation.getState().view).toBe("account");
    await userEvent.click(screen.getByRole("button", { name: "Vocaro — go to Call" }));
    expect(useNavigation.getState().view).toBe("call");
  });
});

describe("title bar", () => {
  beforeEach(() => {
    completeSetup();
    useAuth.setState({ status: "anonymous" });
  });

  it("turns the middle button into Restore after the window is maximized by any means, and back", async () => {
    render(<App authConfigured={false} />);
    expect(await screen.findByRole("button", { name: "Maximize" })).toHaveAttribute("title", "Maximize");
    // Maximized by the system: the page learns only through the resize event.
    host.state.maximized = true;
    act(() => host.emit("vo:window-resized"));
    expect(await screen.findByRole("button", { name: "Restore" })).toHaveAttribute("title", "Restore");
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    expect(await screen.findByRole("button", { name: "Maximize" })).toBeInTheDocument();
    expect(host.names()).toContain("window_toggle_maximize");
  });

  it("keeps its last known state when the window cannot be asked", async () => {
    host.state.maximized = true;
    render(<App authConfigured={false} />);
    await screen.findByRole("button", { name: "Restore" });
    host.fail("window_is_maximized", "window gone");
    host.state.maximized = false;
    act(() => host.emit("vo:window-resized"));
    await waitFor(() => expect(host.names().filter((n) => n === "window_is_maximized")).toHaveLength(2));
    expect(screen.getByRole("button", { name: "Restore" })).toBeInTheDocument();
  });

  it("minimizes, closes and starts a drag from the name strip", async () => {
    render(<App authConfigured={false} />);
    await userEvent.click(screen.getByRole("button", { name: "Minimize" }));
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    await userEvent.pointer({ keys: "[MouseLeft>]", target: screen.getByText("Vocaro") });
    await waitFor(() =>
      expect(host.names().filter((n) => !["window_is_maximized", "app_info", "recovered_call"].includes(n))).toEqual([
        "window_minimize",
        "window_close",
        "window_start_dragging",
      ]),
    );
  });

  it("toggles maximize on a double click in the drag region", async () => {
    render(<App authConfigured={false} />);
    await userEvent.dblClick(screen.getByText("Vocaro"));
    expect(await screen.findByRole("button", { name: "Restore" })).toBeInTheDocument();
    expect(host.names().filter((n) => n === "window_toggle_maximize")).toHaveLength(1);
  });

  it("works outside the host without showing anything", async () => {
    delete window.__VOCARO_HOST__;
    render(<App authConfigured={false} />);
    await userEvent.click(screen.getByRole("button", { name: "Maximize" }));
    expect(screen.getByRole("button", { name: "Maximize" })).toBeInTheDocument();
    // The only alert is the call screen's own word that the host is missing.
    await waitFor(() =>
      expect(screen.queryAllByRole("alert").map((a) => a.textContent)).toEqual([
        "Vocaro can't reach its audio engine — please restart the app.",
      ]),
    );
  });
});
