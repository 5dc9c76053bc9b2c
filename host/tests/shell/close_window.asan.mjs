// Closing the window while a thread keeps emitting events, as a live call's speech streams do: the host
// must drop every event that arrives once the web view is gone, on whatever thread, and end cleanly.
// Run against an AddressSanitizer build (scripts/tests.d/sanitizers.sh): a delivery that touched the
// freed view, or ran on the emitting thread after the loop had stopped, leaves a report in the log folder.
//   VOCARO_EXE=build/asan/host/vocaro scripts/with-display.sh node --test host/tests/shell/close_window.asan.mjs

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver } from "./webdriver.mjs";

const exe = process.env.VOCARO_EXE;
const rounds = Number(process.env.VOCARO_CLOSE_ROUNDS ?? 10);
const root = mkdtempSync(path.join(tmpdir(), "vocaro-close-"));
const reports = path.join(root, "asan");
mkdirSync(reports);

after(() => rmSync(root, { recursive: true, force: true }));

// The instance lock is the kernel's: free again exactly when the process holding it has ended.
function instanceEnded(runtimeDir) {
  const lock = path.join(runtimeDir, "ai.nimbrel.vocaro", "instance.lock");
  return !existsSync(lock) || spawnSync("flock", ["-n", lock, "true"]).status === 0;
}

test(`closing the window while events stream ends the host cleanly, ${rounds} times`, async () => {
  assert.ok(exe, "VOCARO_EXE names the host executable");
  for (let round = 0; round < rounds; round++) {
    const dir = path.join(root, `round-${round}`);
    const env = {
      ...process.env,
      XDG_RUNTIME_DIR: path.join(dir, "run"),
      XDG_DATA_HOME: path.join(dir, "data"),
      // GTK and WebKit keep allocations until exit on purpose; leaks are the unit suites' concern.
      ASAN_OPTIONS: `detect_leaks=0:log_path=${path.join(reports, "asan")}`,
    };
    mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    const driver = await Driver.start(env);
    try {
      await driver.open(exe);
      await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete", 60000);
      const r = await driver.run(async (host) => {
        window.__seen = 0;
        host.listen("vo:transcript", () => window.__seen++);
        await host.invoke("automation_emit", {
          event: "vo:transcript",
          payloadText: JSON.stringify({ speaker: "prospect", text: "we are", isFinal: false, speechFinal: false }),
          repeat: true,
        });
        for (let i = 0; i < 600 && window.__seen < 50; i++) await new Promise((res) => setTimeout(res, 50));
        // Closed after this script has answered, so the driver is not left waiting on a gone window.
        setTimeout(() => host.invoke("window_close"), 50);
        return window.__seen;
      });
      assert.ok(r.ok, `round ${round}: ${r.reason}`);
      assert.ok(r.value >= 50, `round ${round}: events were streaming (${r.value} seen)`);
      for (let i = 0; i < 600 && !instanceEnded(env.XDG_RUNTIME_DIR); i++) await sleep(100);
      assert.ok(instanceEnded(env.XDG_RUNTIME_DIR), `round ${round}: the host ended after its window closed`);
    } finally {
      await driver.close();
    }
    const found = readdirSync(reports);
    assert.deepEqual(found, [], found.map((f) => readFileSync(path.join(reports, f), "utf8")).join("\n"));
  }
});
