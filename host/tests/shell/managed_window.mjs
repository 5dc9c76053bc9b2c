// The app's window on a private display of its own under a real window manager (openbox), so the window
// manager cannot disturb the other window tests beside it. For the tests of what a window manager does
// with the window: stacking, minimizing, keep-above, geometry.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { until } from "../audio/private_pulse.mjs";
import { Driver } from "./webdriver.mjs";

function startDisplay(started) {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    started.push(xvfb);
    xvfb.on("error", reject);
    xvfb.stdio[3].once("data", (d) => resolve(`:${d.toString().trim()}`));
  });
}

/**
 * Starts the host named by VOCARO_EXE under WebDriver and waits for its window to be mapped. Gives the
 * executable, its environment, `x` (runs an X tool there and gives its output), the driver, the window's
 * X id, and `stop`.
 */
export async function startManagedWindow(prefix) {
  const exe = process.env.VOCARO_EXE;
  assert.ok(exe, "VOCARO_EXE names the host executable");
  const root = mkdtempSync(path.join(tmpdir(), prefix));
  const env = { ...process.env, XDG_RUNTIME_DIR: path.join(root, "run"), XDG_DATA_HOME: path.join(root, "data") };
  execFileSync("mkdir", ["-m", "700", "-p", env.XDG_RUNTIME_DIR]);
  const started = [];
  let driver;
  const stop = async () => {
    await driver?.close();
    for (const p of started.reverse()) p.kill();
    rmSync(root, { recursive: true, force: true });
  };
  const x = (cmd, ...args) => execFileSync(cmd, args, { env }).toString().trim();
  try {
    env.DISPLAY = await startDisplay(started);
    // Its own words and exit, should it not come up: a bare time-out says nothing of why.
    const wm = spawn("openbox", ["--sm-disable"], { env, stdio: ["ignore", "ignore", "pipe"] });
    started.push(wm);
    let said = "";
    wm.stderr.on("data", (d) => (said += d));
    try {
      // A generous limit: the other window tests start their web views beside this one.
      await until(() => /window id/.test(x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")), "the window manager", 45000);
    } catch (err) {
      const ended = wm.exitCode ?? wm.signalCode;
      throw new Error(`${err.message} (openbox ${ended === null ? "still running" : `ended: ${ended}`}; said: ${said || "nothing"})`);
    }
    driver = await Driver.start(env);
    await driver.open(exe);
    await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete");
    const windowId = await until(
      () =>
        x("xdotool", "search", "--name", "^Vocaro$")
          .split("\n")
          .find((id) => /Map State: IsViewable/.test(x("xwininfo", "-id", id))),
      "the mapped window",
    );
    return { exe, env, x, driver, windowId, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}
