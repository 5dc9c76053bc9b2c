// The compact call view under a real window manager: the window shrinks to the panel's size with its own
// minimum, stays above other windows, and gets its full size, place and maximized state back. Runs on a
// private display of its own, so the window manager cannot disturb the other window tests beside it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { until } from "../audio/private_pulse.mjs";
import { startManagedWindow } from "./managed_window.mjs";

let exe, env, x, driver, windowId, stopWindow;
const others = []; // other applications' windows a test opens, closed at the end even when it fails

/** The window's place and size on the screen, as the X server has it. */
function frame() {
  const info = x("xwininfo", "-id", windowId);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}
const wmState = () => x("xprop", "-id", windowId, "_NET_WM_STATE");
const minSize = () => /program specified minimum size: (\d+) by (\d+)/.exec(x("xprop", "-id", windowId, "WM_NORMAL_HINTS"))?.slice(1).map(Number);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function invoke(name, args) {
  const r = await driver.run(async (host, n, a) => host.invoke(n, a), name, args);
  assert.ok(r.ok, `${name}: ${r.reason}`);
  return r.value;
}

before(async () => {
  ({ exe, env, x, driver, windowId, stop: stopWindow } = await startManagedWindow("vocaro-compact-"));
  await until(() => frame().width === 1100 && frame().height === 720, "the window at its start size");
});

after(async () => {
  for (const p of others) p.kill();
  await stopWindow?.();
});

test("the compact panel is small, kept above others, and gives the full window back", async () => {
  const full = frame();
  assert.deepEqual(minSize(), [900, 600]);

  await invoke("window_enter_compact", { width: 440, height: 260 });
  // Placed at the top right of the screen (no panels on this display: the work area is the whole of it).
  await until(() => same(frame(), { x: 1600 - 440 - 16, y: 16, width: 440, height: 260 }), "the compact panel at the top right");
  assert.deepEqual(minSize(), [360, 200], "the panel has its own minimum size");
  assert.doesNotMatch(wmState(), /_NET_WM_STATE_ABOVE/);

  await invoke("window_set_keep_above", { above: true });
  await until(() => /_NET_WM_STATE_ABOVE/.test(wmState()), "the window manager to keep the panel above");
  await until(async () => (await invoke("window_is_always_on_top")) === true, "the window to say it is kept above");

  // A window opened later stays below the panel.
  const other = spawn("xmessage", ["-geometry", "600x400+1000+0", "another application"], { env, stdio: "ignore" });
  others.push(other);
  const otherId = await until(() => x("xdotool", "search", "--name", "^xmessage$").split("\n")[0], "the other window");
  await until(() => x("xdotool", "getactivewindow") === otherId, "the other window to take the focus");
  const stacking = () => x("xprop", "-root", "_NET_CLIENT_LIST_STACKING").split("#")[1].split(",").map((id) => Number(id.trim()));
  const order = stacking();
  assert.ok(order.indexOf(Number(windowId)) > order.indexOf(Number(otherId)), "the panel is stacked above the focused window");
  other.kill();

  await invoke("window_restore_geometry");
  await until(() => same(frame(), full), `the window back at ${JSON.stringify(full)}`);
  await until(() => !/_NET_WM_STATE_ABOVE/.test(wmState()), "the window no longer kept above");
  assert.deepEqual(minSize(), [900, 600]);
});

test("a maximized window comes back maximized", async () => {
  await invoke("window_toggle_maximize");
  await until(() => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(wmState()), "the window maximized");

  // A place remembered from an earlier call, partly off the screen: the panel stays whole on it.
  await invoke("window_enter_compact", { width: 440, height: 260, x: 1400, y: 900 });
  await until(() => same(frame(), { x: 1600 - 440, y: 1000 - 260, width: 440, height: 260 }), "the panel pulled back onto the screen");
  assert.doesNotMatch(wmState(), /_NET_WM_STATE_MAXIMIZED/);
  assert.deepEqual(await invoke("window_outer_position"), { x: 1160, y: 740 });

  await invoke("window_restore_geometry");
  await until(() => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(wmState()) && frame().width === 1600, "the window maximized again").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(frame())} ${wmState()}`);
  });
});
