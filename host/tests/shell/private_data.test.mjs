// What the app keeps for a user is that user's alone. Started by a user whose file mask lets everyone
// read (022, the usual default), a real start of the window and a saved call leave only owner-only folders
// (0700) and files (0600) in every folder the app writes to; a data folder an earlier version left open is
// closed at the next start, once, with one log line.

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver } from "./webdriver.mjs";

const exe = process.env.VOCARO_EXE;
process.umask(0o022);
const roots = [];
after(() => roots.forEach((r) => rmSync(r, { recursive: true, force: true })));

// A user's folders, all under one temporary root that only the app and its helpers write to.
function userFolders() {
  const root = mkdtempSync(path.join(tmpdir(), "vocaro-private-"));
  roots.push(root);
  const env = {
    ...process.env,
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_RUNTIME_DIR: path.join(root, "run"),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { root, env, app: path.join(env.XDG_DATA_HOME, "ai.nimbrel.vocaro") };
}

// Every path under `dir` as "relative/path kind mode", links left out.
function walk(dir) {
  const out = [];
  const visit = (p) => {
    const st = lstatSync(p);
    if (st.isSymbolicLink()) return;
    const kind = st.isDirectory() ? "dir" : st.isFile() ? "file" : st.isSocket() ? "socket" : "other";
    out.push({ path: path.relative(dir, p) || ".", kind, mode: st.mode & 0o7777 });
    if (st.isDirectory()) for (const name of readdirSync(p)) visit(path.join(p, name));
  };
  visit(dir);
  return out;
}

const show = (e) => `${e.path} ${e.kind} ${e.mode.toString(8)}`;

async function waitUntil(check, what, ms = 30000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

test("a first start of the window and a saved call leave nothing another user can read", async () => {
  assert.ok(exe, "VOCARO_EXE names the host executable");
  const { root, env, app } = userFolders();
  const driver = await Driver.start(env);
  try {
    await driver.open(exe);
    await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete");
    const saved = await driver.run(async (host) => {
      // The page's own storage: what the stores and, without a keyring, a remembered session use.
      localStorage.setItem("vocaro.settings.v1", JSON.stringify({ state: { postCallRecap: true }, version: 0 }));
      await host.invoke("save_call", {
        record: {
          id: "call-1",
          startedAt: 1700000000000,
          business: "Acme Roofing",
          turns: [{ id: "t1", speaker: "prospect", text: "We already have a roofer.", at: 1700000001000 }],
        },
      });
      return (await host.invoke("list_calls")).map((r) => r.id);
    });
    assert.deepEqual(saved.value, ["call-1"]);
    // The web view writes its local storage a moment later.
    const localStorageDir = path.join(app, "webview", "localstorage");
    await waitUntil(() => existsSync(localStorageDir) && readdirSync(localStorageDir).length > 0, "the local storage file");
  } finally {
    await driver.close();
  }

  const everything = walk(root).filter((e) => e.path !== "." && e.path !== "run");
  const paths = everything.map((e) => e.path);
  assert.ok(paths.includes("data/ai.nimbrel.vocaro/history/call-1.json"), paths.join("\n"));
  assert.ok(paths.includes("data/ai.nimbrel.vocaro/history-index.db"), paths.join("\n"));
  assert.ok(paths.some((p) => p.startsWith("data/ai.nimbrel.vocaro/webview/localstorage/")), paths.join("\n"));
  assert.ok(paths.includes("run/ai.nimbrel.vocaro"), paths.join("\n"));

  const wrong = everything.filter((e) =>
    e.kind === "dir" ? e.mode !== 0o700 : e.kind === "file" ? e.mode !== 0o600 : (e.mode & 0o077) !== 0,
  );
  assert.deepEqual(wrong.map(show), [], "folders 0700, files 0600, nothing else open to others");
});

test("a data folder an earlier version left open is closed at start, once, with one log line", () => {
  const { env, app } = userFolders();
  // What a start under the usual mask used to leave: open folders, readable records and web storage.
  const history = path.join(app, "history");
  const storage = path.join(app, "webview", "localstorage");
  mkdirSync(history, { recursive: true });
  mkdirSync(storage, { recursive: true });
  writeFileSync(path.join(history, "call-1.json"), '{"id":"call-1"}');
  writeFileSync(path.join(storage, "vocaro-app_localhost_0.localstorage"), "sb-session");
  for (const dir of [env.XDG_DATA_HOME, app, history, path.join(app, "webview"), storage]) chmodSync(dir, 0o755);
  assert.equal(walk(app).filter((e) => e.mode & 0o077).length, 6);

  const start = () => spawnSync(exe, ["--headless"], { env, input: "", timeout: 30000 });
  const first = start();
  assert.equal(first.status, 0, first.stderr.toString());
  assert.deepEqual(
    first.stderr.toString().split("\n").filter((l) => l.startsWith("[vocaro]")),
    [`[vocaro] made ${app} private to this user (6 files and folders were open to others)`],
  );
  // The history index is built on a worker thread and may not exist yet when a start with nothing to do
  // ends; when it does, it is the owner's alone.
  const made = walk(app);
  const index = made.filter((e) => e.path.startsWith("history-index.db"));
  assert.deepEqual(index.filter((e) => e.mode !== 0o600).map(show), []);
  assert.deepEqual(
    made.filter((e) => !index.includes(e)).map(show),
    [
      ". dir 700",
      ".lock file 600",
      "history dir 700",
      "history/call-1.json file 600",
      "webview dir 700",
      "webview/localstorage dir 700",
      "webview/localstorage/vocaro-app_localhost_0.localstorage file 600",
    ],
  );
  // The folder above belongs to the user's desktop, not to the app: left as it was.
  assert.equal(lstatSync(env.XDG_DATA_HOME).mode & 0o777, 0o755);

  const second = start();
  assert.equal(second.status, 0, second.stderr.toString());
  assert.equal(second.stderr.toString().split("\n").filter((l) => l.startsWith("[vocaro]")).length, 0);
});
