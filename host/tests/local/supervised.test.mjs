// The app's own coach and speech service in the real window: started by the app on ports it picks with a
// key made for the launch, never the fixed ports another program may hold; a service killed mid-call comes
// back and the call goes on; the app killed leaves no service behind. Runs in a network namespace of its
// own (scripts/tests.d/local-services.sh), so ports 8080 and 8081 are ours to hold.

import { test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Stack } from "../../../scripts/demo/stack.mjs";
import { CallSession, seedProfile } from "./call_session.mjs";
import { Journey } from "../../../scripts/demo/journey.mjs";

const build = process.env.VOCARO_BUILD_DIR;

// A listener that counts what reaches it: a stranger holding the port the app used to use.
async function holdPort(port) {
  const held = { connections: 0, bytes: 0 };
  held.server = net.createServer((socket) => {
    held.connections++;
    socket.on("data", (d) => (held.bytes += d.length));
  });
  await new Promise((resolve, reject) => held.server.once("error", reject).listen(port, "127.0.0.1", resolve));
  return held;
}

// Processes whose parent is `parent`, by their executable's name.
function childrenOf(parent) {
  const kids = {};
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === parent && fields[0] !== "Z") kids[stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))] = Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return kids;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
};

async function status(url, init) {
  const r = await fetch(url, init);
  await r.arrayBuffer();
  return r.status;
}

test("the app's own services: private ports and key, brought back mid-call, gone with the app", async (t) => {
  const strangers = [await holdPort(8080), await holdPort(8081)];
  const stack = new Stack(build);
  try {
    await stack.start();
    const app = stack.driver.children()[0];
    const services = await stack.services();
    assert.match(services.backendUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(services.backendUrl, "http://127.0.0.1:8080");
    const kids = childrenOf(app);
    assert.ok(kids["vocaro-coach"] && kids["vocaro-stt"], `the app started both services: ${JSON.stringify(kids)}`);

    // Another process (this test) without the launch key, or with a wrong one, is refused.
    const coach = `${services.backendUrl}/v1/coach`;
    const body = JSON.stringify({ profile: {}, transcript: [] });
    const json = { "Content-Type": "application/json" };
    assert.equal(await status(coach, { method: "POST", headers: json, body }), 401);
    assert.equal(await status(coach, { method: "POST", headers: { ...json, "x-vocaro-key": "0".repeat(64) }, body }), 401);
    assert.equal(await status(`${services.backendUrl}/v1/stt/token`, { method: "POST", headers: json, body: "{}" }), 401);
    const log = () => readFileSync(stack.servicesLog, "utf8");
    const sttPort = log().match(/vocaro-stt serving on 127\.0\.0\.1:(\d+)/)?.[1];
    assert.ok(sttPort, log());
    assert.equal(await status(`http://127.0.0.1:${sttPort}/v1/listen?encoding=linear16&sample_rate=16000&channels=1`), 401);

    const call = new CallSession(stack);
    await call.start();
    const first = await call.prospectSays("Honestly, the price sounds too high for us right now.");
    t.diagnostic(`before: "${first.turn}" → "${first.line}"`);

    // The coach killed mid-call: a notice, the coach back on its address, and the next turn gets a line.
    process.kill(kids["vocaro-coach"], "SIGKILL");
    await call.journey.waitFor(() => window.__notices.includes("Reconnecting the coach…"), "the coach's notice", 10000);
    const second = await call.prospectSays("We already have a roofer we use, and they are fine.");
    t.diagnostic(`after the coach came back: "${second.turn}" → "${second.line}"`);
    assert.notEqual(childrenOf(app)["vocaro-coach"], kids["vocaro-coach"], "a new coach");
    assert.equal((await stack.services()).backendUrl, services.backendUrl, "on the same address");

    // The speech service killed mid-call: the screen says the prospect's audio is being reconnected, a new
    // speech service takes over on the same address and the prospect is heard again.
    process.kill(kids["vocaro-stt"], "SIGKILL");
    await call.journey.waitFor(
      () => window.__notices.includes("Reconnecting the prospect's audio…"),
      "the prospect's audio notice",
      10000,
    );
    await sleep(3000);
    const third = await call.prospectSays("Maybe next month. Call me back then.", 45000);
    t.diagnostic(`after the speech service came back: "${third.turn}" → "${third.line}"`);
    assert.match(third.turn.toLowerCase(), /month|call|back/);
    const stt = childrenOf(app)["vocaro-stt"];
    assert.ok(stt && stt !== kids["vocaro-stt"], `a new speech service: ${stt}, was ${kids["vocaro-stt"]}`);
    assert.equal(log().match(/vocaro-stt serving on 127\.0\.0\.1:(\d+)/g).at(-1), `vocaro-stt serving on 127.0.0.1:${sttPort}`);

    for (const s of strangers) assert.deepEqual({ connections: s.connections, bytes: s.bytes }, { connections: 0, bytes: 0 });
    assert.match(log(), /vocaro-coach ended \(killed by signal 9\); starting it again in 500 ms/);

    // The app killed: its services end with it (a parent-death signal), at once.
    const last = childrenOf(app);
    process.kill(app, "SIGKILL");
    let left = [last["vocaro-coach"], last["vocaro-stt"]].filter(alive);
    for (let waited = 0; left.length > 0 && waited < 3000; waited += 100) {
      await sleep(100);
      left = left.filter(alive);
    }
    assert.deepEqual(left, [], "no service outlives the app");
  } finally {
    await stack.stop();
    for (const s of strangers) s.server.close();
  }
});

// The call screen's banner, once it says `text`.
async function banner(stack, text) {
  const journey = new Journey(stack, null);
  await seedProfile(journey);
  await journey.click("Call");
  return journey.waitFor(
    (t) => [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent.trim()).find((b) => b === t),
    `the banner "${text}"`,
    30000,
    text,
  );
}

test("a service that cannot start is an error on the call screen that names the log; once it can, the same page is coached", async () => {
  // The app alone in a folder of its own: no service beside it, none where a package puts them.
  const root = mkdtempSync(path.join(tmpdir(), "vocaro-alone-"));
  mkdirSync(path.join(root, "bin"));
  copyFileSync(path.join(build, "host/vocaro"), path.join(root, "bin/vocaro"));
  const alone = new Stack(build, { app: path.join(root, "bin/vocaro") });
  try {
    await alone.start();
    const log = alone.servicesLog;
    await banner(alone, `The coach couldn't start, so no lines can be suggested. Details are in ${log}.`);
    assert.match(readFileSync(log, "utf8"), new RegExp(`vocaro-coach ended \\(missing file ${root}/lib/vocaro/vocaro-coach\\)`));

    // The services arrive once the page is up (a package finishing its install): the coach's first
    // start after that is reached by this same page, whose security policy was made before it served.
    const journey = new Journey(alone, null);
    await journey.page(() => (window.__sameLoad = true));
    mkdirSync(path.join(root, "lib/vocaro"), { recursive: true });
    for (const name of ["coach/vocaro-coach", "stt/vocaro-stt"]) {
      const to = path.join(root, "lib/vocaro", path.basename(name));
      copyFileSync(path.join(build, "services", name), to);
      chmodSync(to, 0o755);
    }
    await journey.waitFor(
      () => ![...document.querySelectorAll('[role="alert"]')].some((e) => e.textContent.includes("couldn't start")),
      "the coach's error gone",
      30000,
    );
    await journey.click("Start Call");
    await journey.waitFor(() => document.querySelector(".vo-suggestion-body")?.textContent.trim(), "the opening line", 30000);
    assert.equal(await journey.page(() => window.__sameLoad === true), true, "the page was not reloaded");
  } finally {
    await alone.stop();
    rmSync(root, { recursive: true, force: true });
  }

  // A speech model that does not load: the service ends saying so once it has tried.
  const broken = new Stack(build, { env: { VOCARO_STT_MODEL_DIR: "/nonexistent" } });
  try {
    await broken.start();
    await banner(broken, `Live transcription couldn't start. Details are in ${broken.servicesLog}.`);
    assert.match(readFileSync(broken.servicesLog, "utf8"), /\[stt\] couldn't load the speech model/);
  } finally {
    await broken.stop();
  }
});
