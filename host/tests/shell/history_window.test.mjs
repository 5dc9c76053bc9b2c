// History's commands through the real GTK window: summaries, search and one call from the index, and an
// export written into VOCARO_EXPORT_DIR (the folder tests and the scripted demo use instead of the dialog).

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Driver } from "./webdriver.mjs";

const exe = process.env.VOCARO_EXE;
const root = mkdtempSync(path.join(tmpdir(), "vocaro-history-window-"));
after(() => rmSync(root, { recursive: true, force: true }));

test("the page lists summaries, searches transcripts, opens a call and exports a file", async () => {
  assert.ok(exe, "VOCARO_EXE names the host executable");
  const exports = path.join(root, "exports");
  mkdirSync(exports);
  const env = {
    ...process.env,
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_RUNTIME_DIR: path.join(root, "run"),
    VOCARO_EXPORT_DIR: exports,
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const driver = await Driver.start(env);
  try {
    await driver.open(exe);
    await driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete");
    const r = await driver.run(async (host) => {
      await host.invoke("save_call", {
        record: {
          id: "call-1",
          startedAt: 1700000000000,
          business: "Acme Roofing",
          turns: [{ id: "t1", speaker: "prospect", text: "Our roofer already quoted us for the spring.", at: 1000 }],
          sentimentTrail: [{ at: 1000, concernLevel: "high", concern: "price" }],
        },
      });
      await host.invoke("save_call", { record: { id: "call-2", startedAt: 1700000100000, note: "Send the brochure" } });
      const errorOf = (p) => p.then(() => "no error", (e) => String(e));
      return {
        summaries: await host.invoke("list_call_summaries"),
        found: await host.invoke("search_calls", { query: "roofer spr" }),
        call: await host.invoke("get_call", { id: "call-2" }),
        missing: await errorOf(host.invoke("get_call", { id: "call-9" })),
        badLimit: await errorOf(host.invoke("search_calls", { query: "x", limit: 0 })),
        exported: await host.invoke("export_file", { suggestedName: "vocaro-calls.csv", contents: "date,note\r\n\"a, b\",'=1\r\n" }),
      };
    });
    assert.ok(r.ok, r.reason);
    const v = r.value;
    assert.deepEqual(
      v.summaries.map((s) => [s.id, s.turnCount, s.concerns]),
      [
        ["call-2", 0, []],
        ["call-1", 1, ["price"]],
      ],
    );
    assert.equal(v.found.results.length, 1);
    assert.equal(v.found.results[0].id, "call-1");
    assert.equal(v.found.results[0].where, "transcript");
    assert.deepEqual(
      v.found.results[0].snippet.filter((p) => p.hit).map((p) => p.text),
      ["roofer", "spring"],
    );
    assert.deepEqual(v.call, { id: "call-2", note: "Send the brochure", startedAt: 1700000100000 });
    assert.match(v.missing, /call not found/);
    assert.match(v.badLimit, /invalid args `limit` for command `search_calls`/);
    assert.deepEqual(v.exported, { saved: true, path: path.join(exports, "vocaro-calls.csv") });
  } finally {
    await driver.close();
  }
  assert.equal(readFileSync(path.join(exports, "vocaro-calls.csv"), "utf8"), "date,note\r\n\"a, b\",'=1\r\n");
  assert.deepEqual(readdirSync(exports), ["vocaro-calls.csv"], "nothing left beside the export");
});
