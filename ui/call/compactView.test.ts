import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialPreferences, usePreferences } from "../account/preferences";
import { installFakeHost, removeFakeHost, type FakeHostControl } from "../shell/fakeHost";
import { useNavigation } from "../shell/navigation";
import { enterCompactView, expandView, useCompactView, watchCompactView } from "./compactView";
import { initialLiveCall, useLiveCall } from "./liveCallStore";

let host: FakeHostControl;
let unwatch: () => void;

const windowCalls = () =>
  host.invocations.filter((i) => i.name.startsWith("window_")).map((i) => [i.name, i.args] as const);
const settle = () => vi.waitFor(() => expect(useCompactView.getState().switching).toBe(false));

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  host = installFakeHost();
  usePreferences.setState(initialPreferences);
  useLiveCall.setState({ ...initialLiveCall, status: "listening" });
  useCompactView.setState({ compact: false, switching: false, announcement: "" });
  useNavigation.setState({ view: "call" });
  unwatch = watchCompactView();
});

afterEach(() => {
  unwatch();
  removeFakeHost();
  vi.restoreAllMocks();
});

describe("switching by hand", () => {
  it("goes compact, kept above, then back to the full window, and the panel's place is kept for next time", async () => {
    await enterCompactView({ remember: true });
    expect(windowCalls()).toEqual([
      ["window_enter_compact", { width: 440, height: 260 }],
      ["window_set_keep_above", { above: true }],
    ]);
    expect(useCompactView.getState()).toMatchObject({
      compact: true,
      announcement: "Compact view. The panel stays above your other windows.",
    });
    expect(usePreferences.getState().startCompact).toBe(true);
    expect(host.state.keepAbove).toBe(true);

    // The user moved the panel to the bottom left meanwhile.
    host.state.compact = { x: 24, y: 700, width: 440, height: 260 };
    host.invocations.length = 0;
    await expandView({ remember: true });
    expect(windowCalls().map(([name]) => name)).toEqual(["window_outer_position", "window_restore_geometry"]);
    expect(useCompactView.getState()).toMatchObject({ compact: false, announcement: "Full window." });
    expect(usePreferences.getState()).toMatchObject({ startCompact: false, compactPosition: { x: 24, y: 700 } });
    expect(host.state.compact).toBeNull();

    host.invocations.length = 0;
    await enterCompactView({ remember: true });
    expect(windowCalls()[0]).toEqual(["window_enter_compact", { width: 440, height: 260, x: 24, y: 700 }]);
  });

  it("stays in the full window when the host cannot switch, and says so", async () => {
    host.fail("window_enter_compact", "unknown command: window_enter_compact");
    await enterCompactView({ remember: true });
    expect(windowCalls().map(([name]) => name)).toEqual(["window_enter_compact"]);
    expect(useCompactView.getState()).toMatchObject({
      compact: false,
      switching: false,
      announcement: "The compact view isn't available right now.",
    });
    expect(usePreferences.getState().startCompact).toBe(false);
  });

  it("draws the full screen again even when the host could not restore the window", async () => {
    await enterCompactView({ remember: true });
    host.fail("window_restore_geometry", "no window");
    await expandView({ remember: true });
    expect(useCompactView.getState().compact).toBe(false);
  });

  it.each([
    ["words", { x: "left", y: "top" }],
    ["fractions", { x: 10.5, y: 3 }],
    ["half a place", { x: 10 }],
  ])("lets the host place the panel when the stored place is %s", async (_what, stored) => {
    usePreferences.setState({ compactPosition: stored as never });
    await enterCompactView({ remember: false });
    expect(windowCalls()[0]).toEqual(["window_enter_compact", { width: 440, height: 260 }]);
  });

  it("takes a second press while switching as the same switch", async () => {
    host.hold("window_enter_compact");
    const first = enterCompactView({ remember: true });
    const second = enterCompactView({ remember: true });
    host.release("window_enter_compact");
    await Promise.all([first, second]);
    expect(windowCalls().filter(([name]) => name === "window_enter_compact")).toHaveLength(1);
  });
});

describe("following the call", () => {
  it.each([
    [true, ["window_enter_compact", "window_set_keep_above"]],
    [false, []],
  ])("a call going live with the preference %s", async (startCompact, expected) => {
    useLiveCall.setState({ status: "connecting" });
    usePreferences.setState({ startCompact });
    useLiveCall.setState({ status: "listening" });
    await settle();
    await vi.waitFor(() => expect(windowCalls().map(([name]) => name)).toEqual(expected));
    expect(useCompactView.getState().compact).toBe(startCompact);
    // Starting compact by itself does not change the preference.
    expect(usePreferences.getState().startCompact).toBe(startCompact);
  });

  it("an ended call brings back the full window on the Call view, and the preference stays", async () => {
    await enterCompactView({ remember: true });
    useNavigation.setState({ view: "settings" });
    useLiveCall.setState({ status: "ended" });
    await vi.waitFor(() => expect(useCompactView.getState().compact).toBe(false));
    expect(host.state.compact).toBeNull();
    expect(useNavigation.getState().view).toBe("call");
    expect(usePreferences.getState().startCompact).toBe(true);
  });

  it("a call that ends while the window is still shrinking ends in the full window", async () => {
    host.hold("window_enter_compact");
    const entering = enterCompactView({ remember: true });
    useLiveCall.setState({ status: "ended" });
    host.release("window_enter_compact");
    await entering;
    await settle();
    expect(useCompactView.getState().compact).toBe(false);
    expect(host.state.compact).toBeNull();
    expect(windowCalls().map(([name]) => name)).toContain("window_restore_geometry");
  });
});
