// The real window under a display: size, frame, capability, bridge settling, events from other threads,
// and the single-instance hand-over of a vocaro: link.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { until } from "../audio/private_pulse.mjs";
import { Driver } from "./webdriver.mjs";

const exe = process.env.VOCARO_EXE;
const root = mkdtempSync(path.join(tmpdir(), "vocaro-window-"));
const env = {
  ...process.env,
  XDG_RUNTIME_DIR: path.join(root, "run"),
  XDG_DATA_HOME: path.join(root, "data"),
  XDG_CONFIG_HOME: path.join(root, "config"),
};
execFileSync("mkdir", ["-m", "700", "-p", env.XDG_RUNTIME_DIR]);

// A stand-in for the user's web browser: the default handler of web links in this test's own folders,
// which writes down each link it is asked to open.
const opened = path.join(root, "opened.txt");
const browser = path.join(root, "browser.sh");
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o700 });
mkdirSync(path.join(env.XDG_DATA_HOME, "applications"), { recursive: true });
writeFileSync(
  path.join(env.XDG_DATA_HOME, "applications", "vocaro-test-browser.desktop"),
  `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
);
mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
writeFileSync(
  path.join(env.XDG_CONFIG_HOME, "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/http=vocaro-test-browser.desktop\nx-scheme-handler/https=vocaro-test-browser.desktop\n",
);
let driver;

before(async () => {
  assert.ok(exe, "VOCARO_EXE names the host executable");
  driver = await Driver.start(env);
  await driver.open(exe);
  await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete", 60000);
});

after(async () => {
  await driver?.close();
  rmSync(root, { recursive: true, force: true });
});

function mainWindowId() {
  const ids = execFileSync("xdotool", ["search", "--name", "^Vocaro$"], { env }).toString().trim().split("\n");
  for (const id of ids) {
    const info = execFileSync("xwininfo", ["-id", id], { env }).toString();
    if (/Map State: IsViewable/.test(info)) return id;
  }
  throw new Error("no visible Vocaro window");
}

test("the window starts at 1100 by 720 with no frame and a 900 by 600 minimum", async () => {
  const size = await driver.run(async (host) => host.invoke("window_inner_size"));
  assert.deepEqual(size.value, { width: 1100, height: 720 });
  assert.equal((await driver.run(async (host) => host.invoke("window_is_decorated"))).value, false);
  assert.equal((await driver.run(async (host) => host.invoke("window_title"))).value, "Vocaro");

  const id = mainWindowId();
  const hints = execFileSync("xprop", ["-id", id, "WM_NORMAL_HINTS"], { env }).toString();
  assert.match(hints, /program specified minimum size: 900 by 600/);
  assert.doesNotMatch(hints, /maximum size/);
  // Motif hints with the decorations flag set and no decorations asked for: the window manager draws no frame.
  const motif = execFileSync("xprop", ["-id", id, "_MOTIF_WM_HINTS"], { env }).toString();
  assert.match(motif, /= 0x2, 0x0, 0x0/);
});

test("a window action outside the capability is refused with a plain string and changes nothing", async () => {
  const r = await driver.run(async (host) => host.invoke("window_set_always_on_top", { alwaysOnTop: true }));
  assert.deepEqual(r, {
    ok: false,
    reason: "window action `window_set_always_on_top` is not allowed for the main window",
    type: "string",
  });
  const size = await driver.run(async (host) => host.invoke("window_inner_size"));
  assert.deepEqual(size.value, { width: 1100, height: 720 });
});

test("the opener refuses file: URLs", async () => {
  const r = await driver.run(async (host) => host.invoke("open_url", { url: "file:///etc/passwd" }));
  assert.equal(r.ok, false);
  assert.equal(r.reason, "not allowed to open this URL: only http, https, mailto: and tel: links");
});

test("every invocation settles, unknown names included", async () => {
  const r = await driver.run(async (host) => {
    const names = ["app_info", "list_calls", "nope", "stop_call", "set_muted", "window_is_maximized"];
    const calls = [];
    for (let i = 0; i < 60; i++) calls.push(host.invoke(names[i % names.length], i % 6 === 4 ? {} : undefined));
    const settled = await Promise.allSettled(calls);
    return settled.map((s) => (s.status === "fulfilled" ? "ok" : typeof s.reason + ":" + s.reason));
  });
  assert.equal(r.ok, true);
  assert.equal(r.value.length, 60);
  assert.equal(r.value[0], "ok");
  assert.equal(r.value[2], "string:command nope not found");
  assert.equal(r.value[4], "string:invalid args `muted` for command `set_muted`: missing field `muted`");
});

test("a reply carries every character of the answer, past U+FFFF and control characters included", async () => {
  const text = "Zoë — 東京 🎧 said \"no\" \\ twice\n\u2028\u0000 café";
  const r = await driver.run(async (host, text) => {
    const record = { id: "window-text-1", startedAt: 1, business: text, turns: [{ text, speaker: "prospect" }] };
    await host.invoke("save_call", { record });
    const listed = (await host.invoke("list_calls")).find((c) => c.id === "window-text-1");
    await host.invoke("delete_call", { id: "window-text-1" });
    return listed;
  }, text);
  assert.equal(r.ok, true, String(r.reason));
  assert.equal(r.value.business, text);
  assert.equal(r.value.turns[0].text, text);
});

test("a large answer arrives whole as a body fetched once, and a made-up reply address serves nothing", async () => {
  const r = await driver.run(async (host) => {
    const line = "Zoë — 東京 🎧 ".repeat(400);
    const ids = [];
    for (let i = 0; i < 60; i++) {
      ids.push(`window-large-${i}`);
      await host.invoke("save_call", { record: { id: ids[i], startedAt: 1000 + i, note: line } });
    }
    // Two at once: both arrive whole.
    const [first, second] = await Promise.all([host.invoke("list_calls"), host.invoke("list_calls")]);
    // The reply as the bridge script receives it: the address of the body, which serves it once.
    const channel = window.webkit.messageHandlers.vocaro;
    const raw = JSON.parse(await channel.postMessage(JSON.stringify({ name: "list_calls", args: null })));
    const fetched = await fetch(raw.body).then(async (res) => [res.status, (await res.json()).length]);
    const again = await fetch(raw.body).then((res) => res.status);
    const madeUp = await fetch("/.vocaro-reply/00000000000000000000000000000000").then((res) => res.status);
    for (const id of ids) await host.invoke("delete_call", { id });
    const mine = (list) => list.filter((c) => c.id.startsWith("window-large-"));
    return {
      first: mine(first).map((c) => c.id),
      same: JSON.stringify(first) === JSON.stringify(second),
      whole: mine(first).every((c) => c.note === line),
      fetched,
      count: first.length,
      again,
      madeUp,
    };
  });
  assert.equal(r.ok, true, String(r.reason));
  assert.deepEqual(
    r.value.first,
    Array.from({ length: 60 }, (_, i) => `window-large-${59 - i}`),
  );
  assert.equal(r.value.whole, true);
  assert.equal(r.value.same, true);
  assert.deepEqual(r.value.fetched, [200, r.value.count]);
  assert.equal(r.value.again, 404, "a body is served once");
  assert.equal(r.value.madeUp, 404);
});

test("an event emitted from another thread reaches every listener with its payload", async () => {
  const r = await driver.run(async (host) => {
    const seen = [];
    const stopA = host.listen("vo:transcript", (p) => seen.push(["a", p]));
    host.listen("vo:transcript", (p) => seen.push(["b", p]));
    await host.invoke("automation_emit", {
      event: "vo:transcript",
      payloadText: JSON.stringify({ speaker: "prospect", text: "hello", isFinal: true, speechFinal: false }),
    });
    for (let i = 0; i < 100 && seen.length < 2; i++) await new Promise((res) => setTimeout(res, 50));
    stopA();
    return seen.map(([who, p]) => who + ":" + Object.keys(p).join(",") + ":" + p.text);
  });
  assert.deepEqual(r.value, ["a:speaker,text,isFinal,speechFinal:hello", "b:speaker,text,isFinal,speechFinal:hello"]);
});

test("a second launch with a vocaro: link exits 0 and hands the link to the running page", async () => {
  await driver.run(async () => {
    window.__links = [];
    window.__VOCARO_HOST__.listen("vo:deep-link", (urls) => window.__links.push(...urls));
  });
  const link = "vocaro://auth/callback?token_hash=abc123&type=magiclink";
  const second = spawnSync(exe, [link], { env, timeout: 20000 });
  assert.equal(second.status, 0, second.stderr?.toString());
  const links = await driver.waitFor(async () => (window.__links.length ? window.__links : null));
  assert.deepEqual(links, [link]);
  const current = await driver.run(async (host) => host.invoke("deep_link_current"));
  assert.equal(current.value, link);
});

test("a web link the page navigates to opens in the browser, never inside the window", async () => {
  await driver.run(async () => {
    window.location.href = "https://elsewhere.example/";
  });
  // The browser being asked to open the link shows the window has made its decision about it.
  await until(() => existsSync(opened) && readFileSync(opened, "utf8").includes("https://elsewhere.example/"), "the browser to be asked", 30000);
  assert.equal(await driver.url(), "vocaro-app://localhost/index.html");
});
