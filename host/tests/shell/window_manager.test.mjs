// A second launch under a real window manager: a window behind another comes to the foreground, a
// minimized one stays minimized. Runs on a private display of its own, so the window manager cannot
// disturb the other window tests running beside it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { until } from "../audio/private_pulse.mjs";
import { startManagedWindow } from "./managed_window.mjs";

let exe, env, x, driver, windowId, stopWindow;
const others = []; // other applications' windows a test opens, closed at the end even when it fails

const activeWindow = () => x("xdotool", "getactivewindow");
const iconic = () => /window state: Iconic/.test(x("xprop", "-id", windowId, "WM_STATE"));

function secondLaunch(args = []) {
  const second = spawnSync(exe, args, { env, timeout: 20000 });
  assert.equal(second.status, 0, second.stderr?.toString());
}

before(async () => {
  ({ exe, env, x, driver, windowId, stop: stopWindow } = await startManagedWindow("vocaro-wm-"));
});

after(async () => {
  for (const p of others) p.kill();
  await stopWindow?.();
});

test("a second launch brings the window from behind another to the foreground", async () => {
  const other = spawn("xmessage", ["-center", "another application"], { env, stdio: "ignore" });
  others.push(other);
  await until(() => activeWindow() !== windowId, "the other window to take the focus");
  secondLaunch();
  await until(() => activeWindow() === windowId, "the app's window to be in front");
  other.kill();
});

test("a second launch leaves a minimized window minimized", async () => {
  await driver.run(async (host) => {
    window.__links = [];
    host.listen("vo:deep-link", (urls) => window.__links.push(...urls));
    await host.invoke("window_minimize");
  });
  await until(iconic, "the window to be minimized");

  secondLaunch(["vocaro://auth/callback?token_hash=wm&type=magiclink"]);
  // The link reaching the page shows the hand-over ran. A window opened after it is managed only once the
  // window manager has handled every request made before it, whatever the app asked of it then.
  await driver.waitFor(async () => window.__links.length > 0);
  const later = spawn("xmessage", ["-name", "vocaro-later", "later"], { env, stdio: "ignore" });
  others.push(later);
  await until(() => {
    const id = x("xdotool", "search", "--classname", "^vocaro-later$").split("\n")[0];
    const managed = x("xprop", "-root", "_NET_CLIENT_LIST").split("#")[1] ?? "";
    return id && managed.split(",").map((w) => Number(w.trim())).includes(Number(id));
  }, "the window manager to manage a window opened after the hand-over", 30000);
  assert.ok(iconic(), "the window is still minimized");
});
