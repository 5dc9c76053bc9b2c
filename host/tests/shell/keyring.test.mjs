// The sign-in session in the system keyring: the real window's secret_read and secret_write against a real
// gnome-keyring-daemon on a private D-Bus session bus, and the answers when no keyring is running. The
// buses have no activatable services, so nothing but what a test starts can answer.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Writable } from "node:stream";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver } from "./webdriver.mjs";

const exe = process.env.VOCARO_EXE;
const root = mkdtempSync(path.join(tmpdir(), "vocaro-keyring-"));
const children = [];
// A session as the auth client stores it; the refresh token must never show up anywhere but the keyring.
const REFRESH = `rt-${process.pid}-never-in-a-file`;
const SECRET = JSON.stringify({
  "sb-proj-auth-token": JSON.stringify({ access_token: "at.jwt.sig", refresh_token: REFRESH, user: { id: "u1" } }),
});

function spawnChild(cmd, args, opts) {
  const child = spawn(cmd, args, opts);
  children.push(child);
  return child;
}

// A private session bus with no service files: its address.
async function privateBus(name) {
  const dir = path.join(root, name);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const config = path.join(dir, "bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${dir}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`,
  );
  const bus = spawnChild("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    bus.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    bus.on("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return address;
}

// The user's folders for one desktop session on `address`.
function session(name, address) {
  const dir = path.join(root, name);
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: path.join(dir, "home"),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_RUNTIME_DIR: path.join(dir, "run"),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return env;
}

const hasOwner = (env, name) => {
  const r = spawnSync(
    "dbus-send",
    ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${name}`],
    { env },
  );
  return r.stdout.toString().includes("boolean true");
};

// What another program reading the keyring finds under the app's name.
const lookup = (env) => {
  const r = spawnSync("secret-tool", ["lookup", "xdg:schema", "ai.nimbrel.vocaro", "item", "session"], { env });
  return r.status === 0 ? r.stdout.toString() : null;
};

let withKeyring;
let keyring;
let noKeyring;
let stderr = "";

before(async () => {
  assert.ok(exe, "VOCARO_EXE names the host executable");
  withKeyring = session("with", await privateBus("with-bus"));
  // Unlocked with a password on standard input, so the login collection exists and no prompt is needed.
  keyring = spawnChild("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: withKeyring,
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("keyring-test-password");
  for (let i = 0; !hasOwner(withKeyring, "org.freedesktop.secrets"); i++) {
    if (i > 300) throw new Error("gnome-keyring-daemon did not come up");
    await sleep(100);
  }
  noKeyring = session("without", await privateBus("without-bus"));
});

after(() => {
  for (const c of children) {
    try {
      c.kill("SIGCONT");
      c.kill("SIGKILL");
    } catch {
      // already gone
    }
  }
  rmSync(root, { recursive: true, force: true });
});

async function openWindow(env) {
  const sink = new Writable({
    write(chunk, _encoding, done) {
      stderr += chunk;
      done();
    },
  });
  const driver = await Driver.start(env, { stderr: sink });
  await driver.open(exe);
  await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete");
  return driver;
}

const invoke = (driver, name, args) =>
  driver.run(async (host, n, a) => host.invoke(n, a ?? undefined), name, args ?? null);

function filesHolding(dir, text) {
  const found = [];
  const visit = (p) => {
    const st = lstatSync(p);
    if (st.isDirectory()) readdirSync(p).forEach((n) => visit(path.join(p, n)));
    else if (st.isFile() && readFileSync(p).includes(text)) found.push(p);
  };
  visit(dir);
  return found;
}

test("the session is kept in the keyring under the app's name, survives a restart and can be removed", async () => {
  let driver = await openWindow(withKeyring);
  try {
    assert.deepEqual(await invoke(driver, "secret_read"), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, "secret_write", { value: SECRET }), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, "secret_read"), { ok: true, value: SECRET });
  } finally {
    await driver.close();
  }
  assert.equal(lookup(withKeyring), SECRET);

  driver = await openWindow(withKeyring);
  try {
    assert.deepEqual(await invoke(driver, "secret_read"), { ok: true, value: SECRET }, "a new start finds it");
    assert.deepEqual(await invoke(driver, "secret_write", { value: null }), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, "secret_read"), { ok: true, value: null });
  } finally {
    await driver.close();
  }
  assert.equal(lookup(withKeyring), null);
  // The app's own files never held it, and no log line showed it.
  assert.deepEqual(filesHolding(path.join(withKeyring.XDG_DATA_HOME, "ai.nimbrel.vocaro"), REFRESH), []);
  assert.ok(!stderr.includes(REFRESH), "the token is never logged");
});

test("a keyring that stops answering never holds up the window; its answer comes when it resumes", async () => {
  const driver = await openWindow(withKeyring);
  try {
    await invoke(driver, "secret_write", { value: SECRET });
    keyring.kill("SIGSTOP");
    try {
      await driver.run(async (host) => {
        window.__secret = undefined;
        host.invoke("secret_read").then(
          (v) => (window.__secret = { ok: true, v }),
          (e) => (window.__secret = { ok: false, e }),
        );
      });
      // Other commands are served meanwhile: the main thread is not waiting on D-Bus.
      const size = await invoke(driver, "window_inner_size");
      assert.deepEqual(size, { ok: true, value: { width: 1100, height: 720 } });
      assert.deepEqual((await driver.run(async () => window.__secret === undefined)).value, true);
    } finally {
      keyring.kill("SIGCONT");
    }
    const answer = await driver.waitFor(async () => window.__secret, 30000);
    assert.deepEqual(answer, { ok: true, v: SECRET });
    await invoke(driver, "secret_write", { value: null });
  } finally {
    await driver.close();
  }
});

test("a keyring frozen before the window opens is given up within the time limit, once, for the whole run", async () => {
  const before = stderr.length;
  keyring.kill("SIGSTOP");
  let driver;
  try {
    driver = await openWindow(withKeyring);
    const limit = "couldn't read the secret: the Secret Service did not answer within 5 seconds";
    const read = await invoke(driver, "secret_read");
    assert.deepEqual(read, { ok: false, reason: limit, type: "string" });
    // From then on the run goes on as with no keyring: the next calls fail at once, even once it resumes.
    assert.deepEqual(await invoke(driver, "secret_read"), read);
    keyring.kill("SIGCONT");
    const write = await invoke(driver, "secret_write", { value: SECRET });
    assert.deepEqual(write, {
      ok: false,
      reason: "couldn't store the secret: the Secret Service did not answer within 5 seconds",
      type: "string",
    });
  } finally {
    keyring.kill("SIGCONT");
    await driver?.close();
  }
  const said = stderr
    .slice(before)
    .split("\n")
    .filter((line) => line.includes("going on without the system keyring"));
  assert.deepEqual(said, [
    "[vocaro] the Secret Service did not answer within 5 seconds; going on without the system keyring for this run",
  ]);
  assert.equal(lookup(withKeyring), null, "the write given up on never reached the keyring");
});

test("with no keyring running both facilities answer a plain error at once and nothing is stored", async () => {
  const driver = await openWindow(noKeyring);
  try {
    const read = await invoke(driver, "secret_read");
    assert.equal(read.ok, false);
    assert.equal(read.type, "string");
    assert.match(read.reason, /^couldn't read the secret: .*org\.freedesktop\.secrets/);
    const write = await invoke(driver, "secret_write", { value: SECRET });
    assert.equal(write.ok, false);
    assert.match(write.reason, /^couldn't store the secret: /);
    assert.ok(!write.reason.includes(REFRESH));
  } finally {
    await driver.close();
  }
  assert.ok(!stderr.includes(REFRESH), "the token is never logged");
});
