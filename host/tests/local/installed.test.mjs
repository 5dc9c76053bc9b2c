// The installed package: `vocaro` from PATH, under a private display and sound server, starts its own
// services from its install folder and coaches a call whose prospect speaks with Festival's voice; its
// desktop entry starts that program, takes vocaro: links and has its icon. scripts/tests.d/package.sh
// installs the package before and purges it after.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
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

    // A vocaro: link opened through the desktop (as a browser hands over a sign-in link) goes by the
    // entry's Exec line to the running app.
    await call.journey.page(() => {
      window.__links = [];
      window.__VOCARO_HOST__.listen("vo:deep-link", (urls) => window.__links.push(...urls));
      return true;
    });
    const link = "vocaro://open?from=desktop";
    const opened = spawnSync("gio", ["open", link], { env: stack.env, timeout: 20000 });
    assert.equal(opened.status, 0, opened.stderr?.toString());
    const links = await call.journey.waitFor(() => (window.__links.length ? window.__links : null), "the link", 20000);
    assert.deepEqual(links, [link]);
  } finally {
    await stack.stop();
  }
});

// The [Desktop Entry] group's keys.
function desktopEntry(text) {
  const group = text.split(/^\[/m).find((g) => g.startsWith("Desktop Entry]")) ?? "";
  return Object.fromEntries(
    group
      .split("\n")
      .slice(1)
      .filter((l) => l.includes("=") && !l.startsWith("#"))
      .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
  );
}

test("the installed desktop entry starts the installed app, takes vocaro: links and has its icon", () => {
  const file = "/usr/share/applications/ai.nimbrel.vocaro.desktop";
  const entry = desktopEntry(readFileSync(file, "utf8"));
  assert.equal(entry.Type, "Application");
  assert.equal(entry.Name, "Vocaro");
  assert.equal(entry.Exec, "/usr/bin/vocaro %u");
  accessSync("/usr/bin/vocaro", constants.X_OK);
  assert.ok(entry.MimeType.split(";").includes("x-scheme-handler/vocaro"), entry.MimeType);
  assert.equal(entry.Icon, "ai.nimbrel.vocaro");
  const icon = `/usr/share/icons/hicolor/scalable/apps/${entry.Icon}.svg`;
  assert.match(readFileSync(icon, "utf8"), /^<svg [^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
  // Both are the package's, so purging it takes them.
  assert.deepEqual(
    execFileSync("dpkg", ["-S", file, icon]).toString().trim().split("\n"),
    [`vocaro: ${file}`, `vocaro: ${icon}`],
  );
  assert.equal(execFileSync("desktop-file-validate", [file]).toString(), "");

  // Installing is all it takes: for a user who chose nothing, the desktop opens vocaro: links with it.
  const home = mkdtempSync(path.join(tmpdir(), "vocaro-user-"));
  try {
    const env = { ...process.env, XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config") };
    delete env.XDG_DATA_DIRS;
    const handler = execFileSync("gio", ["mime", "x-scheme-handler/vocaro"], { env }).toString();
    assert.match(handler, /^Default application for “x-scheme-handler\/vocaro”: ai\.nimbrel\.vocaro\.desktop$/m);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
