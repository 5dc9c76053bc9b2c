import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it, vi } from "vitest";
import { useAuth } from "../account/authStore";
import { useOnboarding } from "../account/onboardingStore";
import { App } from "./App";
import { installFakeHost } from "./fakeHost";
import { useNavigation } from "./navigation";

vi.mock("../account/auth", () => ({ startAuth: vi.fn(), signOut: vi.fn() }));

// The History view's code arrives only when the test lets it, as a slow disk or a busy machine would.
const arrival = vi.hoisted(() => {
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { gate, release: () => release() };
});
vi.mock("../call/history/HistoryScreen", async () => {
  await arrival.gate;
  return { HistoryScreen: () => <h1>History view</h1> };
});

beforeEach(() => {
  installFakeHost();
  useAuth.setState({ status: "loading", session: null, user: null });
  useOnboarding.setState({ step: "done", accountCreated: true, profile: { firstName: "Sam" } });
  useNavigation.setState({ view: "call" });
});

it("says a view is loading while its code arrives, in a status screen readers announce, then shows it", async () => {
  render(<App authConfigured={false} />);
  act(() => useAuth.getState().setSession(null));
  await userEvent.click(screen.getByRole("button", { name: "History" }));

  const main = screen.getByRole("main");
  expect(main).toHaveAttribute("data-view", "history");
  expect(within(main).getByRole("status")).toHaveTextContent("Loading…");
  expect(screen.getByRole("navigation", { name: "Workspace" })).toBeInTheDocument();

  arrival.release();
  expect(await screen.findByRole("heading", { name: "History view" })).toBeInTheDocument();
  expect(within(main).queryByText("Loading…")).toBeNull();
});
