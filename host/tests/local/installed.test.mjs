// The installed package: `vocaro` from PATH, under a private display and sound server, starts its own
// services from its install folder and coaches a call whose prospect speaks with Festival's voice.
// scripts/tests.d/package.sh installs the package before and purges it after.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readlinkSync, readdirSync } from "node:fs";
import { Stack } from "../../../scripts/demo/stack.mjs";
import { CallSession } from "./call_session.mjs";

test("the installed app coaches a call with the services it installed", async (t) => {
  const app = execFileSync("sh", ["-c", "command -v vocaro"]).toString().trim();
  assert.equal(app, "/usr/bin/vocaro");
  const stack = new Stack(null, { app });
  try {
    await stack.start();
    const pid = stack.driver.children()[0];
    // Every process the app started, by the executable it runs.
    const started = readdirSync("/proc")
      .filter((p) => /^\d+$/.test(p))
      .filter((p) => {
        try {
          const stat = readFileSync(`/proc/${p}/stat`, "utf8");
          return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid;
        } catch {
          return false;
        }
      })
      .map((p) => readlinkSync(`/proc/${p}/exe`));
    for (const service of ["/usr/lib/vocaro/vocaro-coach", "/usr/lib/vocaro/vocaro-stt"]) {
      assert.ok(started.includes(service), `${service} among ${started.join(", ")}`);
    }
    const call = new CallSession(stack);
    await call.start();
    const { turn, line } = await call.prospectSays("Honestly, the price sounds too high for us right now.");
    t.diagnostic(`"${turn}" → "${line}"`);
    assert.ok(line.length > 10, line);
    // The cold-call model installed beside the services is the one in use.
    assert.match(readFileSync(stack.servicesLog, "utf8"), /mixed with \/usr\/share\/vocaro\/cold-call\.arpa/);
  } finally {
    await stack.stop();
  }
});
