// A second launch under a real window manager: a window behind another comes to the foreground, a
// minimized one stays minimized. Runs on a private display of its own, so the window manager cannot
// disturb the other window tests running beside it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { until } from "../audio/private_pulse.mjs";
import { Driver } from "./webdriver.mjs";

const exe = process.env.VOCARO_EXE;
const root = mkdtempSync(path.join(tmpdir(), "vocaro-wm-"));
const env = { ...process.env, XDG_RUNTIME_DIR: path.join(root, "run"), XDG_DATA_HOME: path.join(root, "data") };
execFileSync("mkdir", ["-m", "700", "-p", env.XDG_RUNTIME_DIR]);
const started = [];
let driver;
let windowId;

const x = (cmd, ...args) => execFileSync(cmd, args, { env }).toString().trim();

function startDisplay() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    started.push(xvfb);
    xvfb.on("error", reject);
    xvfb.stdio[3].once("data", (d) => resolve(`:${d.toString().trim()}`));
  });
}

const activeWindow = () => x("xdotool", "getactivewindow");
const iconic = () => /window state: Iconic/.test(x("xprop", "-id", windowId, "WM_STATE"));

function secondLaunch(args = []) {
  const second = spawnSync(exe, args, { env, timeout: 20000 });
  assert.equal(second.status, 0, second.stderr?.toString());
}

before(async () => {
  assert.ok(exe, "VOCARO_EXE names the host executable");
  env.DISPLAY = await startDisplay();
  started.push(spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" }));
  await until(() => /window id/.test(x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")), "the window manager");
  driver = await Driver.start(env);
  await driver.open(exe);
  await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete");
  windowId = await until(
    () =>
      x("xdotool", "search", "--name", "^Vocaro$")
        .split("\n")
        .find((id) => /Map State: IsViewable/.test(x("xwininfo", "-id", id))),
    "the mapped window",
  );
});

after(async () => {
  await driver?.close();
  for (const p of started.reverse()) p.kill();
  rmSync(root, { recursive: true, force: true });
});

test("a second launch brings the window from behind another to the foreground", async () => {
  const other = spawn("xmessage", ["-center", "another application"], { env, stdio: "ignore" });
  started.push(other);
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
  // The link reaching the page shows the hand-over ran; the window manager then gets a moment to act on
  // anything the app asked of it.
  await driver.waitFor(async () => window.__links.length > 0);
  await sleep(500);
  assert.ok(iconic(), "the window is still minimized");
});
